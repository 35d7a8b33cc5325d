// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "LoudnessMeter.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::Run;
using testsupport::TempDir;

namespace {

struct Reference {
  double integrated = 0, range = 0, truePeakDb = 0;
  bool ok = false;
};

// The summary of FFmpeg's own EBU R128 filter, printed to one decimal.
Reference FfmpegFigures(const std::string& path) {
  Reference r;
  auto out = Run("ffmpeg -hide_banner -nostats -i " + Quote(path) +
                     " -af ebur128=peak=true -f null - 2>&1 | sed -n '/Summary/,$p'",
                 true)
                 .out;
  std::smatch m;
  auto number = [&](const char* pattern, double& v) {
    if (!std::regex_search(out, m, std::regex(pattern))) return false;
    v = std::strtod(m[1].str().c_str(), nullptr);
    return true;
  };
  r.ok = number(R"(I:\s+(-?[0-9.inf]+) LUFS)", r.integrated) && number(R"(LRA:\s+(-?[0-9.]+) LU)", r.range) &&
         number(R"(Peak:\s+(-?[0-9.inf]+) dBFS)", r.truePeakDb);
  return r;
}

void Sox(const std::string& args) { ASSERT_EQ(testsupport::Run("sox -D " + args).exitCode, 0) << args; }

}  // namespace

// Each kind of programme the measurement must get right, against FFmpeg's filter:
// steady and dynamic material (the range), a sample peak beyond which the true
// peak lies, mono, another rate, and a lossy input.
TEST(LoudnessMeterTest, AgreesWithFfmpegFilter) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string soxArgs;  // what sox makes, before the output name's place
  } cases[] = {
      {"pink.wav", "-n -r 44100 -c 2 -b 16 %s synth 8 pinknoise vol 0.3"},
      // Loud and quiet halves: a range of about 20 LU.
      {"dynamic.wav", "-n -r 44100 -c 2 -b 16 %s synth 6 pinknoise vol 0.5 : synth 6 pinknoise vol 0.05"},
      // A high tone whose samples miss its crests.
      {"tp.wav", "-n -r 44100 -c 2 -b 16 %s synth 4 sine 3000 vol 0.9"},
      {"mono.wav", "-n -r 22050 -c 1 -b 16 %s synth 5 sine 1000 vol 0.25"},
      {"float.wav", "-n -r 96000 -c 2 -e floating-point -b 32 %s synth 4 sine 997 vol 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    std::string args = c.soxArgs;
    args.replace(args.find("%s"), 2, Quote(path));
    Sox(args);
    const Reference ref = FfmpegFigures(path);
    ASSERT_TRUE(ref.ok);
    std::string error;
    auto meter = MeasureFile(path, error);
    ASSERT_TRUE(meter) << error;
    const Loudness l = meter->Result();
    EXPECT_NEAR(l.integrated, ref.integrated, 0.1);
    EXPECT_NEAR(l.range, ref.range, 0.15);
    EXPECT_NEAR(l.TruePeakDb(), ref.truePeakDb, 0.2);
    EXPECT_GE(l.truePeak, l.samplePeak);
  }
  // An MP3 of the pink noise decodes through the same path.
  const std::string mp3 = dir / "pink.mp3";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -i " + Quote(dir / "pink.wav") + " -b:a 192k " + Quote(mp3)).exitCode, 0);
  const Reference ref = FfmpegFigures(mp3);
  std::string error;
  auto meter = MeasureFile(mp3, error);
  ASSERT_TRUE(meter) << error;
  EXPECT_NEAR(meter->Result().integrated, ref.integrated, 0.1);
}

