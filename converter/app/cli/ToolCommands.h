// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "ConversionRun.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tessaline {

class SettingsFile;

// tessaline-convert's --mix and --normalize: the mixing and normalising engines
// of the tool windows, on the files of the command line.
struct ToolOptions {
  std::string mixOutput;         // --mix OUT
  std::string normalizeLevel;    // --normalize LEVEL: percent of full scale, or "-16LUFS"
  bool album = false;            // --album: a loudness normalisation takes the files as one
  double truePeak = -1.0;        // --true-peak: ceiling of a loudness normalisation, dBTP
  bool limitPeaks = false;       // --limit-peaks: keep the gain, hold the peaks with a limiter
  CLI::Option* mix = nullptr;
  CLI::Option* normalize = nullptr;
  bool Requested() const;
};

void AddToolOptions(CLI::App& app, ToolOptions& options);

// What --normalize was given: a peak level in percent (0 to 100), or a loudness
// ("-16LUFS", "-16 LUFS", any case). False when it is neither.
struct NormalizeLevel {
  bool loudness = false;
  double value = 0.0;  // percent, or LUFS
};
bool ParseNormalizeLevel(const std::string& text, NormalizeLevel& out);

// "PATH: not an mp2, mp3, ogg, wav or wma file", naming what the lists take.
std::string NotListedMessage(const std::string& path);

// With --mix and no --format, the format the output name's extension names
// ("mp3", ...); otherwise `formatName`.
std::string ToolFormatName(const ToolOptions& options, bool formatGiven, const std::string& formatName);

// Runs the command with the settings the conversion would use (format, quality,
// channels, output folder) and its overwrite rules (`overwrite`; "Always
// Overwrite" writes chkOverwrite=0 into `settingsFile`). Returns the exit code: 0
// when everything was written, 1 when anything failed or was skipped, 2 for a
// format the tools do not write.
int RunToolCommand(const ToolOptions& options, const std::vector<std::string>& files,
                   const ConversionSettings& s, ConsoleHost::Overwrite overwrite, SettingsFile& settingsFile);

}  // namespace tessaline
