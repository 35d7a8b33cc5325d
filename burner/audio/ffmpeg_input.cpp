// SPDX-License-Identifier: GPL-3.0-or-later
#include "ffmpeg_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

namespace pyrelle {

namespace {

// A damaged file can make every packet fail; past this many failures in a
// row the stream is treated as ended instead of read to its last byte.
constexpr int kMaxConsecutiveErrors = 500;

// The length of an MP4 track in frames at `rate`, to the frame, where its edit
// list states it only to a tick of the movie's clock (FFmpeg's muxer keeps that
// clock in milliseconds, 44 frames at 44.1 kHz): the track's own sample
// durations, less the priming the edit skips, when they end within that tick
// of the edit's end. -1 when the file states nothing of the kind; the edit's
// own length then holds.
int64_t Mp4MediaExactFrames(const std::string& path, int track, int rate)
{
    auto be = [](const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | p[i];
        return v;
    };
    std::vector<uint8_t> moov;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        for (uint8_t h[16]; std::fread(h, 1, 8, f) == 8;) {
            uint64_t size = be(h, 4), header = 8;
            if (size == 1) {
                if (std::fread(h + 8, 1, 8, f) != 8)
                    break;
                size = be(h + 8, 8);
                header = 16;
            }
            if (size < header)
                break;
            if (std::memcmp(h + 4, "moov", 4) == 0) {
                // Tables only: a larger one is no file to trust with the memory.
                if (size - header <= (64u << 20)) {
                    moov.resize(size - header);
                    if (std::fread(moov.data(), 1, moov.size(), f) != moov.size())
                        moov.clear();
                }
                break;
            }
            if (size - header > uint64_t(INT64_MAX) || fseeko(f, off_t(size - header), SEEK_CUR) != 0)
                break;
        }
        std::fclose(f);
    }
    if (moov.empty())
        return -1;
    using Box = std::pair<const uint8_t*, const uint8_t*>;  // a box's contents
    auto children = [&](Box in, const char* type) {
        std::vector<Box> found;
        for (const uint8_t* p = in.first; in.second - p >= 8;) {
            uint64_t size = be(p, 4), header = 8;
            if (size == 1 && in.second - p >= 16) {
                size = be(p + 8, 8);
                header = 16;
            }
            if (size < header || size > uint64_t(in.second - p))
                break;
            if (std::memcmp(p + 4, type, 4) == 0)
                found.emplace_back(p + header, p + size);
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
    if (mvhd.size() != 1 || track < 0 || size_t(track) >= traks.size())
        return -1;
    uint64_t movieScale = 0, movieDuration = 0, mediaScale = 0, mediaDuration = 0;
    if (!scaleAndDuration(mvhd[0], movieScale, movieDuration))
        return -1;
    const auto mdia = children(traks[size_t(track)], "mdia");
    const auto edts = children(traks[size_t(track)], "edts");
    if (mdia.size() != 1 || edts.size() != 1)
        return -1;
    const auto mdhd = children(mdia[0], "mdhd");
    const auto elst = children(edts[0], "elst");
    if (mdhd.size() != 1 || elst.size() != 1 || !scaleAndDuration(mdhd[0], mediaScale, mediaDuration))
        return -1;
    // One edit, which plays the media from the end of its priming.
    const Box e = elst[0];
    const size_t size = size_t(e.second - e.first);
    if (size < 8 || be(e.first + 4, 4) != 1)
        return -1;
    const bool wide = e.first[0] == 1;
    if (size < (wide ? 28u : 20u))
        return -1;
    const uint64_t editDuration = be(e.first + 8, wide ? 8 : 4);
    const int64_t mediaTime = wide ? int64_t(be(e.first + 16, 8)) : int64_t(int32_t(be(e.first + 12, 4)));
    if (mediaTime < 0 || uint64_t(mediaTime) >= mediaDuration || movieScale >= mediaScale)
        return -1;
    const double tick = double(mediaScale) / double(movieScale);
    const double mediaEnd = double(mediaDuration - uint64_t(mediaTime));
    if (std::abs(mediaEnd - double(editDuration) * tick) >= tick)
        return -1;
    return int64_t(std::llround(mediaEnd * rate / double(mediaScale)));
}

AVDictionary* OpenOptions(const char* formats)
{
    // The library writes no log; FFmpeg's complaints about damaged input
    // would otherwise land on the host's terminal.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    if (formats && *formats)
        av_dict_set(&opts, "format_whitelist", formats, 0);
    return opts;
}

// The "file:" prefix keeps a name such as "concat:x.mp3" a plain file name.
std::string FileUrl(const std::string& path)
{
    return "file:" + path;
}

AVFormatContext* OpenFormat(const std::string& path, const char* formats)
{
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = OpenOptions(formats);
    const int r = avformat_open_input(&fmt, FileUrl(path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return nullptr;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return nullptr;
    }
    return fmt;
}

inline int16_t FloatTo16(float v)
{
    // Same rounding and clipping as FFmpeg's own float to s16 conversion.
    const long s = lrintf(v * 32768.0f);
    return static_cast<int16_t>(std::clamp<long>(s, -32768, 32767));
}

inline int16_t DoubleTo16(double v)
{
    const long s = lrint(v * 32768.0);
    return static_cast<int16_t>(std::clamp<long>(s, -32768, 32767));
}

}  // namespace

struct FFmpegInput::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};

