// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoudnessCommands.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "ConsoleHost.h"
#include "LoudnessScan.h"
#include "ReplayGain.h"

namespace tessaline {
namespace {

// Silent loudness is reported as a single word; otherwise range and true peak are given to one
// decimal, and snprintf cuts anything longer than 159 characters.
std::string Describe(const Loudness& l) {
  if (l.Silent()) return "silent";
  char text[160];
  std::snprintf(text, sizeof text, "%s, range %.1f LU, true peak %.1f dBTP", LoudnessText(l).c_str(), l.range,
                l.TruePeakDb());
  return text;
}

}  // namespace

// This is false until AddLoudnessOptions has registered the flag, and after that it is true only
// if the flag was given at least once.
bool LoudnessOptions::ReplayGainRequested() const { return replayGain && replayGain->count() > 0; }

void AddLoudnessOptions(CLI::App& app, LoudnessOptions& options) {
  options.replayGain = app.add_flag("--replaygain")->description(
      "Measure each file (EBU R128) and write its ReplayGain 2.0 tags (gain to -18 LUFS, true peak) "
      "into it; the audio is not touched. Converts nothing: a conversion tags each of its outputs "
      "when settings.ini has chkReplayGain=1 under [General] (the Settings window's check box)");
  options.albumOption = app.add_flag(
      "--album", options.album,
      "With --replaygain: the files are also measured as one album and get its tags too. With "
      "--normalize -16LUFS: the files are brought there as one album, all with one gain, so that "
      "their differences stay");
}

int RunReplayGain(const LoudnessOptions& options, const std::vector<std::string>& files, int jobs) {
  std::atomic<bool> cancel{false};
  std::thread watcher;
  std::atomic<bool> finished{false};
  // Ctrl-C stops the measuring at the next block; no tag is written then.
  watcher = std::thread([&] {
    while (!finished) {
      if (ConsoleHost::interrupted) cancel = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<MeasuredFile> measured = LoudnessScan::Measure(
      files, jobs, &cancel,
      [](size_t, const MeasuredFile& f) {
        if (f.Measured()) std::printf("Measured %s: %s\n", f.path.c_str(), Describe(f.loudness).c_str());
        std::fflush(stdout);
      },
      options.album);
  finished = true;
  watcher.join();
  if (cancel) {
    std::cerr << "tessaline-convert: measuring cancelled; no tags were written\n";
    return 1;
  }

  // Album loudness is computed only with --album; otherwise a null album pointer is passed and
  // each file gets only its track tags.
  Loudness album;
  if (options.album) {
    album = LoudnessScan::Album(measured);
    std::printf("Album: %s, gain %+.2f dB\n", Describe(album).c_str(), ReplayGainDb(album.integrated));
  }
  size_t tagged = 0, silent = 0;
  for (const MeasuredFile& f : measured) {
    if (!f.Measured()) {
      std::cerr << "tessaline-convert: " << f.error << "\n";
      continue;
    }
    if (f.loudness.Silent()) {
      ++silent;
      std::printf("%s is silent: left as it is, no ReplayGain tags written\n", f.path.c_str());
      continue;
    }
    std::string error;
    // A file whose tags cannot be written is reported and left uncounted, so the exit status
    // becomes 1.
    if (!tags::WriteReplayGain(f.path, ReplayGainTags(f.loudness, options.album ? &album : nullptr), error)) {
      std::cerr << "tessaline-convert: " << error << "\n";
      continue;
    }
    ++tagged;
    std::printf("Tagged %s: track gain %+.2f dB, peak %.6f\n", f.path.c_str(), ReplayGainDb(f.loudness.integrated),
                f.loudness.truePeak);
  }
  // Silent files are left out of the tagged count in this message.
  std::printf("%zu of %zu file(s) tagged\n", tagged, files.size());
  // The result is 0 only if every file was tagged or silent: with 5 files, 3 tagged, 1 silent and
  // 1 failure, it returns 1.
  return tagged + silent == files.size() ? 0 : 1;
}

}  // namespace tessaline
