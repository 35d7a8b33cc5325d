// SPDX-License-Identifier: GPL-3.0-or-later
#include "AcmStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}
#include <soxr.h>

namespace pyrelle {

namespace {

enum class Kind { Pcm, Float, MsAdpcm, BlockCodec, FrameCodec, ParsedCodec };

constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int16_t kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// The format tag a record really describes: WAVE_FORMAT_EXTENSIBLE carries it
// in the first two bytes of its SubFormat GUID.
uint16_t EffectiveTag(const WAVEFORMATEX& w)
{
    if (w.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return w.wFormatTag;
    if (w.cbSize < 22)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(&w) + sizeof(WAVEFORMATEX) + 6;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t ChannelMask(const WAVEFORMATEX& w)
{
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22) {
        const auto* p = reinterpret_cast<const uint8_t*>(&w) + sizeof(WAVEFORMATEX) + 2;
        const uint32_t m = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        if (m != 0)
            return m;
    }
    switch (w.nChannels) {
    case 3: return 0x7;     // FL FR FC
    case 4: return 0x33;    // FL FR BL BR
    case 5: return 0x37;    // FL FR FC BL BR
    case 6: return 0x3F;    // 5.1
    case 7: return 0x70F;   // 6.1
    case 8: return 0x63F;   // 7.1
    default: return 0;
    }
}

// Left/right weights of a speaker position for a stereo downmix.
void SpeakerWeights(uint32_t bit, float& l, float& r)
{
    constexpr float h = 0.70710678f;
    switch (bit) {
    case 0x1: l = 1; r = 0; return;          // front left
    case 0x2: l = 0; r = 1; return;          // front right
    case 0x8: l = 0; r = 0; return;          // LFE
    case 0x10: case 0x40: case 0x200: case 0x1000: case 0x8000: l = h; r = 0; return;
    case 0x20: case 0x80: case 0x400: case 0x4000: case 0x20000: l = 0; r = h; return;
    default: l = h; r = h; return;           // centres
    }
}

// G.711 companding of a 16-bit sample (ITU-T G.711 segment tables).
uint8_t LinearToALaw(int sample)
{
    static constexpr int segEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int v = sample >> 3;
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v > segEnd[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int a = seg << 4;
    a |= seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
    return static_cast<uint8_t>(a ^ mask);
}

uint8_t LinearToMuLaw(int sample)
{
    static constexpr int segEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int v = sample >> 2;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v = std::min(v, 8159) + (0x84 >> 2);
    int seg = 0;
    while (seg < 8 && v > segEnd[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ mask);
}

// Sample buffers are written in full right after they grow; zeroing them
// first would cost a pass over every block.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using SampleBuffer = std::vector<float, UninitAllocator<float>>;

// A float file may hold NaN, which no integer sample can stand for: it is
// silence. Infinities clip like any sample too loud.
inline float NanAsSilence(float x) { return std::isnan(x) ? 0.f : x; }

// Float samples to 16-bit little-endian bytes: scaled, clipped, rounded half
// away from zero.
void FloatTo16(const float* s, size_t n, uint8_t* o)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.f), lo = _mm_set1_ps(-32768.f), hi = _mm_set1_ps(32767.f);
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.f);
    auto round = [&](const float* p) {
        const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(p), scale);
        const __m128 number = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
        const __m128 v = _mm_min_ps(_mm_max_ps(number, lo), hi);
        return _mm_cvttps_epi32(_mm_add_ps(v, _mm_or_ps(_mm_and_ps(v, sign), half)));
    };
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i), _mm_packs_epi32(round(s + i), round(s + i + 4)));
#endif
    for (; i < n; ++i) {
        const float v = std::clamp(NanAsSilence(s[i]) * 32768.f, -32768.f, 32767.f);
        const auto x = static_cast<int16_t>(v + (v >= 0 ? 0.5f : -0.5f));
        std::memcpy(o + 2 * i, &x, 2);
    }
}

