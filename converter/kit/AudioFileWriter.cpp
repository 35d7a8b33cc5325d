// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFile.h"

#include <sndfile.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "FFmpegSupport.h"
#include "WmaProfileFile.h"

namespace tessaline {
namespace {

using ffmpeg::AvError;

constexpr int kMaxChannels = 8;

AVChannelLayout Layout(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  return layout;
}

// Nearest of `allowed` to `wanted`; the higher one on a tie, as more bits keep
// more of the sound.
int Nearest(const std::vector<int>& allowed, int wanted) {
  int best = allowed.front();
  for (int v : allowed) {
    int d = std::abs(v - wanted), bd = std::abs(best - wanted);
    if (d < bd || (d == bd && v > best)) best = v;
  }
  return best;
}

// ISO 11172-3 / 13818-3 bit rate tables: MPEG-1 at 32 to 48 kHz, MPEG-2 at 16 to
// 24 kHz, MPEG-2.5 (LAME) at 8 to 12 kHz.
int Mp3Bitrate(int rate, int kbps) {
  if (rate >= 32000) return Nearest({32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, kbps);
  if (rate >= 16000) return Nearest({8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, kbps);
  return Nearest({8, 16, 24, 32, 40, 48, 56, 64}, kbps);
}

// Layer II at MPEG-1 rates allows 32, 48, 56 and 80 kbit/s only for one channel
// and 224 kbit/s and above only for two (ISO 11172-3, 2.4.2.3).
int Mp2Bitrate(int rate, int channels, int kbps) {
  if (rate < 32000) return Nearest({8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, kbps);
  if (channels == 1) return Nearest({32, 48, 56, 64, 80, 96, 112, 128, 160, 192}, kbps);
  return Nearest({64, 96, 112, 128, 160, 192, 224, 256, 320, 384}, kbps);
}

bool VorbisAccepts(int rate, int channels, int kbps) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  int ret = vorbis_encode_setup_managed(&vi, channels, rate, -1, kbps * 1000, -1);
  vorbis_info_clear(&vi);
  return ret == 0;
}

// libvorbis serves each rate and channel count only a band of bit rates.
int VorbisBitrate(int rate, int channels, int kbps) {
  if (VorbisAccepts(rate, channels, kbps)) return kbps;
  for (int d = 1; d < 500; ++d) {
    if (VorbisAccepts(rate, channels, kbps + d)) return kbps + d;
    if (kbps - d >= 8 && VorbisAccepts(rate, channels, kbps - d)) return kbps - d;
  }
  return 0;
}

std::string RateText(int rate) {
  std::string digits = std::to_string(rate);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

// FFmpeg reads "pipe:1.wav" or "Disc1:Intro.wav" as a protocol and a resource;
// with "file:" in front and no other protocol allowed, every name is a file.
std::string FileUrl(const std::string& path) { return "file:" + path; }

AVDictionary* FileOnly() {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  return opts;
}

std::string ChannelsText(int channels) {
  if (channels == 1) return "Mono";
  if (channels == 2) return "Stereo";
  return std::to_string(channels) + " channels";
}

// A resampler from one block format to another, rebuilt when the input changes.
class Converter {
 public:
  ~Converter() { swr_free(&swr_); }

  // Output format fixed for the converter's life.
  void SetOutput(int rate, int channels, AVSampleFormat fmt) {
    outRate_ = rate;
    outChannels_ = channels;
    outFmt_ = fmt;
  }

  // Input format of the next Convert; what the resampler still holds of the
  // previous format goes to `sink` first. Returns false with `error` on failure.
  template <typename Sink>
  bool SetInput(int rate, int channels, AVSampleFormat fmt, std::string& error, Sink&& sink) {
    if (swr_ && rate == inRate_ && channels == inChannels_ && fmt == inFmt_) return true;
    if (swr_) Flush(sink);
    swr_free(&swr_);
    AVChannelLayout in = Layout(channels), out = Layout(outChannels_);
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
              " Hz: " + AvError(ret);
      return false;
    }
    inRate_ = rate;
    inChannels_ = channels;
    inFmt_ = fmt;
    return true;
  }

  bool Ready() const { return swr_ != nullptr; }

  // Converts `frames` input frames (nullptr data flushes) and hands the output
  // planes to `sink`. Returns a negative AVERROR on failure.
  template <typename Sink>
  int Convert(const uint8_t* const* data, int frames, Sink&& sink) {
    if (!swr_) return 0;
    int outMax = swr_get_out_samples(swr_, frames);
    if (outMax <= 0) return 0;
    uint8_t** out = nullptr;
    int ret = av_samples_alloc_array_and_samples(&out, nullptr, outChannels_, outMax, outFmt_, 0);
    if (ret < 0) return ret;
    int got = swr_convert(swr_, out, outMax, const_cast<const uint8_t**>(data), frames);
    if (got > 0) ret = sink(out, got);
    else ret = got;
    av_freep(&out[0]);
    av_freep(&out);
    return ret < 0 ? ret : 0;
  }

  // Drains what the resampler holds back.
  template <typename Sink>
  int Flush(Sink&& sink) {
    if (!swr_) return 0;
    return Convert(nullptr, 0, sink);
  }

 private:
  SwrContext* swr_ = nullptr;
  int inRate_ = 0, inChannels_ = 0;
  AVSampleFormat inFmt_ = AV_SAMPLE_FMT_NONE;
  int outRate_ = 0, outChannels_ = 0;
  AVSampleFormat outFmt_ = AV_SAMPLE_FMT_S16;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reader

struct AudioFile::Reader {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int fileRate = 0, fileChannels = 0;
  int blockRate = 0, blockChannels = 0;
  int64_t lengthFrames = 0;
  bool exactLength = false;  // PCM: the header states the length exactly
  int64_t deliveredFrames = 0;  // in the file's rate, for the truncation test
  std::unique_ptr<Converter> conv;
  std::vector<int16_t> pending;
  bool demuxDone = false;
  bool decoderDrained = false;
  bool convFlushed = false;
  bool failed = false;
  int decodeErrors = 0;
  int64_t decodedFrames = 0;
  std::string error;
  std::string formatText;

  ~Reader() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }

  int Open(const std::string& path) {
    ffmpeg::Init();
    // Devices and pipes never end (/dev/zero) or block; only files are sources.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
      return Fail("Cannot open " + path + ": No such file or directory");
    if (!std::filesystem::is_regular_file(status))
      return Fail("Cannot open " + path + ": Not a regular file");
    AVDictionary* opts = FileOnly();
    int ret = avformat_open_input(&fmt, FileUrl(path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) return Fail("Cannot open " + path + ": " + ffmpeg::Describe(ret));
    ret = avformat_find_stream_info(fmt, nullptr);
    if (ret < 0) return Fail("Cannot read " + path + ": " + ffmpeg::Describe(ret));
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return Fail("No audio that can be decoded in " + path);
    AVStream* st = fmt->streams[stream];
    dec = avcodec_alloc_context3(codec);
    if (!dec) return Fail("Out of memory");
    ret = avcodec_parameters_to_context(dec, st->codecpar);
    if (ret >= 0) {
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
    exactLength = pcm || mp3Header;
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!pkt || !frame) return Fail("Out of memory");

    std::string name = desc && desc->long_name ? desc->long_name : avcodec_get_name(dec->codec_id);
    formatText = name + "; " + RateText(fileRate) + " Hz; " + ChannelsText(fileChannels);
    int64_t bitrate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : fmt->bit_rate;
    if (bitrate > 0) formatText += "; " + std::to_string((bitrate + 500) / 1000) + " kbps";
    return ResetConverter();
  }

  int Fail(std::string message) {
    error = std::move(message);
    failed = true;
    return kFailed;
  }

  int ResetConverter() {
    conv = std::make_unique<Converter>();
    conv->SetOutput(blockRate, blockChannels, AV_SAMPLE_FMT_S16);
    convFlushed = false;
    return kOk;
  }

  int AppendConverted(uint8_t** out, int frames) {
    const int16_t* s = reinterpret_cast<const int16_t*>(out[0]);
    pending.insert(pending.end(), s, s + static_cast<size_t>(frames) * blockChannels);
    return 0;
  }

  // Converts the decoded frame into `pending`.
  int TakeFrame() {
    int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || channels > kMaxChannels || frame->sample_rate <= 0) {
      Fail("Unsupported audio format in the file");
      return AVERROR_INVALIDDATA;
    }
    if (!conv->SetInput(frame->sample_rate, channels, static_cast<AVSampleFormat>(frame->format),
                        error, [this](uint8_t** out, int n) { return AppendConverted(out, n); })) {
      failed = true;
      return AVERROR(EINVAL);
    }
    decodedFrames += frame->nb_samples;
    return conv->Convert(frame->extended_data, frame->nb_samples,
                         [this](uint8_t** out, int n) { return AppendConverted(out, n); });
  }

  // Decodes until `pending` holds `want` samples or the stream ends.
  void Fill(size_t want) {
    while (pending.size() < want && !failed) {
      int ret = avcodec_receive_frame(dec, frame);
      if (ret >= 0) {
        ret = TakeFrame();
        av_frame_unref(frame);
        if (ret < 0 && !failed) Fail("Cannot convert the decoded audio: " + AvError(ret));
        continue;
      }
      if (ret == AVERROR_EOF) {
        decoderDrained = true;
        if (!convFlushed) {
          convFlushed = true;
          conv->Flush([this](uint8_t** out, int n) { return AppendConverted(out, n); });
        }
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

  void CheckComplete() {
    if (failed || !exactLength || lengthFrames <= 0) return;
    // Half a second (or 2 %) short of what the header states is a cut-off file,
    // not rounding or encoder padding.
    if (lengthFrames - decodedFrames > std::max<int64_t>(fileRate / 2, lengthFrames / 50)) {
      Fail("The file is truncated: it ends after " + std::to_string(decodedFrames) + " of " +
           std::to_string(lengthFrames) + " frames");
    }
  }

  SampleBlock Read(int64_t count) {
    SampleBlock block;
    block.rate = blockRate;
    block.channels = blockChannels;
    if (failed) return block;
    int64_t frames = std::max<int64_t>(1, count / blockChannels);
    size_t want = static_cast<size_t>(frames) * blockChannels;
    Fill(want);
    size_t take = std::min(want, pending.size());
    take -= take % blockChannels;
    if (take == 0) {
      if (pending.empty() && decoderDrained) CheckComplete();
      if (failed) pending.clear();
      return block;
    }
    block.samples.assign(pending.begin(), pending.begin() + take);
    pending.erase(pending.begin(), pending.begin() + take);
    return block;
  }

  int64_t Seek(int64_t target) {
    if (target < 0) target = 0;
    if (lengthFrames > 0 && target > lengthFrames) target = lengthFrames;
    AVStream* st = fmt->streams[stream];
    int64_t ts = av_rescale_q(target, AVRational{1, fileRate}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    int ret = av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
      error = "Cannot seek: " + ffmpeg::Describe(ret);
      return kFailed;
    }
    avcodec_flush_buffers(dec);
    pending.clear();
    demuxDone = decoderDrained = false;
    decodedFrames = target;
    ResetConverter();
    return target;
  }
};

// ---------------------------------------------------------------------------
// Output format and writer

struct AudioFile::OutputFormat {
  enum Kind { kNone, kWav, kMp2, kMp3, kOgg, kVox, kWma } kind = kNone;
  int rate = 0;
  int channels = 0;  // 0: follow the blocks
  int bits = 16;
  int bitrate = 0;   // kbit/s asked for
  int effectiveBitrate = 0;
};

struct AudioFile::Writer {
  OutputFormat format;
  int channels = 0;
  std::string path;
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
  Converter conv;
  std::string error;
  bool noSpace = false;
  bool created = false;  // the output file exists because of this writer

  ~Writer() { Abort(); }

  void Abort() {
    if (snd) {
      sf_close(snd);
      snd = nullptr;
    }
    if (vorbis) {
      ogg_stream_clear(&os);
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&vi);
      vorbis = false;
    }
    if (outFile) {
      std::fclose(outFile);
      outFile = nullptr;
    }
    av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  int Fail(const std::string& what, int ret) {
    if (ret == AVERROR(ENOSPC)) noSpace = true;
    error = what + ": " + ffmpeg::Describe(ret);
    return noSpace ? kNoSpace : kFailed;
  }

  int Create(const std::string& outPath, const OutputFormat& f, int blockChannels) {
    path = outPath;
    format = f;
    channels = f.channels > 0 ? f.channels : std::clamp(blockChannels, 1, 2);
    if (f.kind == OutputFormat::kVox) return CreateVox();
    if (f.kind == OutputFormat::kOgg) return CreateVorbis();
    return CreateFFmpeg();
  }

  // libsndfile only logs a failed write of VOX data, so the file is written
  // through our own I/O, which keeps the first error.
  static sf_count_t VioLength(void* user) {
    FILE* f = static_cast<Writer*>(user)->outFile;
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end;
  }
  static sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    FILE* f = static_cast<Writer*>(user)->outFile;
    if (std::fseek(f, static_cast<long>(offset), whence) != 0) return -1;
    return std::ftell(f);
  }
  static sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(
        std::fread(ptr, 1, static_cast<size_t>(count), static_cast<Writer*>(user)->outFile));
  }
  static sf_count_t VioWrite(const void* ptr, sf_count_t count, void* user) {
    auto* self = static_cast<Writer*>(user);
    size_t done = std::fwrite(ptr, 1, static_cast<size_t>(count), self->outFile);
    if (done != static_cast<size_t>(count) && self->ioErrno == 0) self->ioErrno = errno ? errno : EIO;
    return static_cast<sf_count_t>(done);
  }
  static sf_count_t VioTell(void* user) { return std::ftell(static_cast<Writer*>(user)->outFile); }

  int CreateVox() {
    outFile = std::fopen(path.c_str(), "wb");
    if (!outFile) {
      error = "Cannot create " + path + ": " + std::strerror(errno);
      return kFailed;
    }
    created = true;
    static SF_VIRTUAL_IO vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM;
    snd = sf_open_virtual(&vio, SFM_WRITE, &info, this);
    if (!snd) {
      error = "Cannot create " + path + ": " + sf_strerror(nullptr);
      return kFailed;
    }
    conv.SetOutput(format.rate, 1, AV_SAMPLE_FMT_S16);
    return kOk;
  }

  // Turns a write error of the VOX file into the writer's error.
  int IoError() {
    if (ioErrno == 0) return 0;
    noSpace = ioErrno == ENOSPC;
    error = "Cannot write " + path + ": " + std::strerror(ioErrno);
    return AVERROR(ioErrno);
  }

  int CreateVorbis() {
    vorbis_info_init(&vi);
    // Rate management stays on: without it libvorbis only picks a quality near
    // the bit rate, and noise at "128 Kbps" comes out near 90 kbit/s.
    int ret = vorbis_encode_setup_managed(&vi, channels, format.rate, -1,
                                          long(format.effectiveBitrate) * 1000, -1);
    if (ret == 0) ret = vorbis_encode_setup_init(&vi);
    if (ret != 0) {
      vorbis_info_clear(&vi);
      error = "Ogg Vorbis cannot encode " + std::to_string(format.rate) + " Hz, " +
              ChannelsText(channels) + " at " + std::to_string(format.effectiveBitrate) +
              " kbps";
      return kBadArgument;
    }
    vorbis_comment_init(&vc);
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    std::random_device random;
    ogg_stream_init(&os, static_cast<int>(random() & 0x7fffffff));
    vorbis = true;
    outFile = std::fopen(path.c_str(), "wb");
    if (!outFile) {
      error = "Cannot create " + path + ": " + std::strerror(errno);
      return kFailed;
    }
    created = true;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // The headers end a page of their own, as the Vorbis I spec asks.
    if (WritePages(true) < 0) return noSpace ? kNoSpace : kFailed;
    conv.SetOutput(format.rate, channels, AV_SAMPLE_FMT_FLTP);
    return kOk;
  }

  int WritePages(bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      if (std::fwrite(page.header, 1, page.header_len, outFile) != size_t(page.header_len) ||
          std::fwrite(page.body, 1, page.body_len, outFile) != size_t(page.body_len)) {
        ioErrno = errno ? errno : EIO;
        return IoError();
      }
    }
    return 0;
  }

  // Hands analysed blocks to the stream and writes whole pages.
  int DrainVorbis() {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        if (int ret = WritePages(false)) return ret;
      }
    }
    return 0;
  }

  int VorbisFeed(uint8_t** planes, int n) {
    float** buffer = vorbis_analysis_buffer(&vd, n);
    for (int c = 0; c < channels; ++c)
      std::memcpy(buffer[c], planes[c], sizeof(float) * static_cast<size_t>(n));
    vorbis_analysis_wrote(&vd, n);
    return DrainVorbis();
  }

  int CloseVorbis() {
    int ret = conv.Flush([this](uint8_t** out, int n) { return VorbisFeed(out, n); });
    if (ret >= 0) {
      vorbis_analysis_wrote(&vd, 0);
      ret = DrainVorbis();
    }
    if (ret >= 0) ret = WritePages(true);
    if (ret >= 0 && std::fflush(outFile) != 0) {
      ioErrno = errno;
      ret = IoError();
    }
    int closed = std::fclose(outFile);
    outFile = nullptr;
    if (ret >= 0 && closed != 0) {
      ioErrno = errno;
      ret = IoError();
    }
    Abort();
    if (ret < 0) return noSpace ? kNoSpace : kFailed;
    return kOk;
  }

  int CreateFFmpeg() {
    ffmpeg::Init();
    const char* muxer = nullptr;
    const char* encoder = nullptr;
    switch (format.kind) {
      case OutputFormat::kWav: muxer = "wav"; encoder = format.bits == 8 ? "pcm_u8" : "pcm_s16le"; break;
      case OutputFormat::kMp2: muxer = "mp2"; encoder = "mp2"; break;
      case OutputFormat::kMp3: muxer = "mp3"; encoder = "libmp3lame"; break;
      case OutputFormat::kWma: muxer = "asf"; encoder = "wmav2"; break;
      default: error = "No output format was chosen"; return kNoFormat;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
      error = std::string("The encoder ") + encoder + " is not available";
      return kFailed;
    }
    int ret = avformat_alloc_output_context2(&fmt, nullptr, muxer, path.c_str());
    if (ret < 0 || !fmt) return Fail("Cannot prepare " + path, ret);
    fmt->flags |= AVFMT_FLAG_BITEXACT;
    enc = avcodec_alloc_context3(codec);
    if (!enc) return Fail("Cannot prepare the encoder", AVERROR(ENOMEM));
    enc->sample_rate = format.rate;
    AVChannelLayout layout = Layout(channels);
    av_channel_layout_copy(&enc->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (format.effectiveBitrate > 0) enc->bit_rate = int64_t(format.effectiveBitrate) * 1000;
    enc->time_base = AVRational{1, format.rate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ret = avcodec_open2(enc, codec, nullptr);
    if (ret < 0) return Fail("Cannot start the " + std::string(codec->name) + " encoder at " +
                                 std::to_string(format.rate) + " Hz, " + ChannelsText(channels),
                             ret);
    st = avformat_new_stream(fmt, nullptr);
    if (!st) return Fail("Cannot prepare " + path, AVERROR(ENOMEM));
    st->time_base = enc->time_base;
    ret = avcodec_parameters_from_context(st->codecpar, enc);
    if (ret < 0) return Fail("Cannot prepare " + path, ret);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    fifo = av_audio_fifo_alloc(enc->sample_fmt, channels, std::max(enc->frame_size, 4096));
    if (!frame || !pkt || !fifo) return Fail("Cannot prepare the encoder", AVERROR(ENOMEM));
    conv.SetOutput(format.rate, channels, enc->sample_fmt);
    // The file is made only once everything else is ready.
    AVDictionary* opts = FileOnly();
    ret = avio_open2(&fmt->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) return Fail("Cannot create " + path, ret);
    created = true;
    ret = avformat_write_header(fmt, nullptr);
    if (ret < 0) return Fail("Cannot write " + path, ret);
    headerWritten = true;
    return kOk;
  }

  // Where converted samples go for the route this writer took.
  int Feed(uint8_t** out, int n) {
    if (snd) return SndWrite(out, n);
    if (vorbis) return VorbisFeed(out, n);
    return Queue(out, n);
  }

  int Write(const SampleBlock& block) {
    if (block.empty()) return kOk;
    const uint8_t* data[1] = {reinterpret_cast<const uint8_t*>(block.samples.data())};
    int frames = static_cast<int>(block.samples.size() / block.channels);
    auto sink = [this](uint8_t** out, int n) { return Feed(out, n); };
    if (!conv.SetInput(block.rate, block.channels, AV_SAMPLE_FMT_S16, error, sink)) return kFailed;
    int ret = conv.Convert(data, frames, sink);
    if (ret < 0) {
      if (error.empty()) Fail("Cannot write " + path, ret);
      return noSpace ? kNoSpace : kFailed;
    }
    return kOk;
  }

  int SndWrite(uint8_t** out, int n) {
    sf_count_t done = sf_write_short(snd, reinterpret_cast<const short*>(out[0]), n);
    if (int ret = IoError()) return ret;
    // libsndfile counts an odd VOX write up to the next even sample.
    if (done < n) {
      error = "Cannot write " + path + ": " + sf_strerror(snd);
      return AVERROR(EIO);
    }
    return 0;
  }
  int Queue(uint8_t** out, int n) {
    int ret = av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), n);
    if (ret < 0) return ret;
    int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
    while (av_audio_fifo_size(fifo) >= frameSize) {
      ret = EncodeFromFifo(frameSize);
      if (ret < 0) return ret;
    }
    return 0;
  }

  int EncodeFromFifo(int n) {
    av_frame_unref(frame);
    frame->nb_samples = n;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    int ret = av_frame_get_buffer(frame, 0);
    if (ret < 0) return ret;
    int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n);
    if (got < n) {
      // A last frame the encoder cannot take short is filled with silence.
      av_samples_set_silence(frame->data, got, n - got, channels, enc->sample_fmt);
    }
    frame->pts = pts;
    pts += n;
    return Encode(frame);
  }

