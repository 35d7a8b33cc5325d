// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFileWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "FFmpegSupport.h"

namespace tessaline {
namespace {

// Nearest of `allowed` to `wanted`; the higher one on a tie, as more bits keep
// more of the sound.
int Nearest(const std::vector<int>& allowed, int wanted) {
  // Starts from the first entry, so `allowed` must not be empty. Example: allowed {32, 40, 48} and
  // wanted 44 give distances 12, 4 and 4; 48 beats 40 on the tie because it is higher.
  int best = allowed.front();
  for (int v : allowed) {
    int d = std::abs(v - wanted), bd = std::abs(best - wanted);
    if (d < bd || (d == bd && v > best)) best = v;
  }
  return best;
}

// Runs only the managed setup, with an average bit rate and no minimum or maximum, and clears `vi`
// whatever the result. Nothing is encoded; the return says whether libvorbis takes this rate,
// channel count and bit rate.
bool VorbisAccepts(int rate, int channels, int kbps) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  int ret = vorbis_encode_setup_managed(&vi, channels, rate, -1, kbps * 1000, -1);
  vorbis_info_clear(&vi);
  return ret == 0;
}

}  // namespace

// ISO 11172-3 / 13818-3 bit rate tables: MPEG-1 at 32 to 48 kHz, MPEG-2 at 16 to
// 24 kHz, MPEG-2.5 (LAME) at 8 to 12 kHz.
int AudioFile::Writer::Mp3Bitrate(int rate, int kbps) {
  // The sample rate picks the table and the nearest entry wins. Example: 44100 Hz at 100 kbit/s
  // gives 96 (4 away) rather than 112; 22050 Hz uses the second table; rates below 16000 use the
  // last.
  if (rate >= 32000) return Nearest({32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, kbps);
  if (rate >= 16000) return Nearest({8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, kbps);
  return Nearest({8, 16, 24, 32, 40, 48, 56, 64}, kbps);
}

// Layer II at MPEG-1 rates allows 32, 48, 56 and 80 kbit/s only for one channel
// and 224 kbit/s and above only for two (ISO 11172-3, 2.4.2.3).
int AudioFile::Writer::Mp2Bitrate(int rate, int channels, int kbps) {
  // Below 32 kHz the channel count does not matter. At higher rates a count of 1 takes the mono
  // table and any other count takes the two-channel one, so stereo at 40 kbit/s becomes 64.
  if (rate < 32000) return Nearest({8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, kbps);
  if (channels == 1) return Nearest({32, 48, 56, 64, 80, 96, 112, 128, 160, 192}, kbps);
  return Nearest({64, 96, 112, 128, 160, 192, 224, 256, 320, 384}, kbps);
}

// libvorbis serves each rate and channel count only a band of bit rates.
int AudioFile::Writer::VorbisBitrate(int rate, int channels, int kbps) {
  // Searches outward one kbit/s at a time, trying the higher rate before the lower one at each
  // distance and never going below 8. Example: if 40 is refused and 41 accepted, 41 is returned.
  // Each probe is a full setup, and 0 comes back when nothing within 499 kbit/s is accepted.
  if (VorbisAccepts(rate, channels, kbps)) return kbps;
  for (int d = 1; d < 500; ++d) {
    if (VorbisAccepts(rate, channels, kbps + d)) return kbps + d;
    if (kbps - d >= 8 && VorbisAccepts(rate, channels, kbps - d)) return kbps - d;
  }
  return 0;
}

// Releases everything through Abort; a writer that was never closed leaves its file with whatever
// had been written so far.
AudioFile::Writer::~Writer() { Abort(); }

// Works from any partly built state, and resets each handle after releasing it, so a second call
// does nothing.
void AudioFile::Writer::Abort() {
  if (snd) {
    sf_close(snd);
    snd = nullptr;
  }
  // The Vorbis structures are released only behind the `vorbis` flag, which CreateVorbis sets once
  // all of them are initialized.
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
    // avformat_free_context does not close the I/O context, so it is closed first.
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    fmt = nullptr;
  }
}

int AudioFile::Writer::Fail(const std::string& what, int ret) {
  // ENOSPC sets `noSpace` for good, so this failure and any later one report kNoSpace instead of
  // kFailed.
  if (ret == AVERROR(ENOSPC)) noSpace = true;
  error = what + ": " + ffmpeg::Describe(ret);
  return noSpace ? kNoSpace : kFailed;
}

int AudioFile::Writer::Create(const std::string& name, const std::string& file, const OutputFormat& f,
                              int blockChannels) {
  path = name;
  writePath = file;
  format = f;
  // Example: format channels 0 and a 6-channel block give 2. The VOX path ignores this and always
  // writes one channel.
  channels = f.channels > 0 ? f.channels : std::clamp(blockChannels, 1, 2);
  if (f.kind == OutputFormat::kVox) return CreateVox();
  if (f.kind == OutputFormat::kOgg) return CreateVorbis();
  return CreateFFmpeg();
}

// Gets the size by seeking to the end and then back to where it was, so the write position is
// kept.
sf_count_t AudioFile::Writer::VioLength(void* user) {
  FILE* f = static_cast<Writer*>(user)->outFile;
  long here = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end;
}
// Passes libsndfile's `whence` straight to fseek and returns the new position, or -1.
sf_count_t AudioFile::Writer::VioSeek(sf_count_t offset, int whence, void* user) {
  FILE* f = static_cast<Writer*>(user)->outFile;
  if (std::fseek(f, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(f);
}
sf_count_t AudioFile::Writer::VioRead(void* ptr, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(
      std::fread(ptr, 1, static_cast<size_t>(count), static_cast<Writer*>(user)->outFile));
}
sf_count_t AudioFile::Writer::VioWrite(const void* ptr, sf_count_t count, void* user) {
  auto* self = static_cast<Writer*>(user);
  size_t done = std::fwrite(ptr, 1, static_cast<size_t>(count), self->outFile);
  // Only the first short write is recorded, as errno or EIO when errno is 0. IoError reports it
  // later, because libsndfile sees only the short count.
  if (done != static_cast<size_t>(count) && self->ioErrno == 0) self->ioErrno = errno ? errno : EIO;
  return static_cast<sf_count_t>(done);
}
sf_count_t AudioFile::Writer::VioTell(void* user) { return std::ftell(static_cast<Writer*>(user)->outFile); }

// Writes raw VOX ADPCM through libsndfile onto `outFile` by way of the virtual I/O callbacks, so
// write errors reach `ioErrno`. The converter is set to mono 16-bit at the format's rate.
int AudioFile::Writer::CreateVox() {
  outFile = std::fopen(writePath.c_str(), "wb");
  if (!outFile) {
    error = "Cannot create " + path + ": " + std::strerror(errno);
    return kFailed;
  }
  // Static so that it outlives this call; every writer uses the same callbacks and is told apart
  // by the `this` passed as user data.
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

// Returns 0 when nothing failed. Otherwise it sets the message and `noSpace` and returns the errno
// as a negative AVERROR, so the failure can travel back through the converter's sinks. `ioErrno`
// is not cleared, so each later call reports the same failure again.
int AudioFile::Writer::IoError() {
  if (ioErrno == 0) return 0;
  noSpace = ioErrno == ENOSPC;
  error = "Cannot write " + path + ": " + std::strerror(ioErrno);
  return AVERROR(ioErrno);
}

// The order is encoder setup, then analysis state and stream, then the file, then the headers. If
// fopen fails, `vorbis` is already set, so Abort releases the libvorbis state.
int AudioFile::Writer::CreateVorbis() {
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
  // The Ogg serial number is random and masked so that it stays non-negative as an int.
  ogg_stream_init(&os, static_cast<int>(random() & 0x7fffffff));
  vorbis = true;
  outFile = std::fopen(writePath.c_str(), "wb");
  if (!outFile) {
    error = "Cannot create " + path + ": " + std::strerror(errno);
    return kFailed;
  }
  ogg_packet header, comments, codebooks;
  // The three header packets go in as identification, comments and codebooks, the order a decoder
  // reads them.
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // The headers end a page of their own, as the Vorbis I spec asks.
  if (WritePages(true) < 0) return noSpace ? kNoSpace : kFailed;
  // Planar float matches the per-channel arrays that vorbis_analysis_buffer hands out in
  // VorbisFeed.
  conv.SetOutput(format.rate, channels, AV_SAMPLE_FMT_FLTP);
  return kOk;
}

// With `flush` set, every page is forced out, even a part-filled one; without it only full pages
// are written. A short write becomes a negative code through IoError.
int AudioFile::Writer::WritePages(bool flush) {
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

int AudioFile::Writer::DrainVorbis() {
  // Each finished block passes through analysis and the bit-rate manager. Full pages are written
  // after every packet, and the first write error stops the loop.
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

int AudioFile::Writer::VorbisFeed(uint8_t** planes, int n) {
  // `planes` must hold `channels` planes of `n` floats each, which the FLTP output set in
  // CreateVorbis gives.
  float** buffer = vorbis_analysis_buffer(&vd, n);
  for (int c = 0; c < channels; ++c)
    std::memcpy(buffer[c], planes[c], sizeof(float) * static_cast<size_t>(n));
  vorbis_analysis_wrote(&vd, n);
  return DrainVorbis();
}

int AudioFile::Writer::CloseVorbis() {
  // End of stream order: flush the converter, mark the end with a zero-length write, drain the
  // last packets, then flush the last page. A failure skips the later steps.
  int ret = conv.Flush([this](uint8_t** out, int n) { return VorbisFeed(out, n); });
  if (ret >= 0) {
    vorbis_analysis_wrote(&vd, 0);
    ret = DrainVorbis();
  }
  if (ret >= 0) ret = WritePages(true);
  // fflush and fclose errors replace the result only when nothing failed before them. `outFile` is
  // nulled so that Abort does not close it a second time.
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

int AudioFile::Writer::CreateFFmpeg() {
  ffmpeg::Init();
  const char* muxer = nullptr;
  const char* encoder = nullptr;
  switch (format.kind) {
    // 8 bits gives unsigned 8-bit PCM; any other bit count gives 16-bit.
    case OutputFormat::kWav: muxer = "wav"; encoder = format.bits == 8 ? "pcm_u8" : "pcm_s16le"; break;
    case OutputFormat::kMp2: muxer = "mp2"; encoder = "mp2"; break;
    case OutputFormat::kMp3: muxer = "mp3"; encoder = "libmp3lame"; break;
    case OutputFormat::kWma: muxer = "asf"; encoder = "wmav2"; break;
    case OutputFormat::kFlac: muxer = "flac"; encoder = "flac"; break;
    // FFmpeg's Ogg Opus muxer writes the encoder's delay as pre-skip and ends the
    // stream at the last real sample; the output gain stays 0.
    case OutputFormat::kOpus: muxer = "opus"; encoder = "libopus"; break;
    default: error = "No output format was chosen"; return kNoFormat;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) {
    error = std::string("The encoder ") + encoder + " is not available";
    return kFailed;
  }
  int ret = avformat_alloc_output_context2(&fmt, nullptr, muxer, writePath.c_str());
  if (ret < 0 || !fmt) return Fail("Cannot prepare " + path, ret);
  // Bit-exact muxing keeps volatile data out, so the same input gives the same bytes.
  fmt->flags |= AVFMT_FLAG_BITEXACT;
  enc = avcodec_alloc_context3(codec);
  if (!enc) return Fail("Cannot prepare the encoder", AVERROR(ENOMEM));
  enc->sample_rate = format.rate;
  AVChannelLayout layout = ChannelLayout(channels);
  av_channel_layout_copy(&enc->ch_layout, &layout);
  av_channel_layout_uninit(&layout);
  // Uses the first format the encoder lists, or S16 when it lists none.
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  AVDictionary* codecOpts = nullptr;
  if (format.kind == OutputFormat::kFlac) {
    // 24-bit FLAC takes 32-bit samples, of which the encoder keeps the top 24.
    enc->sample_fmt = format.bits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    enc->bits_per_raw_sample = format.bits;
    enc->compression_level = format.level;
  }
  if (format.kind == OutputFormat::kOpus) av_dict_set(&codecOpts, "vbr", "on", 0);
  // A bit rate of 0 or less leaves the encoder's own default.
  if (format.effectiveBitrate > 0) enc->bit_rate = int64_t(format.effectiveBitrate) * 1000;
  enc->time_base = AVRational{1, format.rate};
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ret = avcodec_open2(enc, codec, &codecOpts);
  av_dict_free(&codecOpts);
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
  // Holds at least 4096 frames to begin with; writes grow it as needed.
  fifo = av_audio_fifo_alloc(enc->sample_fmt, channels, std::max(enc->frame_size, 4096));
  if (!frame || !pkt || !fifo) return Fail("Cannot prepare the encoder", AVERROR(ENOMEM));
  // WMA's decoders start one frame late and ASF has no field to say so: the
  // encoder is given one frame of silence first, so that the decoded sound
  // starts where the source does instead of a frame (46 ms) into it.
  if (format.kind == OutputFormat::kWma && enc->frame_size > 0) {
    uint8_t** silence = nullptr;
    ret = av_samples_alloc_array_and_samples(&silence, nullptr, channels, enc->frame_size, enc->sample_fmt, 0);
    if (ret < 0) return Fail("Cannot prepare the encoder", ret);
    av_samples_set_silence(silence, 0, enc->frame_size, channels, enc->sample_fmt);
    // The silence goes in ahead of any sound and is encoded like the rest, so `pts` counts it too.
    ret = av_audio_fifo_write(fifo, reinterpret_cast<void**>(silence), enc->frame_size);
    av_freep(&silence[0]);
    av_freep(&silence);
    if (ret < 0) return Fail("Cannot prepare the encoder", ret);
  }
  conv.SetOutput(format.rate, channels, enc->sample_fmt);
  // The file is made only once everything else is ready.
  AVDictionary* opts = ffmpeg::FileOnly();
  ret = avio_open2(&fmt->pb, ffmpeg::FileUrl(writePath).c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0) return Fail("Cannot create " + path, ret);
  // `headerWritten` tells Close that a trailer is due.
  ret = avformat_write_header(fmt, nullptr);
  if (ret < 0) return Fail("Cannot write " + path, ret);
  headerWritten = true;
  return kOk;
}

// The converter's sink: output goes to libsndfile, libvorbis or the FFmpeg queue, depending on
// which one Create set up.
int AudioFile::Writer::Feed(uint8_t** out, int n) {
  if (snd) return SndWrite(out, n);
  if (vorbis) return VorbisFeed(out, n);
  return Queue(out, n);
}

int AudioFile::Writer::Write(const SampleBlock& block) {
  if (block.empty()) return kOk;
  // The frame count is samples divided by channels. An empty block returns before the converter is
  // touched.
  return WriteInterleaved(block.samples.data(), static_cast<int>(block.samples.size() / block.channels), block.rate,
                          block.channels, AV_SAMPLE_FMT_S16);
}

int AudioFile::Writer::Write(const FloatBlock& block) {
  if (block.empty()) return kOk;
  return WriteInterleaved(block.samples.data(), static_cast<int>(block.samples.size() / block.channels), block.rate,
                          block.channels, AV_SAMPLE_FMT_FLT);
}

int AudioFile::Writer::WriteInterleaved(const void* samples, int frames, int rate, int channels,
                                        AVSampleFormat fmt) {
  const uint8_t* data[1] = {static_cast<const uint8_t*>(samples)};
  auto sink = [this](uint8_t** out, int n) { return Feed(out, n); };
  // The converter gets the block's own rate, channels and format; what it produces reaches the
  // back end through `sink`. Fail is used only when no earlier step has already set `error`.
  if (!conv.SetInput(rate, channels, fmt, error, sink)) return kFailed;
  int ret = conv.Convert(data, frames, sink);
  if (ret < 0) {
    if (error.empty()) Fail("Cannot write " + path, ret);
    return noSpace ? kNoSpace : kFailed;
  }
  return kOk;
}

int AudioFile::Writer::SndWrite(uint8_t** out, int n) {
  sf_count_t done = sf_write_short(snd, reinterpret_cast<const short*>(out[0]), n);
  // A failed virtual write shows up in `ioErrno` with its errno, so it is checked before the
  // count.
  if (int ret = IoError()) return ret;
  // libsndfile counts an odd VOX write up to the next even sample.
  if (done < n) {
    error = "Cannot write " + path + ": " + sf_strerror(snd);
    return AVERROR(EIO);
  }
  return 0;
}
int AudioFile::Writer::Queue(uint8_t** out, int n) {
  if (format.kind == OutputFormat::kFlac && format.bits == 24) RoundTo24Bits(out[0], n);
  int ret = av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), n);
  if (ret < 0) return ret;
  // A frame size of 0 means the encoder takes any length, and 4096 is used. Only whole frames are
  // encoded here; the rest stays in the FIFO for the next call or for Close.
  int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
  while (av_audio_fifo_size(fifo) >= frameSize) {
    ret = EncodeFromFifo(frameSize);
    if (ret < 0) return ret;
  }
  return 0;
}

// FFmpeg's FLAC encoder keeps the top 24 bits of each 32-bit sample and drops the
// rest, which would round every wider sample down.
void AudioFile::Writer::RoundTo24Bits(uint8_t* samples, int frames) {
  // Adds half of the dropped byte, clears the low 8 bits and caps at 0x7fffff00. Examples:
  // 0x12345680 becomes 0x12345700; 0x7fffffc0 would pass the cap and becomes 0x7fffff00; -1
  // becomes 0.
  auto* s = reinterpret_cast<int32_t*>(samples);
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  constexpr int64_t kTop = INT32_MAX - 0xff;
  for (size_t i = 0; i < count; ++i) {
    const int64_t rounded = (int64_t{s[i]} + 0x80) & ~int64_t{0xff};
    s[i] = static_cast<int32_t>(std::min(rounded, kTop));
  }
}

// Each frame gets a fresh buffer. `pts` counts samples in the encoder's 1/rate time base from 0,
// including any WMA lead-in.
int AudioFile::Writer::EncodeFromFifo(int n) {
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

// A null frame starts the encoder's flush. EOF from send after the flush is ignored, and EAGAIN or
// EOF from receive ends the loop with 0.
int AudioFile::Writer::Encode(AVFrame* f) {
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
    // The muxer may have changed the stream's time base when the header was written, so timestamps
    // are rescaled to it.
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    ret = av_interleaved_write_frame(fmt, pkt);
    // Write errors on the I/O context are not always returned by the muxer call, so they are
    // checked here.
    if (ret >= 0 && fmt->pb->error < 0) ret = fmt->pb->error;
    if (ret < 0) {
      Fail("Cannot write " + path, ret);
      return ret;
    }
  }
}

// On the VOX path every step still runs after a failure, but only the first failure sets the
// result.
int AudioFile::Writer::Close() {
  int result = kOk;
  if (snd) {
    int ret = conv.Flush([this](uint8_t** out, int n) { return SndWrite(out, n); });
    if (ret < 0) result = noSpace ? kNoSpace : kFailed;
    int closed = sf_close(snd);
    snd = nullptr;
    // Catches write errors from the last data sf_close pushed through VioWrite.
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
  // No FFmpeg context means nothing was created, and there is nothing to finish.
  if (!fmt) return kOk;
  int ret = conv.Flush([this](uint8_t** out, int n) { return Queue(out, n); });
  if (ret >= 0) {
    int left = av_audio_fifo_size(fifo);
    if (left > 0) {
      // An encoder that accepts a short last frame gets the leftover as it is; any other gets a
      // full frame padded with silence in EncodeFromFifo.
      bool small = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
      ret = EncodeFromFifo(small || enc->frame_size <= 0 ? left : enc->frame_size);
    }
  }
  // The null frame drains the packets the encoder still holds back.
  if (ret >= 0) ret = Encode(nullptr);
  if (ret >= 0 && headerWritten) {
    ret = av_write_trailer(fmt);
    if (ret < 0) Fail("Cannot finish " + path, ret);
  }
  // The buffer is flushed before the error check so that late write errors are seen; Abort then
  // frees everything that is left.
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

}  // namespace tessaline
