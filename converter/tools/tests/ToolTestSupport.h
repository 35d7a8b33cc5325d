// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../kit/tests/TestSupport.h"
#include "AudioFile.h"

// What the tools' tests read back from the files they make.
namespace toolsupport {

struct Decoded {
  std::vector<int16_t> samples;
  int rate = 0;
  int channels = 0;
  double Seconds() const {
    return rate > 0 && channels > 0 ? double(samples.size()) / channels / rate : 0.0;
  }
};

// Every sample of a file, as the kit decodes it.
inline Decoded Decode(const std::string& path) {
  tessaline::AudioFile reader;
  Decoded d;
  if (reader.OpenForRead(path) < 0) return d;
  d.rate = reader.BlockRate();
  d.channels = reader.BlockChannels();
  for (;;) {
    tessaline::SampleBlock b = reader.ReadSamples(1 << 16);
    if (b.empty()) break;
    d.samples.insert(d.samples.end(), b.samples.begin(), b.samples.end());
  }
  return d;
}

// Runs sox with these arguments (no dither, so that 16-bit samples stay exact).
inline bool Sox(const std::string& args) {
  return testsupport::Run("sox -D " + args).exitCode == 0;
}

// Largest magnitude of one channel.
inline int ChannelPeak(const Decoded& d, int channel) {
  int peak = 0;
  for (size_t i = size_t(channel); i < d.samples.size(); i += size_t(d.channels))
    peak = std::max(peak, std::abs(int(d.samples[i])));
  return peak;
}

// A stereo 16-bit WAV whose left channel is a 440 Hz tone at `left` and right
// channel a 660 Hz tone at `right` (volumes of full scale, 0 to 1).
inline bool MakeStereoTone(const std::string& path, double seconds, double left, double right,
                           int rate = 44100) {
  return Sox("-n -r " + std::to_string(rate) + " -c 2 -b 16 " + testsupport::Quote(path) +
             " synth " + std::to_string(seconds) + " sine 440 sine 660 remix 1v" +
             std::to_string(left) + " 2v" + std::to_string(right));
}

// A drum-like stereo 16-bit WAV: a hit every half second that dies away in
// 50 ms, over a quiet pad. Its peaks stand some 20 dB over its loudness.
inline bool MakeDrums(const std::string& path, int rate = 44100, double seconds = 6.0) {
  return testsupport::Run("ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.9*exp(-mod(t,0.5)*60)*sin(2*PI*180*t)+"
                          "0.03*sin(2*PI*330*t)|0.8*exp(-mod(t,0.5)*60)*sin(2*PI*180*t)+0.03*sin(2*PI*440*t)':s=" +
                          std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" -c:a pcm_s16le " +
                          testsupport::Quote(path))
             .exitCode == 0;
}

}  // namespace toolsupport
