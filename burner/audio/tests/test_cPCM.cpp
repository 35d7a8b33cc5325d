// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWAV.h"
#include "WavBuilder.h"
#include "cPCM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// A stream over bytes in memory, optionally stalling: answering "more to
// come" with no bytes.
class MemStream : public cSoundDecoder {
public:
    // Copies the format block's bytes into m_fmt, so WFXPointer stays valid after the caller's
    // WAVEFORMATEX is gone; with force16 set, the stream itself asks for 16-bit output.
    MemStream(const WAVEFORMATEX& wfx, std::vector<uint8_t> data, bool force16 = false)
        : m_fmt(reinterpret_cast<const uint8_t*>(&wfx), reinterpret_cast<const uint8_t*>(&wfx) + sizeof wfx),
          m_data(std::move(data)), m_force16(force16)
    {
    }
    // Public so a test can switch the stream into its stalling mode after constructing it.
    bool stall = false;
    std::vector<std::string> Extensions() const override { return {"mem"}; }
    bool EndOfStream() const override { return m_pos >= m_data.size(); }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override { return reinterpret_cast<const WAVEFORMATEX*>(m_fmt.data()); }
    int32_t OpenSource(const std::string&) override { return 0; }
    int32_t CloseSource() override { return 0; }
    // Hands out at most n bytes from the current position. A stalled stream leaves got at 0 and
    // returns 0 however much data remains.
    int32_t Read(void* p, uint32_t n, uint32_t& got) override
    {
        got = 0;
        if (stall)
            return 0;
        // The min keeps the copy inside m_data; once m_pos has reached the end, got is 0.
        got = static_cast<uint32_t>(std::min<size_t>(n, m_data.size() - m_pos));
        std::memcpy(p, m_data.data() + m_pos, got);
        m_pos += got;
        // The read that reaches the last byte returns 5 rather than 0, so the end is signalled on
        // the same call that delivers the final bytes.
        return m_pos >= m_data.size() ? 5 : 0;
    }
    // Both arguments are ignored: any seek rewinds to the first byte, which the ResetACM test
    // relies on.
    int32_t SeekTo(int32_t, int32_t) override { m_pos = 0; return 0; }
    bool Force16Bit() const override { return m_force16; }
    uint32_t SampleRate() const override { return WFXPointer()->nSamplesPerSec; }
    uint16_t channels() const override { return WFXPointer()->nChannels; }
    uint16_t bitspersample() const override { return WFXPointer()->wBitsPerSample; }
    uint32_t Bitrate() const override { return 0; }
    uint32_t position() const override { return 0; }
    uint32_t Duration() const override { return 0; }

private:
    std::vector<uint8_t> m_fmt;
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    bool m_force16;
};

// Pulls output in slices of `step` bytes until one call returns fewer, and concatenates them;
// every call must report success. The guard caps the loop at 100000 calls, so a converter that
// keeps filling whole slices ends the test instead of hanging it.
std::vector<uint8_t> DrainPCM(cPCM& pcm, uint32_t step)
{
    std::vector<uint8_t> all, buf(step);
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = 0;
        EXPECT_TRUE(pcm.GetSamples(buf.data(), step, got));
        all.insert(all.end(), buf.begin(), buf.begin() + got);
        // A short slice, an empty one included, is taken as the end of the output.
        if (got < step)
            break;
    }
    return all;
}

// Reads the bytes as native-order 16-bit samples; a trailing odd byte is dropped.
std::vector<int16_t> AsInt16(const std::vector<uint8_t>& b)
{
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// A hook that counts its calls, sums the lengths it is given and keeps the last channel count;
// with zero set, it overwrites the buffer with silence.
struct CountingHook : cCallback {
    int calls = 0;
    int32_t bytes = 0;
    int16_t channels = 0;
    bool zero = false;
    void Samples(int16_t* s, int32_t len, int16_t ch) override
    {
        ++calls;
        // len is in bytes: the fill below clears len / 2 samples.
        bytes += len;
        channels = ch;
        if (zero)
            std::fill(s, s + len / 2, int16_t(0));
    }
};

}  // namespace

