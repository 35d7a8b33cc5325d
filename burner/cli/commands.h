// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <CLI/CLI.hpp>

#include "cdManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrelle::cli {

// Each group adds its sub-commands to the application. A sub-command's
// callback sets the process exit code through the int it is given.
void addAudioCommands(CLI::App& app, int& exitCode);  // decode, info
void addDriveCommands(CLI::App& app, int& exitCode);  // drives, eject, load
void addDiscCommands(CLI::App& app, int& exitCode);   // speeds, disc
void addBurnCommands(CLI::App& app, int& exitCode);   // burn, register, unregister
void addTrackCommands(CLI::App& app, int& exitCode);  // tracks, rip-disc

// How `decode` and `burn` read tracks of audio CDs: securely unless --fast,
// with --retries and --read-offset.
struct ReadOptions {
    bool fast = false;
    int retries = 20;
    int readOffset = 0;
    CLI::Option* readOffsetOption = nullptr;
};
void addReadOptions(CLI::App* command, ReadOptions& options);
// True for a track of an audio CD: a path ending in ".cda" (any case).
bool IsCDTrack(const std::string& path);
// The reader's settings those options make. False, with a line on the
// standard error naming `command`, when PYRELLE_READ_OFFSET is malformed.
bool MakeReadSettings(const ReadOptions& options, CDReadSettings& settings, const char* command);

// The extensions of the files the library reads ("ape, wma, mp3, ..."), or
// of those the track list takes for a burn.
std::string ExtensionList(bool burnableOnly);

// Why the CD track a path names cannot be opened, as one line; empty when it
// opens.
std::string CDTrackProblem(const std::string& path);

// "NAME: ends before its stated length (X of Y ms)": the warning for a file
// cut short of the length its header states, which is decoded (and burned)
// as far as it goes.
std::string CutWarning(const std::string& name, uint32_t presentMs, uint32_t statedMs);
// That warning for each of `paths` in order, empty for a whole file and for
// one that cannot be opened (the burn reports those itself).
std::vector<std::string> CutWarnings(const std::vector<std::string>& paths);

}  // namespace pyrelle::cli