constexpr uint32_t kMaxChannels = 64;
constexpr uint32_t kMaxRate = 1536000;
constexpr double kMaxRatio = 32;

}  // namespace

struct AcmStream::Impl {
    WAVEFORMATEX src{}, dst{};
    std::vector<uint8_t> srcExtra;
    Kind kind = Kind::Pcm;
    uint32_t srcCh = 0, dstCh = 0;
    uint32_t srcAlign = 0, dstAlign = 0;
    uint32_t containerBytes = 0;  // bytes per sample of a PCM or float source
    uint32_t samplesPerBlock = 0; // frames per block of a block codec
    uint32_t dstBytes = 0;        // bytes per output sample
    uint16_t dstLaw = 0;          // WAVE_FORMAT_ALAW or _MULAW output, else 0
    bool copyThrough = false;
    std::vector<float> matrix;    // dstCh x srcCh weights; empty = same channels

    AVCodecContext* codec = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> packetBuf;
    std::vector<uint8_t> parseBuf;

    soxr_t resampler = nullptr;

    SampleBuffer decoded, mixed, resampled;
    std::vector<uint8_t, UninitAllocator<uint8_t>> quantized;
    std::vector<uint8_t> fifo;
    size_t fifoPos = 0;

    // Output of the current Convert call.
    uint8_t* out = nullptr;
    uint32_t outCap = 0, outUsed = 0;

    ~Impl() { release(); }

    void release()
    {
        avcodec_free_context(&codec);
        if (parser)
            av_parser_close(parser);
        parser = nullptr;
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (resampler)
            soxr_delete(resampler);
        resampler = nullptr;
    }

