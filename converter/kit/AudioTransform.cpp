// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessaline {
namespace {

// Long blocks (a whole file) are worked through in slices, so that progress is
// reported and a stop is noticed while they run.
constexpr size_t kSlice = 1 << 16;

// Clamping before the rounding keeps the cast in range: 40,000.0 gives 32767. lrint rounds in the
// current rounding mode, which defaults to nearest, ties to even.
int16_t Saturate(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::lrint(v));
}

// This is the integer path for a unity mix: 30,000 + 10,000 gives 32767.
int16_t Saturate(int v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// The loop picks every channels-th sample, starting at `channel`. A mono block is returned whole
// for either side, so SplitRight of mono gives the mono samples.
SampleBlock Channel(const SampleBlock& block, int channel) {
  SampleBlock out;
  out.rate = block.rate;
  out.channels = 1;
  if (block.channels <= 1) {
    out.samples = block.samples;
    return out;
  }
  const size_t step = size_t(block.channels);
  out.samples.reserve(block.samples.size() / step);
  for (size_t i = size_t(channel); i < block.samples.size(); i += step)
    out.samples.push_back(block.samples[i]);
  return out;
}

}  // namespace

SampleBlock AudioTransform::MixBlocks(const SampleBlock& a, double amplitudeA,
                                      const SampleBlock& b, double amplitudeB) {
  SampleBlock out;
  const int channels = std::max(1, a.channels);
  // Channel counts below 1 count as 1. Empty input, a channel mismatch or two known but different
  // rates give an empty block; a rate of 0 on either side is accepted.
  if (a.empty() || b.empty() || std::max(1, b.channels) != channels) return out;
  if (a.rate > 0 && b.rate > 0 && a.rate != b.rate) return out;
  // The shorter input sets the length, in whole frames. Stereo inputs of 1,000 and 801 elements
  // give 400 frames, or 800 elements.
  const size_t frames = std::min(a.samples.size(), b.samples.size()) / size_t(channels);
  const size_t n = frames * size_t(channels);
  out.rate = a.rate;
  out.channels = a.channels;
  out.samples.resize(n);
  BeginCall(int64_t(n));
  // At 100% on both sides, the mix adds integers, with no floating-point rounding.
  const bool unity = amplitudeA == 100.0 && amplitudeB == 100.0;
  // Amplitudes are in percent: 50 becomes a gain of 0.5.
  const double ga = amplitudeA / 100.0, gb = amplitudeB / 100.0;
  size_t done = 0;
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice);
    if (unity) {
      for (size_t i = start; i < end; ++i) out.samples[i] = Saturate(int(a.samples[i]) + int(b.samples[i]));
    } else {
      for (size_t i = start; i < end; ++i)
        out.samples[i] = Saturate(a.samples[i] * ga + b.samples[i] * gb);
    }
    Count(int64_t(end - start));
    done = end;
  }
  out.samples.resize(done);  // a stop keeps only what was mixed
  EndCall();
  return out;
}

SampleBlock AudioTransform::SplitLeft(const SampleBlock& stereo) const { return Channel(stereo, 0); }

SampleBlock AudioTransform::SplitRight(const SampleBlock& stereo) const { return Channel(stereo, 1); }

SampleBlock AudioTransform::JoinChannels(const SampleBlock& left, const SampleBlock& right) const {
  SampleBlock out;
  // The left rate is used unless it is 0.
  out.rate = left.rate ? left.rate : right.rate;
  out.channels = 2;
  // The longer side is cut to the shorter one.
  const size_t n = std::min(left.samples.size(), right.samples.size());
  out.samples.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.samples[2 * i] = left.samples[i];
    out.samples[2 * i + 1] = right.samples[i];
  }
  return out;
}

SampleBlock AudioTransform::MonoToStereo(const SampleBlock& mono) const {
  return JoinChannels(mono, mono);
}

int AudioTransform::MeasurePeak(const SampleBlock& block) {
  int peak = 0;
  const size_t n = block.samples.size();
  BeginCall(int64_t(n));
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice);
    // The sum is taken in int, so -32768 gives a peak of 32768 without overflow.
    for (size_t i = start; i < end; ++i) peak = std::max(peak, std::abs(int(block.samples[i])));
    Count(int64_t(end - start));
  }
  EndCall();
  return peak;
}

double AudioTransform::GainFor(float level, int peak) const {
  if (peak <= 0) return 1.0;
  // The level becomes a share of percentBase_, clamped to it, and the gain moves the peak to that
  // share of 32767. With a base of 100, a level of 50 and a peak of 16384, the gain is 16383.5 /
  // 16384, just under 1.
  const double share = std::clamp(double(level), 0.0, percentBase_) / percentBase_;
  return 32767.0 * share / peak;
}

void AudioTransform::NormalizeBlock(SampleBlock& channel, float level, bool flag) {
  int peak = 0;
  // The peak is found in one pass that reports no progress; the overload then does the scaling.
  for (int16_t s : channel.samples) peak = std::max(peak, std::abs(int(s)));
  NormalizeBlock(channel, level, flag, peak);
}

