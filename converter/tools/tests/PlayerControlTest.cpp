// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <filesystem>
#include <fstream>

#include "../../kit/tests/DiskAudio.h"
#include "../../kit/tests/TestSupport.h"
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
