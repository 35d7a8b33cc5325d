// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleConverter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "FFmpegSupport.h"

namespace tessaline {

AVChannelLayout ChannelLayout(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  return layout;
}

std::string ChannelsText(int channels) {
  if (channels == 1) return "Mono";
  if (channels == 2) return "Stereo";
  return std::to_string(channels) + " channels";
}

SampleConverter::~SampleConverter() { swr_free(&swr_); }

void SampleConverter::SetOutput(int rate, int channels, AVSampleFormat fmt) {
  outRate_ = rate;
  outChannels_ = channels;
  outFmt_ = fmt;
}

bool SampleConverter::Rebuild(int rate, int channels, AVSampleFormat fmt, std::string& error) {
  swr_free(&swr_);
  AVChannelLayout in = ChannelLayout(channels), out = ChannelLayout(outChannels_);
  int ret = swr_alloc_set_opts2(&swr_, &out, outFmt_, outRate_, &in, fmt, rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (ret >= 0) {
    // Rate changes through the SoX resampler; a down-mix that cannot clip.
    av_opt_set_int(swr_, "resampler", SWR_ENGINE_SOXR, 0);
    av_opt_set_double(swr_, "rematrix_maxval", 1.0, 0);
    // Between 16-bit formats FFmpeg would run soxr on 16-bit samples, and soxr
    // dithers 16-bit output with noise seeded from the clock: the same file
    // would come out different on every run. In float it does not dither.
    if (rate != outRate_) av_opt_set_sample_fmt(swr_, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    // FFmpeg spreads a mono centre 3 dB down into each side; a mono file widened
    // to stereo must keep its level in both channels, as the burner's own decoding does.
    if (channels == 1 && outChannels_ == 2) {
      const double both[2] = {1.0, 1.0};
      swr_set_matrix(swr_, both, 1);
    }
    ret = swr_init(swr_);
    if (ret < 0) {
      av_opt_set_int(swr_, "resampler", SWR_ENGINE_SWR, 0);
      av_opt_set_int(swr_, "filter_size", 32, 0);
      ret = swr_init(swr_);
    }
  }
  if (ret < 0) {
    swr_free(&swr_);
    error = "Cannot convert " + std::to_string(rate) + " Hz to " + std::to_string(outRate_) +
            " Hz: " + ffmpeg::AvError(ret);
    return false;
  }
  inRate_ = rate;
  inChannels_ = channels;
  inFmt_ = fmt;
  return true;
}

int SampleConverter::ConvertInto(const uint8_t* const* data, int frames, uint8_t**& out) {
  out = nullptr;
  int outMax = swr_get_out_samples(swr_, frames);
  if (outMax <= 0) return 0;
  int ret = av_samples_alloc_array_and_samples(&out, nullptr, outChannels_, outMax, outFmt_, 0);
  if (ret < 0) {
    out = nullptr;
    return ret;
  }
  return swr_convert(swr_, out, outMax, const_cast<const uint8_t**>(data), frames);
}

}  // namespace tessaline
