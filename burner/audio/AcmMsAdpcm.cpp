// SPDX-License-Identifier: GPL-3.0-or-later
// Microsoft ADPCM blocks, decoded here rather than by libavcodec for the
// rounding of the predictor (AcmStream::Impl::open says why).
#include "AcmStreamImpl.h"

#include <algorithm>

namespace pyrelle {

namespace {

constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int16_t kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

}  // namespace

bool AcmStream::Impl::loadMsCoefficients()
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

void AcmStream::Impl::decodeMsBlock(const uint8_t* p, uint32_t n)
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

}  // namespace pyrelle