    Width width = Width::Pcm16;
    int rate = 0;
    int channels = 0;
    int bits = 16;
    int sourceBits = 16;
    int align = 0;
    int64_t total = 0;
    int64_t bitRate = 0;
    std::vector<std::pair<std::string, std::string>> meta;

    int64_t pos = 0;          // sample frame of the next byte Read hands out
    int64_t nextStart = 0;    // sample frame the next decoded frame starts at
    int64_t origin = AV_NOPTS_VALUE;  // stream time, in samples, of frame 0
    bool resync = false;      // the next decoded frame's time sets nextStart
    int64_t discardUntil = 0; // frames before this one are dropped (seeking)
    int64_t limit = -1;       // frames from this one on are dropped (end padding); -1 none
    bool manualSkip = false;  // the decoder leaves its start and end trimming to us (Ogg Vorbis)
    bool flushed = false;     // the decoder was told the input ended
    bool ended = false;       // nothing more will come out
    std::vector<uint8_t> pending;
    size_t pendingOff = 0;

    void Release()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        stream = -1;
        pending.clear();
        pendingOff = 0;
        meta.clear();
        rate = channels = align = 0;
        sourceBits = 16;
        total = pos = nextStart = discardUntil = 0;
        limit = -1;
        manualSkip = false;
        origin = AV_NOPTS_VALUE;
        resync = flushed = ended = false;
    }

    int64_t ToSamples(int64_t ts) const
    {
        return av_rescale_q(ts, timeBase, AVRational{1, rate});
    }

    int64_t FrameTime(const AVFrame* f) const
    {
        if (f->pts != AV_NOPTS_VALUE)
            return f->pts;
        return f->best_effort_timestamp;
    }

    void AppendFrame(const AVFrame* f);
    void AppendFloat(const AVFrame* f, int skip, int count, int srcCh, uint8_t* out) const;
    bool DecodeMore();
    int64_t ScanLength(const std::string& path, const char* formats) const;
    int64_t CountDecoded(const std::string& path, const char* formats) const;
    bool SeekTableBeyondEnd() const;
    int64_t HeaderLength() const;
    int64_t Mp4StatedLength(const std::string& path) const;
};

namespace {

// Writes one sample in the delivered width.
struct Sink {
    int bits;
    uint8_t* out;
    size_t stride;  // bytes from one frame to the next

