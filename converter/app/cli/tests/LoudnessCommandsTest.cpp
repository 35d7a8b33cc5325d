// SPDX-License-Identifier: GPL-3.0-or-later
#include <regex>

#include "ConvertCli.h"
#include "ReplayGain.h"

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
