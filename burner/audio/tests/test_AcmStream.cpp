// SPDX-License-Identifier: GPL-3.0-or-later
#include "AcmStream.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

WAVEFORMATEX Ima(uint32_t rate, uint16_t ch, uint16_t blockAlign)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    w.nChannels = ch;
    w.nSamplesPerSec = rate;
    w.nBlockAlign = blockAlign;
    w.wBitsPerSample = 4;
    w.nAvgBytesPerSec = rate * blockAlign / ((blockAlign - 4 * ch) * 2 / ch + 1);
    return w;
}

struct Result {
    uint32_t used, produced;
};

Result Convert(AcmStream& s, const std::vector<uint8_t>& src, uint32_t flags, std::vector<uint8_t>& dst)
{
    ACMSTREAMHEADER h;
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<uint32_t>(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<uint32_t>(dst.size());
    EXPECT_EQ(s.Convert(h, flags), 0);
    return {h.cbSrcLengthUsed, h.cbDstLengthUsed};
}

}  // namespace

TEST(AcmStream, TakesWholeBlocksAndLeavesTheRestToTheCaller)
{
    const WAVEFORMATEX ima = Ima(8000, 1, 256);  // 505 frames per block
    const WAVEFORMATEX out16 = MakePCMFormat(8000, 1, 16);
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    struct Case {
        const char* name;
        WAVEFORMATEX src, dst;
        uint32_t srcBytes, flags;
        uint32_t used, produced;
    } cases[] = {
        {"pcm: stray byte stays", cd, cd, 4001, ACM_STREAMCONVERTF_BLOCKALIGN, 4000, 4000},
        {"ima: one and a half blocks", ima, out16, 384, ACM_STREAMCONVERTF_BLOCKALIGN, 256, 1010},
        {"ima: less than a block", ima, out16, 100, ACM_STREAMCONVERTF_BLOCKALIGN, 0, 0},
        {"ima: end takes the short block", ima, out16, 384, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END,
         384, 1010 + 2 * (1 + (128 - 4) * 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcmStream s;
        ASSERT_EQ(s.Open(&c.src, &c.dst), 0);
        std::vector<uint8_t> src(c.srcBytes, 0), dst(1 << 16);
        const Result r = Convert(s, src, c.flags | ACM_STREAMCONVERTF_START, dst);
        EXPECT_EQ(r.used, c.used);
        EXPECT_EQ(r.produced, c.produced);
    }
}

TEST(AcmStream, OutputBeyondTheBufferIsKeptForTheNextCall)
{
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    AcmStream s;
    ASSERT_EQ(s.Open(&cd, &cd), 0);
    const auto src = Ramp(1000);
    std::vector<uint8_t> dst(600), all;
    Result r = Convert(s, src, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START, dst);
    EXPECT_EQ(r.used, 1000u);
    EXPECT_EQ(r.produced, 600u);
    EXPECT_EQ(s.Pending(), 400u);
    all.insert(all.end(), dst.begin(), dst.begin() + r.produced);
    r = Convert(s, {}, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END, dst);
    all.insert(all.end(), dst.begin(), dst.begin() + r.produced);
    EXPECT_EQ(all, src);
    EXPECT_EQ(s.Pending(), 0u);
}

TEST(AcmStream, SizeQueries)
{
    const WAVEFORMATEX ima = Ima(8000, 1, 256);
    const WAVEFORMATEX out16 = MakePCMFormat(8000, 1, 16);
    const WAVEFORMATEX pcm48 = MakePCMFormat(48000, 2, 16);
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    struct Case {
        const char* name;
        WAVEFORMATEX src, dst;
        uint32_t bytes, flags, result;
    } cases[] = {
        {"ima: whole blocks that fit", ima, out16, 8000, ACM_STREAMSIZEF_DESTINATION, 7 * 256},
        {"ima: at least one block", ima, out16, 10, ACM_STREAMSIZEF_DESTINATION, 256},
        {"pcm same format", cd, cd, 88200, ACM_STREAMSIZEF_DESTINATION, 88200},
        {"48k to 44.1k source room", pcm48, cd, 192000, ACM_STREAMSIZEF_SOURCE, (44100 + 256) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcmStream s;
        ASSERT_EQ(s.Open(&c.src, &c.dst), 0);
        uint32_t n = 0;
        ASSERT_EQ(s.Size(c.bytes, n, c.flags), 0);
        EXPECT_EQ(n, c.result);
    }
    AcmStream closed;
    uint32_t n = 0;
    EXPECT_NE(closed.Size(100, n, ACM_STREAMSIZEF_SOURCE), 0);
    EXPECT_EQ(closed.Open(nullptr, &cd), MMSYSERR_INVALPARAM);
    // Compressed output is not something this component writes.
    EXPECT_EQ(closed.Open(&cd, &ima), ACMERR_NOTPOSSIBLE);
    // A rate 32 times away from the target is a damaged header.
    const WAVEFORMATEX slow = MakePCMFormat(1000, 2, 16);
    EXPECT_EQ(closed.Open(&slow, &cd), ACMERR_NOTPOSSIBLE);
    // Stereo cannot become more channels than it has.
    const WAVEFORMATEX six = MakePCMFormat(44100, 6, 16);
    EXPECT_EQ(closed.Open(&cd, &six), ACMERR_NOTPOSSIBLE);
}