    int32_t open(const WAVEFORMATEX& s, const WAVEFORMATEX& t)
    {
        src = s;
        dst = t;
        srcExtra.assign(reinterpret_cast<const uint8_t*>(&s) + sizeof(WAVEFORMATEX),
                        reinterpret_cast<const uint8_t*>(&s) + sizeof(WAVEFORMATEX) + s.cbSize);
        srcCh = s.nChannels;
        dstCh = t.nChannels;
        srcAlign = s.nBlockAlign;
        if (srcCh == 0 || srcCh > kMaxChannels || dstCh == 0 || dstCh > kMaxChannels || s.nSamplesPerSec == 0 ||
            s.nSamplesPerSec > kMaxRate || t.nSamplesPerSec == 0 || t.nSamplesPerSec > kMaxRate || srcAlign == 0)
            return ACMERR_NOTPOSSIBLE;

        // Destination: PCM of whole bytes per sample, or 8-bit G.711.
        dstLaw = EffectiveTag(t) == WAVE_FORMAT_ALAW || EffectiveTag(t) == WAVE_FORMAT_MULAW ? EffectiveTag(t) : 0;
        if (dstLaw != 0) {
            if (t.wBitsPerSample != 8 || t.nBlockAlign != dstCh)
                return ACMERR_NOTPOSSIBLE;
        } else if (EffectiveTag(t) != WAVE_FORMAT_PCM || t.wBitsPerSample == 0 || t.wBitsPerSample > 32 ||
                   t.wBitsPerSample % 8 != 0 || t.nBlockAlign != t.wBitsPerSample / 8 * dstCh) {
            return ACMERR_NOTPOSSIBLE;
        }
        dstBytes = t.wBitsPerSample / 8;
        dstAlign = t.nBlockAlign;

        const uint16_t tag = EffectiveTag(s);
        AVCodecID id = AV_CODEC_ID_NONE;
        switch (tag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
            if (srcAlign % srcCh != 0)
                return ACMERR_NOTPOSSIBLE;
            containerBytes = srcAlign / srcCh;
            if (tag == WAVE_FORMAT_PCM) {
                if (containerBytes < 1 || containerBytes > 4)
                    return ACMERR_NOTPOSSIBLE;
                kind = Kind::Pcm;
            } else {
                if (containerBytes != 4 && containerBytes != 8)
                    return ACMERR_NOTPOSSIBLE;
                kind = Kind::Float;
            }
            break;
        case WAVE_FORMAT_ADPCM:
            // Decoded here rather than by libavcodec: its predictor divides
            // the weighted sum by 256 rounding toward zero, while common
            // encoders (sox among them) shift right, rounding down; the one
            // step of difference per sample drifts by tens of steps within a
            // block.
            kind = Kind::MsAdpcm;
            if (srcAlign < 7 * srcCh || srcCh > 2)
                return ACMERR_NOTPOSSIBLE;
            samplesPerBlock = (srcAlign - 7 * srcCh) * 8 / (4 * srcCh) + 2;
            if (!loadMsCoefficients())
                return ACMERR_NOTPOSSIBLE;
            break;
        case WAVE_FORMAT_IMA_ADPCM:
            id = AV_CODEC_ID_ADPCM_IMA_WAV;
            kind = Kind::BlockCodec;
            if (srcAlign <= 4 * srcCh || s.wBitsPerSample != 4)
                return ACMERR_NOTPOSSIBLE;
            samplesPerBlock = (srcAlign - 4 * srcCh) * 8 / (4 * srcCh) + 1;
            break;
        case WAVE_FORMAT_GSM610:
            id = AV_CODEC_ID_GSM_MS;
            kind = Kind::BlockCodec;
            if (srcCh != 1 || srcAlign != 65)
                return ACMERR_NOTPOSSIBLE;
            samplesPerBlock = 320;
            break;
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            id = tag == WAVE_FORMAT_ALAW ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
            kind = Kind::FrameCodec;
            if (srcAlign != srcCh)
                return ACMERR_NOTPOSSIBLE;
            break;
        case WAVE_FORMAT_MPEGLAYER3:
        case WAVE_FORMAT_MPEG:
            id = tag == WAVE_FORMAT_MPEGLAYER3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
            kind = Kind::ParsedCodec;
            break;
        default:
            return ACMERR_NOTPOSSIBLE;
        }
        if (id != AV_CODEC_ID_NONE && !openCodec(id))
            return ACMERR_NOTPOSSIBLE;

        if (dstCh != srcCh && !buildMatrix())
            return ACMERR_NOTPOSSIBLE;

        // Rates this far apart are damaged headers, not audio; the output
        // they would ask for could not be held in memory.
        const double ratio = double(t.nSamplesPerSec) / s.nSamplesPerSec;
        if (ratio > kMaxRatio || ratio < 1.0 / kMaxRatio)
            return ACMERR_NOTPOSSIBLE;
        if (s.nSamplesPerSec != t.nSamplesPerSec) {
            soxr_error_t err = nullptr;
            const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
            resampler = soxr_create(s.nSamplesPerSec, t.nSamplesPerSec, dstCh, &err, nullptr, &q, nullptr);
            if (err || !resampler)
                return ACMERR_NOTPOSSIBLE;
        }

        copyThrough = kind == Kind::Pcm && srcCh == dstCh && s.nSamplesPerSec == t.nSamplesPerSec &&
                      containerBytes == dstBytes && dstLaw == 0;
        return 0;
    }

    std::vector<std::array<int, 2>> msCoef;

    bool loadMsCoefficients()
    {
        msCoef.clear();
        // Extra bytes: samples per block, coefficient count, then the pairs.
        if (srcExtra.size() >= 4) {
            const unsigned spb = uint16_t(Le16(srcExtra.data()));
            const unsigned count = uint16_t(Le16(srcExtra.data() + 2));
            if (spb >= 2 && spb <= samplesPerBlock)
                samplesPerBlock = spb;
            if (count >= 1 && count <= 256 && srcExtra.size() >= 4 + size_t(count) * 4) {
                for (unsigned i = 0; i < count; ++i)
                    msCoef.push_back({Le16(srcExtra.data() + 4 + 4 * i), Le16(srcExtra.data() + 6 + 4 * i)});
                return true;
            }
        }
        for (const auto& c : kMsCoefficients)
            msCoef.push_back({c[0], c[1]});
        return true;
    }

