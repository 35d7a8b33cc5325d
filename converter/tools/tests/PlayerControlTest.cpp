// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <filesystem>
#include <fstream>

#include "../../kit/tests/DiskAudio.h"
#include "../../kit/tests/TestSupport.h"
#include "AudioFile.h"
#include "PlayerControl.h"

using namespace tessaline;
using testsupport::Audible;
using testsupport::DiskAudio;
using testsupport::TempDir;

namespace {

// The main window as the player sees it.
struct FakeView : PlayerView {
  std::vector<std::string> rows;
  int selected = 0;
  int slider = 0;
  std::vector<std::string> times;
  std::vector<int> sliders;
  int draws = 0, clears = 0, refreshes = 0;
  std::vector<bool> playing;

  int RowCount() const override { return static_cast<int>(rows.size()); }
  int SelectedRow() const override { return selected; }
  void SelectRow(int row) override { selected = row; }
  std::string RowPath(int row) const override { return rows.at(static_cast<size_t>(row - 1)); }
  int SliderValue() const override { return slider; }
  void ShowSlider(int value) override {
    slider = value;
    sliders.push_back(value);
  }
  void ShowTime(const std::string& text) override { times.push_back(text); }
  void VisualFormat(int, int) override {}
  void VisualDraw(const std::vector<int16_t>& samples) override { ++(samples.empty() ? clears : draws); }
  void RefreshStatusBar() override { ++refreshes; }
  void PlayingChanged(bool on) override { playing.push_back(on); }
};


class Player : public ::testing::Test {
 protected:
  // The window's event loop: events when the player has some, a tick between.
  bool RunUntil(PlayerControl& c, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      c.Player().WaitForEvents(std::chrono::milliseconds(5));
      c.DeliverEvents();
      c.Tick();
    }
    return true;
  }
  std::string Song(const std::string& name, double seconds, int rate = 44100, int channels = 2,
                   int seed = 1) {
    const std::string path = dir / name;
    sounds[path] = Audible(static_cast<int64_t>(seconds * rate), channels, seed);
    EXPECT_TRUE(testsupport::WriteWav(path, sounds[path], rate, channels));
    return path;
  }

  // A file made by ffmpeg from pink noise (`source` "anoisesrc"), or from
  // digital silence ("anullsrc"), and what the kit decodes of it.
  std::string Coded(const std::string& name, const std::string& codec, const std::string& source = "anoisesrc",
                    int rate = 44100, int channels = 2) {
    const std::string path = dir / name;
    const std::string input = source == "anoisesrc" ? "anoisesrc=d=2:c=pink:a=0.3:s=3:r=" + std::to_string(rate)
                                                    : "anullsrc=r=" + std::to_string(rate) + ",atrim=0:1";
    EXPECT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i " + input + " -ac " + std::to_string(channels) +
                               " " + codec + " " + testsupport::Quote(path))
                  .exitCode,
              0);
    AudioFile reader;
    EXPECT_EQ(reader.OpenForRead(path), 0);
    for (;;) {
      SampleBlock b = reader.ReadSamples(1 << 16);
      if (b.empty()) break;
      sounds[path].insert(sounds[path].end(), b.samples.begin(), b.samples.end());
    }
    return path;
  }
  // What a device hears of `sound`: its frames without the all-zero ones (see
  // DiskAudio::Heard).
  static std::vector<int16_t> NonSilent(const std::vector<int16_t>& sound, int channels) {
    std::vector<int16_t> out;
    for (size_t f = 0; f + channels <= sound.size(); f += channels)
      if (std::any_of(sound.begin() + f, sound.begin() + f + channels, [](int16_t v) { return v != 0; }))
        out.insert(out.end(), sound.begin() + f, sound.begin() + f + channels);
    return out;
  }

  TempDir dir;
  DiskAudio disk{dir / "heard.raw"};
  std::map<std::string, std::vector<int16_t>> sounds;
  FakeView view;
};

}  // namespace

