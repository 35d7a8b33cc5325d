// SPDX-License-Identifier: GPL-3.0-or-later
#include "VisualAnalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace tessaline {
namespace {

// Bands are spaced in pitch from kLowestHz up to kHighestHz. Spectrum lowers the top to 45% of the
// rate when that is smaller, so a 22050 Hz rate stops at 9922.5 Hz.
constexpr double kLowestHz = 30;
constexpr double kHighestHz = 16000;
// Bars span the power per octave from -50 dB to +10 dB of a full-scale sine: loud
// music sits near the middle and its strong notes near the top.
constexpr double kFloorDb = -50;
constexpr double kCeilingDb = 10;

// About 40 ms of sound per transform: enough pitch detail for the low bars while
// the picture still follows the beat.
int FftSizeFor(int rate) {
  // Doubles from 256 while n frames last less than 40 ms (n·25 < rate), and stops at 8192. At
  // 44100 Hz: 256 → 512 → 1024 → 2048, since 2048·25 = 51200 is no longer below 44100. That gives
  // 2048 frames, about 46 ms. At 8000 Hz it stops at 512.
  int n = 256;
  while (n < 8192 && n * 25 < rate) n *= 2;
  return n;
}

}  // namespace

// Setting a format here makes the FFT buffers, plan and window exist before the first samples or
// Advance.
VisualAnalysis::VisualAnalysis() { SetFormat(44100, 2); }

VisualAnalysis::~VisualAnalysis() {
  // The plan refers to fftIn_ and fftOut_, so it goes before the buffers it was made for.
  if (plan_) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(fftIn_);
  fftw_free(fftOut_);
}

void VisualAnalysis::PlanFft(int size) {
  // An unchanged size keeps the plan, window and magnitude_, so a new rate with the same FFT size
  // costs nothing.
  if (size == fftSize_) return;
  if (plan_) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(fftIn_);
  fftw_free(fftOut_);
  fftSize_ = size;
  fftIn_ = fftw_alloc_real(static_cast<size_t>(size));
  // A real-to-complex transform of `size` values gives size/2+1 bins, from 0 Hz to half the rate.
  auto* out = fftw_alloc_complex(static_cast<size_t>(size / 2 + 1));
  fftOut_ = out;
  // Estimating, not measuring: planning must not stall the window that shows it.
  plan_ = fftw_plan_dft_r2c_1d(size, fftIn_, out, FFTW_ESTIMATE);
  window_.resize(static_cast<size_t>(size));
  // Hann window over the whole block, zero at its first and last index.
  for (int i = 0; i < size; ++i) window_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (size - 1));
  magnitude_.assign(static_cast<size_t>(size / 2 + 1), 0.0);
}

void VisualAnalysis::SetFormat(int rate, int channels) {
  // The FFT size is taken from the clamped rate, and channels_ ≥ 1 keeps the later divisions and
  // modulo by it defined.
  rate_ = std::clamp(rate, 1000, 384000);
  channels_ = std::clamp(channels, 1, 8);
  PlanFft(FftSizeFor(rate_));
  // Empties samples_, which also zeroes bars, ticks and hold times.
  SetSamples({});
}

void VisualAnalysis::SetSamples(const std::vector<int16_t>& samples) {
  // Drops a trailing part-frame so that every frame indexed later has channels_ values: 7 samples
  // in stereo keep 6.
  samples_.assign(samples.begin(),
                  samples.end() - static_cast<std::ptrdiff_t>(samples.size() % channels_));
  if (samples_.empty()) {
    for (int c = 0; c < 2; ++c) {
      std::fill(bars_[c].begin(), bars_[c].end(), 0.f);
      std::fill(peaks_[c].begin(), peaks_[c].end(), 0.f);
      std::fill(held_[c].begin(), held_[c].end(), 0.f);
    }
  }
}

float VisualAnalysis::Level(double powerPerOctave) {
  // The 1e-12 floor keeps log10 off zero; its -120 dB clamps to 0. A full-scale sine (0 dB) maps
  // to 50/60 ≈ 0.83.
  const double db = 10 * std::log10(std::max(powerPerOctave, 1e-12));
  return static_cast<float>(std::clamp((db - kFloorDb) / (kCeilingDb - kFloorDb), 0.0, 1.0));
}

