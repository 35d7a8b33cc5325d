// SPDX-License-Identifier: GPL-3.0-or-later
// PCM and float samples: the source's bytes (unsigned 8, 16, 24 and 32-bit
// integers, 32 and 64-bit float) to float, and float to the destination's PCM
// or 8-bit A-law and mu-law bytes.
#include "AcmStreamImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pyrelle {

namespace {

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

}  // namespace

void AcmStream::Impl::pcmToFloat(const uint8_t* p, size_t frames)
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

void AcmStream::Impl::quantize(const SampleBuffer& in)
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

}  // namespace pyrelle
