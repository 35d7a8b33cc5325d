// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCli.h"

using testsupport::Quote;
using testsupport::TempDir;

TEST(TessalineConvert, ConvertsTheFilesInOrderWithTheirTags) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 1.2));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "b.mp3", 0.5, 22050, 1,
                                          "-c:a libmp3lame -metadata title=Café "
                                          "-metadata artist=Zoë -metadata track=3"));
  auto r = Convert(dir, "--format ogg --quality 36 --channels 1 --output out a.wav b.mp3");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_LT(r.out.find("a.wav"), r.out.find("b.mp3")) << r.out;
  EXPECT_NE(r.out.find("100 %"), std::string::npos);
  EXPECT_NE(r.out.find("OGG CBR: 24,000 Hz; Mono; 160 kbps; Length: 00:01 Min"),
            std::string::npos)
      << r.out;
  for (const char* name : {"out/a.ogg", "out/b.ogg"}) {
    auto p = testsupport::Probe(dir / name);
    EXPECT_EQ(p["codec_name"], "vorbis") << name;
    EXPECT_EQ(p["sample_rate"], "24000") << name;
    EXPECT_EQ(p["channels"], "1") << name;
  }
  auto b = testsupport::Probe(dir / "out/b.ogg");
  EXPECT_EQ(b["tag:title"], "Café");
  EXPECT_EQ(b["tag:artist"], "Zoë");
  EXPECT_EQ(b["tag:track"], "3");
}