  int Encode(AVFrame* f) {
    int ret = avcodec_send_frame(enc, f);
    if (ret < 0 && ret != AVERROR_EOF) {
      Fail("Cannot encode", ret);
      return ret;
    }
    for (;;) {
      ret = avcodec_receive_packet(enc, pkt);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
      if (ret < 0) {
        Fail("Cannot encode", ret);
        return ret;
      }
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      ret = av_interleaved_write_frame(fmt, pkt);
      if (ret >= 0 && fmt->pb->error < 0) ret = fmt->pb->error;
      if (ret < 0) {
        Fail("Cannot write " + path, ret);
        return ret;
      }
    }
  }

  int Close() {
    int result = kOk;
    if (snd) {
      int ret = conv.Flush([this](uint8_t** out, int n) { return SndWrite(out, n); });
      if (ret < 0) result = noSpace ? kNoSpace : kFailed;
      int closed = sf_close(snd);
      snd = nullptr;
      if (result == kOk && IoError() < 0) result = noSpace ? kNoSpace : kFailed;
      if (result == kOk && closed != 0) {
        error = "Cannot finish " + path;
        result = kFailed;
      }
      if (std::fflush(outFile) != 0 && result == kOk) {
        ioErrno = errno;
        IoError();
        result = noSpace ? kNoSpace : kFailed;
      }
      if (std::fclose(outFile) != 0 && result == kOk) {
        ioErrno = errno;
        IoError();
        result = noSpace ? kNoSpace : kFailed;
      }
      outFile = nullptr;
      return result;
    }
    if (vorbis) return CloseVorbis();
    if (!fmt) return kOk;
    int ret = conv.Flush([this](uint8_t** out, int n) { return Queue(out, n); });
    if (ret >= 0) {
      int left = av_audio_fifo_size(fifo);
      if (left > 0) {
        bool small = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        ret = EncodeFromFifo(small || enc->frame_size <= 0 ? left : enc->frame_size);
      }
    }
    if (ret >= 0) ret = Encode(nullptr);
    if (ret >= 0 && headerWritten) {
      ret = av_write_trailer(fmt);
      if (ret < 0) Fail("Cannot finish " + path, ret);
    }
    if (fmt->pb) {
      avio_flush(fmt->pb);
      if (ret >= 0 && fmt->pb->error < 0) {
        ret = fmt->pb->error;
        Fail("Cannot finish " + path, ret);
      }
      int closeRet = avio_closep(&fmt->pb);
      if (ret >= 0 && closeRet < 0) {
        ret = closeRet;
        Fail("Cannot finish " + path, ret);
      }
    }
    Abort();
    if (ret < 0) return noSpace ? kNoSpace : kFailed;
    return kOk;
  }
};

// ---------------------------------------------------------------------------

AudioFile::AudioFile() : format_(std::make_unique<OutputFormat>()) {}
AudioFile::~AudioFile() = default;

void AudioFile::InitFlag(bool) {}

int AudioFile::OpenForRead(const std::string& path, int, int) {
  reader_.reset();
  lastError_.clear();
  auto reader = std::make_unique<Reader>();
  int ret = reader->Open(path);
  if (ret < 0) {
    lastError_ = reader->error;
    openError_ = ret;
    return ret;
  }
  reader_ = std::move(reader);
  openError_ = kOk;
  return kOk;
}

int AudioFile::OpenError() const { return openError_; }
std::string AudioFile::FormatText() const { return reader_ ? reader_->formatText : std::string(); }
int64_t AudioFile::LengthFrames() const { return reader_ ? reader_->lengthFrames : 0; }
int AudioFile::BlockChannels() const { return reader_ ? reader_->blockChannels : 0; }
int AudioFile::BlockRate() const { return reader_ ? reader_->blockRate : 0; }
int AudioFile::FileChannels() const { return reader_ ? reader_->fileChannels : 0; }
int AudioFile::FileRate() const { return reader_ ? reader_->fileRate : 0; }

void AudioFile::SetReadFormat(int rate, int channels) {
  if (rate <= 0 || channels <= 0 || channels > kMaxChannels) return;
  hintRate_ = rate;
  hintChannels_ = channels;
  if (!reader_ || (reader_->blockRate == rate && reader_->blockChannels == channels)) return;
  // Samples already converted to the old block format are carried over into the
  // new one, so none is lost.
  std::vector<int16_t> old = std::move(reader_->pending);
  reader_->pending.clear();
  int oldRate = reader_->blockRate, oldChannels = reader_->blockChannels;
  reader_->blockRate = rate;
  reader_->blockChannels = channels;
  reader_->ResetConverter();
  if (old.empty()) return;
  Converter carry;
  carry.SetOutput(rate, channels, AV_SAMPLE_FMT_S16);
  std::string error;
  auto sink = [this](uint8_t** out, int n) { return reader_->AppendConverted(out, n); };
  if (!carry.SetInput(oldRate, oldChannels, AV_SAMPLE_FMT_S16, error, sink)) return;
  const uint8_t* data[1] = {reinterpret_cast<const uint8_t*>(old.data())};
  carry.Convert(data, static_cast<int>(old.size() / oldChannels), sink);
  carry.Flush(sink);
}

SampleBlock AudioFile::ReadSamples(int64_t count) {
  if (!reader_) {
    lastError_ = "No file is open for reading";
    return {};
  }
  SampleBlock block = reader_->Read(count);
  if (block.empty() && reader_->failed) lastError_ = reader_->error;
  return block;
}

bool AudioFile::ReadFailed() const { return reader_ && reader_->failed; }

int64_t AudioFile::SeekFrame(int64_t frame, int) {
  if (!reader_) {
    lastError_ = "No file is open for reading";
    return kNotOpen;
  }
  int64_t ret = reader_->Seek(frame);
  if (ret < 0) lastError_ = reader_->error;
  return ret;
}

int AudioFile::SetWavFormat(int rate, int channels, int bits) {
  if (rate < 1000 || rate > 384000 || channels < 0 || channels > 2 || (bits != 8 && bits != 16)) {
    lastError_ = "Unsupported WAV format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kWav, rate, channels, bits, 0, 0};
  return kOk;
}

int AudioFile::SetMp2Format(int rate, int bitrate, int channels) {
  static const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000};
  if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates) || channels < 0 ||
      channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported MP2 format";
    return kBadArgument;
  }
  // The bit rate depends on the channel count, which may only be known at create.
  *format_ = {OutputFormat::kMp2, rate, channels, 16, bitrate, Mp2Bitrate(rate, channels ? channels : 2, bitrate)};
  return kOk;
}

