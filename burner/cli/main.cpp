// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

int main(int argc, char** argv)
{
    CLI::App app{"pyrelle - burn audio CDs from audio files"};
    // Exactly one sub-command must be named on the command line, so a bare `pyrelle` or two
    // sub-commands in one call are refused by the parser.
    app.require_subcommand(1);
    app.footer(
        "Environment:\n"
        "  PYRELLE_DRIVES  adds or overrides drive letters, e.g. 'V=virtual:/tmp/vd;E=/dev/sr1'\n"
        "                  (a virtual:<folder> drive burns to an image; its disc.ini [faults]\n"
        "                  section injects drive faults, see the README); an entry may end in\n"
        "                  ',read_offset=N', that drive's read offset in samples\n"
        "  PYRELLE_READ_OFFSET  read offset in samples of drives whose entry names none\n"
        "  PYRELLE_TRACE   writes every command sent to a drive to this file, one line each:\n"
        "                  command block, data length in and out, parameter list sent\n"
        "                  (not the audio), status, sense bytes");
    // Every group gets this same int, so whichever sub-command runs sets the value returned below;
    // a command whose callback leaves it alone ends with 0.
    int exitCode = 0;
    pyrelle::cli::addAudioCommands(app, exitCode);
    pyrelle::cli::addDriveCommands(app, exitCode);
    pyrelle::cli::addDiscCommands(app, exitCode);
    pyrelle::cli::addBurnCommands(app, exitCode);
    pyrelle::cli::addTrackCommands(app, exitCode);
    // CLI11_PARSE returns from main on a parse error or on --help with CLI11's own exit code;
    // sub-command callbacks run during the parse, so exitCode is read only after the chosen
    // command has finished.
    CLI11_PARSE(app, argc, argv);
    return exitCode;
}