    void Put16(size_t i, int16_t v) const
    {
        uint8_t* o = out + i * stride;
        if (bits == 8)
            o[0] = static_cast<uint8_t>((v >> 8) + 128);
        else
            AV_WL16(o, static_cast<uint16_t>(v));
    }
    void Put32(size_t i, int32_t v) const
    {
        uint8_t* o = out + i * stride;
        if (bits == 24) {
            const uint32_t u = static_cast<uint32_t>(v) >> 8;
            o[0] = static_cast<uint8_t>(u);
            o[1] = static_cast<uint8_t>(u >> 8);
            o[2] = static_cast<uint8_t>(u >> 16);
        } else if (bits == 32) {
            AV_WL32(o, static_cast<uint32_t>(v));
        } else {
            Put16(i, static_cast<int16_t>(v >> 16));
        }
    }
};

// Planar float to interleaved 16-bit for mono and stereo, the shape of
// nearly every MP3 and WMA: four samples at a time, rounded to nearest even
// and saturated exactly as FloatTo16 does one by one.
bool FastFloatPlanar(const AVFrame* f, int skip, int count, int channels, uint8_t* out)
{
#if defined(__SSE2__)
    if (f->format != AV_SAMPLE_FMT_FLTP || f->ch_layout.nb_channels != channels || channels > 2)
        return false;
    const float* l = reinterpret_cast<const float*>(f->extended_data[0]) + skip;
    const float* r = reinterpret_cast<const float*>(f->extended_data[channels - 1]) + skip;
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), scale = _mm_set1_ps(32768.0f);
    auto conv = [&](const float* p) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), lo), hi);
        return _mm_cvtps_epi32(v);
    };
    int i = 0;
    if (channels == 2) {
        for (; i + 4 <= count; i += 4) {
            const __m128i a = conv(l + i), b = conv(r + i);
            const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4), packed);
        }
        for (; i < count; ++i) {
            AV_WL16(out + size_t(i) * 4, static_cast<uint16_t>(FloatTo16(l[i])));
            AV_WL16(out + size_t(i) * 4 + 2, static_cast<uint16_t>(FloatTo16(r[i])));
        }
    } else {
        for (; i + 8 <= count; i += 8) {
            const __m128i packed = _mm_packs_epi32(conv(l + i), conv(l + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 2), packed);
        }
        for (; i < count; ++i)
            AV_WL16(out + size_t(i) * 2, static_cast<uint16_t>(FloatTo16(l[i])));
    }
    return true;
#else
    return false;
#endif
}

// Copies `count` samples of one channel, `step` source samples apart.
template <typename T, typename Put>
void CopyChannel(const uint8_t* src, size_t first, size_t step, int count, Put put)
{
    const T* s = reinterpret_cast<const T*>(src) + first;
    for (int i = 0; i < count; ++i)
        put(static_cast<size_t>(i), s[static_cast<size_t>(i) * step]);
}

}  // namespace

void FFmpegInput::Impl::AppendFloat(const AVFrame* f, int skip, int count, int srcCh, uint8_t* out) const
{
    const auto fmtId = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmtId);
    // Missing channels repeat the last one, extra ones are dropped, as for
    // the integer widths.
    for (int c = 0; c < channels; ++c) {
        const int sc = std::min(c, srcCh - 1);
        const uint8_t* plane = planar ? f->extended_data[sc] : f->extended_data[0];
        const size_t first = planar ? static_cast<size_t>(skip) : static_cast<size_t>(skip) * srcCh + sc;
        const size_t step = planar ? 1 : static_cast<size_t>(srcCh);
        auto put = [&](size_t i, float v) { std::memcpy(out + i * align + c * sizeof(float), &v, sizeof v); };
        switch (fmtId) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            CopyChannel<uint8_t>(plane, first, step, count, [&](size_t i, uint8_t v) { put(i, (v - 128) * (1.f / 128)); });
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            CopyChannel<int16_t>(plane, first, step, count, [&](size_t i, int16_t v) { put(i, v * (1.f / 32768)); });
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            CopyChannel<int32_t>(plane, first, step, count,
                                 [&](size_t i, int32_t v) { put(i, static_cast<float>(v) * (1.f / 2147483648.f)); });
            break;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            CopyChannel<int64_t>(plane, first, step, count, [&](size_t i, int64_t v) {
                put(i, static_cast<float>(static_cast<double>(v) / 9223372036854775808.0));
            });
            break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            CopyChannel<float>(plane, first, step, count, [&](size_t i, float v) { put(i, v); });
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            CopyChannel<double>(plane, first, step, count, [&](size_t i, double v) { put(i, static_cast<float>(v)); });
            break;
        default:
            std::fill_n(out, static_cast<size_t>(count) * align, uint8_t{0});
            return;
        }
    }
}

