// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "SampleBlock.h"

namespace tessaline {

// The kit's audio transform: mixing two blocks, splitting and joining channels,
// mono to stereo, and bringing a channel's peak to a level. Plain DSP on 16-bit
// blocks; results are saturated to the 16-bit range, never wrapped.
//
// Progress: TransformBlock(percent) reports the share of the work done so far and
// EndTransform its end. By default every call is its own work (0 to 100 within
// the call, EndTransform when it returns). SetWorkLength lets a caller that
// processes a file block by block declare the whole work instead; EndWork then
// ends it. StopTransform makes running and later calls stop early until the next
// SetWorkLength.
class AudioTransform {
 public:
  // Events; either may be empty.
  std::function<void(int percent)> TransformBlock;
  std::function<void()> EndTransform;

  // Both blocks scaled by their amplitude (percent: 100.0 leaves a block as it is)
  // and summed, saturating. The result has the whole frames both blocks have, in
  // the format of block A. Empty when nothing could be mixed: an empty block, or
  // blocks of different channel counts or rates. A stop ends the block early.
  SampleBlock MixBlocks(const SampleBlock& a, double amplitudeA, const SampleBlock& b,
                        double amplitudeB);

  // The left or right channel of an interleaved stereo block, as a mono block. A
  // mono block is its own left and right channel.
  SampleBlock SplitLeft(const SampleBlock& stereo) const;
  SampleBlock SplitRight(const SampleBlock& stereo) const;
  // Interleaves two mono blocks into a stereo block; a longer side is cut to the
  // shorter one.
  SampleBlock JoinChannels(const SampleBlock& left, const SampleBlock& right) const;
  SampleBlock MonoToStereo(const SampleBlock& mono) const;

  // Scales a one-channel block so that its peak reaches `level` (0 to the percent
  // base, 100 by default) of full scale (32767). A silent block is left as it is.
  // The flag is accepted and changes nothing. A stop leaves the rest of the block
  // unscaled.
  void NormalizeBlock(SampleBlock& channel, float level, bool flag);
  // The same with the peak of the whole channel measured beforehand (MeasurePeak),
  // so that a channel normalised block by block comes out as if normalised whole.
  void NormalizeBlock(SampleBlock& channel, float level, bool flag, int peak);
  // Largest magnitude (0 to 32768) of the block's samples; counts as work.
  int MeasurePeak(const SampleBlock& block);
  // The gain NormalizeBlock applies to a channel whose peak is `peak`.
  double GainFor(float level, int peak) const;

  // Float blocks (1.0 full scale), for work at a file's own precision. The
  // largest magnitude of each channel of an interleaved block; counts as work.
  std::vector<float> ChannelPeaks(const FloatBlock& block);
  // The gain that brings a channel whose peak is `peak` (1.0 full scale) to
  // `level`: for a 16-bit channel the very gain GainFor gives.
  double FloatGainFor(float level, float peak) const;
  // Each channel of an interleaved block scaled by its gain, in float; counts as
  // work. A stop leaves the rest unscaled.
  void ScaleChannels(FloatBlock& block, const std::vector<double>& gains);
  // The same rounded once to 16 bits, saturating, exactly as NormalizeBlock rounds
  // a 16-bit channel it scales.
  SampleBlock ScaleToSamples(const FloatBlock& block, const std::vector<double>& gains);

  // Settings made before normalising. The rate is kept for the caller; the percent
  // base is what a level of "100 %" is (100 unless set); the flags change nothing.
  void SetRate(int rate) { rate_ = rate; }
  int Rate() const { return rate_; }
  void SetPercentBase(double base) { percentBase_ = base > 0 ? base : 100.0; }
  void FlagA(bool flag) { flagA_ = flag; }
  void FlagB(bool flag) { flagB_ = flag; }

  // Declares the work to come in samples (every sample measured, normalised or
  // mixed counts once) and clears a stop. 0 returns to per-call progress.
  void SetWorkLength(int64_t samples);
  // Ends the declared work: TransformBlock(100) when not reported yet, then
  // EndTransform. Nothing when the work was stopped.
  void EndWork();
  void StopTransform() { stopped_ = true; }
  bool Stopped() const { return stopped_; }

 private:
  void BeginCall(int64_t samples);
  void Count(int64_t samples);
  void EndCall();

  int rate_ = 0;
  double percentBase_ = 100.0;
  bool flagA_ = false;
  bool flagB_ = false;
  bool stopped_ = false;
  int64_t workLength_ = 0;  // declared work; 0 = per call
  int64_t callLength_ = 0;
  int64_t done_ = 0;
  int lastPercent_ = -1;
};

}  // namespace tessaline
