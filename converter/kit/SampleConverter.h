// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>

// The kit's sample-format converter, shared by the file reader and writer:
// rate, channel count and sample format change in one place, so a file read
// and a file written agree on levels, down-mixes and resampling quality.

namespace tessaline {

// Widest channel count the kit decodes or converts.
inline constexpr int kMaxChannels = 8;

// FFmpeg's default layout for a channel count; the caller uninits it.
AVChannelLayout ChannelLayout(int channels);
// "Mono", "Stereo", "6 channels".
std::string ChannelsText(int channels);

// A resampler from one block format to another, rebuilt when the input changes.
// A sink is called as sink(uint8_t** planes, int frames) and returns a negative
// AVERROR to stop.
class SampleConverter {
 public:
  SampleConverter() = default;
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // Output format fixed for the converter's life.
  void SetOutput(int rate, int channels, AVSampleFormat fmt);

  // Input format of the next Convert; what the resampler still holds of the
  // previous format goes to `sink` first. Returns false with `error` on failure.
  template <typename Sink>
  bool SetInput(int rate, int channels, AVSampleFormat fmt, std::string& error, Sink&& sink) {
    if (swr_ && rate == inRate_ && channels == inChannels_ && fmt == inFmt_) return true;
    if (swr_) Flush(sink);
    return Rebuild(rate, channels, fmt, error);
  }

  bool Ready() const { return swr_ != nullptr; }

  // Converts `frames` input frames (nullptr data flushes) and hands the output
  // planes to `sink`. Returns a negative AVERROR on failure.
  template <typename Sink>
  int Convert(const uint8_t* const* data, int frames, Sink&& sink) {
    if (!swr_) return 0;
    uint8_t** out = nullptr;
    int got = ConvertInto(data, frames, out);
    int ret = got > 0 ? sink(out, got) : got;
    if (out) {
      av_freep(&out[0]);
      av_freep(&out);
    }
    return ret < 0 ? ret : 0;
  }

  // Drains what the resampler holds back.
  template <typename Sink>
  int Flush(Sink&& sink) {
    if (!swr_) return 0;
    return Convert(nullptr, 0, sink);
  }

 private:
  bool Rebuild(int rate, int channels, AVSampleFormat fmt, std::string& error);
  // Converts into planes it allocates in `out` (the caller frees them); returns
  // the frames made or a negative AVERROR.
  int ConvertInto(const uint8_t* const* data, int frames, uint8_t**& out);

  SwrContext* swr_ = nullptr;
  int inRate_ = 0, inChannels_ = 0;
  AVSampleFormat inFmt_ = AV_SAMPLE_FMT_NONE;
  int outRate_ = 0, outChannels_ = 0;
  AVSampleFormat outFmt_ = AV_SAMPLE_FMT_S16;
};

}  // namespace tessaline
