// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "ReplayGain.h"
#include "TagAccess.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

std::map<std::string, std::string> Tags(const std::string& path) {
  std::vector<ReplayGainTag> read;
  std::string error;
  EXPECT_TRUE(tags::ReadReplayGain(path, read, error)) << error;
  std::map<std::string, std::string> m;
  for (const ReplayGainTag& t : read) m[t.key] = t.value;
  return m;
}

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// A tone whose level differs per file, with a title to see that other tags stay.
void Make(const std::string& path, double volume, const std::string& codec) {
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=6:c=pink:r=44100:a=" + std::to_string(volume) +
                          "' -ac 2 -metadata title=Keep " + codec + " " + Quote(path);
  ASSERT_EQ(testsupport::Run(cmd).exitCode, 0) << cmd;
}

}  // namespace

TEST(ReplayGainTest, GainArithmetic) {
  Loudness track;
  track.integrated = -14.0;
  track.truePeak = 1.0593;
  track.range = 5.555;
  Loudness album = track;
  album.integrated = -20.004;
  album.truePeak = 0.5;
  const std::vector<ReplayGainTag> expected = {
      {"REPLAYGAIN_TRACK_GAIN", "-4.00 dB"},       {"REPLAYGAIN_TRACK_PEAK", "1.059300"},
      {"REPLAYGAIN_TRACK_RANGE", "5.55 dB"},       {"REPLAYGAIN_REFERENCE_LOUDNESS", "-18.00 LUFS"},
      {"REPLAYGAIN_ALBUM_GAIN", "2.00 dB"},        {"REPLAYGAIN_ALBUM_PEAK", "0.500000"},
      {"REPLAYGAIN_ALBUM_RANGE", "5.55 dB"},
  };
  EXPECT_EQ(ReplayGainTags(track, &album), expected);
  // Without an album its tags are removed; a silent track has no gain at all.
  const auto trackOnly = ReplayGainTags(track, nullptr);
  ASSERT_EQ(trackOnly.size(), 7u);
  EXPECT_EQ(trackOnly[4], (ReplayGainTag{"REPLAYGAIN_ALBUM_GAIN", ""}));
  track.integrated = -18.001;
  EXPECT_EQ(ReplayGainTags(track, nullptr)[0].value, "0.00 dB");
  EXPECT_TRUE(ReplayGainTags(Loudness{}, &album).empty());
}

// Every format in its own place, as loudgain writes and reads them: the same
// names, values within 0.1 dB of loudgain's own scan, other tags untouched.
TEST(ReplayGainTest, AgreesWithLoudgainInEveryFormat) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* codec;
  } cases[] = {
      {"a.mp3", "-c:a libmp3lame -b:a 192k"},  {"a.mp2", "-c:a mp2 -b:a 192k"},
      {"a.wav", "-c:a pcm_s16le"},             {"a.ogg", "-c:a libvorbis"},
      {"a.flac", "-c:a flac"},                 {"a.opus", "-c:a libopus"},
      {"a.m4a", "-c:a aac"},                   {"a.wma", "-c:a wmav2"},
      {"a.wv", "-c:a wavpack"},
  };
  double volume = 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ours = dir / (std::string("ours-") + c.name);
    const std::string theirs = dir / (std::string("theirs-") + c.name);
    Make(ours, volume, c.codec);
    tags::TagValues before, after;
    std::string error;
    ASSERT_TRUE(tags::Read(ours, before, error)) << error;
    volume += 0.08;
    std::filesystem::copy_file(ours, theirs);
    ASSERT_EQ(testsupport::Run("loudgain -q -s e " + Quote(theirs)).exitCode, 0);

    auto meter = MeasureFile(ours, error);
    ASSERT_TRUE(meter) << error;
    ASSERT_TRUE(tags::WriteReplayGain(ours, ReplayGainTags(meter->Result(), nullptr), error)) << error;
    ASSERT_TRUE(tags::Read(ours, after, error)) << error;
    EXPECT_EQ(after.title, before.title);
    // The audio still reads to its end after the tags moved it.
    EXPECT_NEAR(MeasureFile(ours, error)->Result().integrated, meter->Result().integrated, 0.01);
    auto mine = Tags(ours), ref = Tags(theirs);
    if (std::string(c.name) == "a.opus") {
      ASSERT_TRUE(mine.count("R128_TRACK_GAIN") && ref.count("R128_TRACK_GAIN"));
      EXPECT_NEAR(Number(mine["R128_TRACK_GAIN"]), Number(ref["R128_TRACK_GAIN"]), 0.1 * 256);
      EXPECT_EQ(mine.count("REPLAYGAIN_TRACK_GAIN"), 0u);
      continue;
    }
    ASSERT_TRUE(mine.count("REPLAYGAIN_TRACK_GAIN") && ref.count("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_NEAR(Number(mine["REPLAYGAIN_TRACK_GAIN"]), Number(ref["REPLAYGAIN_TRACK_GAIN"]), 0.1);
    ASSERT_TRUE(mine.count("REPLAYGAIN_TRACK_PEAK") && ref.count("REPLAYGAIN_TRACK_PEAK"));
    EXPECT_NEAR(20 * std::log10(Number(mine["REPLAYGAIN_TRACK_PEAK"])),
                20 * std::log10(Number(ref["REPLAYGAIN_TRACK_PEAK"])), 0.1);
    EXPECT_EQ(mine["REPLAYGAIN_REFERENCE_LOUDNESS"], "-18.00 LUFS");
  }
}

// Writing again replaces: a lower-case twin and the album tags of an earlier
// album run go, so a player finds one answer.
TEST(ReplayGainTest, RewritingReplacesEarlierTags) {
  TempDir dir;
  const std::string path = dir / "a.mp3";
  Make(path, 0.3, "-c:a libmp3lame -metadata replaygain_track_gain='+9.00 dB'");
  std::string error;
  auto meter = MeasureFile(path, error);
  ASSERT_TRUE(meter);
  const Loudness l = meter->Result();
  ASSERT_TRUE(tags::WriteReplayGain(path, ReplayGainTags(l, &l), error)) << error;
  EXPECT_EQ(Tags(path).count("REPLAYGAIN_ALBUM_GAIN"), 1u);
  ASSERT_TRUE(tags::WriteReplayGain(path, ReplayGainTags(l, nullptr), error)) << error;
  const auto after = Tags(path);
  EXPECT_EQ(after.count("REPLAYGAIN_ALBUM_GAIN"), 0u);
  EXPECT_NE(after.at("REPLAYGAIN_TRACK_GAIN"), "+9.00 dB");
  const auto probe = testsupport::Run("ffprobe -v error -show_entries format_tags " + Quote(path)).out;
  EXPECT_EQ(probe.find("replaygain_track_gain"), std::string::npos) << probe;
}

// A file that is not what its name says, one that has no tag place and one that
// is gone: an error naming it, and nothing changed or left beside it.
TEST(ReplayGainTest, UntaggableFilesStayAsTheyWere) {
  TempDir dir;
  testsupport::WriteAll(dir / "bad.mp3", "no audio in here");
  testsupport::WriteAll(dir / "a.vox", std::string(800, '\x11'));
  const std::vector<ReplayGainTag> t = {{"REPLAYGAIN_TRACK_GAIN", "1.00 dB"}};
  for (const char* name : {"bad.mp3", "a.vox", "gone.ogg"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(tags::WriteReplayGain(dir / name, t, error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  EXPECT_EQ(testsupport::ReadAll(dir / "bad.mp3"), "no audio in here");
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 2u);
}
