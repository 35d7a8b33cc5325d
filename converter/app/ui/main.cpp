// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFolders.h"
#include "Artwork.h"
#include "AudioListView.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Links.h"
#include "QtText.h"
#include "SingleInstance.h"
#include "Timings.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <cstdio>
#include <memory>

namespace {

// --help and --version are answered before Qt starts, so they need no display.
// Returns the exit code when one was given, -1 otherwise.
int AnswerBeforeStart(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const tessaline::CommandLine line = tessaline::ParseCommandLine(arguments);
  if (line.help) {
    std::fputs(tessaline::CommandLineHelp().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (line.version) {
    std::printf("tessaline %s\n", qPrintable(tessaline::Links::kVersionText));
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const int code = AnswerBeforeStart(argc, argv); code >= 0) return code;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaline"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  QApplication::setDesktopFileName(QStringLiteral("tessaline"));
  QApplication::setWindowIcon(tessaline::Artwork::AppIcon());

  const tessaline::CommandLine line = tessaline::ParseCommandLine(QApplication::arguments());
  if (!line.error.isEmpty()) {
    std::fprintf(stderr, "tessaline: %s\nTry 'tessaline --help'.\n", qPrintable(line.error));
    return 2;
  }

  tessaline::QtDialogs dialogs;
  const tessaline::Timings timings;
  std::unique_ptr<tessaline::frmMain> main;
  // Files that arrive before the main window exists (during the splash) wait.
  QStringList waiting = line.files;
  tessaline::SingleInstance instance(
      tessaline::SingleInstance::ServerName(tessaline::ToQ(tessaline::AppFolders::WorkingFolder())));
  if (!line.newWindow) {
    if (instance.Start(line.files) == tessaline::SingleInstance::Role::kHandedOver) return 0;
    QObject::connect(&instance, &tessaline::SingleInstance::filesReceived, [&](const QStringList& files) {
      if (main) main->ShowWithFiles(files);
      else waiting << files;
    });
  }
  auto* splash = new tessaline::frmSplash(timings.splashMs, [&] {
    main = std::make_unique<tessaline::frmMain>(dialogs, timings);
    main->show();
    // Files named on the command line enter the list as dropped files do.
    if (!waiting.isEmpty()) main->lsAudio->AddDroppedFiles(waiting);
    waiting.clear();
  });
  splash->show();
  return app.exec();
}
