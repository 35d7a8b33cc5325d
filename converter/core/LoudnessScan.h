// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoudnessMeter.h"

namespace tessaline {

// One file's measurement: its loudness, or why it has none.
struct MeasuredFile {
  std::string path;
  Loudness loudness;
  std::string error;  // empty when measured
  std::unique_ptr<LoudnessMeter> meter;  // kept for an album measurement
  bool Measured() const { return error.empty(); }
};

// Measures the loudness of files, several at once, each in one pass.
class LoudnessScan {
 public:
  // Every file, `jobs` (at least 1) at a time on threads of their own; results in
  // the order of `paths`, the same whatever `jobs` is. `done` is called on the
  // worker thread as each file ends (never at the same time twice). A set `cancel`
  // stops the work at the next block: files not measured then carry the error
  // "Cancelled". With `keepMeters` the meters stay for Album().
  static std::vector<MeasuredFile> Measure(const std::vector<std::string>& paths, int jobs,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const std::function<void(size_t, const MeasuredFile&)>& done = {},
                                           bool keepMeters = true);
  // The files measured, gated as one programme (an album).
  static Loudness Album(const std::vector<MeasuredFile>& files);
};

// "-16.2 LUFS", or "silent"; what people read in lists and messages.
std::string LoudnessText(const Loudness& l);

// How a loudness normalisation reaches its target.
struct LoudnessTarget {
  double lufs = -16.0;          // integrated loudness wanted
  double ceilingDbtp = -1.0;    // true peaks stay at or below this
  bool album = false;           // one gain for all files, from their loudness as one
  bool limitPeaks = false;      // keep the gain and hold the peaks with a limiter
};

// The gain (dB) one file gets, and why.
struct LoudnessGain {
  enum Kind {
    kReached,   // the target is reached
    kLimited,   // the gain was lowered so that the true peak stays at the ceiling
    kLimiter,   // the target is reached; a limiter holds the peaks to the ceiling
    kSilent,    // nothing to measure: the file is left as it is
  } kind = kReached;
  double gainDb = 0.0;
};

// The gain for a file of loudness `track`. In album mode `album` (the files as one)
// gives the one gain every file gets, so their differences stay; the ceiling then
// lowers it by the album's highest true peak. A silent file gets no gain in either
// mode.
LoudnessGain GainFor(const Loudness& track, const Loudness* album, const LoudnessTarget& target);

// "-3.1 dB", "+4.0 dB", and a word on a lowered gain or silence: a file's status.
std::string GainText(const LoudnessGain& gain, const LoudnessTarget& target);

}  // namespace tessaline
