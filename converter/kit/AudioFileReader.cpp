// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include "FFmpegSupport.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace tessaline {
namespace {

// The length of an MP4 track in frames at `rate`, to the frame, where its edit
// list states it only to a tick of the movie's clock (FFmpeg's muxer keeps that
// clock in milliseconds, 44 frames at 44.1 kHz): the track's own sample
// durations, less the priming the edit skips, when they end within that tick of
// the edit's end. -1 when the file states nothing of the kind; the edit's own
// length then holds.
int64_t Mp4MediaExactFrames(const std::string& path, int track, int rate) {
  auto be = [](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  std::vector<uint8_t> moov;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    for (uint8_t h[16]; std::fread(h, 1, 8, f) == 8;) {
      uint64_t size = be(h, 4), header = 8;
      if (size == 1) {
        if (std::fread(h + 8, 1, 8, f) != 8) break;
        size = be(h + 8, 8);
        header = 16;
      }
      if (size < header) break;
      if (std::memcmp(h + 4, "moov", 4) == 0) {
        // Tables only: a larger one is no file to trust with the memory.
        if (size - header <= (64u << 20)) {
          moov.resize(size - header);
          if (std::fread(moov.data(), 1, moov.size(), f) != moov.size()) moov.clear();
        }
        break;
      }
      if (size - header > uint64_t(INT64_MAX) || fseeko(f, off_t(size - header), SEEK_CUR) != 0) break;
    }
    std::fclose(f);
  }
  if (moov.empty()) return -1;
  using Box = std::pair<const uint8_t*, const uint8_t*>;  // a box's contents
  auto children = [&](Box in, const char* type) {
    std::vector<Box> found;
    for (const uint8_t* p = in.first; in.second - p >= 8;) {
      uint64_t size = be(p, 4), header = 8;
      if (size == 1 && in.second - p >= 16) size = be(p + 8, 8), header = 16;
      if (size < header || size > uint64_t(in.second - p)) break;
      if (std::memcmp(p + 4, type, 4) == 0) found.emplace_back(p + header, p + size);
      p += size;
    }
    return found;
  };
  // mvhd and mdhd: version, flags, two times, the clock's scale, the duration.
  auto scaleAndDuration = [&](Box b, uint64_t& scale, uint64_t& duration) {
    const size_t size = size_t(b.second - b.first);
    if (size >= 32 && b.first[0] == 1) {
      scale = be(b.first + 20, 4);
      duration = be(b.first + 24, 8);
    } else if (size >= 20 && b.first[0] == 0) {
      scale = be(b.first + 12, 4);
      duration = be(b.first + 16, 4);
    } else {
      return false;
    }
    return scale > 0;
  };
  const Box root{moov.data(), moov.data() + moov.size()};
  const auto mvhd = children(root, "mvhd");
  const auto traks = children(root, "trak");
  if (mvhd.size() != 1 || track < 0 || size_t(track) >= traks.size()) return -1;
  uint64_t movieScale = 0, movieDuration = 0, mediaScale = 0, mediaDuration = 0;
  if (!scaleAndDuration(mvhd[0], movieScale, movieDuration)) return -1;
  const auto mdia = children(traks[size_t(track)], "mdia");
  const auto edts = children(traks[size_t(track)], "edts");
  if (mdia.size() != 1 || edts.size() != 1) return -1;
  const auto mdhd = children(mdia[0], "mdhd");
  const auto elst = children(edts[0], "elst");
  if (mdhd.size() != 1 || elst.size() != 1 || !scaleAndDuration(mdhd[0], mediaScale, mediaDuration)) return -1;
  // One edit, which plays the media from the end of its priming.
  const Box e = elst[0];
  const size_t size = size_t(e.second - e.first);
  if (size < 8 || be(e.first + 4, 4) != 1) return -1;
  const bool wide = e.first[0] == 1;
  if (size < (wide ? 28u : 20u)) return -1;
  const uint64_t editDuration = be(e.first + 8, wide ? 8 : 4);
  const int64_t mediaTime = wide ? int64_t(be(e.first + 16, 8)) : int64_t(int32_t(be(e.first + 12, 4)));
  if (mediaTime < 0 || uint64_t(mediaTime) >= mediaDuration || movieScale >= mediaScale) return -1;
  const double tick = double(mediaScale) / double(movieScale);
  const double mediaEnd = double(mediaDuration - uint64_t(mediaTime));
  if (std::abs(mediaEnd - double(editDuration) * tick) >= tick) return -1;
  return int64_t(std::llround(mediaEnd * rate / double(mediaScale)));
}

// The length of the encoder's input an MP4 states: iTunSMPB's fourth hex field
// (" 00000000 00000840 000001C0 0000000000AC4400 ..."), else the edit list's
// length, which FFmpeg gives as the stream's duration (to the frame where the
// track's sample durations tell). FFmpeg drops the priming either way but keeps
// decoding the padding.
int64_t Mp4StatedFrames(const std::string& path, const AVFormatContext* fmt, const AVStream* st, int rate) {
  for (const AVDictionary* dict : {fmt->metadata, st->metadata}) {
    const AVDictionaryEntry* e = av_dict_get(dict, "iTunSMPB", nullptr, 0);
    if (!e) continue;
    unsigned long long fields[4] = {};
    const char* p = e->value;
    int got = 0;
    for (; got < 4; ++got) {
      char* end = nullptr;
      fields[got] = std::strtoull(p, &end, 16);
      if (end == p) break;
      p = end;
    }
    if (got == 4 && fields[3] > 0 && fields[3] < (1ull << 40)) return static_cast<int64_t>(fields[3]);
  }
  if (const int64_t exact = Mp4MediaExactFrames(path, st->index, rate); exact > 0) return exact;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    return av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  return -1;
}

std::string RateText(int rate) {
  std::string digits = std::to_string(rate);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

}  // namespace

AudioFile::Reader::~Reader() {
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
}

int AudioFile::Reader::Open(const std::string& path) {
  ffmpeg::Init();
  // Devices and pipes never end (/dev/zero) or block; only files are sources.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status))
    return Fail("Cannot open " + path + ": No such file or directory");
  if (!std::filesystem::is_regular_file(status))
    return Fail("Cannot open " + path + ": Not a regular file");
  int ret = OpenDemuxer(path);
  if (ret < 0) return kFailed;
  const AVCodec* codec = nullptr;
  stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return Fail("No audio that can be decoded in " + path);
  AVStream* st = fmt->streams[stream];
  dec = avcodec_alloc_context3(codec);
  if (!dec) return Fail("Out of memory");
  ret = avcodec_parameters_to_context(dec, st->codecpar);
  // FFmpeg's Ogg demuxer dates Vorbis packets as if the first one, which gives
  // no audio, gave its half block, and trims the last packet to an end that is
  // off by as much: some files lose their last samples, others keep their
  // padding. The reader trims itself, at the last granule position.
  manualSkip = st->codecpar->codec_id == AV_CODEC_ID_VORBIS && std::strcmp(fmt->iformat->name, "ogg") == 0;
  if (manualSkip) dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  // FFmpeg before 6.1 takes 32-bit FLAC for damaged and decodes nothing of it.
  const bool wideFlac = ret >= 0 && dec->codec_id == AV_CODEC_ID_FLAC &&
                        std::strcmp(fmt->iformat->name, "flac") == 0 && st->codecpar->bits_per_raw_sample > 24;
  if (wideFlac) {
    flac = std::make_unique<FlacDecoder>();
    std::string flacError;
    if (!flac->Open(path, flacError)) return Fail(flacError);
  } else if (ret >= 0) {
    dec->pkt_timebase = st->time_base;
    ret = avcodec_open2(dec, codec, nullptr);
  }
  if (ret < 0) return Fail("Cannot decode " + path + ": " + ffmpeg::Describe(ret));
  fileRate = dec->sample_rate;
  fileChannels = dec->ch_layout.nb_channels;
  if (fileRate <= 0 || fileChannels <= 0 || fileChannels > kMaxChannels)
    return Fail("Unsupported audio format in " + path);
  blockRate = fileRate;
  blockChannels = std::min(fileChannels, 2);
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    lengthFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, fileRate});
  else if (fmt->duration > 0)
    lengthFrames = av_rescale(fmt->duration, fileRate, AV_TIME_BASE);
  const AVCodecDescriptor* desc = avcodec_descriptor_get(dec->codec_id);
  // The length is a promise when a PCM header or an MP3 Xing/Info/VBRI header
  // states it; estimates from the bit rate are not.
  const bool pcm = desc && (desc->props & AV_CODEC_PROP_LOSSLESS) &&
                   dec->codec_id >= AV_CODEC_ID_PCM_S16LE &&
                   dec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
  const bool mp3Header = (dec->codec_id == AV_CODEC_ID_MP3 || dec->codec_id == AV_CODEC_ID_MP2) &&
                         fmt->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
  const bool lossless = (dec->codec_id == AV_CODEC_ID_FLAC || dec->codec_id == AV_CODEC_ID_WAVPACK ||
                         dec->codec_id == AV_CODEC_ID_ALAC || dec->codec_id == AV_CODEC_ID_APE) &&
                        st->duration > 0 && st->duration != AV_NOPTS_VALUE;
  exactLength = pcm || mp3Header || lossless;
  if (desc && (desc->props & AV_CODEC_PROP_LOSSLESS)) {
    sourceBits = std::max(dec->bits_per_raw_sample, st->codecpar->bits_per_raw_sample);
    if (sourceBits <= 0) sourceBits = av_get_bits_per_sample(dec->codec_id);
    if (sourceBits <= 0) sourceBits = st->codecpar->bits_per_coded_sample;
    if (flac) sourceBits = flac->Bits();
  }
  if (std::strncmp(fmt->iformat->name, "mov,", 4) == 0) {
    endFrame = Mp4StatedFrames(path, fmt, st, fileRate);
    if (endFrame > 0) lengthFrames = endFrame;
  }
  // Ogg counts Opus's pre-skip into the stream's length; the decoder drops it.
  if (dec->codec_id == AV_CODEC_ID_OPUS && std::strcmp(fmt->iformat->name, "ogg") == 0 &&
      st->codecpar->initial_padding > 0 && lengthFrames > 0)
    lengthFrames = std::max<int64_t>(0, lengthFrames - av_rescale(st->codecpar->initial_padding, fileRate, 48000));
  // Ogg Vorbis ends at the last page's granule position, which FFmpeg gives as
  // the stream's length.
  if (manualSkip && st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    endFrame = av_rescale_q(st->duration, st->time_base, AVRational{1, fileRate});
    lengthFrames = endFrame;
  }
  pkt = av_packet_alloc();
  frame = av_frame_alloc();
  if (!pkt || !frame) return Fail("Out of memory");

  std::string name = desc && desc->long_name ? desc->long_name : avcodec_get_name(dec->codec_id);
  formatText = name + "; " + RateText(fileRate) + " Hz; " + ChannelsText(fileChannels);
  int64_t bitrate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : fmt->bit_rate;
  if (bitrate > 0) formatText += "; " + std::to_string((bitrate + 500) / 1000) + " kbps";
  return ResetConverter();
}