    void decodeMsBlock(const uint8_t* p, uint32_t n)
    {
        const uint32_t ch = srcCh;
        if (n < 7 * ch)
            return;
        int coef1[2], coef2[2], delta[2], s1[2], s2[2];
        for (uint32_t c = 0; c < ch; ++c) {
            const unsigned pred = p[c];
            if (pred >= msCoef.size())
                return;  // a damaged block is dropped
            coef1[c] = msCoef[pred][0];
            coef2[c] = msCoef[pred][1];
            delta[c] = Le16(p + ch + 2 * c);
            s1[c] = Le16(p + 3 * ch + 2 * c);
            s2[c] = Le16(p + 5 * ch + 2 * c);
        }
        const uint32_t nibbles = (n - 7 * ch) * 2;
        const uint32_t frames = std::min<uint32_t>(samplesPerBlock, 2 + nibbles / ch);
        const size_t base = decoded.size();
        decoded.resize(base + size_t(frames) * ch);
        float* d = decoded.data() + base;
        for (uint32_t c = 0; c < ch; ++c) {
            d[c] = s2[c] * (1.f / 32768);
            if (frames > 1)
                d[ch + c] = s1[c] * (1.f / 32768);
        }
        const uint8_t* q = p + 7 * ch;
        for (uint32_t k = 0; k + 2 * ch < frames * ch; ++k) {
            const uint32_t c = k % ch;
            const int nib = (k & 1) ? (q[k / 2] & 0x0F) : (q[k / 2] >> 4);
            const int signedNib = nib >= 8 ? nib - 16 : nib;
            int64_t predicted = (int64_t(s1[c]) * coef1[c] + int64_t(s2[c]) * coef2[c]) >> 8;
            predicted += int64_t(signedNib) * delta[c];
            const int sample = static_cast<int>(std::clamp<int64_t>(predicted, -32768, 32767));
            s2[c] = s1[c];
            s1[c] = sample;
            // A damaged block can make the step grow without end; capped so
            // that the arithmetic stays defined.
            delta[c] = static_cast<int>(std::clamp<int64_t>(int64_t(kMsAdaptation[nib]) * delta[c] / 256, 16, 1 << 24));
            d[2 * ch + k] = sample * (1.f / 32768);
        }
    }

    bool openCodec(AVCodecID id)
    {
        // The library writes no log; damaged blocks are dropped silently.
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
        const AVCodec* c = avcodec_find_decoder(id);
        if (!c)
            return false;
        codec = avcodec_alloc_context3(c);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame)
            return false;
        codec->sample_rate = static_cast<int>(src.nSamplesPerSec);
        av_channel_layout_default(&codec->ch_layout, static_cast<int>(srcCh));
        codec->block_align = src.nBlockAlign;
        codec->bit_rate = int64_t(src.nAvgBytesPerSec) * 8;
        codec->bits_per_coded_sample = src.wBitsPerSample;
        if (!srcExtra.empty()) {
            codec->extradata = static_cast<uint8_t*>(av_mallocz(srcExtra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!codec->extradata)
                return false;
            std::memcpy(codec->extradata, srcExtra.data(), srcExtra.size());
            codec->extradata_size = static_cast<int>(srcExtra.size());
        }
        if (avcodec_open2(codec, c, nullptr) < 0)
            return false;
        if (kind == Kind::ParsedCodec) {
            parser = av_parser_init(id);
            if (!parser)
                return false;
        }
        return true;
    }

