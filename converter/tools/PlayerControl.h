// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "AudioPlayer.h"

namespace tessaline {

// What the player needs of the main window: its list, the position slider, the
// time label, the visualisation and the status bar. Rows count from 1.
class PlayerView {
 public:
  virtual ~PlayerView() = default;
  virtual int RowCount() const = 0;
  // The selected row (the first, when several are); 0 when none is.
  virtual int SelectedRow() const = 0;
  // Unselects every row and selects this one.
  virtual void SelectRow(int row) = 0;
  virtual std::string RowPath(int row) const = 0;
  virtual int SliderValue() const = 0;
  virtual void ShowSlider(int value) = 0;    // 0 to 1000
  virtual void ShowTime(const std::string& text) = 0;
  virtual void VisualFormat(int rate, int channels) = 0;
  virtual void VisualDraw(const std::vector<int16_t>& samples) = 0;  // empty: clear
  virtual void RefreshStatusBar() = 0;
  // Playback started or stopped (a window ticks the player while it plays).
  virtual void PlayingChanged(bool playing) = 0;
};

// The main window's player: plays the selected file of the list through the kit's
// player, pull-driven (the player asks, one block per request), follows it with
// the slider, the time label and the visualisation, pauses, jumps and steps
// through the list. Everything runs on the owner's thread: the player's events
// arrive inside Tick() and DeliverEvents(), which the owner calls (Tick at the
// display's rate while playing, DeliverEvents whenever the wake-up fires).
//
// Counts are frames of the file; the position is the position base plus what the
// device has taken since the last start.
class PlayerControl {
 public:
  // `wakeUp` is called on the audio thread when events are due; it must only
  // arrange for DeliverEvents() to run on the owner's thread.
  PlayerControl(PlayerView& view, std::function<void()> wakeUp);
  ~PlayerControl();
  PlayerControl(const PlayerControl&) = delete;
  PlayerControl& operator=(const PlayerControl&) = delete;

  // A sound output exists; without one the player stays unused.
  bool Available() const;

  void Play();
  void Stop();
  void Pause();
  void Forward();
  void Backward();
  void SliderPressed();
  void SliderReleased(int value);
  // The slider was moved without a drag (a click on its groove, a key, the
  // wheel): playback jumps there at once. During a drag it waits for the release.
  void SliderMoved(int value);
  void Next();
  void Previous();

  void Tick();
  void DeliverEvents();

  bool Stopped() const { return stopped_; }
  bool Playing() const { return playing_; }
  bool Paused() const { return paused_; }
  bool Dragging() const { return dragging_; }
  int64_t Length() const { return length_; }
  int64_t PositionBase() const { return positionBase_; }
  int64_t FedCount() const { return fedCount_; }
  AudioPlayer& Player() { return player_; }

  // "2:00.075": whole minutes, seconds with two digits, milliseconds with three.
  static std::string TimeText(int64_t milliseconds);

 private:
  void Feed();
  void Jump(int value);
  void OnTimer(int64_t current);
  void OnEnd();

  PlayerView& view_;
  AudioFile reader_;
  AudioPlayer player_;
  bool stopped_ = true;
  bool playing_ = false;
  bool paused_ = false;
  bool dragging_ = false;
  int64_t length_ = 0;
  int blockSize_ = 0;
  int64_t fedCount_ = 0;
  int64_t positionBase_ = 0;
};

}  // namespace tessaline