void FFmpegInput::Impl::AppendFrame(const AVFrame* f)
{
    // Where we trim ourselves, the decoder still says what to drop from the
    // start of the stream; its word on the end is left to `limit`.
    int lead = 0;
    if (manualSkip) {
        const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_SKIP_SAMPLES);
        if (sd && sd->size >= 4)
            lead = static_cast<int>(std::min<int64_t>(AV_RL32(sd->data), f->nb_samples));
    }
    const int n = f->nb_samples - lead;
    if (n <= 0)
        return;
    int64_t start = nextStart;
    int64_t t = FrameTime(f);
    if (t != AV_NOPTS_VALUE && lead > 0)
        t += av_rescale_q(lead, AVRational{1, rate}, timeBase);
    if (origin == AV_NOPTS_VALUE)
        origin = (t != AV_NOPTS_VALUE) ? ToSamples(t) : 0;
    if (resync) {
        if (t != AV_NOPTS_VALUE)
            start = ToSamples(t) - origin;
        resync = false;
    }
    nextStart = start + n;

    int skip = 0;
    if (discardUntil > start)
        skip = static_cast<int>(std::min<int64_t>(discardUntil - start, n));
    if (skip >= n)
        return;
    int last = n;
    if (limit >= 0)
        last = static_cast<int>(std::clamp<int64_t>(limit - start, 0, n));
    if (last <= skip)
        return;
    if (pending.size() == pendingOff) {
        pending.clear();
        pendingOff = 0;
        pos = start + skip;
    }
    // From here on, places in the decoded frame.
    skip += lead;
    last += lead;

    const int srcCh = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : channels;
    const auto fmtId = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmtId);
    const int count = last - skip;
    const size_t base = pending.size();
    pending.resize(base + static_cast<size_t>(count) * align);
    if (width == Width::Float) {
        AppendFloat(f, skip, count, srcCh, pending.data() + base);
        return;
    }
    const size_t bytesPerSample = static_cast<size_t>(bits / 8);
    if (bits == 16 && FastFloatPlanar(f, skip, count, channels, pending.data() + base))
        return;

    // A stream whose channel count changes midway (some MP3s switch between
    // mono and stereo frames) keeps the count it opened with: missing
    // channels repeat the last one, extra ones are dropped.
    for (int c = 0; c < channels; ++c) {
        const int sc = std::min(c, srcCh - 1);
        const uint8_t* plane = planar ? f->extended_data[sc] : f->extended_data[0];
        const size_t first = planar ? static_cast<size_t>(skip) : static_cast<size_t>(skip) * srcCh + sc;
        const size_t step = planar ? 1 : static_cast<size_t>(srcCh);
        const Sink sink{bits, pending.data() + base + c * bytesPerSample, static_cast<size_t>(align)};
        switch (fmtId) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            CopyChannel<uint8_t>(plane, first, step, count, [&](size_t i, uint8_t v) {
                if (bits == 8)
                    sink.out[i * sink.stride] = v;
                else
                    sink.Put16(i, static_cast<int16_t>((v - 128) << 8));
            });
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            CopyChannel<int16_t>(plane, first, step, count, [&](size_t i, int16_t v) { sink.Put16(i, v); });
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            CopyChannel<int32_t>(plane, first, step, count, [&](size_t i, int32_t v) { sink.Put32(i, v); });
            break;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            CopyChannel<int64_t>(plane, first, step, count,
                                 [&](size_t i, int64_t v) { sink.Put32(i, static_cast<int32_t>(v >> 32)); });
            break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            CopyChannel<float>(plane, first, step, count, [&](size_t i, float v) { sink.Put16(i, FloatTo16(v)); });
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            CopyChannel<double>(plane, first, step, count,
                                [&](size_t i, double v) { sink.Put16(i, DoubleTo16(v)); });
            break;
        default:
            std::fill_n(pending.data() + base, static_cast<size_t>(count) * align, uint8_t{0});
            break;
        }
    }
}