void AudioTransform::NormalizeBlock(SampleBlock& channel, float level, bool, int peak) {
  const size_t n = channel.samples.size();
  BeginCall(int64_t(n));
  // A silent channel has nothing to bring up: it stays as it is.
  const double gain = GainFor(level, peak);
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice);
    // The check sits inside the loop, so a silent channel still reports progress and ends the
    // call.
    if (peak > 0)
      for (size_t i = start; i < end; ++i) channel.samples[i] = Saturate(channel.samples[i] * gain);
    Count(int64_t(end - start));
  }
  EndCall();
}

std::vector<float> AudioTransform::ChannelPeaks(const FloatBlock& block) {
  const size_t channels = size_t(std::max(1, block.channels));
  std::vector<float> peaks(channels, 0.0f);
  // A trailing partial frame is left out of the peaks.
  const size_t n = block.samples.size() - block.samples.size() % channels;
  BeginCall(int64_t(n));
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice - kSlice % channels);
    for (size_t i = start; i < end; ++i) {
      const float v = std::fabs(block.samples[i]);
      // A NaN sample is silence to the writers; it sets no peak.
      if (v > peaks[i % channels]) peaks[i % channels] = v;
    }
    Count(int64_t(end - start));
  }
  EndCall();
  return peaks;
}

double AudioTransform::FloatGainFor(float level, float peak) const {
  // The negated test also catches NaN, which then gets a gain of 1.
  if (!(peak > 0.0f)) return 1.0;
  const double share = std::clamp(double(level), 0.0, percentBase_) / percentBase_;
  // In 16-bit steps, as GainFor counts: a 16-bit source gets the very same gain.
  return 32767.0 * share / (double(peak) * 32768.0);
}

void AudioTransform::ScaleChannels(FloatBlock& block, const std::vector<double>& gains) {
  const size_t channels = size_t(std::max(1, block.channels));
  const size_t n = block.samples.size();
  BeginCall(int64_t(n));
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice - kSlice % channels);
    for (size_t i = start; i < end; ++i) {
      const size_t c = i % channels;
      // Channels without a gain in `gains` are left as they are.
      if (c < gains.size()) block.samples[i] = static_cast<float>(block.samples[i] * gains[c]);
    }
    Count(int64_t(end - start));
  }
  EndCall();
}

SampleBlock AudioTransform::ScaleToSamples(const FloatBlock& block, const std::vector<double>& gains) {
  SampleBlock out;
  out.rate = block.rate;
  out.channels = block.channels;
  const size_t channels = size_t(std::max(1, block.channels));
  const size_t n = block.samples.size();
  out.samples.resize(n);
  BeginCall(int64_t(n));
  size_t done = 0;
  for (size_t start = 0; start < n && !stopped_; start += kSlice) {
    const size_t end = std::min(n, start + kSlice - kSlice % channels);
    for (size_t i = start; i < end; ++i) {
      // A channel without a gain is converted at a gain of 1.0.
      const double gain = i % channels < gains.size() ? gains[i % channels] : 1.0;
      const float v = block.samples[i];
      // 16-bit steps first, then the gain: a 16-bit sample times the gain, as
      // NormalizeBlock computes it.
      out.samples[i] = std::isnan(v) ? 0 : Saturate(double(v) * 32768.0 * gain);
    }
    Count(int64_t(end - start));
    done = end;
  }
  // A stop keeps only the converted prefix.
  out.samples.resize(done);
  EndCall();
  return out;
}

void AudioTransform::SetWorkLength(int64_t samples) {
  // Negative lengths count as 0. While a length is set, BeginCall no longer resets the count, so
  // progress runs across several calls to one total.
  workLength_ = std::max<int64_t>(0, samples);
  done_ = 0;
  lastPercent_ = -1;
  stopped_ = false;
}

void AudioTransform::EndWork() {
  if (stopped_) return;
  // Unless stopped, 100 is reported once at the end, even when the last slice stopped short of it.
  if (lastPercent_ < 100 && TransformBlock) TransformBlock(100);
  lastPercent_ = 100;
  if (EndTransform) EndTransform();
}

void AudioTransform::BeginCall(int64_t samples) {
  // When a whole-work length is in force, each call's counts add to done_ instead of starting
  // over.
  if (workLength_ > 0) return;
  callLength_ = samples;
  done_ = 0;
  lastPercent_ = -1;
}

void AudioTransform::Count(int64_t samples) {
  done_ += samples;
  const int64_t length = workLength_ > 0 ? workLength_ : callLength_;
  if (length <= 0) return;
  // A length that was only an estimate may be passed; the report stays at 100.
  const int percent = int(std::min<int64_t>(100, done_ * 100 / length));
  // For example, 32,768 of 65,536 done reports 50. TransformBlock is called only when the percent
  // changes.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (TransformBlock) TransformBlock(percent);
}

void AudioTransform::EndCall() {
  // When a work length is set, only EndWork reports the end.
  if (workLength_ > 0 || stopped_) return;
  if (lastPercent_ < 100 && TransformBlock) TransformBlock(100);
  lastPercent_ = 100;
  if (EndTransform) EndTransform();
}

}  // namespace tessaline
