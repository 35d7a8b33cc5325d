// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioPlayer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tessaline {
namespace {

// This is the size in frames of the ring behind RecentSamples. Multiplied by the channel count, it
// gives the element count allocated in SetPlayFormat.
constexpr size_t kRecentFrames = 16384;
// RequestOnLoadArray becomes due once less than this much audio is still queued.
constexpr int kLowWaterMs = 500;

// About 20 ms per device buffer keeps the pictures close to what is heard.
uint16_t DeviceBufferFrames(int rate) {
  // The loop doubles from 256 frames while fewer than 1/50 s fit, capped at 8192. At 44,100 Hz it
  // goes 256, 512, 1024 and stops there, since 1024 × 50 ≥ 44,100; that is about 23 ms.
  uint16_t frames = 256;
  while (frames < 8192 && frames * 50 < rate) frames *= 2;
  return frames;
}

// Adding about half of 32768 rounds to the nearest percent: 32767 gives 100, 164 gives 1 and 163
// gives 0.
int Percent(int peak) { return (peak * 100 + 16383) / 32768; }

}  // namespace

AudioPlayer::AudioPlayer() {
  // The host owns the process's signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdlReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!sdlReady_) lastError_ = SDL_GetError();
}

AudioPlayer::~AudioPlayer() {
  CloseDevice();
  // The subsystem is quit only when its init succeeded, so each quit pairs with exactly one init.
  if (sdlReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int AudioPlayer::PlayerDeviceCount() const {
  if (!sdlReady_) return 0;
  const int count = SDL_GetNumAudioDevices(0);
  // A negative count means SDL cannot list its devices. A current driver then still counts as one
  // default device.
  if (count < 0) return SDL_GetCurrentAudioDriver() ? 1 : 0;
  return count;
}

int AudioPlayer::SetPlayFormat(int rate, int channels) {
  if (rate < 1000 || rate > 384000 || channels < 1 || channels > 2) {
    lastError_ = "The player cannot play " + std::to_string(rate) + " Hz with " +
                 std::to_string(channels) + " channel(s)";
    return kBadFormat;
  }
  // The device was opened for a fixed rate and channel count. A different format closes it, and
  // StartPlayback reopens it with the new one.
  if (device_ && (rate != deviceRate_ || channels != deviceChannels_)) CloseDevice();
  if (rate != rate_ || channels != channels_) {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    channels_ = channels;
    // The ring is rebuilt as silence under the lock because Fill writes it on the audio thread. It
    // is only rebuilt when the format changes, so an unchanged format keeps its history.
    recent_.assign(kRecentFrames * static_cast<size_t>(channels), 0);
    recentPos_ = 0;
  }
  return kOk;
}

int AudioPlayer::StartPlayback() {
  lastError_.clear();
  if (rate_ == 0) {
    lastError_ = "No play format was set";
    // Every return stores its result in startStatus_ so that StartStatus() reports it.
    return startStatus_ = kBadFormat;
  }
  if (!sdlReady_) {
    lastError_ = "No sound output: " + std::string(SDL_GetError());
    return startStatus_ = kNoDevice;
  }
  if (!device_) {
    SDL_AudioSpec want{};
    want.freq = rate_;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels_);
    want.samples = DeviceBufferFrames(rate_);
    want.callback = &AudioPlayer::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
      lastError_ = "The sound device would not open: " + std::string(SDL_GetError());
      return startStatus_ = kNoDevice;
    }
    deviceRate_ = rate_;
    deviceChannels_ = channels_;
  } else {
    // An open device is paused first, so its callback stays out while the queue is reset below.
    SDL_PauseAudioDevice(device_, 1);
  }
  {
    std::lock_guard lock(mutex_);
    // ResetQueue changes generation_, so events due for the previous output are dropped.
    ResetQueue();
    played_ = 0;
    started_ = true;
  }
  // The device is unpaused only after the lock is released. Its first callback finds an empty
  // queue, so Fill raises the request and dry events at once.
  SDL_PauseAudioDevice(device_, 0);
  return startStatus_ = kOk;
}

void AudioPlayer::StopPlayback() {
  // Once the pause returns, SDL runs the callback no more.
  if (device_) SDL_PauseAudioDevice(device_, 1);
  std::lock_guard lock(mutex_);
  ResetQueue();
  started_ = false;
}

void AudioPlayer::CloseDevice() {
  // Stopping first guarantees that the callback is no longer running when the device is closed.
  StopPlayback();
  if (device_) SDL_CloseAudioDevice(device_);
  device_ = 0;
}

bool AudioPlayer::Playing() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void AudioPlayer::ResetQueue() {
  queue_.clear();
  frontOffset_ = 0;
  queued_ = 0;
  requestDue_ = dryDue_ = dryRaised_ = ending_ = ended_ = endDue_ = false;
  levelLeft_ = levelRight_ = 0;
  // The new generation lets DeliverEvents see that a handler stopped or restarted the output.
  ++generation_;
}

int AudioPlayer::BlockSizeFor(int milliseconds) const {
  if (rate_ == 0) return 0;
  // The result is at least one frame. For example, 10 ms at 8,000 Hz stereo is 80 frames, or 160
  // elements, and 0 ms still gives one frame.
  const int64_t frames = std::max<int64_t>(1, int64_t{rate_} * milliseconds / 1000);
  return static_cast<int>(frames * channels_);
}

