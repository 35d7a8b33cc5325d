// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace tessaline {

// The files named on the command line (`tessaline FILE...`, as a file manager's
// "Open with" passes them), absolute, in the order given; the program's own name
// (the first argument) is left out, and file:// addresses become local paths. The
// main window adds them as it adds dropped files.
QStringList CommandLineFiles(const QStringList& arguments);

}  // namespace tessaline
