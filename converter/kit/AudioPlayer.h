// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SampleBlock.h"

namespace tessaline {

// The kit's player: plays 16-bit blocks through SDL2 audio, pull-driven. The owner
// queues blocks; SDL's audio thread takes samples from that queue and does nothing
// else. Everything the owner hears back comes as events, delivered only inside
// DeliverEvents() and Tick(), on the thread that calls them (the GUI thread). So
// that the owner knows when to call, the audio thread calls the wake-up function
// (SetWakeUp) whenever an event becomes due; it must do no more than schedule a
// DeliverEvents() on the owner's thread.
//
// Counts: positions are frames (one sample of every channel); block sizes and
// QueueSamples/RecentSamples counts are elements (samples of one channel each).
// Results: 0 on success, a negative code on failure with LastError() in words.
class AudioPlayer {
 public:
  enum Result : int {
    kOk = 0,
    kNoDevice = -1,   // SDL has no audio output, or the device would not open
    kBadFormat = -2,  // no format set, or a rate or channel count SDL cannot play
    kNotStarted = -3, // QueueSamples while stopped
  };

  AudioPlayer();
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Output devices SDL offers; above zero when playback can work. A driver that
  // cannot list its devices but opens a default one counts as one.
  int PlayerDeviceCount() const;

  // Format of the blocks to come: any rate from 1,000 to 384,000 Hz, one or two
  // channels. A different format than the open device's closes the device; the
  // next start opens it again.
  int SetPlayFormat(int rate, int channels);
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }

  // Opens the device when it is not open and starts the output: empties the queue
  // and sets PlayedCount to 0. StartStatus() returns the result until the next start.
  int StartPlayback();
  int StartStatus() const { return startStatus_; }
  // Stops the output at once and drops what is queued. The device stays open (a
  // pause costs nothing) until CloseDevice, a new format or the end of the object.
  // PlayedCount keeps its value until the next start.
  void StopPlayback();
  // Stops and releases the sound device.
  void CloseDevice();
  bool Playing() const;

  // Elements that play for `milliseconds` in the current format (whole frames).
  int BlockSizeFor(int milliseconds) const;
  // Appends the samples (whole frames, in the format set) to what plays.
  int QueueSamples(const std::vector<int16_t>& samples);
  int QueueSamples(const SampleBlock& block) { return QueueSamples(block.samples); }
  // Frames the device has taken since the last start: what has been heard, give or
  // take the device's own small buffer.
  int64_t PlayedCount() const;
  int64_t CountToMilliseconds(int64_t frames) const;
  // The last `count` elements played, oldest first, whole frames, at most 16,384
  // frames; silence stands in for what was never played.
  std::vector<int16_t> RecentSamples(int count) const;

  // Events. Timer(played frames, left peak, right peak) on every Tick while the
  // output runs, the peaks in percent of full scale over the last device buffer;
  // RequestOnLoadArray when less than half a second is queued; EndArrayPlay when the
  // queue has run empty (also when nothing was queued since the start); EndPlay when
  // the device has taken everything after an EndArrayPlay that queued nothing more,
  // so a start that is never given anything ends too. Stopping drops events not yet
  // delivered.
  std::function<void(int64_t currentSamples, int levelLeft, int levelRight)> Timer;
  std::function<void()> RequestOnLoadArray;
  std::function<void()> EndArrayPlay;
  std::function<void()> EndPlay;

  // Called on the audio thread when an event becomes due. Set it before starting.
  void SetWakeUp(std::function<void()> wakeUp);
  // Delivers the due events, in the order RequestOnLoadArray, EndArrayPlay, EndPlay.
  void DeliverEvents();
  // DeliverEvents, then Timer while the output runs. The owner calls it at the rate
  // at which it wants to show the position (the display's refresh rate).
  void Tick();
  // Blocks until an event is due or the time is up; true when one is due. For
  // owners without an event loop.
  bool WaitForEvents(std::chrono::milliseconds timeout);

  std::string LastError() const { return lastError_; }

 private:
  static void Callback(void* self, uint8_t* stream, int len);
  void Fill(int16_t* out, size_t elements);
  void ResetQueue();

  bool sdlReady_ = false;
  uint32_t device_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  int deviceRate_ = 0;
  int deviceChannels_ = 0;
  int startStatus_ = kNotStarted;
  std::string lastError_;
  std::function<void()> wakeUp_;

  // Shared with the audio thread.
  mutable std::mutex mutex_;
  std::condition_variable due_;
  std::deque<std::vector<int16_t>> queue_;
  size_t frontOffset_ = 0;
  size_t queued_ = 0;  // elements
  bool started_ = false;
  int64_t played_ = 0;  // frames
  std::vector<int16_t> recent_;
  size_t recentPos_ = 0;
  int levelLeft_ = 0;
  int levelRight_ = 0;
  bool requestDue_ = false;
  bool dryDue_ = false;
  bool dryRaised_ = false;  // EndArrayPlay raised for the current empty queue
  bool ending_ = false;     // the owner answered EndArrayPlay with nothing
  bool endDue_ = false;
  bool ended_ = false;      // EndPlay raised; nothing queued since
  uint64_t generation_ = 0; // changes at every start and stop
};

}  // namespace tessaline
