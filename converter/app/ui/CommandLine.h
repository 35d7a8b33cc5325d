// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace tessaline {

// What `tessaline [--new-window] [FILE...]` asks for. Qt's own options (-platform,
// -style, ...) are gone from the arguments by the time they are parsed.
struct CommandLine {
  // The files named (as a file manager's "Open with" passes them), absolute, in
  // the order given; file:// addresses become local paths. The main window adds
  // them as it adds dropped files.
  QStringList files;
  bool newWindow = false;  // a window of its own, not handing the files over
  bool help = false;       // -h, --help
  bool version = false;    // --version
  QString error;           // an option the program does not know; empty otherwise
};

// Parses the arguments (the program's name first). "--" ends the options: what
// follows is a file even when it starts with "-".
CommandLine ParseCommandLine(const QStringList& arguments);

// The text --help prints.
QString CommandLineHelp();

}  // namespace tessaline
