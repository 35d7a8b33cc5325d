// SPDX-License-Identifier: GPL-3.0-or-later
#include "CdPcmSource.h"
#include "DecWAV.h"
#include "DecWMAMP3.h"
#include "DecoderTestKit.h"
#include "EncWAV.h"

#include <algorithm>
#include <cmath>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

fs::path Mp3(int rate)
{
    return Made("cd-" + std::to_string(rate) + ".mp3",
                "lame --quiet -b 192 " + Q(SweepWav(rate, 2, 1.5)) + " $OUT");
}

std::vector<float> AsFloats(const std::vector<uint8_t>& b)
{
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

struct CountingHook : cCallback {
    int calls = 0;
    void Samples(int16_t*, int32_t, int16_t) override { ++calls; }
};

// Everything the source hands out, in requests of `step` bytes.
std::vector<uint8_t> Drain(CdPcmSource& source, uint32_t step)
{
    std::vector<uint8_t> all, buf(step);
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = 0;
        EXPECT_TRUE(source.GetSamples(buf.data(), step, got));
        all.insert(all.end(), buf.begin(), buf.begin() + got);
        if (got == 0)
            break;
    }
    EXPECT_TRUE(source.EndOfStream());
    return all;
}

// CD audio of `file` as `pyrelle decode` and the burn make it.
std::vector<int16_t> CdAudio(const fs::path& file, bool& direct)
{
    DecWMAMP3 d;
    EXPECT_EQ(d.OpenSource(file.string()), 0);
    CdPcmSource source;
    EXPECT_TRUE(source.Init(&d, nullptr, 44100));
    direct = source.Direct();
    const fs::path out = ScratchDir() / (file.filename().string() + ".cd.raw");
    EncWAV enc;
    enc.WriteWAVHeader(false);
    uint32_t block = 0;
    EXPECT_EQ(enc.InitFormat(out.string(), source.Format(), block), 0);
    const std::vector<uint8_t> pcm = Drain(source, 65536);
    EXPECT_EQ(enc.Encode(pcm.data(), static_cast<uint32_t>(pcm.size())), 0);
    EXPECT_EQ(enc.DeInit(), 0);
    return AsSamples(ReadBytes(out));
}

}  // namespace

TEST(CdPcmSource, AResampledMp3FeedsTheCodecsFloatSamplesToTheEncoder)
{
    DecWMAMP3 ints, floats;
    ASSERT_EQ(ints.OpenSource(Mp3(48000).string()), 0);
    ASSERT_EQ(floats.OpenSource(Mp3(48000).string()), 0);
    CountingHook hook;
    CdPcmSource source;
    ASSERT_TRUE(source.Init(&floats, &hook, 44100));
    EXPECT_TRUE(source.Direct());
    EXPECT_EQ(+source.Format().wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(+source.Format().wBitsPerSample, 32);
    EXPECT_EQ(+source.Format().nSamplesPerSec, 48000u);
    EXPECT_EQ(+source.Format().nBlockAlign, 8);

    // The same samples as the 16-bit stream, before its rounding; odd-sized
    // requests are cut to whole frames.
    const std::vector<float> f = AsFloats(Drain(source, 10001));
    const std::vector<int16_t> s = AsSamples(ReadAll(ints));
    ASSERT_EQ(f.size(), s.size());
    ASSERT_EQ(f.size(), size_t(72000) * 2);
    float worst = 0;
    for (size_t i = 0; i < f.size(); ++i)
        worst = std::max(worst, std::fabs(f[i] * 32768.f - s[i]));
    EXPECT_LE(worst, 0.5f);
    EXPECT_EQ(hook.calls, 0) << "the direct route has no 16-bit blocks to show";
    uint32_t got = 1;
    EXPECT_TRUE(source.GetSamples(std::vector<uint8_t>(64).data(), 64, got));
    EXPECT_EQ(got, 0u);
    source.Close();
    EXPECT_FALSE(source.GetSamples(std::vector<uint8_t>(64).data(), 64, got));
}

TEST(CdPcmSource, CdAudioFromTheFloatRouteHasTheRightLengthAndSignal)
{
    bool direct = false;
    const std::vector<int16_t> cd = CdAudio(Mp3(48000), direct);
    EXPECT_TRUE(direct);
    EXPECT_NEAR(double(cd.size() / 2), 66150.0, 2.0);

    // Against FFmpeg's float decode resampled by sox at its best: what is
    // left is rounding, not a shift or a lost stretch.
    const fs::path decoded = Made("cd-48000.f32", "ffmpeg -nostdin -v error -y -i " + Q(Mp3(48000)) +
                                                      " -f f32le -c:a pcm_f32le $OUT");
    const fs::path ref = Made("cd-48000.ref.raw", "sox -t f32 -r 48000 -c 2 " + Q(decoded) +
                                                      " -t raw -e signed -b 16 -r 44100 -D $OUT rate -v");
    EXPECT_GE(MatchDb(AsSamples(ReadBytes(ref)), cd), 60.0);
}

TEST(CdPcmSource, OtherStreamsGoThroughcPCMAndItsHook)
{
    struct Case {
        const char* name;
        fs::path file;
    } cases[] = {
        {"MP3 at the CD rate", Mp3(44100)},
        {"WAV at 48 kHz", SweepWav(48000, 2, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecWMAMP3 mp3;
        DecWAV wav;
        cSoundDecoder& d = c.file.extension() == ".wav" ? static_cast<cSoundDecoder&>(wav) : mp3;
        ASSERT_EQ(d.OpenSource(c.file.string()), 0);
        CountingHook hook;
        CdPcmSource source;
        ASSERT_TRUE(source.Init(&d, &hook, 44100));
        EXPECT_FALSE(source.Direct());
        EXPECT_EQ(+source.Format().wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(+source.Format().wBitsPerSample, 16);
        EXPECT_EQ(+source.Format().nSamplesPerSec, d.SampleRate());
        EXPECT_GT(Drain(source, 65536).size(), 100000u);
        EXPECT_GT(hook.calls, 0);
    }
    EXPECT_FALSE(DecWAV().DeliverFloat());
}

TEST(DecWMAMP3, DeliverFloatOnlyBeforeTheFirstRead)
{
    DecWMAMP3 d;
    EXPECT_FALSE(d.DeliverFloat()) << "nothing is open";
    ASSERT_EQ(d.OpenSource(Mp3(48000).string()), 0);
    std::vector<uint8_t> head(40000);
    uint32_t got = 0;
    ASSERT_EQ(d.Read(head.data(), uint32_t(head.size()), got), 0);
    EXPECT_FALSE(d.DeliverFloat());
    EXPECT_EQ(+d.WFXPointer()->wFormatTag, WAVE_FORMAT_PCM);

    ASSERT_EQ(d.OpenSource(Mp3(48000).string()), 0);
    ASSERT_TRUE(d.DeliverFloat());
    EXPECT_EQ(+d.WFXPointer()->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(d.Duration(), 1500u);
    EXPECT_EQ(ReadAll(d).size(), size_t(72000) * 8);
    // A new file starts in 16 bits again.
    ASSERT_EQ(d.OpenSource(Mp3(48000).string()), 0);
    EXPECT_EQ(+d.WFXPointer()->wFormatTag, WAVE_FORMAT_PCM);
}
