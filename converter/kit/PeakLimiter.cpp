// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaline {
namespace {

// Points looked at between two samples (8x oversampling), and the samples on
// each side of the gap that the interpolation uses.
constexpr int kPhases = 8;
constexpr int kHalf = 12;
constexpr int kTaps = 2 * kHalf;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// Kaiser-windowed sinc interpolators, one per point between samples c and c+1,
// over the samples c-11 .. c+12; each sums to 1 so that a steady level stays.
using Phases = std::array<std::array<float, kTaps>, kPhases>;
const Phases& Interpolators() {
  static const Phases table = [] {
    Phases t{};
    constexpr double kBeta = 7.0;
    const double norm = BesselI0(kBeta);
    for (int p = 1; p < kPhases; ++p) {
      double sum = 0.0;
      std::array<double, kTaps> h{};
      for (int j = 0; j < kTaps; ++j) {
        const double x = double(p) / kPhases - double(j - (kHalf - 1));
        const double r = x / kHalf;
        const double window = std::fabs(r) < 1.0 ? BesselI0(kBeta * std::sqrt(1.0 - r * r)) / norm : 0.0;
        const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        h[size_t(j)] = sinc * window;
        sum += h[size_t(j)];
      }
      for (int j = 0; j < kTaps; ++j) t[size_t(p)][size_t(j)] = float(h[size_t(j)] / sum);
    }
    return t;
  }();
  return table;
}

// The largest sum of magnitudes of any interpolator: how far a point between
// samples can rise above the largest of them.
double InterpolatorGain() {
  static const double gain = [] {
    double most = 1.0;
    for (const auto& phase : Interpolators()) {
      double sum = 0.0;
      for (float c : phase) sum += std::fabs(double(c));
      most = std::max(most, sum);
    }
    return most * 1.0001;
  }();
  return gain;
}

}  // namespace

PeakLimiter::PeakLimiter(int channels, int rate, double gain, double ceiling, double lookaheadSeconds,
                         double releaseSeconds)
    : channels_(std::max(1, channels)), gain_(gain) {
  threshold_ = ceiling * std::pow(10.0, -kMarginDb / 20.0);
  const int r = std::max(1, rate);
  lookahead_ = std::max<int64_t>(1, std::llround(lookaheadSeconds * r));
  release_ = 1.0 - std::exp(-1.0 / std::max(1.0, releaseSeconds * r));
  ringFrames_ = std::max<int64_t>(lookahead_, kHalf) + kHalf + 2;
  Reset();
}

void PeakLimiter::Reset() {
  ring_.assign(size_t(channels_), std::vector<float>(size_t(2 * ringFrames_), 0.0f));
  envelope_.assign(size_t(lookahead_ + 1), 1.0);
  envelopeSum_ = double(lookahead_ + 1);
  minimum_.clear();
  minimumHead_ = 0;
  lastBetween_ = 0.0f;
  held_ = 1.0;
  given_ = emitted_ = 0;
  total_ = -1;
}

bool PeakLimiter::Process(const float* in, size_t frames, std::vector<float>& out) {
  for (size_t f = 0; f < frames; ++f) Push(in + f * size_t(channels_), out);
  return true;
}

bool PeakLimiter::Process(const FloatBlock& in, FloatBlock& out) {
  if (in.channels != channels_) return false;
  out.channels = channels_;
  out.rate = in.rate;
  return Process(in.samples.data(), size_t(in.frames()), out.samples);
}

void PeakLimiter::Finish(std::vector<float>& out) {
  total_ = given_;
  const std::vector<float> silence(size_t(channels_), 0.0f);
  while (emitted_ < total_) Push(silence.data(), out);
  Reset();
}

void PeakLimiter::Finish(FloatBlock& out) {
  out.channels = channels_;
  Finish(out.samples);
}

// Takes frame i = given_. The frame c = i - kHalf then has every sample its
// interpolation needs, and the frame t = c - lookahead_ has seen every gain
// wanted over the look-ahead, so it leaves.
void PeakLimiter::Push(const float* frame, std::vector<float>& out) {
  const int64_t i = given_++;
  const size_t slot = size_t(i % ringFrames_);
  for (int ch = 0; ch < channels_; ++ch) {
    const float v = total_ < 0 ? float(frame[ch] * gain_) : 0.0f;
    ring_[size_t(ch)][slot] = v;
    ring_[size_t(ch)][slot + size_t(ringFrames_)] = v;
  }
  const int64_t c = i - kHalf;
  if (c < 0) return;

  // The highest value between c and c+1, from samples c-11 .. c+12 = i.
  const Phases& h = Interpolators();
  const size_t first = size_t((i - (kTaps - 1) + ringFrames_ * 2) % ringFrames_);
  const size_t centre = size_t(c % ringFrames_);
  float between = 0.0f, sample = 0.0f;
  for (int ch = 0; ch < channels_; ++ch) {
    const float* x = ring_[size_t(ch)].data() + first;
    sample = std::max(sample, std::fabs(ring_[size_t(ch)][centre]));
    // No point between can rise above the window's largest sample times the
    // largest sum of an interpolator's magnitudes: where that stays under the
    // threshold, there is nothing to limit and nothing to work out.
    float largest = 0.0f;
    for (int j = 0; j < kTaps; ++j) largest = std::max(largest, std::fabs(x[j]));
    if (double(largest) * InterpolatorGain() <= threshold_) continue;
    for (int p = 1; p < kPhases; ++p) {
      float acc = 0.0f;
      for (int j = 0; j < kTaps; ++j) acc += h[size_t(p)][size_t(j)] * x[j];
      between = std::max(between, std::fabs(acc));
    }
  }
  // Before the ring has filled, the samples ahead of the signal's start read
  // as the zeros the ring began with.
  const double peak = std::max({double(sample), double(lastBetween_), double(between)});
  lastBetween_ = between;
  const float wanted = peak > threshold_ ? float(threshold_ / peak) : 1.0f;

  // The smallest gain wanted over frames c - lookahead_ .. c.
  while (minimum_.size() > minimumHead_ && minimum_.back().second >= wanted) minimum_.pop_back();
  minimum_.emplace_back(c, wanted);
  while (minimum_[minimumHead_].first < c - lookahead_) ++minimumHead_;
  if (minimumHead_ > 4096) {
    minimum_.erase(minimum_.begin(), minimum_.begin() + std::ptrdiff_t(minimumHead_));
    minimumHead_ = 0;
  }
  const double least = minimum_[minimumHead_].second;

  // Falls at once and comes back slowly; the average over the look-ahead then
  // turns each fall into a ramp that is complete by the frame that needs it.
  held_ = std::min(least, held_ + (1.0 - held_) * release_);
  const size_t e = size_t(c % (lookahead_ + 1));
  envelopeSum_ += held_ - envelope_[e];
  envelope_[e] = held_;
  const double g = std::min(1.0, envelopeSum_ / double(lookahead_ + 1));

  const int64_t t = c - lookahead_;
  if (t < 0 || (total_ >= 0 && t >= total_)) return;
  const size_t from = size_t(t % ringFrames_);
  for (int ch = 0; ch < channels_; ++ch) {
    const double v = ring_[size_t(ch)][from] * g;
    out.push_back(float(std::clamp(v, -threshold_, threshold_)));
  }
  ++emitted_;
  if (g < 1.0 - 1e-6) {
    ++limitedFrames_;
    deepest_ = std::min(deepest_, g);
  }
}

}  // namespace tessaline
