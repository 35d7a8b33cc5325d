// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "VisualAnalysis.h"

using namespace tessaline;

namespace {

// `frames` of a sine per channel (0 amplitude: silent), interleaved.
std::vector<int16_t> Tone(int rate, int frames, std::vector<std::pair<double, double>> perChannel) {
  const int channels = static_cast<int>(perChannel.size());
  std::vector<int16_t> out(static_cast<size_t>(frames * channels));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      out[f * channels + c] = static_cast<int16_t>(
          perChannel[c].second * 32767 * std::sin(2 * M_PI * perChannel[c].first * f / rate));
  return out;
}

int Loudest(const std::vector<float>& bars) {
  return static_cast<int>(std::max_element(bars.begin(), bars.end()) - bars.begin());
}

// The band that holds `hz` of `bands` spread evenly in pitch from 30 Hz to 16 kHz,
// or to just below half the rate.
int BandOf(double hz, int bands, int rate) {
  const double top = std::min(16000.0, rate * 0.45);
  return std::min(bands - 1, static_cast<int>(std::log(hz / 30) / std::log(top / 30) * bands));
}

VisualAnalysis::Motion Instant() {
  VisualAnalysis::Motion m;
  m.fallPerSecond = 0;
  return m;
}

}  // namespace

// A tone lights the bar of its pitch, in the channel that carries it.
TEST(VisualAnalysis, ToneLightsTheBarOfItsPitch) {
  VisualAnalysis a;
  for (int rate : {44100, 8000, 96000}) {
    SCOPED_TRACE(rate);
    a.SetFormat(rate, 2);
    for (double hz : {110.0, 1000.0, 3500.0}) {
      a.SetSamples(Tone(rate, 10024, {{hz, 0.5}, {hz, 0.0}}));
      a.Advance(1.0 / 60, 100, true, Instant());
      EXPECT_NEAR(Loudest(a.Bars(0)), BandOf(hz, 100, rate), 1) << hz;
      EXPECT_GT(*std::max_element(a.Bars(0).begin(), a.Bars(0).end()), 0.6f);
      EXPECT_EQ(*std::max_element(a.Bars(1).begin(), a.Bars(1).end()), 0.f);
      // Mixed down, the tone is still where it was, a little lower.
      a.Advance(1.0 / 60, 100, false, Instant());
      EXPECT_NEAR(Loudest(a.Bars(0)), BandOf(hz, 100, rate), 1);
    }
  }
}

// Half the amplitude is 6 dB less: a tenth of the picture's 60 dB.
TEST(VisualAnalysis, HeightFollowsLoudnessInDecibels) {
  VisualAnalysis a;
  a.SetFormat(44100, 1);
  auto height = [&](double amplitude, double gain) {
    a.SetSamples(Tone(44100, 4096, {{1000, amplitude}}));
    VisualAnalysis::Motion m = Instant();
    m.gain = gain;
    a.Advance(0.01, 50, false, m);
    return *std::max_element(a.Bars(0).begin(), a.Bars(0).end());
  };
  EXPECT_NEAR(height(0.25, 1) - height(0.125, 1), 0.1, 0.01);
  EXPECT_NEAR(height(0.125, 2), height(0.25, 1), 0.01);
  EXPECT_EQ(height(0, 1), 0.f);
}

// Bars rise at once and fall at their speed; ticks hold, then fall; an empty block
// clears everything at once.
TEST(VisualAnalysis, BarsFallAndTicksHoldOnTheirClock) {
  VisualAnalysis a;
  a.SetFormat(44100, 1);
  VisualAnalysis::Motion m;
  m.fallPerSecond = 1.0;
  m.holdSeconds = 0.5;
  a.SetSamples(Tone(44100, 4096, {{1000, 0.5}}));
  a.Advance(0.01, 40, false, m);
  const int band = Loudest(a.Bars(0));
  const float top = a.Bars(0)[band];
  ASSERT_GT(top, 0.5f);

  a.SetSamples(std::vector<int16_t>(4096, 0));
  a.Advance(0.1, 40, false, m);
  EXPECT_NEAR(a.Bars(0)[band], top - 0.1f, 1e-4);
  EXPECT_FLOAT_EQ(a.Peaks(0)[band], top);  // holding
  a.Advance(0.3, 40, false, m);
  EXPECT_NEAR(a.Bars(0)[band], top - 0.4f, 1e-4);
  EXPECT_FLOAT_EQ(a.Peaks(0)[band], top);
  a.Advance(0.25, 40, false, m);  // hold over: from now on it falls
  a.Advance(0.1, 40, false, m);
  EXPECT_NEAR(a.Peaks(0)[band], top - 0.1f, 1e-4);

  a.SetSamples({});
  EXPECT_TRUE(a.Cleared());
  EXPECT_EQ(a.Bars(0)[band], 0.f);
  EXPECT_EQ(a.Peaks(0)[band], 0.f);
  a.Advance(0.1, 40, false, m);
  EXPECT_EQ(*std::max_element(a.Bars(0).begin(), a.Bars(0).end()), 0.f);
}

// The oscilloscope's stretch starts on a rising zero crossing and keeps the newest
// samples as near the end as that allows.
TEST(VisualAnalysis, WaveformStandsStillOnARisingCrossing) {
  VisualAnalysis a;
  a.SetFormat(8000, 2);
  for (int shift : {0, 7, 13}) {
    std::vector<int16_t> s = Tone(8000, 2000 + shift, {{100, 0.5}, {100, -0.25}});
    a.SetSamples(s);
    const auto left = a.Waveform(0, 400, 1.0);
    ASSERT_EQ(left.size(), 400u);
    EXPECT_GE(left[0], 0.f);
    EXPECT_LT(left[0], 0.03f);
    EXPECT_GT(left[1], left[0]);
    // 2x the gain clips at full scale; the right channel is the left one inverted, halved.
    const auto loud = a.Waveform(0, 400, 4.0);
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 1.f);
    const auto right = a.Waveform(1, 400, 1.0);
    EXPECT_LE(*std::max_element(right.begin(), right.end()), 0.26f);
  }
  a.SetSamples({});
  EXPECT_TRUE(a.Waveform(-1, 400, 1.0).empty());
}
