// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCli.h"
#include "../../../tools/tests/ToolTestSupport.h"

using testsupport::Quote;
using testsupport::TempDir;
using toolsupport::Sox;

TEST(TessalineConvertTools, MixesTheFilesInOrderInTheFormatOfTheOutputName) {
  TempDir dir;
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "a.wav") + " synth 1 sine 440 vol 0.3"));
  ASSERT_TRUE(Sox("-n -r 48000 -c 1 -b 16 " + Quote(dir / "b.wav") + " synth 2 sine 300 vol 0.3"));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "c.mp3", 1.5, 44100, 2, "-c:a libmp3lame"));
  auto r = Convert(dir, "--mix out/mix.wav a.wav b.wav c.mp3");
  // Without the folder the mix cannot be written.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Cannot create " + (dir / "out/mix.wav")), std::string::npos) << r.out;

  r = Convert(dir, "--mix mix.wav a.wav b.wav c.mp3");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_LT(r.out.find("b.wav (2 of 3)"), r.out.find("c.mp3 (3 of 3)")) << r.out;
  auto probe = testsupport::Probe(dir / "mix.wav");
  EXPECT_EQ(probe["codec_name"], "pcm_s16le");
  EXPECT_NEAR(std::stod(probe["duration"]), 1.0, 0.03);
  // The intermediate result went with the command.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data/Tessaline/temp"));

  r = Convert(dir, "--mix mix.ogg --format mp3 a.wav b.wav");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(testsupport::Probe(dir / "mix.ogg")["codec_name"], "mp3");
}

TEST(TessalineConvertTools, MixRefusesWhatItCannotMixWithoutWriting) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.5));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "song.mp4", 0.5, 44100, 2, "-c:a aac"));
  const struct {
    const char* args;
    int exitCode;  // -1: any failure of the option parser
    const char* message;
  } cases[] = {
      {"--mix mix.wav a.wav", 2, "needs two files or more"},
      {"--mix mix.wav a.wav gone.wav", 1, "gone.wav: no such file"},
      {"--mix mix.wav a.wav song.mp4", 1, "song.mp4: not an mp2, mp3, ogg, wav, wma, flac, opus, m4a, aac, wv, oga, aif, aiff or ape file"},
      {"--mix mix.vox a.wav a.wav --format vox", 2, "write mp2, mp3, ogg, wav or wma"},
      {"--mix mix.wav --normalize 50 a.wav a.wav", -1, "excludes"},
  };
  for (const auto& c : cases) {
    auto r = Convert(dir, c.args);
    if (c.exitCode < 0) EXPECT_GT(r.exitCode, 2) << c.args << "\n" << r.out;
    else EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav")) << c.args;
  }
}

TEST(TessalineConvertTools, NormalizesEachFileIntoTheOutputFolderAndSaysWhatFailed) {
  TempDir dir;
  ASSERT_TRUE(toolsupport::MakeStereoTone(dir / "uneven.wav", 1.0, 0.05, 0.9));
  testsupport::WriteAll(dir / "text.mp3", "this is not audio");
  auto r = Convert(dir, "--normalize 85 --format wav --output loud uneven.wav text.mp3");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Input file format isn't correct: " + (dir / "text.mp3")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 of 2 file(s) normalized"), std::string::npos) << r.out;
  const auto result = toolsupport::Decode(dir / "loud/uneven_normalized.wav");
  EXPECT_NEAR(toolsupport::ChannelPeak(result, 0), 27852, 1);
  EXPECT_NEAR(toolsupport::ChannelPeak(result, 1), 27852, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "loud/text_normalized.wav"));

  r = Convert(dir, "--normalize 85 --format wav --output loud uneven.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  r = Convert(dir, "--normalize 101 uneven.wav");
  EXPECT_NE(r.exitCode, 0) << r.out;
}
