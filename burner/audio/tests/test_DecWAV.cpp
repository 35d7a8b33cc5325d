// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWAV.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// Reads the whole stream in chunks of `step` bytes; the last code must be 5.
std::vector<uint8_t> Drain(DecWAV& d, uint32_t step, int32_t* lastCode = nullptr)
{
    // A single buffer of step bytes is reused for every read.
    std::vector<uint8_t> all, buf(step);
    // The guard bounds the loop at 100000 reads, so a Read that never returns a code ends the test
    // instead of hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = 0;
        const int32_t rc = d.Read(buf.data(), step, got);
        // The bytes are appended before the code is checked, because a read that crosses the end
        // returns its last bytes together with the end code.
        all.insert(all.end(), buf.begin(), buf.begin() + got);
        // Any nonzero code stops the loop, so an error code also ends it and is reported in
        // lastCode.
        if (rc != 0) {
            if (lastCode)
                *lastCode = rc;
            break;
        }
    }
    return all;
}

// Builds the body of an extensible fmt chunk: the basic record with its tag switched, then the
// valid bits, the channel mask and a 16-byte subformat whose first two bytes are subTag.
std::vector<uint8_t> ExtensibleFmt(uint16_t channels, uint32_t rate, uint16_t container, uint16_t valid,
                                   uint16_t subTag, uint32_t mask)
{
    WAVEFORMATEX w = MakePCMFormat(rate, channels, container);
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // 22 extra bytes: 2 for valid bits, 4 for the mask and 16 for the subformat.
    w.cbSize = 22;
    // The record is copied exactly as it lies in memory.
    std::vector<uint8_t> b(sizeof w);
    std::memcpy(b.data(), &w, sizeof w);
    // Valid bits are written low byte first.
    b.push_back(uint8_t(valid));
    b.push_back(uint8_t(valid >> 8));
    WavBuilder::put32(b, mask);
    const uint8_t guidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // subTag's two bytes followed by the 14-byte tail make up the 16-byte subformat.
    b.push_back(uint8_t(subTag));
    b.push_back(uint8_t(subTag >> 8));
    b.insert(b.end(), guidTail, guidTail + 14);
    return b;
}

}  // namespace

TEST(DecWAV, DeliversExactlyTheDataChunkWhateverSurroundsIt)
{
    TempDir dir;
    const auto data = Ramp(4001);  // odd: a pad byte follows in the file
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    // Each case wraps the same data chunk differently, and every one must deliver exactly its
    // bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        size_t expected;  // bytes the stream delivers
    } cases[] = {
        {"plain", WavBuilder().fmt(cd).chunk("data", data).bytes(), data.size()},
        {"junk list fact around", WavBuilder().chunk("JUNK", Ramp(27)).fmt(cd).chunk("fact", {1, 2, 3, 4})
                                      .chunk("LIST", Ramp(13)).chunk("data", data).chunk("LIST", Ramp(9))
                                      .chunk("id3 ", Ramp(30)).bytes(), data.size()},
        {"16-byte fmt", WavBuilder().fmt(cd, 16).chunk("data", data).bytes(), data.size()},
        {"fmt after data", WavBuilder().chunk("data", data).fmt(cd).bytes(), data.size()},
        {"extensible", WavBuilder().chunk("fmt ", ExtensibleFmt(2, 48000, 24, 24, 1, 3)).chunk("data", data)
                           .bytes(), data.size()},
        {"riff size 0", WavBuilder().fmt(cd).chunk("data", data).bytes(0), data.size()},
        // Streamed files: the data size claims more than was written.
        {"data overruns file", WavBuilder().fmt(cd).chunkWithSize("data", data, 0xFFFFFFF0u, false).bytes(),
         data.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecWAV d;
        // dir.write stores the bytes and returns the path that OpenSource reads.
        ASSERT_EQ(d.OpenSource(dir.write("f.wav", c.file)), 0);
        int32_t last = 0;
        // Reads in 1000-byte steps, which do not divide the 4001 data bytes, so the final read
        // crosses the end.
        const auto got = Drain(d, 1000, &last);
        EXPECT_EQ(last, DecWAV::kEnd);
        ASSERT_EQ(got.size(), c.expected);
        // Only the data bytes may come out: not the pad byte and not the chunks after data.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        EXPECT_TRUE(d.EndOfStream());
        uint32_t n = 99;
        uint8_t b[4];
        EXPECT_EQ(d.Read(b, 4, n), DecWAV::kEnd);  // stays at the end
        EXPECT_EQ(n, 0u);
    }
}

