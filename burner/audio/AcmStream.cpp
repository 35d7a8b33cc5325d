// SPDX-License-Identifier: GPL-3.0-or-later
#include "AcmStreamImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace pyrelle {

namespace {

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

constexpr uint32_t kMaxChannels = 64;
constexpr uint32_t kMaxRate = 1536000;
constexpr double kMaxRatio = 32;

}  // namespace

void AcmStream::Impl::release()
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

int32_t AcmStream::Impl::open(const WAVEFORMATEX& s, const WAVEFORMATEX& t)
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

bool AcmStream::Impl::buildMatrix()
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

void AcmStream::Impl::reset()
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

void AcmStream::Impl::emit(const uint8_t* p, size_t n)
{
    const size_t direct = std::min<size_t>(n, outCap - outUsed);
    if (direct) {
        std::memcpy(out + outUsed, p, direct);
        outUsed += static_cast<uint32_t>(direct);
    }
    if (direct < n)
        fifo.insert(fifo.end(), p + direct, p + n);
}

void AcmStream::Impl::drainFifo()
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

uint32_t AcmStream::Impl::usable(uint32_t len, bool end) const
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

void AcmStream::Impl::decode(const uint8_t* p, uint32_t n)
{
    decoded.clear();
    switch (kind) {
    case Kind::Pcm:
    case Kind::Float:
        pcmToFloat(p, n / srcAlign);
        break;
    case Kind::MsAdpcm:
        for (uint32_t off = 0; off < n; off += srcAlign)
            decodeMsBlock(p + off, std::min<uint32_t>(srcAlign, n - off));
        break;
    case Kind::BlockCodec:
    case Kind::FrameCodec:
    case Kind::ParsedCodec:
        decodeWithCodec(p, n);
        break;
    }
}

void AcmStream::Impl::finish(bool end)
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
        case Impl::Kind::Pcm:
        case Impl::Kind::Float:
        case Impl::Kind::FrameCodec:
            result = clamp32(std::max(1.0, srcFrames) * s.srcAlign);
            break;
        case Impl::Kind::BlockCodec:
        case Impl::Kind::MsAdpcm:
            result = clamp32(std::max(1.0, std::floor(srcFrames / s.samplesPerBlock)) * s.srcAlign);
            break;
        case Impl::Kind::ParsedCodec:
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
        case Impl::Kind::Pcm:
        case Impl::Kind::Float:
        case Impl::Kind::FrameCodec:
            srcFrames = bytes / s.srcAlign;
            break;
        case Impl::Kind::BlockCodec:
        case Impl::Kind::MsAdpcm:
            srcFrames = double(bytes / s.srcAlign + 1) * s.samplesPerBlock;
            break;
        case Impl::Kind::ParsedCodec:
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
