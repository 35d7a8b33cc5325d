// SPDX-License-Identifier: GPL-3.0-or-later
#include "cSoundSTRM.h"
#include "Decoders.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

using namespace pyrelle;
using namespace pyrelle::test;

// Each case gives a rate, channel count and bit size with the nBlockAlign expected: channels *
// bits / 8, rounded half to even. For example, 5 * 4 / 8 = 2.5 gives 2 and 3 * 4 / 8 = 1.5 gives
// 2.
TEST(MakePCMFormat, BlockAlignRoundsHalfToEven)
{
    struct Case {
        uint32_t rate;
        uint16_t ch, bits, align;
    } cases[] = {
        {44100, 2, 16, 4}, {22050, 1, 8, 1}, {48000, 2, 24, 6}, {8000, 1, 4, 0},  // 0.5 -> 0
        {8000, 3, 4, 2},                                                           // 1.5 -> 2
        {8000, 5, 4, 2},                                                           // 2.5 -> 2
        {11025, 1, 12, 2},                                                         // 1.5 -> 2
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX w = MakePCMFormat(c.rate, c.ch, c.bits);
        // Tag 1 is plain PCM.
        EXPECT_EQ(w.wFormatTag, 1);
        EXPECT_EQ(w.nChannels, c.ch);
        EXPECT_EQ(w.nSamplesPerSec, c.rate);
        EXPECT_EQ(w.nBlockAlign, c.align) << c.ch << "x" << c.bits;
        // The byte rate follows the rounded alignment, so it is 0 for the 8000 Hz 4-bit mono case.
        EXPECT_EQ(w.nAvgBytesPerSec, c.align * c.rate);
        EXPECT_EQ(w.wBitsPerSample, c.bits);
        EXPECT_EQ(w.cbSize, 0);
    }
}

TEST(StrmTags, KeepsOrderAndDuplicatesAndRefusesBadIndexes)
{
    StrmTags tags;
    // Two tags under one name are both kept, in the order added.
    tags.AddTag("ARTIST", "a");
    tags.AddTag("ARTIST", "b");
    tags.AddTag("TITLE", "t");
    ASSERT_EQ(tags.TagCount(), 3);
    StrmTag tag;
    // TagItem counts from 1: index 2 is the second tag added, and success returns 0.
    ASSERT_EQ(tags.TagItem(2, tag), 0);
    EXPECT_EQ(tag.TagName(), "ARTIST");
    EXPECT_EQ(tag.TagValue(), "b");
    // 0, a negative index and one past the count are each refused with kInvalidArgument, and the
    // out tag is left as it was.
    for (int32_t bad : {0, -1, 4}) {
        StrmTag untouched("x", "y");
        EXPECT_EQ(tags.TagItem(bad, untouched), StrmTags::kInvalidArgument);
        EXPECT_EQ(untouched.TagName(), "x");
    }
    std::string seen;
    // Iteration yields the tags in insertion order.
    for (const StrmTag& t : tags)
        seen += t.TagValue();
    EXPECT_EQ(seen, "abt");
    tags.ClearTags();
    EXPECT_EQ(tags.TagCount(), 0);
}

namespace {

// A decoder stub that carries only a name and an extension list; its OpenSource always returns 1,
// so ChooseDecoder is tested on extensions alone.
class FakeDecoder : public cSoundDecoder {
public:
    FakeDecoder(std::string name, std::vector<std::string> exts) : name(std::move(name)), exts(std::move(exts)) {}
    std::vector<std::string> Extensions() const override { return exts; }
    bool EndOfStream() const override { return true; }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override { return nullptr; }
    int32_t OpenSource(const std::string&) override { return 1; }
    int32_t CloseSource() override { return 0; }
    int32_t Read(void*, uint32_t, uint32_t& n) override { n = 0; return 5; }
    int32_t SeekTo(int32_t, int32_t) override { return 0; }
    bool Force16Bit() const override { return false; }
    uint32_t SampleRate() const override { return 0; }
    uint16_t channels() const override { return 0; }
    uint16_t bitspersample() const override { return 0; }
    uint32_t Bitrate() const override { return 0; }
    uint32_t position() const override { return 0; }
    uint32_t Duration() const override { return 0; }
    std::string name;
    std::vector<std::string> exts;
};

}  // namespace

