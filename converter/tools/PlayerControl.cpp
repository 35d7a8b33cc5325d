// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaline {
namespace {

// The visualisation sees about the last quarter second of each channel.
constexpr int kVisualFrames = 10024;

}  // namespace

PlayerControl::PlayerControl(PlayerView& view, std::function<void()> wakeUp) : view_(view) {
  reader_.InitFlag(true);
  player_.SetWakeUp(std::move(wakeUp));
  player_.RequestOnLoadArray = [this] { Feed(); };
  player_.EndArrayPlay = [this] { Feed(); };
  player_.EndPlay = [this] { OnEnd(); };
  player_.Timer = [this](int64_t current, int, int) { OnTimer(current); };
}

PlayerControl::~PlayerControl() { player_.CloseDevice(); }

bool PlayerControl::Available() const { return player_.PlayerDeviceCount() > 0; }

std::string PlayerControl::TimeText(int64_t ms) {
  ms = std::max<int64_t>(ms, 0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void PlayerControl::Play() {
  if (view_.RowCount() == 0) return;
  if (playing_) Stop();
  const int row = view_.SelectedRow();
  if (row == 0) return;
  const std::string path = view_.RowPath(row);
  if (path.empty()) return;
  if (reader_.OpenForRead(path, 0, 1) < 0) return;
  positionBase_ = 0;
  length_ = reader_.LengthFrames();
  if (length_ == 0) {
    reader_.CloseFile();
    return;
  }
  view_.RefreshStatusBar();
  // The device takes one or two channels: more are mixed down to two.
  if (reader_.BlockChannels() > 2) reader_.SetReadFormat(reader_.BlockRate(), 2);
  const int rate = reader_.BlockRate(), channels = reader_.BlockChannels();
  view_.VisualFormat(rate, channels);
  if (player_.SetPlayFormat(rate, channels) < 0 || player_.StartPlayback() < 0 ||
      player_.StartStatus() < 0) {
    reader_.CloseFile();
    return;
  }
  fedCount_ = 0;
  stopped_ = false;
  playing_ = true;
  paused_ = false;
  blockSize_ = player_.BlockSizeFor(200);
  view_.PlayingChanged(true);
  Feed();
}

void PlayerControl::Feed() {
  if (stopped_) return;
  SampleBlock block = reader_.ReadSamples(blockSize_);
  if (block.size() > 1) {
    player_.QueueSamples(block);
    fedCount_ += block.frames();
  }
}

void PlayerControl::Stop() {
  stopped_ = true;
  player_.StopPlayback();
  // A stopped player holds no sound device.
  player_.CloseDevice();
  reader_.CloseFile();
  const bool was = playing_;
  playing_ = false;
  paused_ = false;
  dragging_ = false;
  view_.RefreshStatusBar();
  view_.ShowSlider(0);
  // The time goes back with the slider: a stopped player is at the start.
  view_.ShowTime(TimeText(0));
  view_.VisualDraw({});
  if (was) view_.PlayingChanged(false);
}

void PlayerControl::Pause() {
  if (stopped_) return;
  if (!paused_) {
    paused_ = true;
    // Stopped first, so that no frame is taken between the count and the stop.
    player_.StopPlayback();
    positionBase_ += player_.PlayedCount();
    return;
  }
  paused_ = false;
  // The reader is put in place before the device starts, so that the device
  // does not play silence while the reader decodes its way there.
  const int64_t reached = reader_.SeekFrame(positionBase_, 3);
  if (reached >= 0) fedCount_ = reached;
  if (player_.StartPlayback() < 0) return;
  Feed();
}

void PlayerControl::Jump(int value) {
  if (stopped_) {
    dragging_ = false;
    return;
  }
  view_.ShowSlider(value);
  // While paused the position moves and playback stays paused.
  if (!paused_) player_.StopPlayback();
  const int64_t reached =
      reader_.SeekFrame(static_cast<int64_t>(std::llround(value / 1000.0 * double(length_))), 3);
  if (reached >= 0) fedCount_ = positionBase_ = reached;
  dragging_ = false;
  if (paused_) return;
  if (player_.StartPlayback() < 0) {
    Stop();
    return;
  }
  // Nothing left to play (the end of the slider, a length the file does not
  // hold) ends the file through the player's events, as its end does.
  Feed();
}

void PlayerControl::Forward() {
  if (view_.SliderValue() < 950) Jump(view_.SliderValue() + 50);
}

void PlayerControl::Backward() {
  if (view_.SliderValue() > 50) Jump(view_.SliderValue() - 50);
}

void PlayerControl::SliderPressed() { dragging_ = true; }

void PlayerControl::SliderReleased(int value) { Jump(value); }

void PlayerControl::SliderMoved(int value) {
  if (!dragging_) Jump(value);
}

void PlayerControl::Next() {
  const int row = view_.SelectedRow();
  if (view_.RowCount() == 0 || row == 0 || row >= view_.RowCount()) return;
  view_.SelectRow(row + 1);
  Stop();
  Play();
}

void PlayerControl::Previous() {
  const int row = view_.SelectedRow();
  if (view_.RowCount() == 0 || row <= 1) return;
  view_.SelectRow(row - 1);
  Stop();
  Play();
}

void PlayerControl::OnTimer(int64_t current) {
  const int64_t position = positionBase_ + current;
  view_.ShowTime(TimeText(player_.CountToMilliseconds(position)));
  if (!dragging_ && length_ > 0)
    view_.ShowSlider(static_cast<int>(
        std::lround(1000.0 * std::min(1.0, double(position) / double(length_)))));
  view_.VisualDraw(player_.RecentSamples(player_.Channels() * kVisualFrames));
}

void PlayerControl::OnEnd() {
  Stop();
  Next();
}

void PlayerControl::Tick() { player_.Tick(); }

void PlayerControl::DeliverEvents() { player_.DeliverEvents(); }

}  // namespace tessaline