    bool buildMatrix()
    {
        matrix.assign(size_t(dstCh) * srcCh, 0.f);
        if (srcCh == 1) {
            for (uint32_t o = 0; o < dstCh; ++o)
                matrix[o] = 1.f;
            return true;
        }
        if (dstCh > 2)
            return false;
        std::vector<float> left(srcCh), right(srcCh);
        if (srcCh == 2) {
            left = {1.f, 0.f};
            right = {0.f, 1.f};
        } else {
            const uint32_t mask = ChannelMask(src);
            uint32_t bit = 1;
            for (uint32_t c = 0; c < srcCh; ++c) {
                while (bit && !(mask & bit))
                    bit <<= 1;
                if (bit) {
                    SpeakerWeights(bit, left[c], right[c]);
                    bit <<= 1;
                } else {
                    left[c] = right[c] = 0.70710678f;  // channel without a position
                }
            }
            float sl = 0, sr = 0;
            for (uint32_t c = 0; c < srcCh; ++c) {
                sl += left[c];
                sr += right[c];
            }
            const float scale = 1.f / std::max({sl, sr, 1.f});
            for (uint32_t c = 0; c < srcCh; ++c) {
                left[c] *= scale;
                right[c] *= scale;
            }
        }
        for (uint32_t c = 0; c < srcCh; ++c) {
            if (dstCh == 1) {
                matrix[c] = 0.5f * (left[c] + right[c]);
            } else {
                matrix[c] = left[c];
                matrix[srcCh + c] = right[c];
            }
        }
        return true;
    }

    void reset()
    {
        if (codec)
            avcodec_flush_buffers(codec);
        if (parser) {
            av_parser_close(parser);
            parser = av_parser_init(codec->codec_id);
        }
        if (resampler)
            soxr_clear(resampler);
        fifo.clear();
        fifoPos = 0;
    }

    void emit(const uint8_t* p, size_t n)
    {
        const size_t direct = std::min<size_t>(n, outCap - outUsed);
        if (direct) {
            std::memcpy(out + outUsed, p, direct);
            outUsed += static_cast<uint32_t>(direct);
        }
        if (direct < n)
            fifo.insert(fifo.end(), p + direct, p + n);
    }