TEST(TessalineConvert, TakesWhatIsMissingFromTheSettingsFile) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.5));
  std::filesystem::create_directories(dir / "data/Tessaline");
  testsupport::WriteAll(dir / "data/Tessaline/settings.ini",
                        "[General]\nlblLocation=" + (dir / "fromsettings") +
                            "\nchkOverwrite=0\n[MP3]\ncboMP3Attributes=34\ncboMP3Channel=0\n"
                            "[WAV]\ncboWAVAttributes=3\ncboWAVChannel=1\n");
  auto r = Convert(dir, "a.wav");  // MP3 is the format when none is given
  EXPECT_EQ(r.exitCode, 0) << r.out;
  auto p = testsupport::Probe(dir / "fromsettings/a.mp3");
  EXPECT_EQ(p["sample_rate"], "16000");
  EXPECT_EQ(p["channels"], "1");
  EXPECT_EQ(p["bit_rate"], "160000");
  // Without a folder anywhere the output goes to the current folder.
  std::filesystem::create_directories(dir / "src");
  ASSERT_TRUE(testsupport::MakeTone(dir / "src/x.wav", 0.3));
  testsupport::WriteAll(dir / "data/Tessaline/settings.ini", "[MP3]\ncboMP3Attributes=11\n");
  r = Convert(dir, "src/x.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(testsupport::Probe(dir / "x.mp3")["codec_name"], "mp3");
  testsupport::WriteAll(dir / "data/Tessaline/settings.ini",
                        "[General]\nlblLocation=" + (dir / "fromsettings") +
                            "\n[WAV]\ncboWAVAttributes=3\ncboWAVChannel=1\n");
  // The command line wins over the file.
  r = Convert(dir, "--format wav --channels 1 a.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  p = testsupport::Probe(dir / "fromsettings/a.wav");
  EXPECT_EQ(p["codec_name"], "pcm_u8");
  EXPECT_EQ(p["sample_rate"], "44100");
  EXPECT_EQ(p["channels"], "1");
}

TEST(TessalineConvert, AFreshHomeConvertsWithNothingButTheFormat) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "song.mp3", 0.5, 48000, 1, "-c:a libmp3lame"));
  struct Case {
    const char* format;
    const char* output;
    const char* rate;
    const char* channels;
  } cases[] = {{"ogg", "song.ogg", "44100", "2"}, {"mp2", "song.mp2", "44100", "2"},
               {"wav", "song.wav", "44100", "2"}, {"vox", "song.vox", nullptr, nullptr},
               {"flac", "song.flac", "48000", "1"}, {"opus", "song.opus", "48000", "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto r = Convert(dir, std::string("--format ") + c.format + " song.mp3");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("(default: no quality is chosen in the Settings)"), std::string::npos)
        << r.out;
    ASSERT_TRUE(std::filesystem::exists(dir / c.output)) << r.out;  // the current folder
    if (!c.rate) continue;
    auto p = testsupport::Probe(dir / c.output);
    EXPECT_EQ(p["sample_rate"], c.rate);
    EXPECT_EQ(p["channels"], c.channels);
  }
  EXPECT_EQ(testsupport::Probe(dir / "song.ogg")["codec_name"], "vorbis");
  EXPECT_EQ(testsupport::Probe(dir / "song.wav")["codec_name"], "pcm_s16le");
  // The settings file still holds no choice the person did not make.
  const std::string ini = dir / "data/Tessaline/settings.ini";
  if (std::filesystem::exists(ini)) {
    EXPECT_EQ(testsupport::ReadAll(ini).find("Attributes"), std::string::npos);
  }
  auto help = Convert(dir, "--help");
  EXPECT_NE(help.out.find("MP2, MP3 and OGG 44,100 Hz 128 kbit/s stereo"), std::string::npos);
  EXPECT_NE(help.out.find("current folder"), std::string::npos);
  EXPECT_NE(help.out.find("{mp2,mp3,ogg,wav,wma,vox,flac,opus}"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Audio files (mp2, mp3, ogg, wav, wma, flac, opus, m4a, aac, wv, oga, aif, "
                          "aiff, ape), converted"),
            std::string::npos);
  EXPECT_NE(help.out.find("Both write mp2, mp3, ogg, wav or wma with"), std::string::npos);
}

// Files of today's kinds, made by their own tools with a title and a front
// cover, convert to every output format that holds tags with both intact.
TEST(TessalineConvert, TodaysFormatsConvertWithTheirTagsAndCover) {
  TempDir dir;
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 " + Quote(dir / "src.wav") + " synth 0.4 sine 440 vol 0.5")
                .exitCode,
            0);
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " + Quote(dir / "cover.png"))
                .exitCode,
            0);
  const std::string wav = Quote(dir / "src.wav"), png = Quote(dir / "cover.png");
  const struct {
    const char* stem;
    const char* extension;
    const char* title;
    bool cover;
    std::string make;  // $OUT is the file
  } sources[] = {
      {"a", ".flac", "Tflac", true, "flac -s --picture=" + png + " -T TITLE=Tflac -o $OUT " + wav},
      {"b", ".opus", "Topus", true, "opusenc --quiet --title Topus --picture " + png + " " + wav + " $OUT"},
      {"c", ".m4a", "Tm4a", true,
       "ffmpeg -v error -i " + wav + " -i " + png +
           " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -metadata title=Tm4a $OUT"},
      {"d", ".m4a", "Talac", false, "ffmpeg -v error -i " + wav + " -c:a alac -metadata title=Talac $OUT"},
      {"e", ".wv", "Twv", true,
       "wavpack -q -y -w Title=Twv --write-binary-tag " + Quote("Cover Art (Front)=@" + (dir / "cover.png")) +
           " " + wav + " -o $OUT"},
  };
  std::string files;
  for (const auto& s : sources) {
    const std::string name = std::string(s.stem) + s.extension;
    std::string make = s.make;
    make.replace(make.find("$OUT"), 4, Quote(dir / name));
    ASSERT_EQ(testsupport::Run(make).exitCode, 0) << make;
    files += " " + name;
  }
  // WAV keeps the title in its INFO chunk; a cover it has no place for.
  for (const char* format : {"flac", "opus", "mp3", "ogg", "wma", "wav"}) {
    SCOPED_TRACE(format);
    auto r = Convert(dir, std::string("--overwrite yes --output out --format ") + format + files);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const auto& s : sources) {
      const std::string out = dir / ("out/" + std::string(s.stem) + "." + format);
      EXPECT_EQ(testsupport::Probe(out)["tag:title"], s.title) << out;
      if (!s.cover || std::string(format) == "wav") continue;
      const auto streams = testsupport::Run(
                               "ffprobe -v error -show_entries stream=codec_name:stream_disposition=attached_pic "
                               "-of csv=p=0 " + Quote(out)).out;
      EXPECT_NE(streams.find("png,1"), std::string::npos) << out << "\n" << streams;
    }
  }
}

