// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SampleBlock.h"

namespace tessaline {

// A look-ahead true-peak limiter for float audio (1.0 full scale), block by
// block with flat memory. It scales the signal by `gain` and holds its true
// peaks (estimated between the samples at 8x oversampling) under `ceiling`:
// the gain is lowered before a peak, over the look-ahead, as a smooth ramp,
// and comes back with an exponential release, all channels together so that
// the stereo image stays. A signal whose peaks stay under the ceiling comes
// out as `gain` times itself.
//
// The output is delayed inside the limiter: Process returns what is ready and
// Finish the rest, so that the frames returned over a run are exactly as many
// as were given.
class PeakLimiter {
 public:
  // `ceiling` is linear (0.891 for -1 dBTP); the limiter aims a little under
  // it (kMarginDb) so that other true-peak meters agree it is not passed.
  PeakLimiter(int channels, int rate, double gain, double ceiling, double lookaheadSeconds = 0.005,
              double releaseSeconds = 0.1);

  // Appends to `out` the frames of `in` (interleaved, Channels() wide) that are
  // ready, scaled and limited. A block of another channel count is refused
  // (false).
  bool Process(const float* in, size_t frames, std::vector<float>& out);
  bool Process(const FloatBlock& in, FloatBlock& out);
  // Appends the frames still held back. The limiter then starts a new signal.
  void Finish(std::vector<float>& out);
  void Finish(FloatBlock& out);

  int Channels() const { return channels_; }
  // The smallest gain the limiter added on top of `gain` (1.0: it never acted),
  // and how many frames it lowered.
  double DeepestReduction() const { return deepest_; }
  int64_t LimitedFrames() const { return limitedFrames_; }

  static constexpr double kMarginDb = 0.1;

 private:
  void Push(const float* frame, std::vector<float>& out);
  void Reset();

  int channels_;
  double gain_;
  double threshold_;
  int64_t lookahead_;
  double release_;
  int64_t ringFrames_;
  // Each channel's last frames, scaled by gain_, written twice (at i and
  // i + ringFrames_) so that the interpolation window is always contiguous.
  std::vector<std::vector<float>> ring_;
  float lastBetween_ = 0.0f;       // highest interpolated value before the frame in hand
  std::vector<double> envelope_;   // the last lookahead_ + 1 held gains
  double envelopeSum_ = 0.0;
  std::vector<std::pair<int64_t, float>> minimum_;  // sliding minimum (index, wanted gain)
  size_t minimumHead_ = 0;
  double held_ = 1.0;
  int64_t given_ = 0;    // frames given since the signal began
  int64_t emitted_ = 0;  // frames returned
  int64_t total_ = -1;   // frames of the signal once Finish began
  double deepest_ = 1.0;
  int64_t limitedFrames_ = 0;
};

}  // namespace tessaline