// The selected file comes out sample for sample, whatever its rate and channels;
// at its end the player stops, the slider goes back to 0 and the picture clears.
TEST_F(Player, PlaysTheSelectedFileSampleForSampleAndStopsAtItsEnd) {
  struct Case { int rate, channels; } cases[] = {{44100, 2}, {22050, 1}, {48000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
    view = FakeView{};
    view.rows = {Song("a.wav", 0.6, c.rate, c.channels)};
    view.selected = 1;
    PlayerControl player(view, {});
    ASSERT_TRUE(player.Available());
    player.Play();
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.Length(), static_cast<int64_t>(0.6 * c.rate));
    ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(view.slider, 0);
    EXPECT_GT(view.draws, 0);
    EXPECT_GE(view.clears, 1);
    EXPECT_EQ(view.playing, (std::vector<bool>{true, false}));
    ASSERT_GE(view.times.size(), 2u);
    // The time runs forward while the file plays; the stop at its end puts it back.
    EXPECT_TRUE(std::is_sorted(view.times.begin(), view.times.end() - 1));
    EXPECT_EQ(view.times.back(), "0:00.000");
    EXPECT_EQ(view.selected, 1);  // the last row: nothing follows
    player.Player().CloseDevice();
    EXPECT_EQ(disk.Heard(c.channels), sounds[view.rows[0]]);
  }
}

// Pause stops the sound where it is; the second Pause goes on from exactly there.
// Pause while stopped does nothing.
TEST_F(Player, PauseResumesWhereItPaused) {
  view.rows = {Song("a.wav", 1.0)};
  view.selected = 1;
  PlayerControl player(view, {});
  player.Pause();
  EXPECT_FALSE(player.Paused());
  player.Play();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Player().PlayedCount() > 8000; }));
  player.Pause();
  ASSERT_TRUE(player.Paused());
  const int64_t base = player.PositionBase();
  EXPECT_GT(base, 8000);
  // Paused: nothing plays, nothing moves.
  for (int i = 0; i < 20; ++i) {
    player.DeliverEvents();
    player.Tick();
  }
  EXPECT_EQ(player.PositionBase(), base);
  player.Pause();
  EXPECT_FALSE(player.Paused());
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
  player.Player().CloseDevice();
  EXPECT_EQ(disk.Heard(2), sounds[view.rows[0]]);
}

// Forward and Backward move the slider by 50 and the sound to that share of the
// file; the slider's own jump lands where it was let go. Near either end they do
// nothing; while stopped a release only ends the dragging.
TEST_F(Player, JumpsLandWhereTheSliderSays) {
  view.rows = {Song("a.wav", 2.0)};
  view.selected = 1;
  PlayerControl player(view, {});
  player.SliderPressed();
  player.SliderReleased(500);
  EXPECT_FALSE(player.Dragging());
  EXPECT_TRUE(player.Stopped());

  player.Play();
  const int64_t length = player.Length();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Player().PlayedCount() > 4410; }));
  player.SliderPressed();
  EXPECT_TRUE(player.Dragging());
  // While dragging, the position no longer moves the slider.
  view.slider = 500;
  player.Tick();
  EXPECT_EQ(view.slider, 500);
  player.SliderReleased(500);
  EXPECT_FALSE(player.Dragging());
  EXPECT_EQ(player.PositionBase(), length / 2);
  EXPECT_EQ(player.FedCount(), length / 2 + player.Player().BlockSizeFor(200) / 2);

  struct Step { int from; bool forward; int to; } steps[] = {
      {500, true, 550}, {500, false, 450}, {960, true, -1}, {40, false, -1}, {949, true, 999}, {51, false, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.from) + (s.forward ? " forward" : " backward"));
    view.slider = s.from;
    const int64_t before = player.PositionBase();
    if (s.forward) player.Forward();
    else player.Backward();
    if (s.to < 0) {
      EXPECT_EQ(view.slider, s.from);
      EXPECT_EQ(player.PositionBase(), before);
    } else {
      EXPECT_EQ(view.slider, s.to);
      EXPECT_EQ(player.PositionBase(), std::llround(s.to / 1000.0 * length));
    }
  }
  // A jump while paused moves the position and stays paused; resuming plays from there.
  view.slider = 100;
  player.Pause();
  player.Forward();
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(player.PositionBase(), std::llround(0.15 * length));
  const int64_t resumeAt = player.PositionBase();
  player.Pause();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
  player.Player().CloseDevice();
  // What was heard last is the file from the last jump to its end.
  const auto heard = disk.Heard(2);
  const auto& sound = sounds[view.rows[0]];
  const std::vector<int16_t> tail(sound.begin() + resumeAt * 2, sound.end());
  ASSERT_GE(heard.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), heard.end() - static_cast<std::ptrdiff_t>(tail.size())));
}

