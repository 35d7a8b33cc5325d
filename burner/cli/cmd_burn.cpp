// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

namespace pyrelle::cli {

void addBurnCommands(CLI::App& app, int& exitCode)
{
}

}  // namespace pyrelle::cli