int AudioFile::Reader::OpenDemuxer(const std::string& path) {
  this->path = path;
  AVDictionary* opts = ffmpeg::FileOnly();
  int ret = avformat_open_input(&fmt, ffmpeg::FileUrl(path).c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) return Fail("Cannot open " + path + ": " + ffmpeg::Describe(ret));
  ret = avformat_find_stream_info(fmt, nullptr);
  if (ret < 0) return Fail("Cannot read " + path + ": " + ffmpeg::Describe(ret));
  return kOk;
}

int AudioFile::Reader::Fail(std::string message) {
  error = std::move(message);
  failed = true;
  return kFailed;
}

int AudioFile::Reader::ResetConverter() {
  conv = std::make_unique<SampleConverter>();
  conv->SetOutput(blockRate, blockChannels, floatOut ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16);
  convFlushed = false;
  return kOk;
}

int AudioFile::Reader::AppendConverted(uint8_t** out, int frames) {
  const size_t n = static_cast<size_t>(frames) * blockChannels;
  if (floatOut) {
    const float* f = reinterpret_cast<const float*>(out[0]);
    pendingFloat.insert(pendingFloat.end(), f, f + n);
  } else {
    const int16_t* s = reinterpret_cast<const int16_t*>(out[0]);
    pending.insert(pending.end(), s, s + n);
  }
  return 0;
}

