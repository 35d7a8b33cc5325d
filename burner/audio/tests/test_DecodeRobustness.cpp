// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWAV.h"
#include "EncWAV.h"
#include "WavBuilder.h"
#include "cPCM.h"

#include <gtest/gtest.h>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// Runs the burn's caching path over one file; returns the bytes written, or
// -1 when the file was refused at some step (which is fine: refusing is an
// answer, crashing or hanging is not).
int64_t CachePath(const std::string& in, const std::string& out)
{
    DecWAV d;
    if (d.OpenSource(in) != 0)
        return -1;
    (void)d.Duration();
    (void)d.position();
    cPCM pcm;
    if (!pcm.InitConversion(&d, nullptr, true))
        return -1;
    EncWAV enc;
    enc.WriteWAVHeader(false);
    uint32_t cb = 0;
    if (enc.Init(out, pcm.OutputSamplerate(), pcm.OutputChannels(), pcm.OutputBitsPerSample(), cb) != 0)
        return -1;
    std::vector<uint8_t> buf(65536);
    for (int guard = 0; guard < 10000; ++guard) {
        uint32_t got = 0;
        if (!pcm.GetSamples(buf.data(), static_cast<uint32_t>(buf.size()), got) || got == 0)
            break;
        if (enc.Encode(buf.data(), got) != 0)
            break;
    }
    const int64_t written = static_cast<int64_t>(enc.BytesProcessed());
    enc.DeInit();
    return written;
}

}  // namespace

// Damaged headers and payloads of every format the converter takes: each is
// decoded or refused, never crashes, never hangs.
TEST(DecodeRobustness, MutatedFilesOfEveryFormatAreDecodedOrRefused)
{
    TempDir dir;
    auto fmt = [](uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits) {
        WAVEFORMATEX w{tag, ch, rate, rate * align, align, bits, 0};
        return w;
    };
    WAVEFORMATEX ext = MakePCMFormat(48000, 6, 24);
    const std::vector<WAVEFORMATEX> formats = {
        MakePCMFormat(22050, 1, 8),
        MakePCMFormat(44100, 2, 16),
        MakePCMFormat(48000, 2, 24),
        MakePCMFormat(96000, 2, 32),
        fmt(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 8, 32),
        fmt(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 8, 64),
        fmt(WAVE_FORMAT_ADPCM, 2, 22050, 512, 4),
        fmt(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4),
        fmt(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 512, 4),
        fmt(WAVE_FORMAT_ALAW, 1, 8000, 1, 8),
        fmt(WAVE_FORMAT_MULAW, 2, 8000, 2, 8),
        fmt(WAVE_FORMAT_GSM610, 1, 8000, 65, 0),
        fmt(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 1, 0),
        fmt(WAVE_FORMAT_MPEG, 2, 44100, 1, 0),
        ext,
    };
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int decoded = 0;
    for (const WAVEFORMATEX& w : formats) {
        const auto clean = WavBuilder().fmt(w).chunk("data", Ramp(20000, uint8_t(w.wFormatTag))).bytes();
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(testing::Message() << "tag " << w.wFormatTag << " round " << round);
            auto file = clean;
            // Rounds 0-11 damage the header region, the rest anywhere.
            const size_t span = round < 12 ? 48 : file.size();
            const int edits = 1 + int(next() % 4);
            for (int e = 0; e < edits; ++e)
                file[next() % span] = static_cast<uint8_t>(next());
            if (round % 5 == 4)
                file.resize(next() % file.size());
            const auto in = dir.write("m.wav", file);
            const int64_t written = CachePath(in, dir.file("m.raw"));
            if (written >= 0)
                ++decoded;
            // Nothing a 20 kB file holds can become more than a few minutes of CD audio.
            EXPECT_LT(written, int64_t(176400) * 600);
        }
    }
    EXPECT_GT(decoded, 0);
}
