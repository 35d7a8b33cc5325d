// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace tessaline {

// The sound as the visualisation shows it, worked out without painting: spectrum
// bars that rise at once and fall with time, peak ticks that hold and then fall,
// and a steady stretch of waveform for the oscilloscope. Levels are 0 to 1 of the
// picture's height; waveform values -1 to 1. Not thread-safe: one owner thread.
class VisualAnalysis {
 public:
  struct Motion {
    double gain = 1.0;            // amplitude factor before anything is measured
    double fallPerSecond = 1.0;   // how fast bars and ticks sink; 0 or less: at once
    double holdSeconds = 0.2;     // how long a tick stays at its height
  };

  VisualAnalysis();
  ~VisualAnalysis();
  VisualAnalysis(const VisualAnalysis&) = delete;
  VisualAnalysis& operator=(const VisualAnalysis&) = delete;

  // Rate (Hz) and channels of the samples to come; anything shown is cleared.
  void SetFormat(int rate, int channels);
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }

  // The newest samples played, interleaved, oldest first. Empty clears the bars,
  // the ticks and the waveform at once.
  void SetSamples(const std::vector<int16_t>& samples);
  bool Cleared() const { return samples_.empty(); }

  // Moves the bars `seconds` on: each of `bands` bars (per channel when `stereo`,
  // else of the channels' mix) goes up to the level of the newest samples at once,
  // or falls toward it. Bands are spaced evenly in pitch from 30 Hz to 16 kHz (or
  // just below half the rate). A new count of bands starts the bars afresh.
  void Advance(double seconds, int bands, bool stereo, const Motion& motion);
  // Bars and ticks of channel 0 (left, or the mix) or 1 (right, stereo only).
  const std::vector<float>& Bars(int channel) const { return bars_[channel & 1]; }
  const std::vector<float>& Peaks(int channel) const { return peaks_[channel & 1]; }

  // `frames` values of the newest waveform of a channel (-1: the mix), times
  // `gain`, clipped to -1..1. The stretch starts where the wave rises through
  // zero, so a steady tone stands still on the screen.
  std::vector<float> Waveform(int channel, int frames, double gain) const;

  // Height 0..1 of a band from its power per octave, 1.0 being a full-scale sine's
  // power. Power per octave, not per band, keeps the heights alike whatever the
  // number of bands, and shows music (whose power falls with pitch about as much
  // as octaves widen) about level across.
  static float Level(double powerPerOctave);

 private:
  void Spectrum(int channel, int bands, double gain, std::vector<float>& out);
  void PlanFft(int size);

  int rate_ = 44100;
  int channels_ = 2;
  std::vector<int16_t> samples_;
  std::vector<float> bars_[2], peaks_[2], held_[2];
  int bands_ = 0;
  bool stereo_ = false;
  // FFT of the newest `fftSize_` frames, Hann-windowed.
  int fftSize_ = 0;
  double* fftIn_ = nullptr;
  void* fftOut_ = nullptr;
  void* plan_ = nullptr;
  std::vector<double> window_;
  std::vector<double> magnitude_;
};

}  // namespace tessaline
