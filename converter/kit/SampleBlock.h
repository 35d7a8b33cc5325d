// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline {

// Signed 16-bit samples, channels interleaved. A block knows the rate and channel
// count its samples are in, so whoever receives it can convert it. A block without
// samples ends a stream.
struct SampleBlock {
  std::vector<int16_t> samples;
  int rate = 0;      // Hz
  int channels = 0;  // 1 mono, 2 stereo, ...

  bool empty() const { return samples.empty(); }
  size_t size() const { return samples.size(); }
  // Whole frames (one sample of every channel) in the block.
  int64_t frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

// The same with 32-bit float samples, 1.0 being full scale: what a file holds at
// its own precision (24-bit, float) before it is rounded to 16 bits. Samples may
// lie beyond full scale.
struct FloatBlock {
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;

  bool empty() const { return samples.empty(); }
  size_t size() const { return samples.size(); }
  int64_t frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

}  // namespace tessaline
