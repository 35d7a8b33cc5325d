// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tessaline {

// tessaline-convert's --replaygain, and the --album and --true-peak choices it
// shares with a loudness --normalize.
struct LoudnessOptions {
  bool album = false;
  double truePeak = -1.0;  // dBTP ceiling of a loudness normalisation
  bool limit = false;      // hold peaks with a limiter instead of lowering the gain
  CLI::Option* replayGain = nullptr;
  CLI::Option* albumOption = nullptr;
  bool ReplayGainRequested() const;
};

void AddLoudnessOptions(CLI::App& app, LoudnessOptions& options);

// Measures the files, `jobs` at once, and writes their ReplayGain 2.0 tags (with
// --album, the album's too). Prints one line per file. Returns 0 when every file
// that is not silent was tagged, 1 otherwise.
int RunReplayGain(const LoudnessOptions& options, const std::vector<std::string>& files, int jobs);

}  // namespace tessaline
