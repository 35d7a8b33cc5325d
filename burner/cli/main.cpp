// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

int main(int argc, char** argv)
{
    CLI::App app{"pyrelle - burn audio CDs from audio files"};
    app.require_subcommand(1);
    int exitCode = 0;
    pyrelle::cli::addAudioCommands(app, exitCode);
    pyrelle::cli::addDriveCommands(app, exitCode);
    pyrelle::cli::addDiscCommands(app, exitCode);
    pyrelle::cli::addBurnCommands(app, exitCode);
    pyrelle::cli::addTrackCommands(app, exitCode);
    CLI11_PARSE(app, argc, argv);
    return exitCode;
}