TEST(TessalineConvert, ExitsNonZeroUnlessEveryFileWasConverted) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  testsupport::WriteAll(dir / "song.mp4", "x");
  auto r = Convert(dir, "--format wav --quality 0 --output out missing.wav song.mp4 a.wav");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Invalid input file name: " + (dir / "missing.wav")), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("song.mp4: not an mp2, mp3, ogg, wav, wma, flac, opus, m4a, aac, wv, oga, aif, aiff or ape file"), std::string::npos);
  EXPECT_NE(r.out.find("1 of 3 file(s) converted"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "out/a.wav"));

  struct Case {
    const char* args;
    const char* message;
  } bad[] = {
      {"--format aac a.wav", "--format"},
      {"--format mp3 --quality 73 a.wav", "--quality for mp3 is 0 to 72"},
      {"--format vox --quality 0 --channels 2 a.wav", "does not apply to vox"},
      {"--format mp3 --quality 1", "FILE is required"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.args);
    r = Convert(dir, c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST(TessalineConvert, OverwriteChoices) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 0.3));
  auto reset = [&] {
    std::filesystem::create_directories(dir / "out");
    testsupport::WriteAll(dir / "out/a.mp3", "old");
    testsupport::WriteAll(dir / "out/b.mp3", "old");
  };
  const std::string base = "--format mp3 --quality 11 --output out ";

  reset();
  auto r = Convert(dir, base + "--overwrite skip a.wav b.wav");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(testsupport::ReadAll(dir / "out/a.mp3"), "old");
  EXPECT_EQ(testsupport::ReadAll(dir / "out/b.mp3"), "old");

  reset();
  r = Convert(dir, base + "--overwrite yes a.wav b.wav");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(testsupport::ReadAll(dir / "out/a.mp3"), "old");
  EXPECT_EQ(r.out.find("Already Exists"), std::string::npos);

  // Skip the first, Save As for the second.
  reset();
  r = Convert(dir, base + "--overwrite ask a.wav b.wav", "k\ns\nchosen\n");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("File: " + (dir / "out/a.mp3") +
                       " Already Exists! Do you like to overwrite this file?"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(testsupport::ReadAll(dir / "out/a.mp3"), "old");
  EXPECT_EQ(testsupport::ReadAll(dir / "out/b.mp3"), "old");
  EXPECT_EQ(testsupport::Probe(dir / "chosen.mp3")["codec_name"], "mp3");

  // No answer at all (end of input) writes over nothing.
  reset();
  r = Convert(dir, base + "--overwrite ask a.wav", "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(testsupport::ReadAll(dir / "out/a.mp3"), "old");

  // Always Overwrite converts both and stops the settings file asking.
  reset();
  r = Convert(dir, base + "--overwrite ask a.wav b.wav", "w\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(testsupport::ReadAll(dir / "out/b.mp3"), "old");
  EXPECT_NE(testsupport::ReadAll(dir / "data/Tessaline/settings.ini").find("chkOverwrite=0"),
            std::string::npos);
}

// A leading "word:" in a bare file name is FFmpeg's protocol syntax: such names
// are still files in the current folder, and standard output carries only text.
TEST(TessalineConvert, NamesThatLookLikeProtocolsAreFilesInTheCurrentFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src");
  ASSERT_TRUE(testsupport::MakeTone(dir / "src/a.wav", 0.5));
  std::filesystem::copy_file(dir / "src/a.wav", dir / "src/pipe:1.wav");
  std::filesystem::copy_file(dir / "src/a.wav", dir / "src/Disc1:Intro.wav");
  for (const char* format : {"wav", "mp3", "ogg", "wma"}) {
    SCOPED_TRACE(format);
    // No output folder anywhere: the outputs go to the current folder by bare name.
    std::string cmd = "cd " + Quote(dir.path()) + " && env HOME=" + Quote(dir.path()) +
                      " XDG_DATA_HOME=" + Quote(dir / "data") + " " + TESSALINE_CONVERT +
                      " --format " + format + " --quality 1 --overwrite yes src/pipe:1.wav "
                      "src/Disc1:Intro.wav </dev/null 2>" + Quote(dir / "stderr.txt");
    auto r = testsupport::Run(cmd);
    const std::string head = r.out.substr(0, 400);
    EXPECT_EQ(r.exitCode, 0) << head << testsupport::ReadAll(dir / "stderr.txt");
    EXPECT_LT(r.out.size(), 1000u) << "audio went to standard output";
    EXPECT_NE(r.out.find("2 of 2 file(s) converted"), std::string::npos) << head;
    for (std::string name : {"pipe:1.", "Disc1:Intro."}) {
      auto p = testsupport::Probe(dir / (name + format));
      EXPECT_NEAR(std::stod(p["duration"].empty() ? "0" : p["duration"]), 0.5, 0.1) << name;
    }
  }
}

TEST(TessalineConvert, JobsWriteTheSameFilesAsOneAtATime) {
  TempDir dir;
  std::string names;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    ASSERT_TRUE(testsupport::MakeTone(dir / name, 1.5));
    names += std::string(" ") + name;
  }
  auto one = Convert(dir, "--format mp3 --quality 11 --jobs 1 --output one" + names);
  auto three = Convert(dir, "--format mp3 --quality 11 --jobs 3 --output three" + names);
  EXPECT_EQ(one.exitCode, 0) << one.out;
  EXPECT_EQ(three.exitCode, 0) << three.out;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
    const std::string bytes = testsupport::ReadAll(dir / ("one/" + std::string(name)));
    EXPECT_GT(bytes.size(), 1000u) << name;
    EXPECT_TRUE(bytes == testsupport::ReadAll(dir / ("three/" + std::string(name)))) << name;
    // Every running file has its own progress line.
    EXPECT_NE(three.out.find("100 % " + std::string(name, 1) + ".wav"), std::string::npos)
        << three.out;
  }
  EXPECT_NE(three.out.find("4 of 4 file(s) converted"), std::string::npos);
  auto none = Convert(dir, "--jobs 0 a.wav");
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.out.find("--jobs"), std::string::npos) << none.out;
}
