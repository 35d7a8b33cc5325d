// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWAV.h"
#include "EncWAV.h"
#include "cPCM.h"
#include "WavBuilder.h"
#include "mdlACM.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> Sine16(uint32_t rate, uint16_t channels, uint32_t frames, double hz = 440)
{
    std::vector<uint8_t> b(size_t(frames) * channels * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
        for (uint16_t c = 0; c < channels; ++c)
            std::memcpy(b.data() + (size_t(i) * channels + c) * 2, &v, 2);
    }
    return b;
}

struct ChooserGuard {
    ~ChooserGuard() { mdlACM::SetFormatChooser(nullptr); }
};

}  // namespace

TEST(EncWAV, RawOutputHoldsExactlyTheSamples)
{
    TempDir dir;
    EncWAV enc;
    EXPECT_EQ(enc.FormatTag(), "PCM");
    EXPECT_EQ(enc.FormatID(), "44.1 kHz 16 Bit Stereo");
    EXPECT_EQ(enc.Extension(), "wav");
    EXPECT_TRUE(enc.WriteWAVHeader());
    enc.WriteWAVHeader(false);
    uint32_t cb = 0;
    ASSERT_EQ(enc.Init(dir.file("a.raw"), 44100, 2, 16, cb), 0);
    EXPECT_EQ(cb, EncWAV::kBlockSize);
    const auto pcm = Ramp(100001);
    // A frame split across calls is joined, not dropped.
    ASSERT_EQ(enc.Encode(pcm.data(), 33333), 0);
    ASSERT_EQ(enc.Encode(pcm.data() + 33333, 66668), 0);
    EXPECT_EQ(enc.DeInit(), 0);
    EXPECT_EQ(ReadAll(dir.file("a.raw")), std::vector<uint8_t>(pcm.begin(), pcm.end() - 1));
    EXPECT_EQ(enc.BytesProcessed(), 100000.0);
}

TEST(EncWAV, HeaderFramesTheAudio)
{
    TempDir dir;
    EncWAV enc;
    uint32_t cb = 0;
    ASSERT_EQ(enc.Init(dir.file("h.wav"), 44100, 2, 16, cb), 0);
    const auto pcm = Ramp(4000);
    ASSERT_EQ(enc.Encode(pcm.data(), 4000), 0);
    ASSERT_EQ(enc.DeInit(), 0);
    const auto f = ReadAll(dir.file("h.wav"));
    ASSERT_EQ(f.size(), 4000u + 46);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(f, 4), 4000u + 38);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(f, 16), 18u);
    WAVEFORMATEX w;
    std::memcpy(&w, f.data() + 20, 18);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.nBlockAlign, 4);
    EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "data");
    EXPECT_EQ(Le32(f, 42), 4000u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), f.begin() + 46));

    // The next file starts from nothing.
    ASSERT_EQ(enc.Init(dir.file("h2.wav"), 44100, 2, 16, cb), 0);
    EXPECT_EQ(enc.BytesProcessed(), 0.0);
    ASSERT_EQ(enc.Encode(pcm.data(), 8), 0);
    ASSERT_EQ(enc.DeInit(), 0);
    EXPECT_EQ(ReadAll(dir.file("h2.wav")).size(), 8u + 46);
}