int AudioFile::Reader::TakeFrame() {
  int channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || channels > kMaxChannels || frame->sample_rate <= 0) {
    Fail("Unsupported audio format in the file");
    return AVERROR_INVALIDDATA;
  }
  int64_t frames = frame->nb_samples;
  // Where the reader trims itself, the decoder still says what to drop from the
  // start of the stream; what it says about the end is left to endFrame.
  int64_t lead = 0;
  if (manualSkip) {
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
        sd && sd->size >= 4) {
      lead = std::min<int64_t>(AV_RL32(sd->data), frames);
      if (lead > 0 && frame->pts != AV_NOPTS_VALUE)
        frame->pts += av_rescale_q(lead, AVRational{1, frame->sample_rate}, fmt->streams[stream]->time_base);
      frames -= lead;
    }
    if (frames == 0) return 0;
  }
  if (!originKnown) {
    originKnown = true;
    originPts = frame->pts;
  }
  if (frames > 0) frameGrid = frameGrid < 0 || frameGrid == frames ? static_cast<int>(frames) : 0;
  int64_t skip = 0;
  if (seekTarget >= 0) {
    if (!positionKnown) {
      // A frame the demuxer gives no time for cannot be placed; the frames
      // decoded before the target (the preroll) are there to absorb it.
      if (frame->pts == AV_NOPTS_VALUE && !seekFromStart) return 0;
      decodedFrames = frame->pts == AV_NOPTS_VALUE ? 0 : FramePosition(frame->pts);
      positionKnown = true;
      if (decodedFrames > seekTarget) {
        landedLate = true;
        if (!seekFromStart) return 0;
        // Nothing comes before the first packet: the output starts here.
        seekTarget = lateStart = decodedFrames;
      }
    }
    if (decodedFrames + frames <= seekTarget) {
      decodedFrames += frames;
      return 0;
    }
    skip = seekTarget - decodedFrames;
    seekTarget = -1;
  }
  if (!conv->SetInput(frame->sample_rate, channels, static_cast<AVSampleFormat>(frame->format),
                      error, [this](uint8_t** out, int n) { return AppendConverted(out, n); })) {
    failed = true;
    return AVERROR(EINVAL);
  }
  // Frames past the stated end (an MP4's AAC padding) and before the cut
  // are left out of what goes to the converter.
  int64_t end = frames;
  if (endFrame >= 0) end = std::clamp<int64_t>(endFrame - decodedFrames, 0, frames);
  decodedFrames += end;
  if (end <= skip) return 0;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(format);
  const uint8_t* planes[kMaxChannels] = {};
  if (av_sample_fmt_is_planar(format)) {
    for (int c = 0; c < channels; ++c) planes[c] = frame->extended_data[c] + (lead + skip) * bytes;
  } else {
    planes[0] = frame->extended_data[0] + (lead + skip) * bytes * channels;
  }
  return conv->Convert(planes, static_cast<int>(end - skip),
                       [this](uint8_t** out, int n) { return AppendConverted(out, n); });
}