// At the end of a file the next row plays; after the last one the player stays
// stopped. Next on the last row and Previous on the first do nothing.
TEST_F(Player, NextPreviousAndTheEndOfTheList) {
  view.rows = {Song("1.wav", 0.15, 44100, 2, 1), Song("2.wav", 0.15, 44100, 2, 2),
               Song("3.wav", 0.15, 44100, 2, 3)};
  view.selected = 3;
  PlayerControl player(view, {});
  player.Next();
  EXPECT_TRUE(player.Stopped());
  EXPECT_EQ(view.selected, 3);
  view.selected = 1;
  player.Previous();
  EXPECT_TRUE(player.Stopped());
  EXPECT_EQ(view.selected, 1);

  player.Play();
  player.Next();
  EXPECT_EQ(view.selected, 2);
  EXPECT_TRUE(player.Playing());
  player.Previous();
  EXPECT_EQ(view.selected, 1);
  ASSERT_TRUE(RunUntil(player, [&] { return view.selected == 3 && player.Stopped(); }));
  EXPECT_EQ(view.slider, 0);
  player.Player().CloseDevice();
  // Each Play opens the device afresh, so what the disk holds is the last file.
  EXPECT_EQ(disk.Heard(2), sounds[view.rows[2]]);
}

// Pause twice, and a jump, resume exactly where they say in every format: what
// is heard is the file, without a stretch twice or a stretch left out, and the
// time label never runs past the file's length.
TEST_F(Player, PauseAndJumpResumeExactlyInEveryFormat) {
  const std::pair<const char*, const char*> files[] = {{"a.ogg", "-c:a libvorbis -b:a 128k"},
                                                       {"b.mp3", "-c:a libmp3lame -b:a 128k"},
                                                       {"c.wma", "-c:a wmav2 -b:a 128k"},
                                                       {"d.wav", "-c:a pcm_s16le"}};
  for (const auto& [name, codec] : files) {
    SCOPED_TRACE(name);
    view = FakeView{};
    view.rows = {Coded(name, codec)};
    view.selected = 1;
    const std::vector<int16_t>& sound = sounds[view.rows[0]];
    {
      PlayerControl player(view, {});
      player.Play();
      ASSERT_TRUE(player.Playing());
      const int64_t length = player.Length();
      // Twice, the second time after the resume has played a while. On a busy
      // machine the device may reach the end first; the sound must be whole
      // all the same.
      for (int i = 0; i < 2 && !player.Stopped(); ++i) {
        ASSERT_TRUE(RunUntil(player, [&] { return player.Player().PlayedCount() > 11025 || player.Stopped(); }));
        player.Pause();
        player.Pause();
      }
      ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
      player.Player().CloseDevice();
      EXPECT_EQ(disk.Heard(2), NonSilent(sound, 2));
      ASSERT_FALSE(view.times.empty());
      EXPECT_LE(view.times.back(), PlayerControl::TimeText(length * 1000 / 44100 + 1));
    }
    // A jump to the middle: what follows is the file from exactly there.
    view.times.clear();
    std::filesystem::remove(disk.file());
    {
      PlayerControl player(view, {});
      player.Play();
      const int64_t length = player.Length();
      ASSERT_TRUE(RunUntil(player, [&] { return player.Player().PlayedCount() > 4410; }));
      player.SliderPressed();
      player.SliderReleased(500);
      const int64_t at = std::llround(0.5 * double(length));
      ASSERT_EQ(player.PositionBase(), at);
      ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
      player.Player().CloseDevice();
      const auto heard = disk.Heard(2);
      const auto tail = NonSilent(std::vector<int16_t>(sound.begin() + at * 2, sound.end()), 2);
      ASSERT_GE(heard.size(), tail.size());
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), heard.end() - static_cast<std::ptrdiff_t>(tail.size())));
    }
  }
}

