// SPDX-License-Identifier: GPL-3.0-or-later
#include <regex>

#include "ConvertCli.h"
#include "ReplayGain.h"
#include "../../../tools/tests/ToolTestSupport.h"

using testsupport::Quote;
using testsupport::TempDir;

namespace {

std::map<std::string, std::string> RgTags(const std::string& path) {
  std::vector<tessaline::ReplayGainTag> read;
  std::string error;
  EXPECT_TRUE(tessaline::tags::ReadReplayGain(path, read, error)) << error;
  std::map<std::string, std::string> m;
  for (const auto& t : read) m[t.key] = t.value;
  return m;
}

void Noise(const std::string& path, double volume, double seconds, const std::string& codec) {
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds) +
                          ":c=pink:r=44100:a=" + std::to_string(volume) + "' -ac 2 " + codec + " " + Quote(path);
  ASSERT_EQ(testsupport::Run(cmd).exitCode, 0) << cmd;
}

}  // namespace

// An album in two formats with a silent track and a file that is not audio: the
// tracks get their own gains and one album gain (loudgain's, within 0.1 dB), the
// silent one is left alone with a line saying so, the bad one fails the run.
TEST(TessalineConvertLoudness, ReplayGainTagsAnAlbum) {
  TempDir dir;
  Noise(dir / "loud.mp3", 0.5, 6, "-c:a libmp3lame");
  Noise(dir / "quiet.ogg", 0.1, 6, "-c:a libvorbis");
  ASSERT_EQ(testsupport::Run("sox -D -n -r 44100 -c 2 " + Quote(dir / "silent.wav") + " trim 0 2").exitCode, 0);
  for (const char* name : {"loud.mp3", "quiet.ogg"})
    std::filesystem::copy_file(dir / name, dir / (std::string("ref-") + name));
  ASSERT_EQ(testsupport::Run("loudgain -q -a -s e " + Quote(dir / "ref-loud.mp3") + " " + Quote(dir / "ref-quiet.ogg"))
                .exitCode,
            0);

  auto r = Convert(dir, "--replaygain --album --jobs 2 loud.mp3 quiet.ogg silent.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("silent.wav is silent: left as it is, no ReplayGain tags written"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 3 file(s) tagged"), std::string::npos) << r.out;
  EXPECT_TRUE(RgTags(dir / "silent.wav").empty());
  for (const char* name : {"loud.mp3", "quiet.ogg"}) {
    SCOPED_TRACE(name);
    auto mine = RgTags(dir / name), ref = RgTags(dir / (std::string("ref-") + name));
    for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"})
      EXPECT_NEAR(std::stod(mine[key]), std::stod(ref[key]), 0.1) << key;
  }
  EXPECT_EQ(RgTags(dir / "loud.mp3")["REPLAYGAIN_ALBUM_GAIN"], RgTags(dir / "quiet.ogg")["REPLAYGAIN_ALBUM_GAIN"]);

  // Track mode again drops the album tags; a file that is not audio fails the run
  // and the others are still tagged.
  testsupport::WriteAll(dir / "bad.mp3", "no audio");
  r = Convert(dir, "--replaygain loud.mp3 bad.mp3");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("bad.mp3"), std::string::npos) << r.out;
  EXPECT_EQ(RgTags(dir / "loud.mp3").count("REPLAYGAIN_ALBUM_GAIN"), 0u);
  EXPECT_EQ(RgTags(dir / "loud.mp3").count("REPLAYGAIN_TRACK_GAIN"), 1u);
}

namespace {

struct Measured {
  double integrated = 0, truePeak = 0;
};

// FFmpeg's own EBU R128 figures for a file.
Measured Ffmpeg(const std::string& path) {
  const auto out = testsupport::Run("ffmpeg -nostats -hide_banner -i " + Quote(path) +
                                        " -af ebur128=peak=true -f null - 2>&1 | sed -n '/Summary/,$p'",
                                    true)
                       .out;
  Measured m;
  const size_t i = out.find("I:"), p = out.find("Peak:");
  if (i != std::string::npos) m.integrated = std::strtod(out.c_str() + i + 2, nullptr);
  if (p != std::string::npos) m.truePeak = std::strtod(out.c_str() + p + 5, nullptr);
  return m;
}

void Sox(const std::string& args) { ASSERT_EQ(testsupport::Run("sox -D " + args).exitCode, 0) << args; }

}  // namespace