int64_t AudioFile::Reader::FramePosition(int64_t pts) const {
  const AVRational tb = fmt->streams[stream]->time_base;
  int64_t position = av_rescale_q(pts - (originPts == AV_NOPTS_VALUE ? 0 : originPts), tb, AVRational{1, fileRate});
  // A container clock coarser than a sample (ASF counts milliseconds) places a
  // frame only roughly; codecs of such containers give frames of one size,
  // which puts every frame on a grid from the first.
  if (frameGrid > 0 && av_cmp_q(tb, AVRational{1, fileRate}) > 0)
    position = (position + frameGrid / 2) / frameGrid * frameGrid;
  return position;
}

void AudioFile::Reader::Drained() {
  decoderDrained = true;
  if (!convFlushed) {
    convFlushed = true;
    conv->Flush([this](uint8_t** out, int n) { return AppendConverted(out, n); });
  }
}

void AudioFile::Reader::FillFromFlac(size_t want) {
  while (Pending() < want && !failed && !decoderDrained) {
    const int got = flac->Next(frame);
    if (got < 0) {
      Fail("The file cannot be decoded: " + flac->Error());
      return;
    }
    if (got == 0) {
      Drained();
      return;
    }
    const int ret = TakeFrame();
    av_frame_unref(frame);
    if (ret < 0 && !failed) Fail("Cannot convert the decoded audio: " + ffmpeg::AvError(ret));
  }
}