TEST(DecWAV, RefusesUnusableFilesWithCodeOne)
{
    TempDir dir;
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    // A valid file whose prefixes give the truncated cases.
    const auto good = WavBuilder().fmt(cd).chunk("data", Ramp(400)).bytes();
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"garbage", Ramp(3000, 11)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"cut inside fmt", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"no data chunk", WavBuilder().fmt(cd).chunk("LIST", Ramp(10)).bytes()},
        {"no fmt chunk", WavBuilder().chunk("data", Ramp(10)).bytes()},
        {"fmt of 14 bytes", WavBuilder().fmt(cd, 14).chunk("data", Ramp(10)).bytes()},
        {"fmt overruns file", WavBuilder().chunk("data", Ramp(10)).chunkWithSize("fmt ", Ramp(16), 5000).bytes()},
        {"chunk before data overruns", WavBuilder().fmt(cd).chunkWithSize("LIST", Ramp(10), 1u << 30)
                                           .chunk("data", Ramp(10)).bytes()},
        {"RIFF but not WAVE", [] {
             // Offset 8 holds the RIFF form type; replacing it keeps the RIFF framing but makes
             // the file something other than WAVE.
             auto b = WavBuilder().fmt(MakePCMFormat(44100, 2, 16)).chunk("data", Ramp(10)).bytes();
             std::memcpy(b.data() + 8, "AVI ", 4);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        DecWAV d;
        // Every bad file gives code 1 (kUnusable) and leaves no format record.
        EXPECT_EQ(d.OpenSource(dir.write("bad.wav", c.file)), DecWAV::kUnusable) << c.name;
        EXPECT_EQ(d.WFXPointer(), nullptr) << c.name;
        // n starts at 7; only the returned code is checked here.
        uint32_t n = 7;
        uint8_t b[4];
        EXPECT_EQ(d.Read(b, 4, n), DecWAV::kNotOpen) << c.name;
    }
    DecWAV d;
    EXPECT_EQ(d.OpenSource(dir.file("missing.wav")), DecWAV::kUnusable);
    // A directory path is refused just as a missing file is.
    EXPECT_EQ(d.OpenSource(dir.path().string()), DecWAV::kUnusable);
}

TEST(DecWAV, ReadReportsTheEndInTheCallThatReachesIt)
{
    TempDir dir;
    DecWAV d;
    // 10 data bytes of 8 kHz 8-bit mono, followed by a LIST chunk that must not be delivered.
    ASSERT_EQ(d.OpenSource(dir.write("a.wav", WavBuilder().fmt(MakePCMFormat(8000, 1, 8)).chunk("data", Ramp(10))
                                                  .chunk("LIST", Ramp(6)).bytes())), 0);
    uint8_t b[16];
    uint32_t n = 0;
    // 4 of the 10 bytes are delivered, leaving 6.
    EXPECT_EQ(d.Read(b, 4, n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(d.Read(b, 6, n), 0);  // exactly up to the end: more "may" follow
    EXPECT_EQ(n, 6u);
    // EndOfStream already reports the end even though the read that reached it returned 0.
    EXPECT_TRUE(d.EndOfStream());
    EXPECT_EQ(d.Read(b, 6, n), DecWAV::kEnd);
    EXPECT_EQ(n, 0u);
    // Zero percent rewinds to the start of the data.
    ASSERT_EQ(d.SeekTo(0, 0), 0);
    EXPECT_EQ(d.Read(b, 16, n), DecWAV::kEnd);  // crosses the end: the last part and 5
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 10), Ramp(10));
    EXPECT_EQ(d.CloseSource(), 0);
    // After closing, Read is refused, but SeekTo still returns 0.
    EXPECT_EQ(d.Read(b, 4, n), DecWAV::kNotOpen);
    EXPECT_EQ(d.SeekTo(50, 0), 0);  // closed: nothing to do
}

