// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>

#include "AudioFile.h"

namespace tessaline {

// Owns the libebur128 handle. It stays null when the constructor returns early or ebur128_init
// refuses, and the destructor then skips ebur128_destroy, so every method tests st before using
// it.
struct LoudnessMeter::State {
  ebur128_state* st = nullptr;
  std::vector<float> scratch;
  ~State() {
    if (st) ebur128_destroy(&st);
  }
};

// For example, a true peak of 0.891 gives about -1.0 dBTP; a peak of 0 (digital silence) returns
// -infinity instead of calling log10(0).
double Loudness::TruePeakDb() const {
  return truePeak > 0.0 ? 20.0 * std::log10(truePeak) : -INFINITY;
}

LoudnessMeter::LoudnessMeter(int channels, int rate, Scope scope)
    : state_(std::make_unique<State>()), channels_(channels), rate_(rate) {
  // A non-positive channel count or rate leaves the handle null, so Valid() is false, while
  // Channels() and Rate() still report what was asked.
  if (channels <= 0 || rate <= 0) return;
  // Histogram mode keeps memory flat for programmes of any length, at a
  // resolution (0.1 LU steps) well inside what the results are used for.
  // The oversampled true peak costs the most, so a quick look goes without it.
  const int modes = scope == Scope::kFull ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                                                EBUR128_MODE_TRUE_PEAK
                                          : EBUR128_MODE_I;
  state_->st = ebur128_init(unsigned(channels), unsigned(rate), modes | EBUR128_MODE_HISTOGRAM);
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::Valid() const { return state_->st != nullptr; }

bool LoudnessMeter::Add(const float* interleaved, size_t frames) {
  if (!state_->st) return false;
  if (frames == 0) return true;
  return ebur128_add_frames_float(state_->st, interleaved, frames) == EBUR128_SUCCESS;
}

bool LoudnessMeter::Add(const SampleBlock& block) {
  if (!state_->st) return false;
  // A block channel count of 0 is accepted as unstated. Frames come from the meter's own channel
  // count, so a trailing partial frame is dropped: 1001 samples in stereo give 500 frames.
  if (block.channels != 0 && block.channels != channels_) return false;
  const size_t frames = block.samples.size() / size_t(channels_);
  return ebur128_add_frames_short(state_->st, block.samples.data(), frames) == EBUR128_SUCCESS;
}

bool LoudnessMeter::Add(const FloatBlock& block) {
  if (!state_->st) return false;
  if (block.channels != 0 && block.channels != channels_) return false;
  return Add(block.samples.data(), block.samples.size() / size_t(channels_));
}

namespace {

// The multiple-state calls gate the blocks of all states together. A non-finite result, such as
// the -infinity of a silent programme, leaves the default in place.
Loudness Measure(std::vector<ebur128_state*> states) {
  Loudness r;
  if (states.empty()) return r;
  double value = 0.0;
  if (ebur128_loudness_global_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
      std::isfinite(value))
    r.integrated = value;
  // With the integrated-only scope, LRA mode was not requested, so this call fails and range stays
  // 0.
  if (ebur128_loudness_range_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
      std::isfinite(value))
    r.range = value;
  for (ebur128_state* st : states) {
    for (unsigned c = 0; c < st->channels; ++c) {
      // Without the peak modes, as in the integrated-only scope, these calls fail and both peaks
      // stay 0.
      if (ebur128_true_peak(st, c, &value) == EBUR128_SUCCESS) r.truePeak = std::max(r.truePeak, value);
      if (ebur128_sample_peak(st, c, &value) == EBUR128_SUCCESS)
        r.samplePeak = std::max(r.samplePeak, value);
    }
  }
  // The oversampled peak can fall a hair below the sample it passes through.
  r.truePeak = std::max(r.truePeak, r.samplePeak);
  return r;
}

}  // namespace

// An invalid meter yields the default Loudness, whose integrated value is -infinity, so Silent()
// is true.
Loudness LoudnessMeter::Result() const {
  if (!state_->st) return {};
  return Measure({state_->st});
}

// Null entries and invalid meters are skipped; an empty list gives the default, silent result.
Loudness LoudnessMeter::Combined(const std::vector<const LoudnessMeter*>& meters) {
  std::vector<ebur128_state*> states;
  for (const LoudnessMeter* m : meters)
    if (m && m->state_->st) states.push_back(m->state_->st);
  return Measure(states);
}

std::unique_ptr<LoudnessMeter> MeasureFile(const std::string& path, std::string& error,
                                           const std::atomic<bool>* cancel,
                                           const std::function<void(double)>& progress) {
  error.clear();
  AudioFile reader;
  if (reader.OpenForRead(path) < 0) {
    error = reader.LastError();
    return nullptr;
  }
  const int rate = reader.FileRate();
  const int channels = reader.BlockChannels();
  // The reader is asked for the file's own rate and its block channel count, which is what the
  // meter is built for.
  reader.SetReadFormat(rate, channels);
  auto meter = std::make_unique<LoudnessMeter>(channels, rate);
  if (!meter->Valid()) {
    error = "Cannot measure the loudness of " + path + ": unsupported format";
    return nullptr;
  }
  const int64_t length = reader.LengthFrames();
  int64_t done = 0;
  // Each read asks for rate times channels, e.g. 88200 for 44.1 kHz stereo.
  const int64_t block = int64_t(rate) * channels;
  for (;;) {
    // Cancellation is checked before every read, so it takes effect within one block.
    if (cancel && cancel->load()) {
      error = "Cancelled";
      return nullptr;
    }
    const FloatBlock samples = reader.ReadFloatSamples(block);
    // An empty block means either the end of the file or a read failure; ReadFailed tells them
    // apart.
    if (samples.empty()) {
      if (reader.ReadFailed()) {
        error = path + ": " + reader.LastError();
        return nullptr;
      }
      break;
    }
    meter->Add(samples);
    done += samples.frames();
    // Progress is reported only when the length is known. It is capped at 1 because the decoded
    // frames may outnumber the reported length.
    if (progress && length > 0) progress(std::min(1.0, double(done) / double(length)));
  }
  return meter;
}

}  // namespace tessaline
