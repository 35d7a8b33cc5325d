// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "LoudnessMeter.h"
#include "PeakLimiter.h"

using namespace tessaline;

namespace {

constexpr int kRate = 44100;
const double kCeiling = std::pow(10.0, -1.0 / 20.0);  // -1 dBTP

// Stereo frames: quiet noise with a loud, short hit every half second (a drum
// played over a pad), its right channel a little softer than its left.
std::vector<float> Drums(double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  const size_t frames = size_t(seconds * kRate);
  std::vector<float> v(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    const double t = double(f % (kRate / 2)) / kRate;
    const double hit = 0.9 * std::exp(-t * 60.0) * std::sin(2 * M_PI * 180.0 * t);
    v[2 * f] = float(hit) + noise(random);
    v[2 * f + 1] = float(0.8 * hit) + noise(random);
  }
  return v;
}

std::vector<float> Limit(PeakLimiter& limiter, const std::vector<float>& in, size_t block) {
  std::vector<float> out;
  const size_t width = size_t(limiter.Channels());
  for (size_t at = 0; at < in.size(); at += block * width) {
    const size_t frames = std::min(block, (in.size() - at) / width);
    limiter.Process(in.data() + at, frames, out);
  }
  limiter.Finish(out);
  return out;
}

Loudness Measure(const std::vector<float>& v, int channels) {
  LoudnessMeter meter(channels, kRate);
  meter.Add(v.data(), v.size() / size_t(channels));
  return meter.Result();
}

}  // namespace

// Loud hits pushed 10 dB past the ceiling: every true peak comes out under it,
// whatever the block size, with every frame returned and the quiet stretches
// between the hits left at the full gain.
TEST(PeakLimiter, HoldsTruePeaksUnderTheCeilingAndLeavesTheRestAlone) {
  const std::vector<float> source = Drums(3.0);
  const double gain = std::pow(10.0, 10.0 / 20.0);
  std::vector<float> first;
  for (size_t block : {size_t(1), size_t(441), size_t(100000)}) {
    SCOPED_TRACE(block);
    PeakLimiter limiter(2, kRate, gain, kCeiling);
    const std::vector<float> out = Limit(limiter, source, block);
    ASSERT_EQ(out.size(), source.size());
    EXPECT_LE(Measure(out, 2).TruePeakDb(), -1.0);
    EXPECT_GT(limiter.LimitedFrames(), 0);
    EXPECT_LT(limiter.DeepestReduction(), std::pow(10.0, -8.0 / 20.0));
    // Between the hits the gain comes back: 0.4 s after one it is within 2 %.
    double in = 0, got = 0;
    for (size_t f = size_t(0.4 * kRate); f < size_t(0.49 * kRate); ++f) {
      in += double(source[2 * f]) * source[2 * f] * gain * gain;
      got += double(out[2 * f]) * out[2 * f];
    }
    EXPECT_NEAR(std::sqrt(got / in), 1.0, 0.02);
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first);
  }
}

// A tone at a quarter of the rate, sampled 45 degrees off its crests: its
// samples sit 3 dB under its true peak. Only the peaks between the samples pass
// the ceiling, and the limiter must still see them.
TEST(PeakLimiter, SeesPeaksBetweenTheSamples) {
  std::vector<float> tone(size_t(kRate) * 2);
  for (size_t f = 0; f < tone.size() / 2; ++f)
    tone[2 * f] = tone[2 * f + 1] = float(0.98 * std::sin(M_PI / 2 * double(f) + M_PI / 4));
  ASSERT_GT(Measure(tone, 2).TruePeakDb(), -0.5);
  PeakLimiter limiter(2, kRate, 1.0, kCeiling);
  const std::vector<float> out = Limit(limiter, tone, 4096);
  float samplePeak = 0;
  for (float v : out) samplePeak = std::max(samplePeak, std::fabs(v));
  EXPECT_LE(Measure(out, 2).TruePeakDb(), -1.0);
  // No sample passed the ceiling (0.69 against 0.89), yet they were lowered.
  EXPECT_LT(samplePeak, 0.64f);
}

// Under the ceiling the limiter is only the gain, delayed and given back whole;
// Finish ends one signal and the next starts clean.
TEST(PeakLimiter, BelowTheCeilingItIsOnlyTheGain) {
  std::vector<float> quiet(size_t(kRate / 10));
  for (size_t f = 0; f < quiet.size(); ++f) quiet[f] = float(0.3 * std::sin(2 * M_PI * 440.0 * double(f) / kRate));
  PeakLimiter limiter(1, kRate, 2.0, kCeiling);
  for (int signal = 0; signal < 2; ++signal) {
    const std::vector<float> out = Limit(limiter, quiet, 1000);
    ASSERT_EQ(out.size(), quiet.size());
    for (size_t f = 0; f < quiet.size(); ++f) ASSERT_FLOAT_EQ(out[f], quiet[f] * 2.0f) << "frame " << f;
  }
  EXPECT_EQ(limiter.LimitedFrames(), 0);
  std::vector<float> none;
  limiter.Finish(none);
  EXPECT_TRUE(none.empty());
}