TEST(DecWAV, SeekToRangesRoundingAndModes)
{
    TempDir dir;
    // 4 s of 8 kHz 16-bit stereo: 128000 bytes, block 4.
    const auto data = Ramp(128000);
    DecWAV d;
    ASSERT_EQ(d.OpenSource(dir.write("s.wav", WavBuilder().fmt(MakePCMFormat(8000, 2, 16)).chunk("data", data)
                                                  .bytes())), 0);
    // 128000 bytes at 32000 bytes per second is 4000 ms.
    ASSERT_EQ(d.Duration(), 4000u);
    struct Case {
        int32_t value, mode, code;
        int64_t offset;  // expected byte offset into the data after the call, -1 = unchanged
    } cases[] = {
        {50, 0, 0, 64000}, {33, 0, 0, 42240},  // 42240 = 0.33 x 128000 rounded down to a block
        {100, 0, 0, 128000}, {101, 0, DecWAV::kBadValue, -1}, {-1, 0, DecWAV::kBadValue, -1},
        {4, 1, 0, 128000},   {5, 1, DecWAV::kBadValue, -1},  {-1, 1, DecWAV::kBadValue, -1},
        {1, 1, 0, 32000},    {77, 9, 0, 0},                  {0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << "," << c.mode);
        // Every case starts from 1 s, byte 32000, so a refused seek can be seen to leave the
        // offset there.
        ASSERT_EQ(d.SeekTo(1, 1), 0);  // known starting point: 32000
        EXPECT_EQ(d.SeekTo(c.value, c.mode), c.code);
        // -1 in the table means unchanged, so the expected offset stays 32000.
        const int64_t want = c.offset < 0 ? 32000 : c.offset;
        // The position in ms is the offset times 1000 over 32000 bytes per second: 42240 gives
        // 1320 ms.
        EXPECT_EQ(d.position(), uint32_t(want * 1000 / 32000));
        uint8_t b[4];
        uint32_t n = 0;
        const int32_t rc = d.Read(b, 4, n);
        // An offset at the end, reached by 100 percent or by 4 s, gives kEnd and no bytes.
        if (want >= 128000) {
            EXPECT_EQ(rc, DecWAV::kEnd);
            EXPECT_EQ(n, 0u);
        } else {
            EXPECT_EQ(rc, 0);
            // Otherwise the next 4 bytes must be the data at the offset the seek chose.
            EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(data.begin() + want, data.begin() + want + 4));
        }
    }
}

TEST(DecWAV, DescribesTheFileAndSurvivesOddHeaders)
{
    TempDir dir;
    struct Case {
        const char* name;
        WAVEFORMATEX wfx;
        std::vector<uint8_t> extraChunk;  // a "fact" chunk body, empty = none
        uint32_t dataBytes;
        uint32_t rate, duration, bitrate;
        uint16_t channels, bits;
    };
    // IMA ADPCM with wBitsPerSample 0 is reported as 16 bits.
    WAVEFORMATEX zeroBits = MakePCMFormat(22050, 1, 4);
    zeroBits.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    zeroBits.wBitsPerSample = 0;
    // 11100 data bytes at 11100 bytes per second is 1000 ms, and 11100 times 8 is the 88800 bit
    // rate.
    zeroBits.nAvgBytesPerSec = 11100;
    zeroBits.nBlockAlign = 512;
    // With no byte rate the duration still comes out as 1000 ms for 176400 bytes (44100 Hz × 2
    // channels × 2 bytes), while the bit rate stays 0.
    WAVEFORMATEX noRatePCM = MakePCMFormat(44100, 2, 16);
    noRatePCM.nAvgBytesPerSec = 0;
    // In order: tag, 2 channels, 44100 Hz, byte rate 0, block align 1, 0 bits and cbSize 0.
    WAVEFORMATEX noRateMp3{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, 1, 0, 0};
    // For "cd", 176400 × 2 + 88200 bytes is 2.5 s, or 2500 ms, and its bit rate is 176400 × 8.
    const Case cases[] = {
        {"cd", MakePCMFormat(44100, 2, 16), {}, 176400 * 2 + 88200, 44100, 2500, 1411200, 2, 16},
        {"bits 0 reads as 16", zeroBits, {}, 11100, 22050, 1000, 88800, 1, 16},
        {"PCM without byte rate", noRatePCM, {}, 176400, 44100, 1000, 0, 2, 16},
        {"compressed without byte rate, with fact", noRateMp3, {0x88, 0x58, 0x01, 0}, 40000, 44100, 2000, 0, 2, 16},
        {"compressed without byte rate or fact", noRateMp3, {}, 40000, 44100, 0, 0, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder b;
        b.fmt(c.wfx);
        // The fact chunk is written only for cases that give it a body.
        if (!c.extraChunk.empty())
            b.chunk("fact", c.extraChunk);
        b.chunk("data", Ramp(c.dataBytes));
        DecWAV d;
        ASSERT_EQ(d.OpenSource(dir.write("i.wav", b.bytes())), 0);
        EXPECT_EQ(d.SampleRate(), c.rate);
        EXPECT_EQ(d.channels(), c.channels);
        EXPECT_EQ(d.bitspersample(), c.bits);
        EXPECT_EQ(d.Duration(), c.duration);
        EXPECT_EQ(d.Bitrate(), c.bitrate);
        EXPECT_EQ(d.position(), 0u);
        // WAV data is handed out as it is stored, not forced to 16 bits.
        EXPECT_FALSE(d.Force16Bit());
        EXPECT_TRUE(d.Seekable());
        EXPECT_EQ(d.Tags().TagCount(), 0);
        // Neither seeking by time nor reading may stop on a missing byte rate.
        EXPECT_EQ(d.SeekTo(0, 1), 0);
        // The buffer holds 10 more bytes than the data, so this single read crosses the end: it
        // returns all the data together with kEnd.
        std::vector<uint8_t> buf(c.dataBytes + 10);
        uint32_t n = 0;
        EXPECT_EQ(d.Read(buf.data(), static_cast<uint32_t>(buf.size()), n), DecWAV::kEnd);
        EXPECT_EQ(n, c.dataBytes);
    }
}

TEST(DecWAV, FormatRecordIsTheChunkAsReadAndOutlivesNoClaim)
{
    TempDir dir;
    // cbSize claims 200 extra bytes but the chunk holds 4: the record handed
    // out must still be readable up to 18 + cbSize.
    WAVEFORMATEX w = MakePCMFormat(8000, 1, 16);
    // An ADPCM tag, so that the bytes after the basic record belong to the format.
    w.wFormatTag = WAVE_FORMAT_ADPCM;
    w.cbSize = 200;
    DecWAV d;
    // A 22-byte fmt chunk holds the 18-byte record and only four of the 200 extra bytes cbSize
    // claims.
    ASSERT_EQ(d.OpenSource(dir.write("x.wav", WavBuilder().fmt(w, 22, {9, 8, 7, 6}).chunk("data", Ramp(8)).bytes())),
              0);
    const WAVEFORMATEX* r = d.WFXPointer();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->wFormatTag, WAVE_FORMAT_ADPCM);
    EXPECT_EQ(r->cbSize, 200);
    // The extra bytes start right after the record.
    const auto* extra = reinterpret_cast<const uint8_t*>(r) + sizeof(WAVEFORMATEX);
    EXPECT_EQ(extra[0], 9);
    EXPECT_EQ(extra[3], 6);
    // Beyond the four bytes the chunk held, up to cbSize, the record must read as zeros.
    unsigned sum = 0;
    for (size_t i = 4; i < 200; ++i)
        sum += extra[i];
    EXPECT_EQ(sum, 0u);

    // Reopening with another file replaces everything.
    ASSERT_EQ(d.OpenSource(dir.write("y.wav", WavBuilder().fmt(MakePCMFormat(48000, 2, 24)).chunk("data", Ramp(60))
                                                  .bytes())), 0);
    // After the new file is opened, nothing of the ADPCM record is left: 24 bits and cbSize 0.
    EXPECT_EQ(d.WFXPointer()->wBitsPerSample, 24);
    EXPECT_EQ(d.WFXPointer()->cbSize, 0);
}

