// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Playing without a sound card: SDL's disk driver writes every sample the device
// takes into a file. SDL reads these settings when its audio starts, so a test
// makes this before its first player. The delay between device buffers is cut
// from real time to a few milliseconds, so a second of sound plays in a fraction.
namespace testsupport {

class DiskAudio {
 public:
  explicit DiskAudio(std::string file, int delayMs = 3) : file_(std::move(file)) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
  }
  ~DiskAudio() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }
  DiskAudio(const DiskAudio&) = delete;
  DiskAudio& operator=(const DiskAudio&) = delete;

  // Everything the device wrote, 16-bit interleaved.
  std::vector<int16_t> Written() const {
    std::ifstream in(file_, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
  }

  // What was heard without the silence a device plays while paused, stopped or
  // starved: every frame whose samples are all zero is taken out. Test sounds
  // (Audible below) have no such frame, so what remains must equal what was fed.
  std::vector<int16_t> Heard(int channels) const {
    std::vector<int16_t> all = Written(), out;
    for (size_t f = 0; f + channels <= all.size(); f += channels) {
      bool silent = true;
      for (int c = 0; c < channels; ++c) silent = silent && all[f + c] == 0;
      if (!silent) out.insert(out.end(), all.begin() + f, all.begin() + f + channels);
    }
    return out;
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// A sound without a single zero sample: every sample tells where it came from, so
// a skipped, repeated or reordered stretch shows.
inline std::vector<int16_t> Audible(int64_t frames, int channels, int seed = 1) {
  std::vector<int16_t> out(static_cast<size_t>(frames * channels));
  for (size_t i = 0; i < out.size(); ++i) {
    const int v = static_cast<int>((i * 7919 + static_cast<size_t>(seed) * 104729) % 30000);
    out[i] = static_cast<int16_t>(v - 15000 >= 0 ? v - 15000 + 1 : v - 15000);
  }
  return out;
}

// A 16-bit PCM WAV file of these interleaved samples; false when it cannot be written.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate,
                     int channels) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u32 = [&](uint32_t v) { put(v, 4); };
  auto u16 = [&](uint16_t v) { put(v, 2); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out << "data";
  u32(bytes);
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return static_cast<bool>(out.flush());
}

}  // namespace testsupport