int AudioPlayer::QueueSamples(const std::vector<int16_t>& samples) {
  std::lock_guard lock(mutex_);
  if (!started_) return kNotStarted;
  // A trailing partial frame is dropped: 5 stereo elements queue 4.
  const size_t whole = samples.size() - samples.size() % static_cast<size_t>(channels_);
  if (whole == 0) return kOk;
  queue_.emplace_back(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
  queued_ += whole;
  // New data rearms the cycle: a queue that runs empty again raises EndArrayPlay again, and
  // EndPlay waits for a fresh round.
  dryRaised_ = false;
  ending_ = false;
  ended_ = false;
  return kOk;
}

int64_t AudioPlayer::PlayedCount() const {
  std::lock_guard lock(mutex_);
  return played_;
}

int64_t AudioPlayer::CountToMilliseconds(int64_t frames) const {
  return rate_ > 0 ? frames * 1000 / rate_ : 0;
}

std::vector<int16_t> AudioPlayer::RecentSamples(int count) const {
  std::lock_guard lock(mutex_);
  if (channels_ == 0 || count <= 0) return {};
  size_t n = static_cast<size_t>(count);
  n -= n % static_cast<size_t>(channels_);
  // The count is capped at the ring's size, so asking for more returns the whole ring.
  n = std::min(n, recent_.size());
  std::vector<int16_t> out(n);
  // recentPos_ is where the next sample goes, so the oldest of the last n starts n before it.
  size_t from = (recentPos_ + recent_.size() - n) % recent_.size();
  for (size_t i = 0; i < n; ++i) out[i] = recent_[(from + i) % recent_.size()];
  return out;
}

void AudioPlayer::SetWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }

void AudioPlayer::Callback(void* self, uint8_t* stream, int len) {
  static_cast<AudioPlayer*>(self)->Fill(reinterpret_cast<int16_t*>(stream),
                                         static_cast<size_t>(len) / sizeof(int16_t));
}

void AudioPlayer::Fill(int16_t* out, size_t elements) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    size_t got = 0;
    while (got < elements && !queue_.empty()) {
      std::vector<int16_t>& front = queue_.front();
      // This copies the smaller of what the device still wants and what remains of the front
      // block.
      const size_t n = std::min(elements - got, front.size() - frontOffset_);
      std::memcpy(out + got, front.data() + frontOffset_, n * sizeof(int16_t));
      got += n;
      frontOffset_ += n;
      if (frontOffset_ == front.size()) {
        queue_.pop_front();
        frontOffset_ = 0;
      }
    }
    // On an underrun, the rest of the device buffer is filled with silence.
    std::memset(out + got, 0, (elements - got) * sizeof(int16_t));
    queued_ -= got;
    const size_t ch = static_cast<size_t>(channels_);
    played_ += static_cast<int64_t>(got / ch);

    int peak[2] = {0, 0};
    for (size_t i = 0; i < got; ++i) {
      const int16_t s = out[i];
      recent_[recentPos_] = s;
      recentPos_ = (recentPos_ + 1) % recent_.size();
      // Samples are interleaved, so i % ch is the channel. Mono only ever updates peak[0].
      peak[i % ch] = std::max(peak[i % ch], std::abs(int{s}));
    }
    levelLeft_ = Percent(peak[0]);
    // Mono shows the same level on both meters.
    levelRight_ = Percent(ch == 2 ? peak[1] : peak[0]);

    // A start the owner has queued nothing for yet runs dry like any other: so
    // a start, or a jump, with nothing left to play ends as the data does.
    // After the end nothing is asked for until something is queued again.
    const size_t lowWater = static_cast<size_t>(BlockSizeFor(kLowWaterMs));
    // requestDue_ stays set until DeliverEvents clears it, so each delivery sees at most one
    // request.
    if (!ended_ && queued_ < lowWater && !requestDue_) wake = requestDue_ = true;
    // dryRaised_ stops a queue that stays empty from raising EndArrayPlay on every callback. Only
    // QueueSamples or a reset clears it.
    if (!ended_ && queued_ == 0 && !dryRaised_) wake = dryRaised_ = dryDue_ = true;
    // A whole buffer without data after the owner had nothing more: everything
    // queued has gone to the device.
    if (ending_ && got == 0) {
      ending_ = false;
      ended_ = true;
      wake = endDue_ = true;
    }
    // Notifying under the lock wakes WaitForEvents.
    if (wake) due_.notify_all();
  }
  // The owner's wake-up runs after the lock is released, never while mutex_ is held.
  if (wake && wakeUp_) wakeUp_();
}

void AudioPlayer::DeliverEvents() {
  bool request, dry, end;
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // Each flag is taken and cleared in one step under the lock. An event raised after this waits
    // for the next delivery.
    request = std::exchange(requestDue_, false);
    dry = std::exchange(dryDue_, false);
    end = std::exchange(endDue_, false);
    generation = generation_;
  }
  // A handler that stops or restarts the output ends this round: what was due
  // belonged to the output it stopped.
  auto still = [&] {
    std::lock_guard lock(mutex_);
    return generation == generation_;
  };
  if (request && RequestOnLoadArray) {
    RequestOnLoadArray();
    if (!still()) return;
  }
  if (dry) {
    if (EndArrayPlay) EndArrayPlay();
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    // ending_ is set only when the handler queued nothing. The next callback that then gets no
    // data raises EndPlay, a full device buffer later.
    if (queued_ == 0) ending_ = true;
  }
  if (end && EndPlay) EndPlay();
}

void AudioPlayer::Tick() {
  DeliverEvents();
  int64_t played;
  int left, right;
  {
    std::lock_guard lock(mutex_);
    // Due events are still delivered while stopped; only Timer is skipped.
    if (!started_) return;
    played = played_;
    left = levelLeft_;
    right = levelRight_;
  }
  if (Timer) Timer(played, left, right);
}

bool AudioPlayer::WaitForEvents(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups. It clears nothing, so DeliverEvents must still
  // be called.
  return due_.wait_for(lock, timeout, [this] { return requestDue_ || dryDue_ || endDue_; });
}

}  // namespace tessaline