bool FFmpegInput::Impl::DecodeMore()
{
    int errors = 0;
    while (!ended) {
        const int r = avcodec_receive_frame(dec, frame);
        if (r == 0) {
            errors = 0;
            const size_t before = pending.size() - pendingOff;
            AppendFrame(frame);
            av_frame_unref(frame);
            if (pending.size() - pendingOff > before)
                return true;
            continue;
        }
        if (r == AVERROR_EOF) {
            ended = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) {
            if (++errors > kMaxConsecutiveErrors) {
                ended = true;
                break;
            }
            continue;
        }
        if (flushed) {
            ended = true;
            break;
        }
        const int rr = av_read_frame(fmt, pkt);
        if (rr < 0) {
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        if (pkt->stream_index != stream) {
            av_packet_unref(pkt);
            continue;
        }
        const int s = avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        if (s < 0 && s != AVERROR(EAGAIN) && ++errors > kMaxConsecutiveErrors) {
            ended = true;
            break;
        }
    }
    return false;
}

int64_t FFmpegInput::Impl::HeaderLength() const
{
    const AVStream* st = fmt->streams[stream];
    int64_t len = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        len = ToSamples(st->duration);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        len = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, AVRational{1, rate});
    // Ogg counts Opus's pre-skip into the stream's length; the decoder drops it.
    if (st->codecpar->codec_id == AV_CODEC_ID_OPUS && st->codecpar->initial_padding > 0)
        len = std::max<int64_t>(0, len - av_rescale(st->codecpar->initial_padding, rate, 48000));

    return len;
}

int64_t FFmpegInput::Impl::Mp4StatedLength(const std::string& path) const
{
    // iTunes states priming, padding and the length of the encoder's input
    // in hex ("iTunSMPB"): " 00000000 00000840 000001C0 0000000000AC4400 ...".
    // FFmpeg drops the priming but keeps decoding the padding.
    for (const auto& [key, value] : meta) {
        if (key != "iTunSMPB")
            continue;
        unsigned long long fields[4] = {};
        const char* p = value.c_str();
        int got = 0;
        for (; got < 4; ++got) {
            char* end = nullptr;
            fields[got] = std::strtoull(p, &end, 16);
            if (end == p)
                break;
            p = end;
        }
        if (got == 4 && fields[3] > 0 && fields[3] < (1ull << 40))
            return static_cast<int64_t>(fields[3]);
    }
    // Otherwise the edit list's length, which FFmpeg gives as the stream's
    // duration but does not cut the decoded padding to; to the frame where
    // the track's sample durations tell it.
    if (const int64_t exact = Mp4MediaExactFrames(path, stream, rate); exact > 0)
        return exact;
    return HeaderLength();
}

bool FFmpegInput::Impl::SeekTableBeyondEnd() const
{
    // A seek table that points past the end of the file means the file was
    // cut short.
    AVStream* st = fmt->streams[stream];
    const int n = avformat_index_get_entries_count(st);
    const int64_t size = avio_size(fmt->pb);
    if (n <= 0 || size <= 0)
        return false;
    const AVIndexEntry* last = avformat_index_get_entry(st, n - 1);
    return last && last->pos >= size;
}

int64_t FFmpegInput::Impl::ScanLength(const std::string& path, const char* formats) const
{
    AVFormatContext* scan = OpenFormat(path, formats);
    if (!scan || stream >= static_cast<int>(scan->nb_streams)) {
        avformat_close_input(&scan);
        return HeaderLength();
    }
    AVPacket* p = av_packet_alloc();
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t end = std::numeric_limits<int64_t>::min();
    int64_t sum = 0;
    int64_t trimmed = 0;
    bool allTimed = true;
    bool allDurations = true;
    int64_t packets = 0;
    int64_t longest = 0;
    while (p && av_read_frame(scan, p) >= 0) {
        if (p->stream_index == stream) {
            ++packets;
            const int64_t dur = p->duration > 0 ? ToSamples(p->duration) : 0;
            if (p->duration <= 0)
                allDurations = false;
            longest = std::max(longest, dur);
            sum += dur;
            if (p->pts != AV_NOPTS_VALUE) {
                const int64_t s = ToSamples(p->pts);
                first = std::min(first, s);
                end = std::max(end, s + dur);
            } else {
                allTimed = false;
            }
            size_t sdSize = 0;
            const uint8_t* sd = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &sdSize);
            if (sd && sdSize >= 8)
                trimmed += static_cast<int64_t>(AV_RL32(sd)) + AV_RL32(sd + 4);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&scan);

    if (packets == 0)
        return 0;
    int64_t len;
    if (allTimed && allDurations)
        len = end - first;
    else if (allDurations)
        len = sum;
    else
        return HeaderLength();
    // A header that promises more than a frame beyond the packets present
    // marks a cut-off file, whose last packet is usually partial too: only
    // decoding tells how much audio is really there.
    if (HeaderLength() > len + longest)
        return CountDecoded(path, formats);
    return std::max<int64_t>(0, len - trimmed);
}