int AudioFile::SetMp3Format(int rate, int bitrate, int channels) {
  static const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates) || channels < 0 ||
      channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported MP3 format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kMp3, rate, channels, 16, bitrate, Mp3Bitrate(rate, bitrate)};
  return kOk;
}

int AudioFile::SetOggFormat(int rate, int channels, int bitrate, int, int, bool) {
  if (rate < 8000 || rate > 192000 || channels < 0 || channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported OGG format";
    return kBadArgument;
  }
  int effective = VorbisBitrate(rate, channels ? channels : 2, bitrate);
  if (effective <= 0) {
    lastError_ = "Ogg Vorbis cannot encode " + std::to_string(rate) + " Hz";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kOgg, rate, channels, 16, bitrate, effective};
  return kOk;
}

int AudioFile::SetVoxFormat(int rate) {
  if (rate < 1000 || rate > 192000) {
    lastError_ = "Unsupported VOX rate";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kVox, rate, 1, 16, 0, 0};
  return kOk;
}

int AudioFile::SetWmaProfile(int profile) {
  std::vector<WmaProfile> profiles = WmaProfileFile::ActiveProfiles();
  if (profile < 1 || profile > static_cast<int>(profiles.size())) {
    lastError_ = "There is no WMA profile " + std::to_string(profile);
    return kBadArgument;
  }
  const WmaProfile& p = profiles[profile - 1];
  *format_ = {OutputFormat::kWma, p.rate, p.channels, 16, p.bitrate, p.bitrate};
  return kOk;
}

