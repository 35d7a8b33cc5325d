// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "FlacDecoder.h"
#include "SampleConverter.h"

namespace tessaline {

// The reading half of AudioFile: one file decoded through FFmpeg into 16-bit
// blocks of the block format (the file's own rate, at most two channels, until
// AudioFile::SetReadFormat). Methods return AudioFile's codes; `error` holds the
// description of the last failure, and `failed` stays set once reading broke.
struct AudioFile::Reader {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int fileRate = 0, fileChannels = 0;
  // Bits of precision a lossless or PCM source holds (8, 16, 24, 32; 32 also for
  // float PCM); 0 for lossy codecs, whose decoded samples have no width of their own.
  int sourceBits = 0;
  // Set for FLAC files that FFmpeg's decoder cannot decode: libFLAC decodes them
  // instead, and `dec` stays unopened.
  std::unique_ptr<FlacDecoder> flac;
  int blockRate = 0, blockChannels = 0;
  int64_t lengthFrames = 0;
  bool exactLength = false;  // PCM, lossless codecs: the header states the length exactly
  // Frames past this one (in the file's rate) are the encoder's padding, which
  // the decoder would deliver (AAC in MP4); -1 when the decoder stops by itself.
  int64_t endFrame = -1;
  // The decoder leaves its start and end trimming to the reader (Ogg Vorbis).
  bool manualSkip = false;
  int64_t deliveredFrames = 0;  // in the file's rate, for the truncation test
  std::unique_ptr<SampleConverter> conv;
  bool floatOut = false;  // blocks of float samples instead of 16-bit ones
  std::vector<int16_t> pending;
  std::vector<float> pendingFloat;
  bool demuxDone = false;
  bool decoderDrained = false;
  bool convFlushed = false;
  bool failed = false;
  int decodeErrors = 0;
  // Position, in frames of the file, of the next frame the decoder gives: the
  // frames of the output so far, counted from the first frame of the file.
  int64_t decodedFrames = 0;
  // Timestamp (stream time base) of the file's first output frame, which every
  // position after a seek is measured from; known once that frame was decoded.
  int64_t originPts = AV_NOPTS_VALUE;
  bool originKnown = false;
  // Frames every decoded frame has held so far (0 once they differed). Where
  // the container's clock is coarser than a sample, positions after a seek
  // snap to this grid.
  int frameGrid = -1;
  // After a seek: the frame the output starts at. Decoded frames before it are
  // dropped, the one that holds it is cut there.
  int64_t seekTarget = -1;
  bool positionKnown = true;
  bool seekFromStart = false;
  bool landedLate = false;  // the demuxer landed after the target
  int64_t lateStart = 0;    // where it landed, when that was the first packet
  std::string error;
  std::string formatText;
  std::string path;

  ~Reader();

  // Opens a regular file and its best audio stream.
  int Open(const std::string& path);
  // Opens the container of `path` into `fmt` and reads its stream information.
  int OpenDemuxer(const std::string& path);
  int Fail(std::string message);
  // A new converter to the block format; what the old one held is dropped.
  int ResetConverter();
  // Sink of the converter: appends interleaved frames to `pending` (16-bit) or
  // `pendingFloat`.
  int AppendConverted(uint8_t** out, int frames);
  // Up to `count` samples (whole frames); empty at the end or on failure.
  SampleBlock Read(int64_t count);
  // The same in float; the first call turns the reader to float blocks.
  FloatBlock ReadFloat(int64_t count);
  // Moves to `target` frames (clamped to the file), sample-exact: the next
  // read starts with the frame a read from the start would give at `target`.
  // Returns the position reached (the target, or the end of the audio when the
  // file ends before it) or kFailed.
  int64_t Seek(int64_t target);

 private:
  // Converts the decoded frame into `pending`, or drops it, or the part of it,
  // that lies before a seek's target.
  int TakeFrame();
  // Decodes until the pending samples number `want` and no seek is pending,
  // or the stream ends.
  void Fill(size_t want);
  // The same through libFLAC.
  void FillFromFlac(size_t want);
  // At the end of the decoder's output: what the converter holds goes out.
  void Drained();
  int64_t SeekFlac(int64_t target);
  size_t Pending() const { return floatOut ? pendingFloat.size() : pending.size(); }
  // Takes `count` samples off the front of the pending ones into `block`.
  template <typename Block>
  Block Take(int64_t count);
  // The position of a decoded frame from its timestamp.
  int64_t FramePosition(int64_t pts) const;
  // Moves the demuxer to a packet at or before frame `frame` (the first
  // packet when `fromStart`) and empties the decoder.
  int SeekDemuxer(int64_t frame, bool fromStart);
  // At the clean end: a file clearly shorter than its header states failed.
  void CheckComplete();
};

}  // namespace tessaline