TEST(cPCM, SixteenBitPcmPassesThroughByteForByteInAnySlices)
{
    // 1.3 s of 44.1 kHz stereo: more than two half-second blocks, not a whole number of them.
    const auto data = Ramp(176400 + 52924 + 1);  // a stray byte after the last frame
    // At 44100 Hz, 2 channels and 16 bits, a second is 176400 bytes and a half-second block is
    // 88200 bytes. The 229325 bytes here are 57331 whole 4-byte frames plus one byte.
    MemStream s(MakePCMFormat(44100, 2, 16), data);
    cPCM pcm;
    CountingHook hook;
    ASSERT_TRUE(pcm.InitConversion(&s, &hook, true));
    EXPECT_EQ(pcm.OutputSamplerate(), 44100u);
    EXPECT_EQ(pcm.OutputChannels(), 2);
    EXPECT_EQ(pcm.OutputBitsPerSample(), 16);
    // 1000 bytes per call: smaller than a block, so every block is handed out in slices.
    const auto got = DrainPCM(pcm, 1000);
    // The stray byte does not fill a frame, so it is the only byte missing from the output.
    ASSERT_EQ(got.size(), data.size() - 1);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_TRUE(pcm.EndOfStream());
    // Once the output is drained, further calls still succeed and set the count to 0, overwriting
    // the 123 put there first.
    uint32_t n = 123;
    uint8_t b[8];
    EXPECT_TRUE(pcm.GetSamples(b, 8, n));
    EXPECT_EQ(n, 0u);
    // The hook is handed every output byte exactly once, so its total equals what came out.
    EXPECT_EQ(hook.bytes, int32_t(got.size()));
    EXPECT_EQ(hook.channels, 2);
    // 229324 frame bytes over 88200-byte blocks make two full blocks and a part, so the hook is
    // called at least three times.
    EXPECT_GE(hook.calls, 3);
    EXPECT_TRUE(pcm.CloseConverter());
    // Closing the converter clears its end-of-stream state as well.
    EXPECT_FALSE(pcm.EndOfStream());
}

