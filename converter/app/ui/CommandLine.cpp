// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QFileInfo>
#include <QUrl>

namespace tessaline {

QStringList CommandLineFiles(const QStringList& arguments) {
  QStringList files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.isEmpty()) continue;
    const QString path = argument.startsWith(QStringLiteral("file://"))
                             ? QUrl(argument).toLocalFile()
                             : argument;
    files << QFileInfo(path).absoluteFilePath();
  }
  return files;
}

}  // namespace tessaline