TEST(DecWAV, TellsWhenTheFileEndsBeforeItsStatedLength)
{
    TempDir dir;
    struct Case {
        const char* name;
        uint32_t stated, present;  // data bytes
        bool endsEarly;
        uint32_t presentMs, statedMs;
    } cases[] = {
        {"whole", 176400, 176400, false, 0, 0},
        {"a quarter of it", 176400 * 4, 176400, true, 1000, 4000},
        {"one block short", 176400, 176396, true, 999, 1000},
        // Written to a pipe: the size was never filled in.
        {"size unknown (all ones)", 0xFFFFFFFFu, 176400, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder b;
        b.fmt(MakePCMFormat(44100, 2, 16));
        // The header states c.stated bytes, but only c.present bytes are written.
        b.chunkWithSize("data", Ramp(c.present), c.stated);
        DecWAV d;
        ASSERT_EQ(d.OpenSource(dir.write("cut.wav", b.bytes())), 0);
        uint32_t presentMs = 0, statedMs = 0;
        // At 176400 bytes per second, 176400 present bytes is 1000 ms against 4000 stated. 176396
        // bytes rounds down to 999 ms. When the file is not short, both values come back as 0.
        EXPECT_EQ(d.EndsEarly(presentMs, statedMs), c.endsEarly);
        EXPECT_EQ(presentMs, c.presentMs);
        EXPECT_EQ(statedMs, c.statedMs);
        // Whatever the header claims, exactly the bytes present are delivered.
        EXPECT_EQ(Drain(d, 65536).size(), c.present) << "what is there is delivered";
        d.CloseSource();
        // Once the stream is closed, it no longer reports ending early.
        EXPECT_FALSE(d.EndsEarly(presentMs, statedMs));
    }
}