TEST(cPCM, OutputSampleSizeFollowsTheSourceUnlessForced)
{
    // Each case gives the source sample size, whether the caller or the stream forces 16 bits, and
    // the sample size expected out.
    struct Case {
        const char* name;
        uint16_t srcBits;
        bool force, streamForces;
        uint16_t outBits;
    } cases[] = {
        {"8 stays 8", 8, false, false, 8},       {"8 forced", 8, true, false, 16},
        {"stream forces", 8, false, true, 16},   {"24 to 16", 24, false, false, 16},
        {"32 to 16", 32, false, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WAVEFORMATEX w = MakePCMFormat(22050, 1, c.srcBits);
        // 30000 frames of mono source, whatever the sample size, at nBlockAlign bytes each.
        MemStream s(w, Ramp(w.nBlockAlign * 30000u), c.streamForces);
        cPCM pcm;
        CountingHook hook;
        ASSERT_TRUE(pcm.InitConversion(&s, &hook, c.force));
        EXPECT_EQ(pcm.OutputBitsPerSample(), c.outBits);
        const auto out = DrainPCM(pcm, 4096);
        // The output size is frames times output bytes per sample: 30000 for 8 bits, 60000 for 16.
        EXPECT_EQ(out.size(), 30000u * c.outBits / 8);
        // The hook sees 16-bit output only.
        EXPECT_EQ(hook.calls > 0, c.outBits == 16);
    }
}

TEST(cPCM, SampleValuesConvertExactlyToSixteenBits)
{
    auto le = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
    // Lays the floats out as their native bytes, four per sample.
    auto f32 = [](std::initializer_list<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // A 32-bit PCM header relabelled as IEEE float, shared by both float cases.
    WAVEFORMATEX flt = MakePCMFormat(8000, 1, 32);
    flt.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Unsigned 8-bit maps to (b - 128) * 256, so 0xFF gives 32512. 24-bit keeps the top two bytes
    // and rounds up on a low byte of 0x80 (0x123480 gives 0x1235). 32-bit keeps the top half.
    // Floats scale by 32768, so 0.5 gives 16384, and clip to the 16-bit range; NaN gives 0.
    struct Case {
        const char* name;
        WAVEFORMATEX wfx;
        std::vector<uint8_t> in;
        std::vector<int16_t> out;
    } cases[] = {
        {"u8", MakePCMFormat(8000, 1, 8), le({0x80, 0xFF, 0x00, 0x81}), {0, 32512, -32768, 256}},
        {"s24", MakePCMFormat(8000, 1, 24), le({0x56, 0x34, 0x12, 0x80, 0x34, 0x12, 0x00, 0x00, 0x80}),
         {0x1234, 0x1235, -32768}},
        {"s32", MakePCMFormat(8000, 1, 32), le({0, 0, 0xFF, 0x7F, 0, 0, 0, 0x80}), {32767, -32768}},
        {"float clips", flt, f32({0.5f, -0.25f, 1.5f, -1.0f, -3.0f}), {16384, -8192, 32767, -32768, -32768}},
        // Nine samples: eight go through the vector path, one through the plain one.
        {"float NaN is silence", flt, f32({nan, 0.5f, nan, -inf, inf, 0.f, nan, 1.f, nan}),
         {0, 16384, 0, -32768, 32767, 0, 0, 32767, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemStream s(c.wfx, c.in);
        cPCM pcm;
        // There is no hook, and 16-bit output is forced in every case, the 8-bit one included.
        ASSERT_TRUE(pcm.InitConversion(&s, nullptr, true));
        // Each case's output is under 64 bytes, so a single call drains it.
        EXPECT_EQ(AsInt16(DrainPCM(pcm, 64)), c.out);
    }
}

TEST(cPCM, HookMayRewriteSamplesInPlace)
{
    // 16000 bytes is one second of 16-bit mono at 8000 Hz.
    MemStream s(MakePCMFormat(8000, 1, 16), Ramp(16000));
    cPCM pcm;
    CountingHook hook;
    hook.zero = true;
    ASSERT_TRUE(pcm.InitConversion(&s, &hook, true));
    const auto out = DrainPCM(pcm, 3000);
    ASSERT_EQ(out.size(), 16000u);
    // Every byte is zero, so the output is the buffer as the hook rewrote it, not a copy taken
    // before the hook ran.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(hook.channels, 1);
}

TEST(cPCM, RefusesWhatCannotBeConvertedAndCallsBeforeInit)
{
    cPCM pcm;
    uint32_t n = 77;
    uint8_t b[4];
    // Before any successful init, GetSamples fails and leaves the count untouched.
    EXPECT_FALSE(pcm.GetSamples(b, 4, n));
    EXPECT_EQ(n, 77u);

    WAVEFORMATEX unknown = MakePCMFormat(44100, 2, 16);
    unknown.wFormatTag = 0x1234;
    WAVEFORMATEX noChannels = MakePCMFormat(44100, 2, 16);
    noChannels.nChannels = 0;
    WAVEFORMATEX noRate = MakePCMFormat(44100, 2, 16);
    noRate.nSamplesPerSec = 0;
    WAVEFORMATEX badAlign = MakePCMFormat(44100, 2, 16);
    badAlign.nBlockAlign = 0;
    // 40 bits makes five bytes a sample.
    WAVEFORMATEX fiveBytes = MakePCMFormat(44100, 1, 40);
    // One converter serves every case, so each failed init must also leave it unable to hand out
    // samples.
    for (const WAVEFORMATEX& w : {unknown, noChannels, noRate, badAlign, fiveBytes}) {
        MemStream s(w, Ramp(100));
        EXPECT_FALSE(pcm.InitConversion(&s, nullptr, true));
        EXPECT_FALSE(pcm.InitConversion(&s, nullptr, false));
        EXPECT_FALSE(pcm.InitConversionOLD(&s, nullptr, false));
        EXPECT_FALSE(pcm.GetSamples(b, 4, n));
    }
    EXPECT_FALSE(pcm.InitConversion(nullptr, nullptr, true));
}

// Buffer sizes follow the header; damaged headers asking for more than any
// real half second of audio are refused before anything is allocated.
TEST(cPCM, HeaderSizesBeyondAnyRealAudioAreRefused)
{
    WAVEFORMATEX mp3 = MakePCMFormat(44100, 2, 16);
    mp3.wFormatTag = 0x55;  // MPEG layer 3
    mp3.nBlockAlign = 1;
    mp3.wBitsPerSample = 0;
    WAVEFORMATEX mp3Huge = mp3;
    // Close to 2^32 bytes a second.
    mp3Huge.nAvgBytesPerSec = 0xFFFFFFF0u;
    WAVEFORMATEX mp3Large = mp3;
    // 400 MB a second, which is 200 MB for half a second.
    mp3Large.nAvgBytesPerSec = 400000000u;
    // 64 channels of 32-bit samples at 1.5 MHz: 196 MB for half a second.
    WAVEFORMATEX wide = MakePCMFormat(1536000, 64, 32);
    // Both init paths refuse each damaged header, and nothing can be read afterwards.
    for (const WAVEFORMATEX& w : {mp3Huge, mp3Large, wide}) {
        MemStream s(w, Ramp(100));
        cPCM pcm;
        EXPECT_FALSE(pcm.InitConversion(&s, nullptr, true));
        EXPECT_FALSE(pcm.InitConversionOLD(&s, nullptr, false));
        uint32_t n = 0;
        uint8_t b[4];
        EXPECT_FALSE(pcm.GetSamples(b, 4, n));
    }
    // A real MP3 rate still converts.
    mp3.nAvgBytesPerSec = 16000;
    // An empty stream: only the header matters for init.
    MemStream ok(mp3, {});
    cPCM pcm;
    EXPECT_TRUE(pcm.InitConversion(&ok, nullptr, true));
}

TEST(cPCM, NewStreamStartsCleanAfterAnUnfinishedOne)
{
    // 400000 bytes is more than four 88200-byte half-second blocks at this format, so the first
    // stream is left part-way through.
    MemStream first(MakePCMFormat(44100, 2, 16), std::vector<uint8_t>(400000, 0xAA));
    MemStream second(MakePCMFormat(8000, 1, 16), Ramp(1000));
    cPCM pcm;
    ASSERT_TRUE(pcm.InitConversion(&first, nullptr, true));
    uint32_t n = 0;
    std::vector<uint8_t> b(100);
    ASSERT_TRUE(pcm.GetSamples(b.data(), 100, n));  // leaves most of a block unread
    // Re-initialising on a different format without closing the converter first.
    ASSERT_TRUE(pcm.InitConversion(&second, nullptr, true));
    // The output matches the second stream byte for byte: nothing buffered from the first comes
    // through.
    EXPECT_EQ(DrainPCM(pcm, 4096), Ramp(1000));
}

TEST(cPCM, StreamThatNeverDeliversEndsInsteadOfHanging)
{
    MemStream s(MakePCMFormat(44100, 2, 16), Ramp(1000));
    s.stall = true;
    cPCM pcm;
    ASSERT_TRUE(pcm.InitConversion(&s, nullptr, true));
    uint32_t n = 5;
    std::vector<uint8_t> b(1000);
    // With the source stalled, a call still succeeds but yields nothing, and the converter reports
    // end of stream instead of waiting.
    EXPECT_TRUE(pcm.GetSamples(b.data(), 1000, n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(pcm.EndOfStream());
}

TEST(cPCM, ResetACMStartsOverFromTheStreamsCurrentPosition)
{
    const auto data = Ramp(20000);
    MemStream s(MakePCMFormat(8000, 1, 16), data);
    cPCM pcm;
    pcm.ResetACM();  // nothing open: nothing happens
    ASSERT_TRUE(pcm.InitConversion(&s, nullptr, true));
    DrainPCM(pcm, 4096);
    ASSERT_TRUE(pcm.EndOfStream());
    // MemStream's SeekTo always rewinds to byte 0.
    s.SeekTo(0, 0);
    pcm.ResetACM();
    EXPECT_FALSE(pcm.EndOfStream());
    // After the reset, the full 20000 bytes come out again.
    EXPECT_EQ(DrainPCM(pcm, 4096), data);
}

TEST(cPCM, MultichannelSourceKeepsItsChannels)
{
    // Six channels at 16 bits: the converter keeps them; the encoder downmixes.
    TempDir dir;
    const WAVEFORMATEX six = MakePCMFormat(48000, 6, 16);
    // 6 channels at 2 bytes make 12-byte frames, so 12000 bytes of data.
    const auto data = Ramp(six.nBlockAlign * 1000u);
    DecWAV d;
    // Goes through a real WAV file and DecWAV rather than MemStream.
    ASSERT_EQ(d.OpenSource(dir.write("six.wav", WavBuilder().fmt(six).chunk("data", data).bytes())), 0);
    cPCM pcm;
    ASSERT_TRUE(pcm.InitConversion(&d, nullptr, true));
    EXPECT_EQ(pcm.OutputChannels(), 6);
    EXPECT_EQ(DrainPCM(pcm, 5000), data);
}

TEST(cPCM, OlderInitKeepsTheSourceSizeAndRetriesAtSixteenBits)
{
    // 24-bit source: the older rule keeps 24 bits.
    MemStream s24(MakePCMFormat(8000, 1, 24), Ramp(3 * 100));
    cPCM pcm;
    ASSERT_TRUE(pcm.InitConversionOLD(&s24, nullptr, false));
    EXPECT_EQ(pcm.OutputBitsPerSample(), 24);
    EXPECT_EQ(DrainPCM(pcm, 4096), Ramp(300));

    // IMA ADPCM states 4 bits, which is no PCM size: the retry asks for 16.
    WAVEFORMATEX ima{WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 0};
    MemStream sIma(ima, std::vector<uint8_t>(256 * 3, 0));
    ASSERT_TRUE(pcm.InitConversionOLD(&sIma, nullptr, false));
    EXPECT_EQ(pcm.OutputBitsPerSample(), 16);
    // A 256-byte mono IMA ADPCM block holds one sample in its 4-byte header plus two per remaining
    // byte, 1 + 252 * 2 = 505 samples; three blocks at 2 bytes a sample give 3030 bytes.
    EXPECT_EQ(DrainPCM(pcm, 4096).size(), 3u * 505 * 2);

    // The current rule gives 8 bits for the same source unless forced.
    ASSERT_TRUE(pcm.InitConversion(&sIma, nullptr, false));
    EXPECT_EQ(pcm.OutputBitsPerSample(), 8);
}