TEST(EncWAV, ConvertsRateAndChannelsToTheSelectedFormat)
{
    TempDir dir;
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        uint32_t frames;
    } cases[] = {
        {"48k stereo", 48000, 2, 48000}, {"22.05k mono", 22050, 1, 22050}, {"44.1k mono", 44100, 1, 44100},
        {"48k 5.1", 48000, 6, 48000},    {"8k stereo", 8000, 2, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncWAV enc;
        enc.WriteWAVHeader(false);
        uint32_t cb = 0;
        ASSERT_EQ(enc.Init(dir.file("r.raw"), c.rate, c.channels, 16, cb), 0);
        const auto in = Sine16(c.rate, c.channels, c.frames);
        // Fed in pieces that do not line up with anything.
        for (size_t off = 0; off < in.size(); off += 30002)
            ASSERT_EQ(enc.Encode(in.data() + off, static_cast<uint32_t>(std::min<size_t>(30002, in.size() - off))), 0);
        ASSERT_EQ(enc.DeInit(), 0);
        const auto out = ReadAll(dir.file("r.raw"));
        const size_t expectFrames = size_t(std::llround(double(c.frames) * 44100 / c.rate));
        EXPECT_EQ(out.size(), expectFrames * 4);
        // Both channels carry the tone at a sane level after the filter's start.
        const size_t frames = out.size() / 4;
        double peakL = 0, diff = 0;
        for (size_t i = frames / 4; i < frames * 3 / 4; ++i) {
            int16_t l, r;
            std::memcpy(&l, out.data() + i * 4, 2);
            std::memcpy(&r, out.data() + i * 4 + 2, 2);
            peakL = std::max(peakL, std::abs(double(l)));
            diff = std::max(diff, std::abs(double(l) - r));
        }
        EXPECT_GT(peakL, 3000);
        EXPECT_LE(peakL, 12100);
        EXPECT_LE(diff, 1);
    }
}

TEST(EncWAV, Codes)
{
    TempDir dir;
    EncWAV enc;
    uint32_t cb = 0;
    EXPECT_EQ(enc.Init(dir.file("no/such/folder/x.wav"), 44100, 2, 16, cb), EncWAV::kCannotCreate);
    EXPECT_EQ(enc.Init(dir.file("x.wav"), 0, 2, 16, cb), EncWAV::kNoConversion);

    ASSERT_EQ(enc.Init(dir.file("x.wav"), 44100, 2, 16, cb), 0);
    std::vector<uint8_t> big(EncWAV::kBlockSize + 1);
    EXPECT_EQ(enc.Encode(big.data(), EncWAV::kBlockSize + 1), EncWAV::kTooMuch);
    EXPECT_EQ(enc.BytesProcessed(), 0.0);
    EXPECT_EQ(enc.Encode(big.data(), EncWAV::kBlockSize), 0);
    EXPECT_EQ(enc.BytesProcessed(), double(EncWAV::kBlockSize));
    EXPECT_EQ(enc.DeInit(), 0);

    // A format nothing converts to is refused at Init.
    WAVEFORMATEX odd = MakePCMFormat(44100, 2, 16);
    odd.wFormatTag = 0x4321;
    enc.SetFormat(&odd, sizeof odd, "id", "tag");
    EXPECT_EQ(enc.FormatTag(), "tag");
    EXPECT_EQ(enc.Init(dir.file("y.wav"), 44100, 2, 16, cb), EncWAV::kNoConversion);
    enc.SetFormat(nullptr, 18, "x", "y");  // unreadable: ignored
    EXPECT_EQ(enc.FormatTag(), "tag");
}

TEST(EncWAV, FullDiskIsReportedNotSwallowed)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EncWAV enc;
    enc.WriteWAVHeader(false);
    uint32_t cb = 0;
    ASSERT_EQ(enc.Init("/dev/full", 44100, 2, 16, cb), 0);
    const auto pcm = Ramp(1 << 20);
    const int32_t rc = enc.Encode(pcm.data(), static_cast<uint32_t>(pcm.size()));
    const int32_t closeRc = enc.DeInit();
    EXPECT_TRUE(rc == EncWAV::kWriteFailed || closeRc == EncWAV::kWriteFailed) << rc << " " << closeRc;
}

