// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sndfile.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
}

#include <cstdio>
#include <string>

#include "AudioFile.h"
#include "SampleConverter.h"

namespace tessaline {

// The format chosen by the last format call, for the next CreateForWrite.
struct AudioFile::OutputFormat {
  enum Kind { kNone, kWav, kMp2, kMp3, kOgg, kVox, kWma, kFlac, kOpus } kind = kNone;
  int rate = 0;      // 0 (FLAC): follow the blocks
  int channels = 0;  // 0: follow the blocks
  int bits = 16;
  int bitrate = 0;   // kbit/s asked for
  int effectiveBitrate = 0;
  int level = 5;     // FLAC compression level
};

// The writing half of AudioFile: one output file, encoded through FFmpeg (WAV,
// MP2, MP3, WMA, FLAC, Opus through libopus), libvorbis (OGG) or libsndfile (VOX). Methods return
// AudioFile's codes; `error` describes the last failure and `noSpace` tells a
// full disk from other failures.
struct AudioFile::Writer {
  OutputFormat format;
  int channels = 0;
  std::string path;       // the file's name in messages
  std::string writePath;  // where the bytes go (its temporary name)
  // FFmpeg route (WAV, MP2, MP3, OGG, WMA)
  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int64_t pts = 0;
  bool headerWritten = false;
  // libsndfile route (VOX)
  SNDFILE* snd = nullptr;
  FILE* outFile = nullptr;
  // libvorbis route (OGG): fed whole blocks, which FFmpeg's wrapper cuts into
  // 64-sample frames at a cost.
  bool vorbis = false;
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  ogg_stream_state os{};
  int ioErrno = 0;
  SampleConverter conv;
  std::string error;
  bool noSpace = false;

  ~Writer();

  // Bit rates (kbit/s) each codec can do nearest to `kbps`; 0 when libvorbis
  // can do none at that rate and channel count.
  static int Mp2Bitrate(int rate, int channels, int kbps);
  static int Mp3Bitrate(int rate, int kbps);
  static int VorbisBitrate(int rate, int channels, int kbps);

  // Creates the file `file` (named `name` in messages) in format `f`; a format that
  // follows the blocks takes `blockChannels` (one or two).
  int Create(const std::string& name, const std::string& file, const OutputFormat& f, int blockChannels);
  // Converts and encodes one block (its rate and channel count set).
  int Write(const SampleBlock& block);
  int Write(const FloatBlock& block);
  // Drains the converter and encoder, finishes and closes the file.
  int Close();
  // Releases everything without finishing the file.
  void Abort();

 private:
  int Fail(const std::string& what, int ret);
  // Turns a write error of the VOX or OGG file into the writer's error.
  int IoError();

  int CreateVox();
  // libsndfile only logs a failed write of VOX data, so the file is written
  // through our own I/O, which keeps the first error.
  static sf_count_t VioLength(void* user);
  static sf_count_t VioSeek(sf_count_t offset, int whence, void* user);
  static sf_count_t VioRead(void* ptr, sf_count_t count, void* user);
  static sf_count_t VioWrite(const void* ptr, sf_count_t count, void* user);
  static sf_count_t VioTell(void* user);
  int SndWrite(uint8_t** out, int n);

  int CreateVorbis();
  int WritePages(bool flush);
  // Hands analysed blocks to the stream and writes whole pages.
  int DrainVorbis();
  int VorbisFeed(uint8_t** planes, int n);
  int CloseVorbis();

  int CreateFFmpeg();
  int Queue(uint8_t** out, int n);
  void RoundTo24Bits(uint8_t* samples, int frames);
  int EncodeFromFifo(int n);
  int Encode(AVFrame* f);

  // Where converted samples go for the route this writer took.
  int Feed(uint8_t** out, int n);
  int WriteInterleaved(const void* samples, int frames, int rate, int channels, AVSampleFormat fmt);
};

}  // namespace tessaline