// Files of today's formats, each made by its own tool, play to their end: what
// the device hears is every frame the kit decodes, once and in order, the
// lossless ones the source itself, and the time never runs past the length.
TEST_F(Player, PlaysTodaysFormatsToTheirEnd) {
  const std::string wav = Song("source.wav", 0.5);
  const int64_t frames = 22050;
  const std::string in = testsupport::Quote(wav);
  const struct {
    const char* name;
    std::string make;  // writes OUT
    bool lossless;
    int rate;
  } cases[] = {
      {"a.flac", "flac -s -f -o OUT " + in, true, 44100},
      {"b.opus", "opusenc --quiet --bitrate 128 " + in + " OUT", false, 48000},
      {"c.m4a", "ffmpeg -v error -y -i " + in + " -c:a aac -b:a 160k OUT", false, 44100},
      {"d.m4a", "ffmpeg -v error -y -i " + in + " -c:a alac OUT", true, 44100},
      {"e.wv", "wavpack -q -y " + in + " -o OUT", true, 44100},
      {"f.aiff", "sox " + in + " OUT", true, 44100},
      {"g.ape", "cp " SHARED_FIXTURES_DIR "/ape/mac-399.ape OUT", false, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    std::string command = c.make;
    command.replace(command.find("OUT"), 3, testsupport::Quote(path));
    ASSERT_EQ(testsupport::Run(command).exitCode, 0) << command;
    // What the kit decodes of it, and what ffmpeg does: the APE fixture has no
    // source here.
    std::vector<int16_t> decoded;
    {
      AudioFile reader;
      ASSERT_EQ(reader.OpenForRead(path), 0);
      for (SampleBlock b; !(b = reader.ReadSamples(1 << 16)).empty();)
        decoded.insert(decoded.end(), b.samples.begin(), b.samples.end());
    }
    if (c.lossless) {
      EXPECT_EQ(decoded, sounds[wav]);
    }
    view = FakeView{};
    view.rows = {path};
    view.selected = 1;
    std::filesystem::remove(disk.file());
    PlayerControl player(view, {});
    player.Play();
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.Player().Rate(), c.rate);
    EXPECT_EQ(player.Length(), static_cast<int64_t>(decoded.size() / 2));
    if (c.lossless) {
      EXPECT_EQ(player.Length(), frames);
    }
    ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
    player.Player().CloseDevice();
    EXPECT_EQ(disk.Heard(2), NonSilent(decoded, 2));
    ASSERT_GE(view.times.size(), 2u);
    EXPECT_LE(*std::max_element(view.times.begin(), view.times.end()),
              PlayerControl::TimeText(player.Length() * 1000 / c.rate + 1));
  }
}

// A start or a jump with nothing to play ends the file as its end does: the
// player moves on to the next row instead of playing silence for ever. So do the
// slider's right end and a file that states a length but holds no audio.
TEST_F(Player, NothingLeftToPlayEndsTheFileAndMovesOn) {
  // An MP3 whose every frame is damaged: its header states its length, and
  // not one frame decodes.
  const std::string hollow = Coded("hollow.mp3", "-c:a libmp3lame -b:a 128k");
  {
    std::fstream file(hollow, std::ios::in | std::ios::out | std::ios::binary);
    const std::string positions =
        testsupport::Run("ffprobe -v error -select_streams a -show_entries packet=pos,size -of csv=p=0 " +
                         testsupport::Quote(hollow))
            .out;
    std::istringstream lines(positions);
    int damaged = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || comma == 0) continue;
      ++damaged;
      const long pos = std::stol(line.substr(comma + 1)), size = std::stol(line.substr(0, comma));
      file.seekp(pos + 4);  // the frame header stays
      file << std::string(static_cast<size_t>(size - 4), '\xff');
    }
    ASSERT_GT(damaged, 20);
  }
  AudioFile probe;
  ASSERT_EQ(probe.OpenForRead(hollow), 0);
  ASSERT_GT(probe.LengthFrames(), 0);
  ASSERT_TRUE(probe.ReadSamples(4096).empty());
  view.rows = {Song("a.wav", 1.0, 44100, 2, 1), hollow, Song("c.wav", 0.2, 44100, 2, 3)};
  view.selected = 1;
  PlayerControl player(view, {});
  player.Play();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Player().PlayedCount() > 4410; }));
  player.SliderPressed();
  player.SliderReleased(1000);
  // The first file ends at once, the hollow one too, and the last one plays.
  ASSERT_TRUE(RunUntil(player, [&] { return view.selected == 3 && player.Stopped(); }));
  player.Player().CloseDevice();
  EXPECT_EQ(disk.Heard(2), sounds[view.rows[2]]);

  // The hollow file alone: it starts, ends, and the player stops.
  view.rows = {hollow};
  view.selected = 1;
  player.Play();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
  EXPECT_EQ(view.playing.back(), false);

  // A key press on the slider at its end, and the resume of a pause there.
  view.rows = {Song("d.wav", 1.0)};
  player.Play();
  player.SliderMoved(1000);
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
  player.Play();
  player.Pause();
  player.SliderMoved(1000);
  EXPECT_TRUE(player.Paused());
  player.Pause();
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
}