int64_t FFmpegInput::Impl::CountDecoded(const std::string& path, const char* formats) const
{
    FFmpegInput probe;
    if (probe.Open(path, formats, Width::Pcm16, Length::HeaderOnly) != kOk)
        return 0;
    std::vector<uint8_t> buf(static_cast<size_t>(probe.BlockAlign()) * 8192);
    int64_t frames = 0;
    while (size_t n = probe.Read(buf.data(), buf.size()))
        frames += static_cast<int64_t>(n) / probe.BlockAlign();
    return frames;
}

FFmpegInput::FFmpegInput() : m(std::make_unique<Impl>()) {}

FFmpegInput::~FFmpegInput()
{
    m->Release();
}

int FFmpegInput::Open(const std::string& path, const char* formats, Width width, Length length)
{
    Close();
    m->fmt = OpenFormat(path, formats);
    if (!m->fmt)
        return kCannotOpen;

    const AVCodec* codec = nullptr;
    m->stream = av_find_best_stream(m->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (m->stream < 0 || !codec) {
        m->Release();
        return kNoAudio;
    }
    AVStream* st = m->fmt->streams[m->stream];
    m->timeBase = st->time_base;
    m->dec = avcodec_alloc_context3(codec);
    if (!m->dec || avcodec_parameters_to_context(m->dec, st->codecpar) < 0) {
        m->Release();
        return kNoAudio;
    }
    // Without it the decoder cannot move frame times past dropped encoder
    // delay, and seeking would land off by that much.
    m->dec->pkt_timebase = st->time_base;
    // FFmpeg's Ogg demuxer dates Vorbis packets as if the first one, which
    // gives no audio, gave its half block, and trims the last packet to an end
    // that is off by as much: some files lose their last samples, others keep
    // their padding. We trim at the last granule position instead.
    m->manualSkip = st->codecpar->codec_id == AV_CODEC_ID_VORBIS && std::strcmp(m->fmt->iformat->name, "ogg") == 0;
    if (m->manualSkip)
        m->dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(m->dec, codec, nullptr) < 0) {
        m->Release();
        return kNoAudio;
    }
    for (unsigned i = 0; i < m->fmt->nb_streams; ++i)
        m->fmt->streams[i]->discard = (static_cast<int>(i) == m->stream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    m->rate = m->dec->sample_rate;
    m->channels = m->dec->ch_layout.nb_channels;
    if (m->rate <= 0 || m->channels <= 0 || m->timeBase.num <= 0 || m->timeBase.den <= 0) {
        m->Release();
        return kNoAudio;
    }
    m->width = width;
    m->bits = width == Width::Float ? 32 : 16;
    m->sourceBits = m->dec->bits_per_raw_sample > 0 ? m->dec->bits_per_raw_sample
                                                    : std::max(8, av_get_bytes_per_sample(m->dec->sample_fmt) * 8);
    if (m->sourceBits > 24 && (m->dec->sample_fmt == AV_SAMPLE_FMT_FLT || m->dec->sample_fmt == AV_SAMPLE_FMT_FLTP))
        m->sourceBits = 16;  // lossy codecs decode to float; they have no sample size of their own
    if (width == Width::Native) {
        switch (m->dec->sample_fmt) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            m->bits = 8;
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            m->bits = (m->dec->bits_per_raw_sample > 0 && m->dec->bits_per_raw_sample <= 24) ? 24 : 32;
            break;
        default:
            m->bits = 16;
            break;
        }
    }
    m->align = m->bits / 8 * m->channels;
    m->bitRate = m->fmt->bit_rate > 0 ? m->fmt->bit_rate : st->codecpar->bit_rate;

    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(m->fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        m->meta.emplace_back(e->key, e->value);
    e = nullptr;
    while ((e = av_dict_get(st->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        m->meta.emplace_back(e->key, e->value);

    m->pkt = av_packet_alloc();
    m->frame = av_frame_alloc();
    if (!m->pkt || !m->frame) {
        m->Release();
        return kNoAudio;
    }

    if (length == Length::Scan)
        m->total = m->ScanLength(path, formats);
    else if (length == Length::Header && m->SeekTableBeyondEnd())
        m->total = m->CountDecoded(path, formats);  // a cut-off file: count what is there
    else
        m->total = m->HeaderLength();
    // An MP4 knows how long the encoder's input was; AAC's last frame is padded past it.
    if (std::strncmp(m->fmt->iformat->name, "mov,", 4) == 0) {
        if (const int64_t stated = m->Mp4StatedLength(path); stated > 0) {
            m->total = stated;
            m->limit = stated;
        }
    }
    // Ogg Vorbis ends at the last page's granule position, the stream's length.
    if (m->manualSkip) {
        if (const int64_t stated = m->HeaderLength(); stated > 0) {
            m->total = stated;
            m->limit = stated;
        }
    }

    // The first frame fixes where sample 0 lies in stream time, which every
    // later seek is measured from; a file that yields none has no audio.
    if (!m->DecodeMore()) {
        m->Release();
        return kNoAudio;
    }
    m->total = std::max(m->total, int64_t{0});
    return kOk;
}

void FFmpegInput::Close()
{
    m->Release();
}

bool FFmpegInput::IsOpen() const { return m->fmt != nullptr; }
int FFmpegInput::SampleRate() const { return m->rate; }
int FFmpegInput::Channels() const { return m->channels; }
int FFmpegInput::BitsPerSample() const { return m->bits; }
int FFmpegInput::SourceBits() const { return m->sourceBits; }
int FFmpegInput::BlockAlign() const { return m->align; }
int64_t FFmpegInput::TotalFrames() const { return m->total; }
int64_t FFmpegInput::Position() const { return m->pos; }
int64_t FFmpegInput::BitRate() const { return m->bitRate; }

bool FFmpegInput::AtEnd() const
{
    return !m->fmt || (m->ended && m->pendingOff >= m->pending.size());
}

const std::vector<std::pair<std::string, std::string>>& FFmpegInput::Metadata() const
{
    return m->meta;
}

size_t FFmpegInput::Read(uint8_t* buffer, size_t bytes)
{
    if (!m->fmt || !buffer || m->align <= 0)
        return 0;
    bytes -= bytes % static_cast<size_t>(m->align);
    size_t done = 0;
    while (done < bytes) {
        if (m->pendingOff >= m->pending.size()) {
            m->pending.clear();
            m->pendingOff = 0;
            if (!m->DecodeMore())
                break;
        }
        const size_t n = std::min(bytes - done, m->pending.size() - m->pendingOff);
        std::memcpy(buffer + done, m->pending.data() + m->pendingOff, n);
        m->pendingOff += n;
        done += n;
        m->pos += static_cast<int64_t>(n) / m->align;
    }
    return done;
}

bool FFmpegInput::SetWidth(Width width)
{
    if (!m->fmt || width == Width::Native || m->width == Width::Native || m->pos != 0 || m->pendingOff != 0)
        return false;
    if (width == m->width)
        return true;
    const Width old = m->width;
    const int oldBits = m->bits, oldAlign = m->align;
    m->width = width;
    m->bits = width == Width::Float ? 32 : 16;
    m->align = m->bits / 8 * m->channels;
    if (!SeekToFrame(0)) {
        m->width = old;
        m->bits = oldBits;
        m->align = oldAlign;
        return false;
    }
    return true;
}

bool FFmpegInput::SeekToFrame(int64_t frame)
{
    if (!m->fmt || frame < 0 || frame > m->total)
        return false;
    const int64_t origin = m->origin == AV_NOPTS_VALUE ? 0 : m->origin;
    const int64_t ts = av_rescale_q(origin + frame, AVRational{1, m->rate}, m->timeBase);
    if (av_seek_frame(m->fmt, m->stream, ts, AVSEEK_FLAG_BACKWARD) < 0
        && avformat_seek_file(m->fmt, m->stream, std::numeric_limits<int64_t>::min(), ts, ts, 0) < 0)
        return false;
    avcodec_flush_buffers(m->dec);
    m->pending.clear();
    m->pendingOff = 0;
    m->flushed = false;
    m->ended = false;
    m->resync = true;
    m->nextStart = frame;
    m->discardUntil = frame;
    m->pos = frame;
    return true;
}

}  // namespace pyrelle
