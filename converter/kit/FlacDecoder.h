// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <string>

namespace tessaline {

// A native FLAC file decoded by libFLAC, frame by frame into AVFrames, for the
// files FFmpeg's decoder refuses (32-bit samples, which FLAC 1.4 writes).
class FlacDecoder {
 public:
  FlacDecoder() = default;
  ~FlacDecoder();
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;

  // Opens `path` and reads its STREAMINFO. False with `error` when libFLAC
  // cannot read it.
  bool Open(const std::string& path, std::string& error);
  // Bits of every sample (4 to 32), the rate and the channel count the stream states.
  int Bits() const { return bits_; }
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }

  // The next decoded frame into `frame` (AV_SAMPLE_FMT_S32P, samples in the top
  // bits, pts the number of its first sample). Returns 1 with a frame, 0 at the
  // end of the stream, -1 on a failure (Error() says which).
  int Next(AVFrame* frame);
  // Moves to sample `sample` (below the stream's length): the next frame starts
  // there. False with Error() on failure; the decoder then starts over from the
  // beginning.
  bool Seek(int64_t sample);
  const std::string& Error() const { return error_; }

 private:
  static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                const FLAC__int32* const buffer[], void* self);
  static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self);
  static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

  FLAC__StreamDecoder* dec_ = nullptr;
  AVFrame* out_ = nullptr;  // where OnWrite puts the frame
  AVFrame* held_ = nullptr; // a frame a seek decoded, handed out by the next Next
  bool got_ = false;
  int bits_ = 0, rate_ = 0, channels_ = 0;
  std::string error_;
};

}  // namespace tessaline