TEST(ChooseDecoder, FirstRegisteredDecoderWhoseListHoldsTheExtension)
{
    FakeDecoder ape("ape", {"ape"}), wma("wmamp3", {"wma", "mp3", "wmv"}), ogg("ogg", {"ogg"}),
        wav("wav", {"wav"}), snd("snd", {"au", "snd", "aiff", "aifc", "aif", "voc", "vox"}), cda("cda", {"cda"});
    // Registry order matters: the first decoder whose list matches wins.
    const std::vector<cSoundSTRM*> registry{&ape, &wma, &ogg, &wav, &snd, &cda};
    struct Case {
        const char* path;
        const char* want;  // null: none
    } cases[] = {
        {"x.mp3", "wmamp3"},       {"/music/A.AIF", "snd"},  {"song.Wav", "wav"},
        {"t.cda", "cda"},          {"a.b.ogg", "ogg"},       {"noext", nullptr},
        {"name.", nullptr},        {"x.flac", nullptr},      {"/a.wav/noext", nullptr},
        {"x.p3", "wmamp3"},  // substring of the joined list, as the registry rule has it
        {"x.a", "ape"},
    };
    // Matching ignores case (A.AIF, song.Wav) and uses only the last extension (a.b.ogg). A name
    // with no extension, an empty one, or a dot only in a directory finds nothing. x.a picks ape
    // only because ape is registered first.
    for (const Case& c : cases) {
        auto* got = static_cast<FakeDecoder*>(ChooseDecoder(registry, c.path));
        if (!c.want)
            EXPECT_EQ(got, nullptr) << c.path;
        else
            EXPECT_EQ(got ? got->name : "none", c.want) << c.path;
    }
}

TEST(MakeDecoders, RegistryHandsWavFilesToDecWAV)
{
    auto decoders = MakeDecoders();
    // An upper-case extension in a full path.
    cSoundSTRM* d = ChooseDecoder(DecoderList(decoders), "/tmp/x.WAV");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Extensions(), std::vector<std::string>{"wav"});
    // Info() returns the decoder object itself, seen through its cSoundInf base.
    EXPECT_EQ(&d->Info(), dynamic_cast<cSoundInf*>(d));
}

TEST(FindWaveChunk, WalksPaddedChunksAndReportsMissingOnes)
{
    TempDir dir;
    const auto file = dir.write("a.wav", WavBuilder()
                                             .chunk("JUNK", {1, 2, 3})  // odd: one pad byte follows
                                             .fmt(MakePCMFormat(8000, 1, 8))
                                             .chunk("data", Ramp(5))
                                             .chunk("LIST", Ramp(4))
                                             .bytes());
    // RIFF(12) + JUNK 8+3+1 -> fmt at 24, data at 24+8+18
    EXPECT_EQ(FindWaveChunk(file, "fmt ").offset, 32u);
    // Offsets point past a chunk's 8-byte header: fmt's header at 24 puts its body at 32, and size
    // is the body's 18 bytes.
    EXPECT_EQ(FindWaveChunk(file, "fmt ").size, 18u);
    // The 18-byte fmt body ends at 50, so data's body starts 8 bytes later, at 58.
    EXPECT_EQ(FindWaveChunk(file, "data").offset, 58u);
    EXPECT_EQ(FindWaveChunk(file, "data").size, 5u);
    // data's 5 bytes are padded to 6, so LIST's header is at 64 and its body at 72.
    EXPECT_EQ(FindWaveChunk(file, "LIST").offset, 58u + 6 + 8);
    // A missing chunk gives offset and size 0; matching is exact and case-sensitive, so DATA and a
    // three-letter id find nothing.
    for (const char* id : {"fact", "DATA", "dat"}) {
        EXPECT_EQ(FindWaveChunk(file, id).offset, 0u) << id;
        EXPECT_EQ(FindWaveChunk(file, id).size, 0u) << id;
    }
    // A file that does not exist gives 0 as well.
    EXPECT_EQ(FindWaveChunk(dir.file("missing.wav"), "data").offset, 0u);
    // A RIFF file whose form is not WAVE gives 0 as well.
    const auto notWave = dir.write("b.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
    EXPECT_EQ(FindWaveChunk(notWave, "data").offset, 0u);
}