    void drainFifo()
    {
        const size_t n = std::min<size_t>(fifo.size() - fifoPos, outCap - outUsed);
        if (n) {
            std::memcpy(out + outUsed, fifo.data() + fifoPos, n);
            outUsed += static_cast<uint32_t>(n);
            fifoPos += n;
        }
        if (fifoPos == fifo.size()) {
            fifo.clear();
            fifoPos = 0;
        } else if (fifoPos > (1u << 20) && fifoPos > fifo.size() / 2) {
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifoPos));
            fifoPos = 0;
        }
    }

    void pcmToFloat(const uint8_t* p, size_t frames)
    {
        const size_t n = frames * srcCh;
        decoded.resize(n);
        if (n == 0)
            return;  // memcpy from or to no buffer at all is undefined even for no bytes
        float* d = decoded.data();
        if (kind == Kind::Float) {
            if (containerBytes == 4) {
                std::memcpy(d, p, n * 4);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    double v;
                    std::memcpy(&v, p + i * 8, 8);
                    d[i] = static_cast<float>(v);
                }
            }
            return;
        }
        switch (containerBytes) {
        case 1:
            for (size_t i = 0; i < n; ++i)
                d[i] = (int(p[i]) - 128) * (1.f / 128);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i)
                d[i] = int16_t(p[2 * i] | p[2 * i + 1] << 8) * (1.f / 32768);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* s = p + 3 * i;
                const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
                d[i] = static_cast<float>(v) * (1.f / 2147483648.f);
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                d[i] = static_cast<float>(v) * (1.f / 2147483648.f);
            }
            break;
        }
    }

    void appendFrame()
    {
        const int ch = frame->ch_layout.nb_channels;
        const int n = frame->nb_samples;
        if (ch <= 0 || n <= 0)
            return;
        const auto fmt = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const size_t base = decoded.size();
        decoded.resize(base + size_t(n) * srcCh, 0.f);
        float* d = decoded.data() + base;
        const int used = std::min<int>(ch, static_cast<int>(srcCh));
        const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
        for (int c = 0; c < used; ++c) {
            const uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
            const int step = planar ? 1 : ch;
            const int first = planar ? 0 : c;
            for (int i = 0; i < n; ++i) {
                const int k = first + i * step;
                float v = 0;
                switch (packed) {
                case AV_SAMPLE_FMT_U8: v = (plane[k] - 128) * (1.f / 128); break;
                case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[k] * (1.f / 32768); break;
                case AV_SAMPLE_FMT_S32:
                    v = static_cast<float>(reinterpret_cast<const int32_t*>(plane)[k]) * (1.f / 2147483648.f);
                    break;
                case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[k]; break;
                case AV_SAMPLE_FMT_DBL: v = static_cast<float>(reinterpret_cast<const double*>(plane)[k]); break;
                default: break;
                }
                d[size_t(i) * srcCh + c] = v;
            }
        }
    }

    void receiveFrames()
    {
        while (avcodec_receive_frame(codec, frame) == 0) {
            appendFrame();
            av_frame_unref(frame);
        }
    }

    // A damaged packet is dropped; the stream goes on with the next one.
    void sendPacket(const uint8_t* p, size_t n)
    {
        packetBuf.assign(p, p + n);
        packetBuf.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(packet);
        packet->data = packetBuf.data();
        packet->size = static_cast<int>(n);
        int rc = avcodec_send_packet(codec, packet);
        if (rc == AVERROR(EAGAIN)) {
            receiveFrames();
            rc = avcodec_send_packet(codec, packet);
        }
        receiveFrames();
    }

    void flushCodec()
    {
        if (parser) {
            uint8_t* data = nullptr;
            int size = 0;
            av_parser_parse2(parser, codec, &data, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (size > 0)
                sendPacket(data, static_cast<size_t>(size));
        }
        if (avcodec_send_packet(codec, nullptr) == 0)
            receiveFrames();
        avcodec_flush_buffers(codec);
    }

    // Source bytes of this call that can be decoded now.
    uint32_t usable(uint32_t len, bool end) const
    {
        switch (kind) {
        case Kind::Pcm:
        case Kind::Float:
        case Kind::FrameCodec:
            return len - len % srcAlign;
        case Kind::BlockCodec:
        case Kind::MsAdpcm:
            return end ? len : len - len % srcAlign;
        case Kind::ParsedCodec:
            return len;
        }
        return 0;
    }

    void decode(const uint8_t* p, uint32_t n)
    {
        decoded.clear();
        switch (kind) {
        case Kind::Pcm:
        case Kind::Float:
            pcmToFloat(p, n / srcAlign);
            break;
        case Kind::FrameCodec:
            if (n)
                sendPacket(p, n);
            break;
        case Kind::MsAdpcm:
            for (uint32_t off = 0; off < n; off += srcAlign)
                decodeMsBlock(p + off, std::min<uint32_t>(srcAlign, n - off));
            break;
        case Kind::BlockCodec:
            for (uint32_t off = 0; off < n; off += srcAlign)
                sendPacket(p + off, std::min<uint32_t>(srcAlign, n - off));
            break;
        case Kind::ParsedCodec:
            // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past
            // what it is given; the caller's buffer has no such room.
            parseBuf.assign(p, p + n);
            parseBuf.resize(size_t{n} + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            p = parseBuf.data();
            while (n > 0) {
                uint8_t* data = nullptr;
                int size = 0;
                const int used = av_parser_parse2(parser, codec, &data, &size, p, static_cast<int>(n),
                                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0)
                    break;
                p += used;
                n -= static_cast<uint32_t>(used);
                if (size > 0)
                    sendPacket(data, static_cast<size_t>(size));
                if (used == 0 && size == 0)
                    break;
            }
            break;
        }
    }

    // decoded (srcCh) -> mixed (dstCh) -> resampled -> quantized -> output
    void finish(bool end)
    {
        const SampleBuffer* cur = &decoded;
        if (!matrix.empty()) {
            const size_t frames = decoded.size() / srcCh;
            mixed.resize(frames * dstCh);
            for (size_t f = 0; f < frames; ++f) {
                const float* in = decoded.data() + f * srcCh;
                for (uint32_t o = 0; o < dstCh; ++o) {
                    const float* w = matrix.data() + size_t(o) * srcCh;
                    float acc = 0;
                    for (uint32_t c = 0; c < srcCh; ++c)
                        acc += w[c] * in[c];
                    mixed[f * dstCh + o] = acc;
                }
            }
            cur = &mixed;
        }
        if (resampler) {
            const size_t inFrames = cur->size() / dstCh;
            const double ratio = double(dst.nSamplesPerSec) / src.nSamplesPerSec;
            resampled.clear();
            size_t done = 0;
            for (int guard = 0; done < inFrames && guard < 64; ++guard) {
                const size_t room = size_t((inFrames - done) * ratio) + 256;
                const size_t base = resampled.size();
                resampled.resize(base + room * dstCh);
                size_t idone = 0, odone = 0;
                soxr_process(resampler, cur->data() + done * dstCh, inFrames - done, &idone,
                             resampled.data() + base, room, &odone);
                resampled.resize(base + odone * dstCh);
                done += idone;
            }
            if (end) {
                for (int guard = 0; guard < 64; ++guard) {
                    const size_t room = 4096;
                    const size_t base = resampled.size();
                    resampled.resize(base + room * dstCh);
                    size_t odone = 0;
                    soxr_process(resampler, nullptr, 0, nullptr, resampled.data() + base, room, &odone);
                    resampled.resize(base + odone * dstCh);
                    if (odone == 0)
                        break;
                }
                soxr_clear(resampler);
            }
            cur = &resampled;
        }
        quantize(*cur);
        emit(quantized.data(), quantized.size());
    }

    void quantize(const SampleBuffer& in)
    {
        const size_t n = in.size();
        quantized.resize(n * dstBytes);
        uint8_t* q = quantized.data();
        const float* s = in.data();
        if (dstLaw != 0) {
            for (size_t i = 0; i < n; ++i) {
                const float v = std::clamp(NanAsSilence(s[i]) * 32768.f, -32768.f, 32767.f);
                const int x = static_cast<int>(v + (v >= 0 ? 0.5f : -0.5f));
                q[i] = dstLaw == WAVE_FORMAT_ALAW ? LinearToALaw(x) : LinearToMuLaw(x);
            }
            return;
        }
        switch (dstBytes) {
        case 1:
            for (size_t i = 0; i < n; ++i) {
                const float v = std::clamp(NanAsSilence(s[i]) * 128.f, -128.f, 127.f);
                q[i] = static_cast<uint8_t>(static_cast<int>(v + (v >= 0 ? 0.5f : -0.5f)) + 128);
            }
            break;
        case 2:
            FloatTo16(s, n, q);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                const double v = std::clamp(double(NanAsSilence(s[i])) * 8388608.0, -8388608.0, 8388607.0);
                const int32_t x = static_cast<int32_t>(std::lround(v));
                q[3 * i] = uint8_t(x);
                q[3 * i + 1] = uint8_t(x >> 8);
                q[3 * i + 2] = uint8_t(x >> 16);
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                const double v = std::clamp(double(NanAsSilence(s[i])) * 2147483648.0, -2147483648.0, 2147483647.0);
                const int32_t x = static_cast<int32_t>(std::llround(v));
                std::memcpy(q + 4 * i, &x, 4);
            }
            break;
        }
    }
};