void AudioFile::Reader::Fill(size_t want) {
  if (flac) return FillFromFlac(want);
  while ((Pending() < want || (seekTarget >= 0 && !landedLate)) && !failed) {
    int ret = avcodec_receive_frame(dec, frame);
    if (ret >= 0) {
      ret = TakeFrame();
      av_frame_unref(frame);
      if (ret < 0 && !failed) Fail("Cannot convert the decoded audio: " + ffmpeg::AvError(ret));
      continue;
    }
    if (ret == AVERROR_EOF) {
      Drained();
      return;
    }
    if (ret != AVERROR(EAGAIN)) {
      // A damaged frame: skip it as players do, unless nothing decodes at all
      // or the damage never ends.
      if ((++decodeErrors > 50 && decodedFrames == 0) || decodeErrors > 100000) {
        Fail("The file cannot be decoded: " + ffmpeg::Describe(ret));
        return;
      }
      continue;
    }
    if (demuxDone) {
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    ret = av_read_frame(fmt, pkt);
    if (ret == AVERROR_EOF || (ret < 0 && avio_feof(fmt->pb))) {
      demuxDone = true;
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    if (ret < 0) {
      Fail("Cannot read the file: " + ffmpeg::Describe(ret));
      return;
    }
    if (pkt->stream_index == stream) {
      ret = avcodec_send_packet(dec, pkt);
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        if ((++decodeErrors > 50 && decodedFrames == 0) || decodeErrors > 100000)
          Fail("The file cannot be decoded: " + ffmpeg::Describe(ret));
      }
    }
    av_packet_unref(pkt);
  }
}

void AudioFile::Reader::CheckComplete() {
  if (failed || !exactLength || lengthFrames <= 0) return;
  // Half a second (or 2 %) short of what the header states is a cut-off file,
  // not rounding or encoder padding.
  if (lengthFrames - decodedFrames > std::max<int64_t>(fileRate / 2, lengthFrames / 50)) {
    Fail("The file is truncated: it ends after " + std::to_string(decodedFrames) + " of " +
         std::to_string(lengthFrames) + " frames");
  }
}

template <typename Block>
Block AudioFile::Reader::Take(int64_t count) {
  auto& from = [this]() -> auto& {
    if constexpr (std::is_same_v<Block, FloatBlock>) return pendingFloat;
    else return pending;
  }();
  Block block;
  block.rate = blockRate;
  block.channels = blockChannels;
  if (failed) return block;
  int64_t frames = std::max<int64_t>(1, count / blockChannels);
  size_t want = static_cast<size_t>(frames) * blockChannels;
  Fill(want);
  size_t take = std::min(want, from.size());
  take -= take % blockChannels;
  if (take == 0) {
    if (from.empty() && decoderDrained) CheckComplete();
    if (failed) from.clear();
    return block;
  }
  block.samples.assign(from.begin(), from.begin() + take);
  from.erase(from.begin(), from.begin() + take);
  return block;
}

SampleBlock AudioFile::Reader::Read(int64_t count) { return Take<SampleBlock>(count); }

FloatBlock AudioFile::Reader::ReadFloat(int64_t count) {
  if (!floatOut) {
    // Nothing was read in 16 bits yet (the first read chooses): the converter now
    // delivers float, and what it had already made is carried over exactly.
    floatOut = true;
    for (int16_t s : pending) pendingFloat.push_back(static_cast<float>(s) / 32768.0f);
    pending.clear();
    ResetConverter();
  }
  return Take<FloatBlock>(count);
}

namespace {

// True when two entries of the stream's index share a file position: Ogg gives
// every packet of a page the page's position, and a seek through such an index
// labels the first packet of a page with the time of a later one.
bool IndexSharesPositions(const AVStream* st) {
  const int count = avformat_index_get_entries_count(st);
  int64_t last = -1;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(st), i);
    if (e && e->pos <= last) return true;
    if (e) last = e->pos;
  }
  return false;
}

}  // namespace

