// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace tessaline;

namespace {

// The fields go in the order samples, rate, channels. The default is stereo at 44.1 kHz, so a case
// that needs a different layout passes its channel count or rate explicitly.
SampleBlock Block(std::vector<int16_t> samples, int channels = 2, int rate = 44100) {
  return SampleBlock{std::move(samples), rate, channels};
}

// Each sample is widened to int before std::abs, so -32768 counts as 32768 rather than overflowing
// int16_t.
int Peak(const SampleBlock& b) {
  int peak = 0;
  for (int16_t s : b.samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

}  // namespace

// Amplitudes are percentages. For "amplitudes scale", 1000·0.5 + 400·0.25 = 600 and -1000·0.5 +
// 400·0.25 = -400. In "scaled sum saturates", 20000 at 200 % is 40000, which clamps to 32767.
TEST(AudioTransform, MixSumsAndSaturatesInsteadOfWrapping) {
  const struct {
    const char* what;
    std::vector<int16_t> a;
    double ampA;
    std::vector<int16_t> b;
    double ampB;
    std::vector<int16_t> mixed;
  } cases[] = {
      {"unity sum", {100, -200, 3000, 4}, 100.0, {1, 2, -3000, 4}, 100.0, {101, -198, 0, 8}},
      {"loud sum saturates", {30000, -30000}, 100.0, {10000, -10000}, 100.0, {32767, -32768}},
      {"edge of the range", {32767, -32768}, 100.0, {0, 0}, 100.0, {32767, -32768}},
      {"amplitudes scale", {1000, -1000}, 50.0, {400, 400}, 25.0, {600, -400}},
      {"scaled sum saturates", {20000, -20000}, 200.0, {0, 0}, 100.0, {32767, -32768}},
      {"shorter block sets the length", {1, 1, 2, 2, 3, 3}, 100.0, {10, 10}, 100.0, {11, 11}},
  };
  AudioTransform t;
  for (const auto& c : cases) {
    SampleBlock out = t.MixBlocks(Block(c.a), c.ampA, Block(c.b), c.ampB);
    EXPECT_EQ(out.samples, c.mixed) << c.what;
    EXPECT_EQ(out.channels, 2) << c.what;
    EXPECT_EQ(out.rate, 44100) << c.what;
  }
  // Nothing can be mixed: an empty block, other channel counts or rates.
  EXPECT_TRUE(t.MixBlocks(Block({}), 100, Block({1, 2}), 100).empty());
  // A mono block against a stereo one must give an empty result.
  EXPECT_TRUE(t.MixBlocks(Block({1, 2}), 100, Block({1, 2}, 1), 100).empty());
  // Same channels but 48000 against 44100 Hz must also give an empty result.
  EXPECT_TRUE(t.MixBlocks(Block({1, 2}), 100, Block({1, 2}, 2, 48000), 100).empty());
}

TEST(AudioTransform, SplitsJoinsAndDoublesChannels) {
  AudioTransform t;
  const SampleBlock stereo = Block({1, -1, 2, -2, 3, -3});
  // SplitLeft takes the even-indexed samples of the interleaved block and SplitRight the odd ones,
  // each as a mono block.
  const SampleBlock left = t.SplitLeft(stereo), right = t.SplitRight(stereo);
  EXPECT_EQ(left.samples, (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(right.samples, (std::vector<int16_t>{-1, -2, -3}));
  EXPECT_EQ(left.channels, 1);
  EXPECT_EQ(t.JoinChannels(left, right).samples, stereo.samples);
  EXPECT_EQ(t.JoinChannels(left, right).channels, 2);
  EXPECT_EQ(t.MonoToStereo(Block({5, 6}, 1)).samples, (std::vector<int16_t>{5, 5, 6, 6}));
  // A mono block has no right channel to pick, and SplitRight returns its samples unchanged.
  EXPECT_EQ(t.SplitRight(Block({7, 8}, 1)).samples, (std::vector<int16_t>{7, 8}));
}

// The target peak is level percent of 32767 and is rounded: 85 % gives 27851.95, which becomes
// 27852.
TEST(AudioTransform, NormalisesEachChannelToTheLevelOfFullScale) {
  const struct {
    std::vector<int16_t> in;
    float level;
    int peak;
  } cases[] = {
      {{100, -50, 25}, 85.0f, 27852},        // quiet channel brought up
      {{30000, -12000}, 85.0f, 27852},       // loud channel brought down
      {{-32768, 16384}, 100.0f, 32767},      // a negative peak counts by its size
      {{1000, -500}, 100.0f, 32767},
      {{1000, 2000}, 0.0f, 0},
      {{1000, 2000}, 150.0f, 32767},         // a level past the base is the base
  };
  AudioTransform t;
  // With a base of 100, a level of 150 is held at 100 and reaches full scale.
  t.SetPercentBase(100);
  for (const auto& c : cases) {
    SampleBlock b = Block(c.in, 1);
    t.NormalizeBlock(b, c.level, true);
    EXPECT_EQ(Peak(b), c.peak) << c.in[0] << " at " << c.level;
  }
  // Proportions stay: 100, -50, 25 at 85 % is 27852, -13926, 6963.
  SampleBlock quiet = Block({100, -50, 25}, 1);
  t.NormalizeBlock(quiet, 85.0f, true);
  EXPECT_EQ(quiet.samples, (std::vector<int16_t>{27852, -13926, 6963}));

  // A silent channel stays silent, without a division by zero.
  SampleBlock silent = Block({0, 0, 0}, 1);
  t.NormalizeBlock(silent, 85.0f, true);
  EXPECT_EQ(silent.samples, (std::vector<int16_t>{0, 0, 0}));
}

// The values lie in -1000..1000 except the one sample set to 4321, so the channel peak is known in
// advance. The 60 blocks of 5000 samples are normalised using that shared peak rather than each
// block's own.
TEST(AudioTransform, BlockByBlockWithTheChannelPeakEqualsTheWholeChannel) {
  std::vector<int16_t> whole;
  for (int i = 0; i < 300000; ++i) whole.push_back(int16_t((i * 37) % 2001 - 1000));
  whole[123456] = 4321;
  AudioTransform t;
  SampleBlock reference = Block(whole, 1);
  t.NormalizeBlock(reference, 85.0f, true);

  int peak = 0;
  for (size_t start = 0; start < whole.size(); start += 5000)
    peak = std::max(peak, t.MeasurePeak(Block({whole.begin() + start,
                                               whole.begin() + std::min(whole.size(), start + 5000)}, 1)));
  EXPECT_EQ(peak, 4321);
  std::vector<int16_t> pieced;
  for (size_t start = 0; start < whole.size(); start += 5000) {
    SampleBlock b = Block({whole.begin() + start, whole.begin() + std::min(whole.size(), start + 5000)}, 1);
    // The fourth argument supplies the peak measured over the whole channel. Without it a block
    // would scale by its local peak and the pieces would not match the reference.
    t.NormalizeBlock(b, 85.0f, true, peak);
    pieced.insert(pieced.end(), b.samples.begin(), b.samples.end());
  }
  EXPECT_EQ(pieced, reference.samples);
}

TEST(AudioTransform, ReportsProgressPerCallOrOverTheDeclaredWork) {
  AudioTransform t;
  std::vector<int> percents;
  int ends = 0;
  t.TransformBlock = [&](int p) { percents.push_back(p); };
  t.EndTransform = [&] { ++ends; };

  // One long block: progress inside the call, then its end.
  SampleBlock big = Block(std::vector<int16_t>(1 << 18, 100), 1);
  // 1<<18 samples in one call report progress four times, at quarters, and then end once.
  t.NormalizeBlock(big, 50.0f, true);
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(ends, 1);

  // Declared work over many calls: one rise from 0 to 100 and one end, at EndWork.
  percents.clear();
  ends = 0;
  // Four blocks of 1000 samples against a declared length of 4000 give 25 % each. EndTransform
  // waits for EndWork.
  t.SetWorkLength(4 * 1000);
  for (int i = 0; i < 4; ++i) t.MeasurePeak(Block(std::vector<int16_t>(1000, 1), 1));
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(ends, 0);
  t.EndWork();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(percents.back(), 100);

  // An estimate that was too small stays at 100.
  percents.clear();
  // 80 samples against a declared 10 go past 100 %. Progress is held at 100 and reported only
  // once.
  t.SetWorkLength(10);
  t.MeasurePeak(Block(std::vector<int16_t>(40, 1), 1));
  t.MeasurePeak(Block(std::vector<int16_t>(40, 1), 1));
  EXPECT_EQ(percents, (std::vector<int>{100}));
}

TEST(AudioTransform, StopEndsWorkEarlyWithoutItsEnd) {
  AudioTransform t;
  int ends = 0;
  t.EndTransform = [&] { ++ends; };
  t.TransformBlock = [&](int p) {
    if (p >= 25) t.StopTransform();
  };
  const SampleBlock a = Block(std::vector<int16_t>(1 << 18, 1));
  // The callback stops the mix at the first report of 25 % or more, so only a quarter of 1<<18
  // samples, 1<<16, comes back. Each of those is 1+1.
  SampleBlock mixed = t.MixBlocks(a, 100, a, 100);
  EXPECT_TRUE(t.Stopped());
  EXPECT_EQ(mixed.samples.size(), size_t(1 << 16));  // only what was mixed
  EXPECT_EQ(mixed.samples.front(), 2);
  // Declaring new work clears the stopped state.
  t.SetWorkLength(100);
  EXPECT_FALSE(t.Stopped());
  t.StopTransform();
  // Work that was stopped ends without calling EndTransform.
  t.EndWork();
  EXPECT_EQ(ends, 0);
}
