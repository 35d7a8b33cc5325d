// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QFileInfo>
#include <QUrl>

namespace tessaline {

namespace {

QString AbsoluteFile(const QString& argument) {
  const QString path =
      argument.startsWith(QStringLiteral("file://")) ? QUrl(argument).toLocalFile() : argument;
  return QFileInfo(path).absoluteFilePath();
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  bool options = true;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.isEmpty()) continue;
    if (options && argument == QStringLiteral("--")) {
      options = false;
    } else if (options && argument == QStringLiteral("--new-window")) {
      line.newWindow = true;
    } else if (options && (argument == QStringLiteral("-h") || argument == QStringLiteral("--help"))) {
      line.help = true;
    } else if (options && argument == QStringLiteral("--version")) {
      line.version = true;
    } else if (options && argument.startsWith(u'-') && argument.size() > 1) {
      if (line.error.isEmpty()) line.error = QStringLiteral("unknown option '%1'").arg(argument);
    } else {
      line.files << AbsoluteFile(argument);
    }
  }
  return line;
}

QString CommandLineHelp() {
  return QStringLiteral(
      "Usage: tessaline [--new-window] [FILE...]\n"
      "Collect audio files in a list to convert, tag, mix, normalise, play and burn.\n"
      "\n"
      "  FILE...         audio files to add to the list (paths or file:// addresses)\n"
      "  --new-window    open a window of its own; without it, a second start hands\n"
      "                  its files to the Tessaline already running for this user\n"
      "                  and ends, and that window comes to the front\n"
      "  -h, --help      show this help and end\n"
      "  --version       show the version and end\n"
      "  --              what follows is a file, even when it starts with '-'\n"
      "\n"
      "Qt's own options (-platform, -style, ...) are taken as well.\n");
}

}  // namespace tessaline
