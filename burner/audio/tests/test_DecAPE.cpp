// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecAPE.h"
#include "DecoderTestKit.h"

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// Tests the APE decoder DecAPE against a 3.55-second, 44.1 kHz, 16-bit stereo fixture. Decoding
// must match FFmpeg's PCM sample for sample, and reads and seeks work in whole 4-byte blocks. Tags
// come from an APEv2 footer at the end of the file. Tag tests append bytes built by ApeTag to a
// copy of the fixture, made by WithTail, and reopen one DecAPE on each copy. Every OpenSource must
// therefore replace the previous file's tags. ApeTag writes each item as a little-endian value
// length, zero flags, the key, a nul and the value. It then writes a 32-byte footer: APETAGEX,
// version 2000, a size counting items plus footer, the item count and zero flags.
const fs::path kApe = fs::path(SHARED_FIXTURES_DIR) / "ape" / "mac-399.ape";
// 156556 / 44100 = 3.55002 s, which Duration reports as 3550 ms.
constexpr int64_t kBlocks = 156556;  // 3.55 s at 44,100 Hz

// Appends x least significant byte first, the little-endian order that APEv2 fields use.
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

struct Item {
    std::string key;
    std::string value;  // may hold zero bytes
};

// An APEv2 tag (items and footer, no header) as writers append it.
std::vector<uint8_t> ApeTag(const std::vector<Item>& items, uint32_t statedCount = ~0u)
{
    // The default statedCount of ~0u means "write the real number of items". Any other value is
    // written as given, so a footer can claim more items than follow it.
    std::vector<uint8_t> body;
    for (const Item& i : items) {
        Put32(body, uint32_t(i.value.size()));
        Put32(body, 0);
        body.insert(body.end(), i.key.begin(), i.key.end());
        body.push_back(0);
        body.insert(body.end(), i.value.begin(), i.value.end());
    }
    std::vector<uint8_t> footer{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    Put32(footer, 2000);
    // The stated size covers the items and the 32-byte footer, with no header because none is
    // written.
    Put32(footer, uint32_t(body.size() + 32));
    Put32(footer, statedCount == ~0u ? uint32_t(items.size()) : statedCount);
    Put32(footer, 0);
    // Pads the 24 bytes written so far with eight zero bytes to reach the footer's 32.
    footer.resize(32, 0);
    body.insert(body.end(), footer.begin(), footer.end());
    return body;
}

// Works on a copy in the scratch directory, so the shared fixture is never modified.
fs::path WithTail(const std::string& name, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> bytes = ReadBytes(kApe);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const fs::path out = ScratchDir() / name;
    WriteBytes(out, bytes);
    return out;
}

// Flattens the tags into name/value pairs in the decoder's order, so whole lists compare with a
// single EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> TagList(const cSoundInf& d)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const StrmTag& t : d.Tags())
        v.emplace_back(t.TagName(), t.TagValue());
    return v;
}

}  // namespace

TEST(DecAPE, DecodesBitExactWithTheFilesOwnFormat)
{
    DecAPE d;
    ASSERT_EQ(d.OpenSource(kApe.string()), 0);
    const WAVEFORMATEX* w = d.WFXPointer();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(+w->nSamplesPerSec, 44100u);
    EXPECT_EQ(+w->nChannels, 2);
    EXPECT_EQ(+w->wBitsPerSample, 16);
    EXPECT_EQ(+w->nBlockAlign, 4);
    EXPECT_FALSE(d.Force16Bit());
    EXPECT_EQ(d.TotalBlocks(), kBlocks);
    EXPECT_EQ(d.Duration(), 3550u);
    EXPECT_GT(d.Bitrate(), 0u);
    // The fixture as shipped carries no tag.
    EXPECT_EQ(d.Tags().TagCount(), 0);

    int32_t last = 0;
    // Reads 16384 bytes at a time to the end. last receives the final code from Read, which must
    // be kEnd.
    const std::vector<uint8_t> ours = ReadAll(d, 4 * 4096, &last);
    EXPECT_EQ(last, DecAPE::kEnd);
    EXPECT_TRUE(d.EndOfStream());
    EXPECT_EQ(AsSamples(ours), FFmpegPcm(kApe));
    // 16-bit stereo makes each block 4 bytes, so the whole decode is kBlocks × 4 bytes.
    EXPECT_EQ(ours.size(), size_t(kBlocks) * 4);
}