TEST(EncWAV, FormatSearchAndChooser)
{
    ChooserGuard guard;
    EncWAV enc;
    ASSERT_EQ(enc.SetFormatACM("PCM", "22.050 kHz, 8 Bit, Mono"), 0);
    EXPECT_EQ(enc.SelectedFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(enc.SelectedFormat()->wBitsPerSample, 8);
    EXPECT_EQ(enc.SelectedFormat()->nChannels, 1);
    EXPECT_EQ(enc.FormatTag(), "PCM");
    EXPECT_EQ(enc.FormatID(), "22.050 kHz, 8 Bit, Mono");
    // The last match wins; searches that match nothing leave the format alone.
    ASSERT_EQ(enc.SetFormatACM("PC", "kHz"), 0);
    EXPECT_EQ(enc.SelectedFormat()->nSamplesPerSec, 48000u);
    EXPECT_EQ(enc.SelectedFormat()->nChannels, 2);
    for (auto [tag, fmt] : {std::pair{"", "kHz"}, {"PCM", ""}, {"pcm", "kHz"}, {"MP3", "kHz"}})
        EXPECT_EQ(enc.SetFormatACM(tag, fmt), EncWAV::kNoMatch) << tag << "/" << fmt;
    EXPECT_EQ(enc.SelectedFormat()->nSamplesPerSec, 48000u);

    EXPECT_EQ(enc.SelectFormat(0, 0, 0, 0, "Choose"), EncWAV::kNotChosen);  // no chooser installed

    WAVEFORMATEX seenInitial{};
    size_t offered = 0;
    mdlACM::SetFormatChooser([&](const std::vector<mdlACM::FormatDetails>& list, const WAVEFORMATEX& initial,
                                 intptr_t, const std::string& title, mdlACM::FormatDetails& chosen) {
        seenInitial = initial;
        offered = list.size();
        if (title == "cancel")
            return false;
        chosen = list.front();
        chosen.szFormat += std::string("\0junk", 5);
        return true;
    });
    EXPECT_EQ(enc.SelectFormat(0, 0, 0, 0, "cancel"), EncWAV::kNotChosen);
    EXPECT_EQ(enc.SelectedFormat()->nSamplesPerSec, 48000u);
    EXPECT_EQ(seenInitial.nSamplesPerSec, 44100u);
    EXPECT_EQ(seenInitial.nChannels, 2);
    EXPECT_EQ(seenInitial.wBitsPerSample, 16);
    EXPECT_EQ(offered, mdlACM::Formats().size());

    ASSERT_EQ(enc.SelectFormat(22050, 1, 8, 0, "ok"), 0);
    EXPECT_EQ(seenInitial.nSamplesPerSec, 22050u);
    EXPECT_EQ(enc.SelectedFormatLength(), 18u);
    EXPECT_EQ(enc.SelectedFormat()->nSamplesPerSec, 8000u);
    EXPECT_EQ(enc.FormatID(), "8.000 kHz, 8 Bit, Mono");
}

TEST(EncWAV, CompandedFormatsFoundBySearchWriteFilesThatDecodeBack)
{
    TempDir dir;
    struct Case {
        const char* tag;
        uint16_t formatTag;
    } cases[] = {{"CCITT A-Law", WAVE_FORMAT_ALAW}, {"CCITT u-Law", WAVE_FORMAT_MULAW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EncWAV enc;
        ASSERT_EQ(enc.SetFormatACM(c.tag, "8.000 kHz, 8 Bit, Mono"), 0);
        uint32_t cb = 0;
        const std::string file = dir.file("law.wav");
        ASSERT_EQ(enc.Init(file, 8000, 1, 16, cb), 0);
        const auto in = Sine16(8000, 1, 8000, 300);
        ASSERT_EQ(enc.Encode(in.data(), static_cast<uint32_t>(in.size())), 0);
        ASSERT_EQ(enc.DeInit(), 0);

        DecWAV d;
        ASSERT_EQ(d.OpenSource(file), 0);
        EXPECT_EQ(d.WFXPointer()->wFormatTag, c.formatTag);
        EXPECT_EQ(d.DataSize(), 8000u);
        cPCM pcm;
        ASSERT_TRUE(pcm.InitConversion(&d, nullptr, true));
        std::vector<uint8_t> back(in.size() + 100);
        uint32_t got = 0;
        ASSERT_TRUE(pcm.GetSamples(back.data(), static_cast<uint32_t>(back.size()), got));
        ASSERT_EQ(got, in.size());
        double sig = 0, err = 0;
        for (size_t i = 0; i < in.size() / 2; ++i) {
            int16_t a, b;
            std::memcpy(&a, in.data() + 2 * i, 2);
            std::memcpy(&b, back.data() + 2 * i, 2);
            sig += double(a) * a;
            err += (double(a) - b) * (double(a) - b);
        }
        EXPECT_GT(10 * std::log10(sig / err), 33.0);  // G.711 keeps about 38 dB
    }
}
