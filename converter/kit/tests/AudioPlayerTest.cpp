// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "AudioPlayer.h"
#include "DiskAudio.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Audible;
using testsupport::DiskAudio;
using testsupport::TempDir;

namespace {

// Feeds `sound` one 200 ms block per request, as the main window does, and
// delivers events until EndPlay. Returns the number of EndPlay events seen.
struct Feeder {
  AudioPlayer& player;
  const std::vector<int16_t>& sound;
  size_t next = 0;
  int requests = 0, dry = 0, ends = 0;

  void Feed() {
    const size_t n = std::min<size_t>(player.BlockSizeFor(200), sound.size() - next);
    if (n == 0) return;
    player.QueueSamples(std::vector<int16_t>(sound.begin() + next, sound.begin() + next + n));
    next += n;
  }
  void Connect() {
    player.RequestOnLoadArray = [this] { ++requests; Feed(); };
    player.EndArrayPlay = [this] { ++dry; Feed(); };
    player.EndPlay = [this] { ++ends; };
  }
  // Delivers events until EndPlay or until nothing happens for two seconds.
  bool RunToEnd() {
    while (ends == 0) {
      if (!player.WaitForEvents(std::chrono::seconds(2))) return false;
      player.DeliverEvents();
    }
    return true;
  }
};

}  // namespace

// Whatever the rate and channel count, the device gets every fed sample once and
// in order, and EndPlay comes after the last of them.
TEST(AudioPlayer, PlaysEverySampleInOrderAndEndsOnce) {
  TempDir dir;
  struct Case { int rate, channels; double seconds; } cases[] = {
      {44100, 2, 1.3}, {8000, 1, 0.7}, {96000, 2, 0.4}, {22050, 1, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    DiskAudio disk(dir / "out.raw");
    const auto sound = Audible(static_cast<int64_t>(c.rate * c.seconds), c.channels, c.rate);
    {
      AudioPlayer player;
      ASSERT_GT(player.PlayerDeviceCount(), 0);
      ASSERT_EQ(player.SetPlayFormat(c.rate, c.channels), 0);
      EXPECT_EQ(player.BlockSizeFor(200), c.rate / 5 * c.channels);
      ASSERT_EQ(player.StartPlayback(), 0) << player.LastError();
      EXPECT_EQ(player.StartStatus(), 0);
      Feeder feeder{player, sound};
      feeder.Connect();
      feeder.Feed();
      ASSERT_TRUE(feeder.RunToEnd());
      EXPECT_EQ(feeder.ends, 1);
      EXPECT_GT(feeder.requests + feeder.dry, 0);
      EXPECT_EQ(player.PlayedCount(), int64_t(sound.size()) / c.channels);
      EXPECT_EQ(player.CountToMilliseconds(player.PlayedCount()),
                int64_t(sound.size()) / c.channels * 1000 / c.rate);
      // The last samples played are the end of the sound.
      const auto recent = player.RecentSamples(c.channels * 100);
      ASSERT_EQ(recent.size(), size_t(c.channels * 100));
      EXPECT_TRUE(std::equal(recent.begin(), recent.end(), sound.end() - recent.size()));
    }
    EXPECT_EQ(disk.Heard(c.channels), sound);
  }
}

// Stopping drops what is queued and freezes the count; starting again counts from
// zero and plays what is queued then, on the same device.
TEST(AudioPlayer, StopDropsTheQueueAndStartCountsAfresh) {
  TempDir dir;
  DiskAudio disk(dir / "out.raw");
  // The first sound is long enough that the device cannot reach its end before
  // Stop however late this thread gets to run (the disk driver takes about eight
  // seconds over it); the second is short, and the device may well play it through
  // before this thread looks again.
  const auto first = Audible(44100 * 60, 2, 1), second = Audible(22050, 2, 2);
  {
    AudioPlayer player;
    ASSERT_EQ(player.SetPlayFormat(44100, 2), 0);
    ASSERT_EQ(player.StartPlayback(), 0);
    player.QueueSamples(first);
    while (player.PlayedCount() < 4410) {
      player.WaitForEvents(std::chrono::milliseconds(5));
      player.DeliverEvents();
    }
    player.StopPlayback();
    EXPECT_FALSE(player.Playing());
    const int64_t heardFirst = player.PlayedCount();
    EXPECT_GE(heardFirst, 4410);
    EXPECT_LT(heardFirst, 44100 * 60);
    EXPECT_EQ(player.QueueSamples(second), AudioPlayer::kNotStarted);
    player.Tick();  // no Timer while stopped
    EXPECT_EQ(player.PlayedCount(), heardFirst);

    int ends = 0;
    std::vector<int64_t> timerCounts;
    player.EndPlay = [&] { ++ends; };
    player.Timer = [&](int64_t played, int left, int right) {
      timerCounts.push_back(played);
      EXPECT_GE(left, 0);
      EXPECT_LE(right, 100);
    };
    ASSERT_EQ(player.StartPlayback(), 0);
    EXPECT_EQ(player.PlayedCount(), 0);
    player.QueueSamples(second);
    while (ends == 0 && player.WaitForEvents(std::chrono::seconds(10))) player.Tick();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.PlayedCount(), 22050);
    EXPECT_FALSE(timerCounts.empty());
    EXPECT_TRUE(std::is_sorted(timerCounts.begin(), timerCounts.end()));

    std::vector<int16_t> expected(first.begin(), first.begin() + heardFirst * 2);
    expected.insert(expected.end(), second.begin(), second.end());
    player.CloseDevice();
    EXPECT_EQ(disk.Heard(2), expected);
  }
}