TEST(DecAPE, ReadsWholeBlocksOnly)
{
    DecAPE d;
    ASSERT_EQ(d.OpenSource(kApe.string()), 0);
    std::vector<uint8_t> buf(64);
    // Requests that are not multiples of the 4-byte block are rounded down: 7 gives 4, 3 gives 0
    // and 10 gives 8. got starts at 99, so a value left untouched would show.
    for (uint32_t ask : {7u, 3u, 10u}) {
        uint32_t got = 99;
        EXPECT_EQ(d.Read(buf.data(), ask, got), 0);
        EXPECT_EQ(got, ask / 4 * 4) << ask;
    }
    EXPECT_EQ(d.position(), 0u);  // three blocks are not yet a millisecond
}

TEST(DecAPE, SeeksToTheExactBlock)
{
    DecAPE d;
    ASSERT_EQ(d.OpenSource(kApe.string()), 0);
    // The whole decode is the reference. After each seek the rest of the stream must equal its
    // tail from the chosen block.
    const std::vector<uint8_t> whole = ReadAll(d);

    // Mode 0 takes a percent and mode 1 seconds. 50% is block (156556 + 1) / 2 = 78278, 2 s is
    // 88200, and 100% lands on kBlocks with nothing left to read. The table expects value 77 with
    // mode 5 to land on block 0.
    struct Case {
        int32_t value, mode;
        int64_t block;
    } cases[] = {
        {50, 0, (kBlocks + 1) / 2}, {2, 1, 88200}, {1, 1, 44100}, {0, 0, 0}, {77, 5, 0}, {100, 0, kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.mode));
        ASSERT_EQ(d.SeekTo(c.value, c.mode), 0);
        // Position is in milliseconds, rounded to nearest: block 88200 gives 2000 and block 78278
        // gives 1775.
        EXPECT_EQ(d.position(), uint32_t(std::llround(c.block * 1000.0 / 44100)));
        EXPECT_EQ(ReadAll(d), std::vector<uint8_t>(whole.begin() + c.block * 4, whole.end()));
    }
    // Refused values: over 100 percent, a negative percent, 4 s (past the 3.55 s file) and
    // negative seconds.
    for (auto [value, mode] : {std::pair{101, 0}, {-1, 0}, {4, 1}, {-1, 1}})
        EXPECT_EQ(d.SeekTo(value, mode), DecAPE::kBadValue) << value << "/" << mode;
}

TEST(DecAPE, ReadsTheApeTagFooter)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> tail;
        std::vector<std::pair<std::string, std::string>> tags;
    } cases[] = {
        {"two.ape", ApeTag({{"Artist", "Singer"}, {"Title", "Song"}}), {{"Artist", "Singer"}, {"Title", "Song"}}},
        {"empty-tag.ape", ApeTag({}), {}},
        // Values with several parts keep their first; keys keep their case.
        {"multi.ape", ApeTag({{"Genre", std::string("Rock\0Pop", 8)}, {"yEaR", "2004"}}),
         {{"Genre", "Rock"}, {"yEaR", "2004"}}},
        // A count larger than the items present stops at the footer.
        {"overcount.ape", ApeTag({{"Title", "Song"}}, 1000), {{"Title", "Song"}}},
    };
    // A 128-byte ID3v1 tag starting with "TAG" is placed after the APE tag, so the APE footer is
    // no longer the last 32 bytes of the file.
    std::vector<uint8_t> id3v1(128, 0);
    std::memcpy(id3v1.data(), "TAGSong", 7);
    std::vector<uint8_t> hidden = ApeTag({{"Title", "Song"}});
    hidden.insert(hidden.end(), id3v1.begin(), id3v1.end());

    DecAPE d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(d.OpenSource(WithTail(c.name, c.tail).string()), 0);
        EXPECT_EQ(TagList(d), c.tags);
        // Tag bytes sit after the audio, so the block count must stay at kBlocks.
        EXPECT_EQ(d.TotalBlocks(), kBlocks) << "a tag does not change the audio";
    }
    ASSERT_EQ(d.OpenSource(WithTail("id3-after.ape", hidden).string()), 0);
    EXPECT_EQ(d.Tags().TagCount(), 0) << "an ID3v1 tag after the APE tag hides it";
}

