// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <CLI/CLI.hpp>

namespace pyrelle::cli {

// Each group adds its sub-commands to the application. A sub-command's
// callback sets the process exit code through the int it is given.
void addAudioCommands(CLI::App& app, int& exitCode);  // decode, info
void addDriveCommands(CLI::App& app, int& exitCode);  // drives, eject, load
void addDiscCommands(CLI::App& app, int& exitCode);   // speeds, disc
void addBurnCommands(CLI::App& app, int& exitCode);   // burn, register, unregister

}  // namespace pyrelle::cli