// A queue that ran dry in the middle (a slow owner) is not the end: EndPlay waits
// for an EndArrayPlay that brings nothing more.
TEST(AudioPlayer, RunningDryIsNotTheEndWhenMoreComes) {
  TempDir dir;
  DiskAudio disk(dir / "out.raw");
  const auto sound = Audible(8000 * 3 / 10, 1, 3);
  AudioPlayer player;
  ASSERT_EQ(player.SetPlayFormat(8000, 1), 0);
  ASSERT_EQ(player.StartPlayback(), 0);
  size_t next = 0;
  int dry = 0, ends = 0;
  // Answer only when the queue has run dry, 50 ms at a time.
  player.EndArrayPlay = [&] {
    ++dry;
    const size_t n = std::min<size_t>(400, sound.size() - next);
    if (n) player.QueueSamples(std::vector<int16_t>(sound.begin() + next, sound.begin() + next + n));
    next += n;
  };
  player.EndPlay = [&] { ++ends; };
  player.QueueSamples(std::vector<int16_t>(sound.begin(), sound.begin() + 400));
  next = 400;
  while (ends == 0 && player.WaitForEvents(std::chrono::seconds(2))) player.DeliverEvents();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(dry, int(sound.size() / 400));
  player.CloseDevice();
  EXPECT_EQ(disk.Heard(1), sound);
}

// A start that is given nothing (a file that decodes to nothing, a jump to its
// end) ends as the data does: EndArrayPlay asks, and when it brings nothing
// EndPlay follows, once. The same holds for a second start on the same device.
TEST(AudioPlayer, AStartGivenNothingEnds) {
  TempDir dir;
  DiskAudio disk(dir / "out.raw");
  AudioPlayer player;
  ASSERT_EQ(player.SetPlayFormat(44100, 2), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int dry = 0, ends = 0;
    player.EndArrayPlay = [&] { ++dry; };
    player.EndPlay = [&] { ++ends; };
    ASSERT_EQ(player.StartPlayback(), 0);
    while (ends == 0 && player.WaitForEvents(std::chrono::seconds(2))) player.DeliverEvents();
    EXPECT_EQ(ends, 1);
    EXPECT_GE(dry, 1);
    EXPECT_EQ(player.PlayedCount(), 0);
    // Nothing more is due once it has ended.
    EXPECT_FALSE(player.WaitForEvents(std::chrono::milliseconds(100)));
    player.StopPlayback();
  }
}

TEST(AudioPlayer, RefusesWhatItCannotPlay) {
  AudioPlayer player;
  EXPECT_EQ(player.StartPlayback(), AudioPlayer::kBadFormat);
  EXPECT_LT(player.StartStatus(), 0);
  for (auto [rate, channels] : {std::pair{0, 2}, {44100, 0}, {44100, 3}, {500000, 1}})
    EXPECT_EQ(player.SetPlayFormat(rate, channels), AudioPlayer::kBadFormat);
  EXPECT_FALSE(player.LastError().empty());
  EXPECT_TRUE(player.RecentSamples(100).empty());
}

// Without any usable driver there is no device, and starting fails cleanly.
TEST(AudioPlayer, NoDriverMeansNoDevice) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    AudioPlayer player;
    EXPECT_EQ(player.PlayerDeviceCount(), 0);
    ASSERT_EQ(player.SetPlayFormat(44100, 2), 0);
    EXPECT_EQ(player.StartPlayback(), AudioPlayer::kNoDevice);
    EXPECT_EQ(player.StartStatus(), AudioPlayer::kNoDevice);
    EXPECT_FALSE(player.LastError().empty());
    EXPECT_EQ(player.QueueSamples(std::vector<int16_t>(100, 1)), AudioPlayer::kNotStarted);
    player.Tick();
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}