TEST(DecAPE, DamagedTagFootersGiveNoTagsAndNoCrash)
{
    std::vector<uint8_t> huge = ApeTag({{"Title", "Song"}});
    // Footer bytes 12 to 15 hold the tag size, after the 8-byte preamble and the 4-byte version.
    // Setting the low byte to 0xFF and the high byte to 0x7F claims about 2 GB.
    huge[huge.size() - 32 + 12] = 0xFF;  // tag size far beyond the file
    huge[huge.size() - 32 + 15] = 0x7F;
    std::vector<uint8_t> small = ApeTag({{"Title", "Song"}});
    // A size of 8 is less than the 32-byte footer on its own.
    small[small.size() - 32 + 12] = 8;  // smaller than the footer itself
    small[small.size() - 32 + 13] = 0;
    std::vector<uint8_t> longValue;
    // Claims far more value bytes than the whole tag holds, and no value bytes follow the key.
    Put32(longValue, 0xFFFFFFF0u);  // a value longer than the tag
    Put32(longValue, 0);
    for (char c : std::string("Title"))
        longValue.push_back(uint8_t(c));
    longValue.push_back(0);
    std::vector<uint8_t> footer = ApeTag({});
    // Patches the empty tag's footer to cover this hand-built item: size 8 + 5 + 1 + 32 = 46 in
    // byte 12, and a count of 1 in byte 16.
    footer[12] = uint8_t(longValue.size() + 32);
    footer[16] = 1;
    longValue.insert(longValue.end(), footer.begin(), footer.end());
    std::vector<uint8_t> noZero = ApeTag({{"Title", "Song"}});
    // Offset 13 is the nul after "Title" in the first item: 8 bytes of length and flags, then five
    // key characters.
    noZero[8 + 5] = 'X';  // the key runs into the footer without its zero byte

    DecAPE d;
    for (const auto& [name, tail] : {std::pair{"huge.ape", huge}, {"small.ape", small}, {"long.ape", longValue},
                                     {"nozero.ape", noZero}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(d.OpenSource(WithTail(name, tail).string()), 0);
        // Each damaged footer must be ignored entirely rather than yield some of its items.
        EXPECT_EQ(d.Tags().TagCount(), 0);
    }
}

TEST(DecAPE, CutOffFileReportsTheAudioThatIsThere)
{
    const std::vector<uint8_t> bytes = ReadBytes(kApe);
    // The first frame ends near 26 KB: cut inside the second frame.
    const fs::path cut = ScratchDir() / "cut.ape";
    WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40000));
    DecAPE d;
    ASSERT_EQ(d.OpenSource(cut.string()), 0);
    const size_t blocks = ReadAll(d).size() / 4;
    // TotalBlocks must shrink to what actually decodes from the cut file, and Duration must follow
    // from that same count.
    EXPECT_LT(d.TotalBlocks(), kBlocks);
    EXPECT_EQ(int64_t(blocks), d.TotalBlocks());
    EXPECT_EQ(d.Duration(), uint32_t(std::llround(blocks * 1000.0 / 44100)));

    const fs::path stub = ScratchDir() / "stub.ape";
    WriteBytes(stub, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30000));
    EXPECT_EQ(d.OpenSource(stub.string()), DecAPE::kUnusable) << "no whole frame: nothing to decode";
    // A missing file fails with the same code as a file that has no whole frame.
    EXPECT_EQ(d.OpenSource((ScratchDir() / "absent.ape").string()), DecAPE::kUnusable);
    // CloseSource still returns 0 after the failed opens.
    EXPECT_EQ(d.CloseSource(), 0);
}