// The sample peak of a crest-missing sine stays below full scale while its true
// peak passes it: the true peak is what a ceiling must use.
TEST(LoudnessMeterTest, TruePeakLiesAboveSamplePeak) {
  const int rate = 48000;
  std::vector<float> samples;
  for (int i = 0; i < rate; ++i) {
    const float v = float(std::sin(2 * M_PI * (rate / 4.0) * i / rate + M_PI / 4));
    samples.push_back(v);
    samples.push_back(v);
  }
  LoudnessMeter meter(2, rate);
  ASSERT_TRUE(meter.Add(samples.data(), samples.size() / 2));
  const Loudness l = meter.Result();
  EXPECT_NEAR(l.samplePeak, std::sqrt(0.5), 1e-3);
  EXPECT_GT(l.TruePeakDb(), -0.5);
}

// An album is gated as one programme: two tracks taken together measure as the
// two played one after the other, not as the mean of their figures.
TEST(LoudnessMeterTest, AlbumIsOneProgramme) {
  TempDir dir;
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "loud.wav") + " synth 8 pinknoise vol 0.5");
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "quiet.wav") + " synth 8 pinknoise vol 0.15");
  Sox(Quote(dir / "loud.wav") + " " + Quote(dir / "quiet.wav") + " " + Quote(dir / "both.wav"));
  std::string error;
  auto loud = MeasureFile(dir / "loud.wav", error);
  auto quiet = MeasureFile(dir / "quiet.wav", error);
  auto both = MeasureFile(dir / "both.wav", error);
  ASSERT_TRUE(loud && quiet && both) << error;
  const Loudness album = LoudnessMeter::Combined({loud.get(), quiet.get()});
  EXPECT_NEAR(album.integrated, both->Result().integrated, 0.1);
  // The range differs only by the short-term windows that span the join.
  EXPECT_NEAR(album.range, both->Result().range, 0.5);
  EXPECT_DOUBLE_EQ(album.truePeak, std::max(loud->Result().truePeak, quiet->Result().truePeak));
  EXPECT_LT(album.integrated, loud->Result().integrated - 1.0);
  EXPECT_GT(album.integrated, quiet->Result().integrated + 1.0);
}

// Silence, too short a file, a file that is not audio and a missing one: a clear
// answer each, never a made-up loudness.
TEST(LoudnessMeterTest, SilenceAndBadInput) {
  TempDir dir;
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "silent.wav") + " trim 0 3");
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "short.wav") + " synth 0.2 sine 440");
  testsupport::WriteAll(dir / "text.wav", "not audio at all");
  std::string error;
  for (const char* name : {"silent.wav", "short.wav"}) {
    SCOPED_TRACE(name);
    auto meter = MeasureFile(dir / name, error);
    ASSERT_TRUE(meter) << error;
    EXPECT_TRUE(meter->Result().Silent());
  }
  auto silent = MeasureFile(dir / "silent.wav", error);
  EXPECT_EQ(silent->Result().truePeak, 0.0);
  EXPECT_EQ(silent->Result().TruePeakDb(), -INFINITY);
  EXPECT_TRUE(LoudnessMeter::Combined({}).Silent());
  for (const char* name : {"text.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MeasureFile(dir / name, error), nullptr);
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  std::atomic<bool> cancel{true};
  EXPECT_EQ(MeasureFile(dir / "short.wav", error, &cancel), nullptr);
  EXPECT_EQ(error, "Cancelled");
}

// The quick look gives the very integrated loudness of the full measurement.
TEST(LoudnessMeterTest, IntegratedScopeAgreesWithTheFullMeasurement) {
  std::vector<float> tone(44100 * 2 * 3);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(double(i / 2) * 0.05) * (i % 2 ? 0.5 : 1.0));
  LoudnessMeter full(2, 44100), quick(2, 44100, LoudnessMeter::Scope::kIntegrated);
  ASSERT_TRUE(full.Add(tone.data(), tone.size() / 2));
  ASSERT_TRUE(quick.Add(tone.data(), tone.size() / 2));
  EXPECT_DOUBLE_EQ(quick.Result().integrated, full.Result().integrated);
  EXPECT_GT(full.Result().truePeak, 0.29);
  EXPECT_EQ(quick.Result().truePeak, 0.0);
}