// Each file to the target, checked by FFmpeg on the outputs: a quiet and a loud
// one reach it, one whose peak would pass the ceiling is held under it with a
// line saying so, a silent one is left alone; as an album the files keep their
// differences; a mono output is measured as mono.
TEST(TessalineConvertLoudness, NormalizesToALoudness) {
  TempDir dir;
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "quiet.wav") + " synth 6 pinknoise vol 0.05");
  Sox("-n -r 44100 -c 1 -b 16 " + Quote(dir / "loud.wav") + " synth 6 pinknoise vol 0.6");
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "spiky.wav") + " synth 6 pinknoise vol 0.02 : synth 0.05 sine 1000 vol 0.9");
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "silent.wav") + " trim 0 2");

  auto r = Convert(dir, "--normalize -16LUFS --format wav --output out quiet.wav loud.wav spiky.wav silent.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const char* name : {"quiet", "loud"}) {
    SCOPED_TRACE(name);
    const Measured m = Ffmpeg(dir / (std::string("out/") + name + "_normalized.wav"));
    // FFmpeg prints one decimal: 0.1 LU plus its rounding.
    EXPECT_NEAR(m.integrated, -16.0, 0.15);
    EXPECT_LE(m.truePeak, -1.0);
  }
  const Measured spiky = Ffmpeg(dir / "out/spiky_normalized.wav");
  EXPECT_LT(spiky.integrated, -17.0);
  EXPECT_LE(spiky.truePeak, -1.0);
  EXPECT_GE(spiky.truePeak, -1.3);
  EXPECT_NE(r.out.find("lowered to keep peaks at -1.0 dBTP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("silent.wav is silent: left as it is, nothing written"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/silent_normalized.wav"));

  // Another target and ceiling, a mono output: measured as mono.
  r = Convert(dir, "--normalize '-20 lufs' --true-peak -3 --format wav --channels 1 --output mono quiet.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(testsupport::Probe(dir / "mono/quiet_normalized.wav")["channels"], "1");
  EXPECT_NEAR(Ffmpeg(dir / "mono/quiet_normalized.wav").integrated, -20.0, 0.15);

  // An album: one gain, so the loud file stays as far above the quiet one.
  Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "loud2.wav") + " synth 6 pinknoise vol 0.3");
  const double apart = Ffmpeg(dir / "loud2.wav").integrated - Ffmpeg(dir / "quiet.wav").integrated;
  r = Convert(dir, "--normalize -16LUFS --album --format wav --output album quiet.wav loud2.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const Measured q = Ffmpeg(dir / "album/quiet_normalized.wav"), l = Ffmpeg(dir / "album/loud2_normalized.wav");
  EXPECT_NEAR(l.integrated, -16.0, 0.15);
  EXPECT_NEAR(l.integrated - q.integrated, apart, 0.2);
  EXPECT_LE(std::max(q.truePeak, l.truePeak), -1.0);

  // The peak level keeps its meaning; what is neither is refused.
  r = Convert(dir, "--normalize 85 --format wav --output peak quiet.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "peak/quiet_normalized.wav"));
  for (const char* bad : {"--normalize loud", "--normalize 120", "--normalize 5LUFS", "--normalize 85 --album"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Convert(dir, std::string(bad) + " --format wav --output bad quiet.wav").exitCode, 2);
  }
}

// A peaky file to -14 LUFS: lowered and said so by default; with --limit-peaks
// it reaches the loudness (FFmpeg on the output) and its peaks stay under the
// ceiling. --limit-peaks means nothing with a peak level.
TEST(TessalineConvertLoudness, LimitPeaksReachesTheLoudness) {
  TempDir dir;
  ASSERT_TRUE(toolsupport::MakeDrums(dir / "drums.wav", 44100, 4.0));
  auto r = Convert(dir, "--normalize -14LUFS --format wav --output lowered drums.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("lowered to keep peaks at -1.0 dBTP"), std::string::npos) << r.out;
  EXPECT_LT(Ffmpeg(dir / "lowered/drums_normalized.wav").integrated, -15.0);

  r = Convert(dir, "--normalize -14LUFS --limit-peaks --format wav --output limited drums.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("peaks limited to -1.0 dBTP"), std::string::npos) << r.out;
  const Measured m = Ffmpeg(dir / "limited/drums_normalized.wav");
  EXPECT_NEAR(m.integrated, -14.0, 0.15);  // 0.1 LU plus FFmpeg's rounding to one decimal
  EXPECT_LE(m.truePeak, -1.0);

  EXPECT_EQ(Convert(dir, "--normalize 85 --limit-peaks --format wav --output bad drums.wav").exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad"));
}