int AudioFile::Reader::SeekDemuxer(int64_t position, bool fromStart) {
  // The start is where a demuxer opened afresh stands, with what it does only
  // there (MP3 drops the encoder's priming only when it reads the first packet
  // as such); and a fresh demuxer has learnt no index that misplaces packets.
  if (fromStart || IndexSharesPositions(fmt->streams[stream])) {
    AVFormatContext* old = fmt;
    fmt = nullptr;
    if (OpenDemuxer(path) < 0 || static_cast<int>(fmt->nb_streams) <= stream ||
        fmt->streams[stream]->codecpar->codec_id != old->streams[stream]->codecpar->codec_id) {
      avformat_close_input(&fmt);
      fmt = old;
      failed = false;
      error = "Cannot seek: the file cannot be opened again";
      return kFailed;
    }
    avformat_close_input(&old);
  }
  if (!fromStart) {
    AVStream* st = fmt->streams[stream];
    int64_t ts = originPts != AV_NOPTS_VALUE ? originPts : (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    ts += av_rescale_q(position, AVRational{1, fileRate}, st->time_base);
    const int ret = av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
      error = "Cannot seek: " + ffmpeg::Describe(ret);
      return kFailed;
    }
  }
  avcodec_flush_buffers(dec);
  pending.clear();
  pendingFloat.clear();
  demuxDone = decoderDrained = false;
  ResetConverter();
  return kOk;
}

int64_t AudioFile::Reader::SeekFlac(int64_t target) {
  pending.clear();
  pendingFloat.clear();
  ResetConverter();
  decoderDrained = false;
  decodeErrors = 0;
  // libFLAC seeks to the sample and cuts the frame that holds it there; the end
  // itself is no sample to seek to.
  if (lengthFrames > 0 && target >= lengthFrames) {
    decodedFrames = lengthFrames;
    Drained();
    return lengthFrames;
  }
  if (!flac->Seek(target)) {
    decodedFrames = 0;
    error = flac->Error();
    return kFailed;
  }
  decodedFrames = target;
  return target;
}

int64_t AudioFile::Reader::Seek(int64_t target) {
  if (target < 0) target = 0;
  if (lengthFrames > 0 && target > lengthFrames) target = lengthFrames;
  if (flac) return failed ? int64_t{kFailed} : SeekFlac(target);
  // Positions after a seek are measured from the first frame's timestamp.
  if (!originKnown && !failed) Fill(1);
  // Decoders need the packets before the target to rebuild their state (MP3's
  // bit reservoir, the overlap of every transform codec), and a demuxer may
  // land on a later packet than asked, or give the first packets no time:
  // the seek starts well before the target and drops what comes before it,
  // further back each time it lands late, at last from the start.
  const int64_t preroll = std::max<int64_t>(8192, fileRate / 5);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int64_t back = preroll << (3 * attempt);
    const bool fromStart = attempt == 3 || target <= back;
    if (SeekDemuxer(target - back, fromStart) < 0) return kFailed;
    decodedFrames = 0;
    decodeErrors = 0;
    seekTarget = target;
    positionKnown = false;
    seekFromStart = fromStart;
    landedLate = false;
    Fill(0);
    if (!landedLate || fromStart) break;
  }
  seekFromStart = false;
  positionKnown = true;
  if (failed) return kFailed;
  if (landedLate) {
    // Even from the start the first frame came later than the target: the
    // output starts with that frame.
    landedLate = false;
    return lateStart;
  }
  if (seekTarget >= 0) {
    // The audio ended first: the position is its end.
    seekTarget = -1;
    return std::min(decodedFrames, target);
  }
  return target;
}

}  // namespace tessaline