void VisualAnalysis::Spectrum(int channel, int bands, double gain, std::vector<float>& out) {
  const int n = fftSize_;
  const size_t frames = samples_.size() / channels_;
  // Uses the newest n frames. With fewer, zeros fill the front so the newest sample stays at the
  // end: 1000 frames into 2048 gives pad = 1048.
  const size_t have = std::min<size_t>(frames, static_cast<size_t>(n));
  const size_t first = frames - have;
  const int pad = n - static_cast<int>(have);
  const double scale = gain / 32768.0;
  for (int i = 0; i < pad; ++i) fftIn_[i] = 0;
  for (size_t f = 0; f < have; ++f) {
    const int16_t* frame = samples_.data() + (first + f) * channels_;
    double v;
    // A channel past the last is read as the last; a negative one averages all channels.
    if (channel >= 0) v = frame[std::min(channel, channels_ - 1)];
    else {
      v = 0;
      for (int c = 0; c < channels_; ++c) v += frame[c];
      v /= channels_;
    }
    const int i = pad + static_cast<int>(f);
    fftIn_[i] = v * scale * window_[i];
  }
  fftw_execute(static_cast<fftw_plan>(plan_));
  // Power per bin, scaled so that a full-scale sine through the Hann window sums to
  // 1 over its bins.
  const auto* bins = static_cast<const fftw_complex*>(fftOut_);
  // (n/4)² is the squared peak bin of an amplitude-1 sine under Hann (n/2 times the window's mean
  // 0.5). The 1.5 is Hann's spread of that power over neighbouring bins.
  const double norm = 1.0 / (1.5 * (n / 4.0) * (n / 4.0));
  for (int k = 0; k <= n / 2; ++k) magnitude_[k] = (bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]) * norm;

  const double top = std::min(kHighestHz, rate_ * 0.45);
  // Per-band frequency factor. For 30 Hz to 16 kHz in 20 bands it is 533.3^(1/20) ≈ 1.369.
  const double ratio = std::pow(top / kLowestHz, 1.0 / bands);
  const double hzPerBin = double(rate_) / n;
  out.resize(static_cast<size_t>(bands));
  double lo = kLowestHz;
  for (int b = 0; b < bands; ++b) {
    const double hi = lo * ratio;
    // Only bins lying wholly inside [lo, hi]. At 44100 Hz and n = 2048 (21.5 Hz per bin), the band
    // 30–41 Hz gives k0 = 2 and k1 = 1, so no bin fits and the band is interpolated.
    const int k0 = static_cast<int>(std::ceil(lo / hzPerBin));
    const int k1 = std::min(static_cast<int>(std::floor(hi / hzPerBin)), n / 2);
    const double centre = std::sqrt(lo * hi);
    double perBin = 0;
    if (k1 >= k0) {
      for (int k = k0; k <= k1; ++k) perBin += magnitude_[k];
      perBin /= (k1 - k0 + 1);
    } else {
      // Narrower than a bin (low notes): read between the two nearest bins.
      const double at = centre / hzPerBin;
      // Capped at n/2−1 so k+1 is still a valid bin.
      const int k = std::min(static_cast<int>(at), n / 2 - 1);
      perBin = magnitude_[k] + (magnitude_[k + 1] - magnitude_[k]) * (at - k);
    }
    // Mean power per bin times the bins in one octave at the centre (centre·ln2 Hz wide). This
    // makes the height independent of how wide the band is.
    out[b] = Level(perBin * centre * M_LN2 / hzPerBin);
    lo = hi;
  }
}

void VisualAnalysis::Advance(double seconds, int bands, bool stereo, const Motion& motion) {
  bands = std::max(bands, 1);
  // A new band count or stereo choice restarts all three arrays at zero, so Bars() always has
  // `bands` entries, even when cleared.
  if (bands != bands_ || stereo != stereo_) {
    bands_ = bands;
    stereo_ = stereo;
    for (int c = 0; c < 2; ++c) {
      bars_[c].assign(static_cast<size_t>(bands), 0.f);
      peaks_[c].assign(static_cast<size_t>(bands), 0.f);
      held_[c].assign(static_cast<size_t>(bands), 0.f);
    }
  }
  if (Cleared()) return;
  seconds = std::max(seconds, 0.0);
  // The fall is proportional to the time elapsed: 1.0/s over 0.02 s sinks 0.02. A rate of 0 or
  // less gives 2, more than the whole 0–1 range, so bars drop to their target at once.
  const float fall = motion.fallPerSecond > 0 ? static_cast<float>(motion.fallPerSecond * seconds) : 2.f;
  std::vector<float> target;
  const int shown = stereo ? 2 : 1;
  for (int c = 0; c < shown; ++c) {
    // A mono view, or a one-channel source shown as stereo, reads the mix.
    Spectrum(stereo && channels_ > 1 ? c : -1, bands, motion.gain, target);
    for (int b = 0; b < bands; ++b) {
      float& bar = bars_[c][b];
      bar = target[b] >= bar ? target[b] : std::max(target[b], bar - fall);
      float& peak = peaks_[c][b];
      float& held = held_[c][b];
      // A bar reaching the tick lifts it and restarts its hold. Otherwise the hold counts down by
      // `seconds`, and then the tick sinks at the bars' rate, never below the bar.
      if (bar >= peak) {
        peak = bar;
        held = static_cast<float>(motion.holdSeconds);
      } else if (held > 0) {
        held -= static_cast<float>(seconds);
      } else {
        peak = std::max(bar, peak - fall);
      }
    }
  }
  // In mono, channel 1 mirrors channel 0 so that Bars(1) and Peaks(1) match the mix.
  if (!stereo) {
    bars_[1] = bars_[0];
    peaks_[1] = peaks_[0];
  }
}

std::vector<float> VisualAnalysis::Waveform(int channel, int frames, double gain) const {
  // Only whole frames count.
  const int total = static_cast<int>(samples_.size()) / channels_;
  frames = std::min(frames, total);
  if (frames <= 0) return {};
  auto value = [&](int f) {
    const int16_t* frame = samples_.data() + static_cast<size_t>(f) * channels_;
    if (channel >= 0) return double(frame[std::min(channel, channels_ - 1)]);
    double v = 0;
    for (int c = 0; c < channels_; ++c) v += frame[c];
    return v / channels_;
  };
  // Look back up to 50 ms (one period of 20 Hz) for a rising zero crossing.
  int start = total - frames;
  // Looks back rate/20 frames (2205 at 44100 Hz). Stopping at 1 keeps value(s−1) in range. Start
  // only moves back, so start+frames stays within the samples; with no crossing, the newest frames
  // are used.
  const int earliest = std::max(1, start - rate_ / 20);
  for (int s = start; s >= earliest; --s) {
    if (value(s - 1) < 0 && value(s) >= 0) {
      start = s;
      break;
    }
  }
  std::vector<float> out(static_cast<size_t>(frames));
  const double scale = gain / 32768.0;
  for (int i = 0; i < frames; ++i)
    out[i] = static_cast<float>(std::clamp(value(start + i) * scale, -1.0, 1.0));
  return out;
}

}  // namespace tessaline