// Silence plays as silence: where the device takes the file's rate and format
// the player hands on the decoded samples untouched, in every format.
TEST_F(Player, SilencePlaysAsSilence) {
  const std::pair<const char*, const char*> files[] = {{"s.wav", "-c:a pcm_s16le"},
                                                       {"s.mp3", "-c:a libmp3lame -b:a 128k"},
                                                       {"s.mp2", "-c:a mp2 -b:a 192k"},
                                                       {"s.ogg", "-c:a libvorbis -b:a 128k"},
                                                       {"s.wma", "-c:a wmav2 -b:a 128k"},
                                                       {"s24.wav", "-c:a pcm_s24le"},
                                                       {"sf.wav", "-c:a pcm_f32le"}};
  for (const auto& [name, codec] : files) {
    SCOPED_TRACE(name);
    std::filesystem::remove(disk.file());
    view = FakeView{};
    view.rows = {Coded(name, codec, "anullsrc")};
    view.selected = 1;
    PlayerControl player(view, {});
    player.Play();
    ASSERT_TRUE(player.Playing());
    ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
    player.Player().CloseDevice();
    const auto written = disk.Written();
    EXPECT_GE(written.size(), sounds[view.rows[0]].size());
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int16_t v) { return v == 0; }));
  }
}

TEST(PlayerTime, LabelShowsMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(PlayerControl::TimeText(0), "0:00.000");
  EXPECT_EQ(PlayerControl::TimeText(5007), "0:05.007");
  EXPECT_EQ(PlayerControl::TimeText(120075), "2:00.075");
  EXPECT_EQ(PlayerControl::TimeText(720000), "12:00.000");
}

// Nothing to play, a file that does not decode, one cut while it plays, or no
// device: the player stops cleanly or never starts, and the list is untouched.
TEST_F(Player, BadFilesAndMissingDevicesEndCleanly) {
  PlayerControl player(view, {});
  player.Play();  // an empty list
  EXPECT_TRUE(player.Stopped());
  const std::string junk = dir / "junk.mp3";
  testsupport::WriteAll(junk, std::string(5000, 'j'));
  view.rows = {dir / "missing.wav", junk, Song("cut.wav", 3.0)};
  for (int row : {0, 1, 2}) {
    view.selected = row;
    player.Play();
    EXPECT_TRUE(player.Stopped()) << row;
  }
  view.selected = 3;
  player.Play();
  ASSERT_TRUE(player.Playing());
  std::filesystem::resize_file(view.rows[2], 44 + 44100 * 4 / 2);
  ASSERT_TRUE(RunUntil(player, [&] { return player.Stopped(); }));
  EXPECT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.selected, 3);

}

TEST(PlayerWithoutDevice, NeverStarts) {
  TempDir dir;
  FakeView view;
  view.rows = {dir / "a.wav"};
  view.selected = 1;
  ASSERT_TRUE(testsupport::WriteWav(view.rows[0], Audible(4410, 2), 44100, 2));
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    PlayerControl deaf(view, {});
    EXPECT_FALSE(deaf.Available());
    deaf.Play();
    EXPECT_TRUE(deaf.Stopped());
    EXPECT_FALSE(deaf.Playing());
    EXPECT_TRUE(view.playing.empty());
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}
