// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleBlock.h"

namespace tessaline {

// What a loudness measurement finds (ITU-R BS.1770-4, EBU R128).
struct Loudness {
  // Integrated (gated) loudness in LUFS; -infinity when nothing passes the
  // absolute gate of -70 LUFS, that is when the programme is silent.
  double integrated = -INFINITY;
  // Loudness range in LU (EBU Tech 3342).
  double range = 0.0;
  // The largest true peak (4x oversampled) and sample peak of any channel, as
  // linear values: 1.0 is full scale, and either may lie beyond it.
  double truePeak = 0.0;
  double samplePeak = 0.0;

  bool Silent() const { return !std::isfinite(integrated); }
  // The true peak in dBTP; -infinity for digital silence.
  double TruePeakDb() const;
};

// Measures one programme, block by block, with libebur128. Memory stays flat
// whatever the programme's length: the gating blocks go into fixed histograms.
// Channels follow FFmpeg's order (left, right, centre, LFE, surrounds); the LFE
// channel is not counted. Not thread-safe; meters of different files may run on
// different threads.
class LoudnessMeter {
 public:
  // What a meter measures: everything, or (kIntegrated) the integrated
  // loudness alone, for a quick look at a level; range and peaks then stay 0.
  enum class Scope { kFull, kIntegrated };
  LoudnessMeter(int channels, int rate, Scope scope = Scope::kFull);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // False when libebur128 refused the channel count or rate (or had no memory).
  bool Valid() const;
  int Channels() const { return channels_; }
  int Rate() const { return rate_; }

  // Adds interleaved frames, 1.0 full scale. False when the meter is not valid.
  bool Add(const float* interleaved, size_t frames);
  // A 16-bit block in the meter's channel count (its rate is not looked at).
  bool Add(const SampleBlock& block);
  bool Add(const FloatBlock& block);

  Loudness Result() const;
  // Several programmes taken as one, as an album is: the integrated loudness and
  // range are gated over the blocks of all of them together, the peaks are the
  // largest. Meters that are not valid are left out; none gives a silent result.
  static Loudness Combined(const std::vector<const LoudnessMeter*>& meters);

 private:
  struct State;
  std::unique_ptr<State> state_;
  int channels_ = 0;
  int rate_ = 0;
};

// Decodes a whole file once through the kit's reader, at its own precision, rate
// and channel count (more than two channels are mixed down to stereo, as every reader of the
// kit does), and measures it. Returns the meter (kept for an album measurement),
// or nullptr with `error` set when the file cannot be read. `progress` gets the
// share of the file done (0 to 1) now and then; a set `cancel` ends the work with
// nullptr and error "Cancelled".
std::unique_ptr<LoudnessMeter> MeasureFile(const std::string& path, std::string& error,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const std::function<void(double)>& progress = {});

}  // namespace tessaline
