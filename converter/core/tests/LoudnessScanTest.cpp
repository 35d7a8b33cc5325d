// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "LoudnessScan.h"
#include "../../kit/tests/TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

// Builds a Loudness from a true peak in decibels: 10^(dB/20) gives linear amplitude, so -1 dB
// becomes about 0.891 and 0.5 dB about 1.059. The sample peak copies it so both peak fields agree.
Loudness L(double integrated, double truePeakDb) {
  Loudness l;
  l.integrated = integrated;
  l.truePeak = std::pow(10.0, truePeakDb / 20.0);
  l.samplePeak = l.truePeak;
  return l;
}

}  // namespace

// With a -16 LUFS target and a -1 dBTP ceiling, the wanted gain is the target minus the integrated
// loudness. At -24 the gain is +8, which leaves the peak at -4. At -20 the wanted gain is +4, but
// a -2 dB peak would then reach +2, so the gain is cut to -1 - (-2) = +1. A -5 dB peak lands
// exactly on -1 and still counts as reached.
TEST(LoudnessScanTest, GainsForEachRule) {
  // The third field turns on album mode and the fourth the limiter, as the album test and the
  // limiter case use them.
  const LoudnessTarget track{-16.0, -1.0, false, false};
  const LoudnessTarget limiter{-16.0, -1.0, false, true};
  struct Case {
    const char* what;
    Loudness loudness;
    LoudnessTarget target;
    LoudnessGain::Kind kind;
    double gain;
  } cases[] = {
      {"quiet, room to rise", L(-24.0, -12.0), track, LoudnessGain::kReached, 8.0},
      {"loud, lowered", L(-9.0, 0.5), track, LoudnessGain::kReached, -7.0},
      {"peak would pass the ceiling", L(-20.0, -2.0), track, LoudnessGain::kLimited, 1.0},
      {"peak exactly at the ceiling", L(-20.0, -5.0), track, LoudnessGain::kReached, 4.0},
      {"limiter keeps the gain", L(-20.0, -2.0), limiter, LoudnessGain::kLimiter, 4.0},
      {"silence", Loudness{}, track, LoudnessGain::kSilent, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null album means each track's own measurement decides its gain.
    const LoudnessGain g = GainFor(c.loudness, nullptr, c.target);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_NEAR(g.gainDb, c.gain, 1e-9);
  }
  EXPECT_EQ(GainText(GainFor(L(-20.0, -2.0), nullptr, track), track), "+1.0 dB, lowered to keep peaks at -1.0 dBTP");
  EXPECT_EQ(GainText(GainFor(Loudness{}, nullptr, track), track), "silent: left as it is");
  // -16.04 prints rounded to one decimal.
  EXPECT_EQ(LoudnessText(L(-16.04, 0)), "-16.0 LUFS");
}

// Album mode: one gain for every track, from the album's loudness, so the quiet
// track stays as much quieter; the ceiling lowers it by the album's highest peak.
TEST(LoudnessScanTest, AlbumKeepsTheTracksApart) {
  // The album measures -14 LUFS, so each track gets -16 - (-14) = -2 dB whatever its own loudness,
  // and the 10 LU gap between the loud and quiet tracks stays.
  const LoudnessTarget album{-16.0, -1.0, true, false};
  const Loudness loud = L(-12.0, -3.0), quiet = L(-22.0, -10.0), whole = L(-14.0, -3.0);
  const LoudnessGain a = GainFor(loud, &whole, album), b = GainFor(quiet, &whole, album);
  EXPECT_EQ(a.gainDb, -2.0);
  EXPECT_EQ(b.gainDb, -2.0);
  const Loudness peaky = L(-20.0, -2.0);
  // An album at -20 LUFS with a -2 dB peak would want +4, which pushes that peak past -1, so the
  // album's peak caps the quiet track at +1 too.
  EXPECT_EQ(GainFor(quiet, &peaky, album).kind, LoudnessGain::kLimited);
  EXPECT_DOUBLE_EQ(GainFor(quiet, &peaky, album).gainDb, 1.0);
  // A silent track stays silent even inside a measured album.
  EXPECT_EQ(GainFor(Loudness{}, &whole, album).kind, LoudnessGain::kSilent);
}

// Results come back in the files' order whatever the number of jobs, a bad file
// among them answers alone, and the album is the files as one.
TEST(LoudnessScanTest, MeasuresInParallelInOrder) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    // Pink noise at volumes 0.05 to 0.45: the ends are nine times apart, about 19 dB, well past
    // the 10 dB the check below asks for.
    const std::string p = dir / ("t" + std::to_string(i) + ".wav");
    ASSERT_EQ(testsupport::Run("sox -D -n -r 44100 -c 2 -b 16 " + Quote(p) + " synth 2 pinknoise vol " +
                               std::to_string(0.05 + 0.1 * i))
                  .exitCode,
              0);
    paths.push_back(p);
  }
  testsupport::WriteAll(dir / "bad.wav", "nothing");
  // The unreadable file sits at index 2, so t0 stays at index 0 and t4 ends at index 5.
  paths.insert(paths.begin() + 2, dir / "bad.wav");
  // A single job gives the reference values that the three-job run must match exactly.
  const auto one = LoudnessScan::Measure(paths, 1);
  std::vector<size_t> reported;
  const auto three = LoudnessScan::Measure(paths, 3, nullptr, [&](size_t i, const MeasuredFile&) { reported.push_back(i); });
  ASSERT_EQ(three.size(), paths.size());
  // The callback can fire in any order across jobs, so only the sorted set of indices is checked,
  // the bad file's included.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(three[i].path, paths[i]);
    EXPECT_EQ(three[i].Measured(), i != 2);
    if (three[i].Measured()) EXPECT_EQ(three[i].loudness.integrated, one[i].loudness.integrated);
  }
  EXPECT_LT(three[0].loudness.integrated, three[5].loudness.integrated - 10.0);
  // Album pools the measured files as one, so its loudness lands between the quietest and the
  // loudest.
  const Loudness album = LoudnessScan::Album(three);
  EXPECT_GT(album.integrated, three[0].loudness.integrated);
  EXPECT_LT(album.integrated, three[5].loudness.integrated);

  // Cancel is already set when the run starts, so no file comes back measured.
  std::atomic<bool> cancel{true};
  for (const MeasuredFile& f : LoudnessScan::Measure(paths, 2, &cancel)) EXPECT_FALSE(f.Measured());
}