int AudioFile::CreateForWrite(const std::string& path, int) {
  writer_.reset();
  lastError_.clear();
  if (format_->kind == OutputFormat::kNone) {
    lastError_ = "No output format was chosen";
    return kNoFormat;
  }
  int blockChannels = hintChannels_ > 0 ? hintChannels_ : (reader_ ? reader_->blockChannels : 2);
  OutputFormat f = *format_;
  int channels = f.channels > 0 ? f.channels : std::clamp(blockChannels, 1, 2);
  if (f.kind == OutputFormat::kMp2) f.effectiveBitrate = Mp2Bitrate(f.rate, channels, f.bitrate);
  if (f.kind == OutputFormat::kOgg) f.effectiveBitrate = VorbisBitrate(f.rate, channels, f.bitrate);
  format_->effectiveBitrate = f.effectiveBitrate;
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  auto writer = std::make_unique<Writer>();
  int ret = writer->Create(path, f, blockChannels);
  if (ret < 0) {
    lastError_ = writer->error;
    bool created = writer->created;
    writer.reset();
    // A file this call made and could not fill is not left behind; anything that
    // was there before (a device, an old output) is left alone.
    if (created && !existed && std::filesystem::is_regular_file(path, ec))
      std::remove(path.c_str());
    return ret;
  }
  writer_ = std::move(writer);
  return kOk;
}

int AudioFile::WriteSamples(const SampleBlock& block) {
  if (!writer_) {
    lastError_ = "No file is open for writing";
    return kNotOpen;
  }
  SampleBlock b;
  const SampleBlock* in = &block;
  if (block.rate <= 0 || block.channels <= 0) {
    b.samples = block.samples;
    b.rate = hintRate_ > 0 ? hintRate_ : writer_->format.rate;
    b.channels = hintChannels_ > 0 ? hintChannels_ : writer_->channels;
    in = &b;
  }
  if (in->channels > kMaxChannels || in->samples.size() % in->channels != 0) {
    lastError_ = "A block holds a part frame";
    return kBadArgument;
  }
  int ret = writer_->Write(*in);
  if (ret < 0) lastError_ = writer_->error;
  return ret;
}

int AudioFile::CloseFile() {
  int ret = kOk;
  if (writer_) {
    ret = writer_->Close();
    if (ret < 0) lastError_ = writer_->error;
    writer_.reset();
  }
  reader_.reset();
  return ret;
}

int AudioFile::EffectiveBitrate() const { return format_->effectiveBitrate; }
std::string AudioFile::LastError() const { return lastError_; }

}  // namespace tessaline