AcmStream::AcmStream() = default;
AcmStream::~AcmStream() = default;

int32_t AcmStream::Open(const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
{
    Close();
    if (!src || !dst)
        return MMSYSERR_INVALPARAM;
    try {
        auto impl = std::make_unique<Impl>();
        const int32_t rc = impl->open(*src, *dst);
        if (rc != 0)
            return rc;
        d = std::move(impl);
        return 0;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

void AcmStream::Close() { d.reset(); }

bool AcmStream::IsOpen() const { return d != nullptr; }

uint32_t AcmStream::Pending() const { return d ? static_cast<uint32_t>(d->fifo.size() - d->fifoPos) : 0; }

int32_t AcmStream::Size(uint32_t bytes, uint32_t& result, uint32_t flags) const
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    const Impl& s = *d;
    const double ratio = double(s.dst.nSamplesPerSec) / s.src.nSamplesPerSec;
    auto clamp32 = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, double(UINT32_MAX))); };
    if (flags == ACM_STREAMSIZEF_DESTINATION) {
        const double srcFrames = std::floor(double(bytes / s.dstAlign) / ratio);
        switch (s.kind) {
        case Kind::Pcm:
        case Kind::Float:
        case Kind::FrameCodec:
            result = clamp32(std::max(1.0, srcFrames) * s.srcAlign);
            break;
        case Kind::BlockCodec:
        case Kind::MsAdpcm:
            result = clamp32(std::max(1.0, std::floor(srcFrames / s.samplesPerBlock)) * s.srcAlign);
            break;
        case Kind::ParsedCodec:
            result = s.src.nAvgBytesPerSec == 0
                         ? 4096
                         : clamp32(std::max(1.0, std::floor(srcFrames * s.src.nAvgBytesPerSec / s.src.nSamplesPerSec)));
            break;
        }
        return 0;
    }
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        double srcFrames = 0;
        switch (s.kind) {
        case Kind::Pcm:
        case Kind::Float:
        case Kind::FrameCodec:
            srcFrames = bytes / s.srcAlign;
            break;
        case Kind::BlockCodec:
        case Kind::MsAdpcm:
            srcFrames = double(bytes / s.srcAlign + 1) * s.samplesPerBlock;
            break;
        case Kind::ParsedCodec:
            // Bit rates of MPEG audio start at 8 kbit/s; assume no less than 32.
            srcFrames = double(bytes) * 8 / 32000 * s.src.nSamplesPerSec + 1152;
            break;
        }
        result = clamp32((std::ceil(srcFrames * ratio) + 256) * s.dstAlign);
        return 0;
    }
    return MMSYSERR_INVALPARAM;
}

int32_t AcmStream::Convert(ACMSTREAMHEADER& h, uint32_t flags)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if ((h.cbSrcLength && !h.pbSrc) || (h.cbDstLength && !h.pbDst))
        return MMSYSERR_INVALPARAM;
    Impl& s = *d;
    if (flags & ACM_STREAMCONVERTF_START)
        s.reset();
    const bool end = flags & ACM_STREAMCONVERTF_END;
    s.out = h.pbDst;
    s.outCap = h.cbDstLength;
    s.outUsed = 0;
    s.drainFifo();

    const uint32_t take = s.usable(h.cbSrcLength, end);
    try {
        if (s.copyThrough) {
            s.emit(h.pbSrc, take);
        } else {
            s.decode(h.pbSrc, take);
            if (end && s.codec)
                s.flushCodec();
            s.finish(end);
        }
    } catch (const std::bad_alloc&) {
        h.cbSrcLengthUsed = 0;
        h.cbDstLengthUsed = s.outUsed;
        s.out = nullptr;
        return MMSYSERR_NOMEM;
    }
    h.cbSrcLengthUsed = take;
    h.cbDstLengthUsed = s.outUsed;
    s.out = nullptr;
    return 0;
}

}  // namespace pyrelle
