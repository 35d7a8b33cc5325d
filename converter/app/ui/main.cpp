// SPDX-License-Identifier: GPL-3.0-or-later
#include "Artwork.h"
#include "AudioListView.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Timings.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <memory>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaline"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  QApplication::setDesktopFileName(QStringLiteral("tessaline"));
  QApplication::setWindowIcon(tessaline::Artwork::AppIcon());

  tessaline::QtDialogs dialogs;
  const tessaline::Timings timings;
  const QStringList files = tessaline::CommandLineFiles(QApplication::arguments());
  std::unique_ptr<tessaline::frmMain> main;
  auto* splash = new tessaline::frmSplash(timings.splashMs, [&] {
    main = std::make_unique<tessaline::frmMain>(dialogs, timings);
    main->show();
    // Files named on the command line enter the list as dropped files do.
    if (!files.isEmpty()) main->lsAudio->AddDroppedFiles(files);
  });
  splash->show();
  return app.exec();
}
