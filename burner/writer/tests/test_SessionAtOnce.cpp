// SPDX-License-Identifier: GPL-3.0-or-later
// Burning at once against the software recorder: what reaches the disc
// sample for sample, its layout, codes and CD-Text, and every refusal that
// must come before the first block is written.
#include "BurnFixture.h"
#include "BigEndian.h"
#include "CdText.h"
#include "clsCDInf.h"

#include <array>
#include <sstream>

namespace pyrelle {
namespace {

namespace fs = std::filesystem;

// Returns the value of key within section of the recorder's disc.ini. A line starting with [ sets
// the current section, and within that section the first line starting with key= wins. A missing
// key yields (none), which matches no expected value.
std::string IniValue(const std::string& folder, const std::string& section, const std::string& key)
{
    std::istringstream in(test::ReadFile(folder + "/disc.ini"));
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            current = line.substr(1, line.find(']') - 1);
        else if (current == section && line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "(none)";
}

class AtOnce : public Burn {
protected:
    void SetUp() override
    {
        Burn::SetUp();
        // Every test here burns in session-at-once mode, set right after the base fixture's setup.
        m_writer->WriteMethod(clsCDCDWriter::kSessionAtOnce);
    }

    // The disc's CD-Text as a reader gets it.
    CdText ReadCdText()
    {
        std::vector<uint8_t> answer(8192, 0);
        EXPECT_TRUE(mdlMMC::ReadTocPmaAtip(*m_cd, "V", false, 5, 0, 8192, answer));
        CdText text;
        // The reply's first two bytes are a big-endian length that counts the bytes after itself.
        // The packs begin after the 4-byte header, so they number (length - 2) / kCdTextPackBytes.
        const size_t count = (be::Get16(answer.data()) - 2u) / kCdTextPackBytes;
        DecodeCdText(answer.data() + 4, count, text);
        return text;
    }

    bool DiscIsBlank()
    {
        clsCDInf disc(*m_cd);
        // Blank means the drive's info was read, media status is 0 (a write cancelled midway
        // leaves 1), and the recorder's image holds nothing.
        return disc.GetInfo("V") && disc.MediaStatus() == 0 && Bin().empty();
    }
};

TEST_F(AtOnce, GaplessTracksReadBackWithoutASampleBetweenThem)
{
    // None of them a whole number of blocks: the samples of each track must
    // follow the last of the one before.
    const std::string a = Wav("a.wav", 44100, 2, 4.31);
    const std::string b = Wav("b.wav", 44100, 2, 5.07);
    const std::string c = Wav("c.wav", 44100, 2, 4.66);
    for (const char* f : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();

    const std::string joined = a + b + c;
    const std::string bin = Bin();
    // The image is the three tracks' bytes back to back, padded with zeros only at the end to a
    // whole block.
    ASSERT_EQ(bin.size(), PadToBlocks(joined).size());
    EXPECT_TRUE(bin.compare(0, joined.size(), joined) == 0);
    EXPECT_EQ(bin.find_first_not_of('\0', joined.size()), std::string::npos);
    // Each track starts at the block nearest its first sample, with no pre-gap.
    const auto tracks = Image();
    ASSERT_EQ(tracks.size(), 3u);
    // Adding 1175, just under half a block, before the integer division rounds to the nearest
    // block, with an exact half rounding down. For a, 760284 + 1175 = 761459 gives block 323,
    // since the 588 leftover bytes are only a quarter block.
    EXPECT_EQ(tracks[1].offset, (a.size() + 1175) / 2352 * 2352);
    EXPECT_EQ(tracks[2].offset, (a.size() + b.size() + 1175) / 2352 * 2352);
    // No track has a pre-gap, so the written cue sheet has no INDEX 00 line and disc.ini records
    // track 2's pregap as 0.
    EXPECT_EQ(test::ReadFile(m_disc + "/disc.cue").find("INDEX 00"), std::string::npos);
    EXPECT_EQ(IniValue(m_disc, "track02", "pregap"), "0");
    // Every track is made ready before the first block goes to the drive.
    const auto firstWrite = std::find(m_log.events.begin(), m_log.events.end(), "StartWriting");
    // Counting StartCaching events before the first StartWriting checks that all three tracks are
    // prepared before any write.
    EXPECT_EQ(std::count(m_log.events.begin(), firstWrite, "StartCaching"), 3);
    EXPECT_EQ(m_log.Phases(),
              (std::vector<std::string>{"StartCaching", "StartWriting", "WriteProgress",
                                        "ClosingTrack 1", "StartWriting", "WriteProgress", "ClosingTrack 2",
                                        "StartWriting", "WriteProgress", "ClosingTrack 3", "ClosingSession", "Finished"}));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(AtOnce, PreGapsIndicesAndCodesLandWhereTheyWereAsked)
{
    Wav("a.wav", 44100, 2, 5.0);
    Wav("b.wav", 44100, 2, 6.0);
    Wav("c.wav", 44100, 2, 4.0);
    for (const char* f : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    // Gaps are in frames of 1/75 s: the default gap is one second, track 1 asks for four, and
    // track 3 for none.
    m_writer->DefaultGap(75);
    m_writer->Track(0)->preGap = 300;  // two seconds more than every disc has
    m_writer->Track(1)->indices = {100, 200};
    m_writer->Track(1)->isrc = "GBAYE9900001";
    m_writer->Track(2)->preGap = 0;
    m_writer->Track(2)->control = 0x2;
    m_writer->Catalog() = "0601234567890";
    ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();

    // Track 1's extra pre-gap appears as 150 frames, from INDEX 00 to INDEX 01. Its 375 frames end
    // at 525 (00:07:00), and track 2's 75-frame default gap runs to 600. Track 2's indices 100 and
    // 200 land at 700 (00:09:25) and 800 (00:10:50), and its 450 frames end at 1050 (00:14:00),
    // where track 3 starts with no INDEX 00.
    EXPECT_EQ(test::ReadFile(m_disc + "/disc.cue"),
              "CATALOG 0601234567890\n"
              "FILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n"
              "    INDEX 00 00:00:00\n"
              "    INDEX 01 00:02:00\n"
              "  TRACK 02 AUDIO\n"
              "    ISRC GBAYE9900001\n"
              "    INDEX 00 00:07:00\n"
              "    INDEX 01 00:08:00\n"
              "    INDEX 02 00:09:25\n"
              "    INDEX 03 00:10:50\n"
              "  TRACK 03 AUDIO\n"
              "    FLAGS DCP\n"
              "    INDEX 01 00:14:00\n");
    // What the host wrote before LBA 0 and in the pre-gaps is silence.
    const std::string bin = Bin();
    // Blocks 0 to 149 are track 1's pre-gap, and blocks 525 to 599 are track 2's.
    EXPECT_EQ(bin.substr(0, 150 * 2352).find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(bin.substr(525 * 2352, 75 * 2352).find_first_not_of('\0'), std::string::npos);
    // The written layout keeps indices as image positions, the track's 600 plus 100 and 200,
    // rather than relative to the track.
    EXPECT_EQ(m_writer->WrittenLayout().tracks[1].indices, (std::vector<int32_t>{700, 800}));
}

TEST_F(AtOnce, CdTextComesFromTheHostThenTheTagsAndKeepsItsAccents)
{
    // The tracks are MP3 files made with lame, so the test is skipped when no decoder handles MP3.
    if (!HaveDecoderFor("x.mp3"))
        GTEST_SKIP() << "no MP3 decoder";
    Wav("src.wav", 44100, 2, 4.5);
    // lame's --tt, --ta, --tl and --tg set the title, artist, album and genre tags; the second
    // file gets only a title and an artist.
    ASSERT_TRUE(test::Run("lame --quiet -b 128 --tt 'Première' --ta 'Zoë' --tl 'Été' --tg Jazz '" + (m_dir / "src.wav") +
                          "' '" + (m_dir / "one.mp3") + "'"));
    ASSERT_TRUE(test::Run("lame --quiet -b 128 --tt 'Second' --ta 'Zoë' '" + (m_dir / "src.wav") + "' '" +
                          (m_dir / "two.mp3") + "'"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "one.mp3"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "two.mp3"));
    // A title set by the host is expected to win over the one in track 2's tag.
    m_writer->Track(1)->text.title = "Deuxième (the host's)";
    m_writer->WriteCdText(true);
    ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();

    const CdText text = ReadCdText();
    EXPECT_EQ(text.album.title, "Été");
    EXPECT_EQ(text.album.performer, "Zoë") << "the performer every track names";
    EXPECT_EQ(text.genreCode, CdTextGenreCode("Jazz"));
    ASSERT_EQ(text.tracks.size(), 2u);
    EXPECT_EQ(text.tracks[0].title, "Première");
    EXPECT_EQ(text.tracks[1].title, "Deuxième (the host's)");
    EXPECT_EQ(text.tracks[1].performer, "Zoë");
    // The CD-Text kept for the written disc is made of whole packs.
    EXPECT_EQ(m_writer->WrittenCdText().size() % kCdTextPackBytes, 0u);
}

// Whatever stops a disc at once is said before the first block is written;
// the disc stays blank.
TEST_F(AtOnce, RefusalsComeBeforeAnythingIsWritten)
{
    // Each case gives a drive or disc setting, a change to the burn list or options, and the exact
    // refusal LayoutProblem must report.
    struct Case {
        const char* what;
        std::vector<std::array<const char*, 3>> disc;  // disc.ini keys: section, key, value
        std::function<void()> set;
        const char* says;
    };
    // Every case burns five.wav, 5 s or 375 frames. An index of 500 frames lies 6.7 s in, past the
    // track's end. With the 2 s every disc has before track 1, the burn needs 7 s against a 6 s
    // lead-out.
    const Case cases[] = {
        {"a drive without session at once", {{"drive", "write_modes", "tao"}}, [] {},
         "drive V cannot write a disc at once (session at once); write it track at once"},
        {"a drive that cannot write CD-Text", {{"drive", "write_cd_text", "no"}},
         [this] {
             m_writer->WriteCdText(true);
             m_writer->DiscText().album.title = "An album";
         },
         "drive V cannot write CD-Text"},
        {"CD-Text that needs more packs than the lead-in holds", {},
         [this] {
             m_writer->WriteCdText(true);
             m_writer->DiscText().album.message = std::string(3200, 'm');
         },
         "the CD-Text does not fit: the CD-Text needs 270 packs of 12 characters; the lead-in holds 256 (253 of text "
         "and 3 of size information)"},
        {"a track shorter than four seconds", {},
         [this] {
             Wav("short.wav", 44100, 2, 2.5);
             ASSERT_TRUE(m_writer->AddFile(m_dir / "short.wav"));
         },
         "track 2 lasts 2.5 s; a disc written at once holds tracks of 4 seconds or more"},
        {"an index past the track's end", {}, [this] { m_writer->Track(0)->indices = {500}; },
         "index 2 of track 1 at 6.7 s lies outside the track (5 s) or before the index before it"},
        {"more than the disc holds", {{"disc", "leadout", "00:06:00"}}, [] {},
         "the tracks with their pre-gaps last 00:07; the disc holds 00:06"},
    };
    // Written once and added to every case's burn list.
    Wav("five.wav", 44100, 2, 5.0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // &k - cases is the case's position, so each case gets a fresh disc-N folder and no
        // disc.ini key carries over from an earlier case.
        m_disc = m_dir / (std::string("disc-") + std::to_string(&k - cases));
        fs::create_directories(m_disc);
        Reopen();
        ASSERT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
        for (const auto& [section, key, value] : k.disc)
            SetDisc(section, key, value);
        // Session at once is set again here rather than relied on from SetUp.
        m_writer->WriteMethod(clsCDCDWriter::kSessionAtOnce);
        ASSERT_TRUE(m_writer->AddFile(m_dir / "five.wav"));
        k.set();
        // Clearing the log makes the StartWriting count below cover only this case's burn.
        m_log.events.clear();
        EXPECT_EQ(m_writer->Burn("V"), kBurnLayout);
        EXPECT_EQ(m_writer->LayoutProblem(), k.says);
        EXPECT_TRUE(DiscIsBlank());
        EXPECT_EQ(std::count(m_log.events.begin(), m_log.events.end(), "StartWriting"), 0);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(AtOnce, ACueSheetIsWrittenAsItSays)
{
    // The image is 1275 blocks (17 s) whose bytes depend on the block number as well as on the
    // position within the block.
    const std::string audio = test::WriteBytes(m_dir / "album.bin", [] {
        std::string bytes(2352 * 1275, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 2352) & 0xFF);
        return bytes;
    }());
    // In the file, track 3's INDEX 01 is at 00:12:00 (frame 900) and runs to the file's end at
    // 1275. Its PREGAP 00:01:00 and POSTGAP 00:00:30 are not in the file and must be written as 75
    // and 30 frames of silence.
    test::WriteBytes(m_dir / "album.cue",
                     "CATALOG 0601234567890\nTITLE \"Caf\xE9 Sessions\"\nFILE \"album.bin\" BINARY\n"
                     "  TRACK 01 AUDIO\n    TITLE \"Un\"\n    ISRC GBAYE9900001\n    FLAGS PRE\n"
                     "    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n    INDEX 02 00:03:00\n"
                     "  TRACK 02 AUDIO\n    TITLE \"Deux\"\n    INDEX 00 00:06:00\n    INDEX 01 00:07:00\n"
                     "  TRACK 03 AUDIO\n    TITLE \"Trois\"\n    PREGAP 00:01:00\n    INDEX 01 00:12:00\n"
                     "    POSTGAP 00:00:30\n");
    std::string error;
    ASSERT_TRUE(m_writer->AddCueSheet(m_dir / "album.cue", error)) << error;
    ASSERT_EQ(m_writer->FileCount(), 3);
    // 375 + 30 = 405 frames is 5.4 s, reported in whole seconds as 5.
    EXPECT_EQ(m_writer->TrackLength(3), 5) << "375 frames and 30 of silence";
    m_writer->WriteCdText(true);
    ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();

    // In the written sheet, the Latin-1 title comes back as UTF-8 and CD-Text goes to a separate
    // disc.cdt. Track 3's PREGAP becomes INDEX 00 at 00:12:00 with INDEX 01 moved to 00:13:00, and
    // no POSTGAP line remains.
    EXPECT_EQ(test::ReadFile(m_disc + "/disc.cue"),
              "CATALOG 0601234567890\n"
              "TITLE \"Café Sessions\"\n"
              "CDTEXTFILE \"disc.cdt\"\n"
              "FILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n"
              "    TITLE \"Un\"\n"
              "    ISRC GBAYE9900001\n"
              "    FLAGS PRE\n"
              "    INDEX 00 00:00:00\n"
              "    INDEX 01 00:01:00\n"
              "    INDEX 02 00:03:00\n"
              "  TRACK 02 AUDIO\n"
              "    TITLE \"Deux\"\n"
              "    INDEX 00 00:06:00\n"
              "    INDEX 01 00:07:00\n"
              "  TRACK 03 AUDIO\n"
              "    TITLE \"Trois\"\n"
              "    INDEX 00 00:12:00\n"
              "    INDEX 01 00:13:00\n");
    const std::string bin = Bin();
    // 900 file blocks, 75 of pre-gap, the file's last 375 and 30 of post-gap make 1380.
    ASSERT_EQ(bin.size(), 1380u * 2352);
    EXPECT_TRUE(bin.compare(0, 900 * 2352, audio, 0, 900 * 2352) == 0);
    EXPECT_EQ(bin.substr(900 * 2352, 75 * 2352).find_first_not_of('\0'), std::string::npos);
    EXPECT_TRUE(bin.compare(975 * 2352, 375 * 2352, audio, 900 * 2352, 375 * 2352) == 0);
    EXPECT_EQ(bin.substr(1350 * 2352).find_first_not_of('\0'), std::string::npos);
}

// Rippers that keep one file per track put a track's pre-gap at the end of
// the file before it.
TEST_F(AtOnce, ASheetOfOneFilePerTrackKeepsEachPreGapWithItsTrack)
{
    // 6 s and 5 s are whole blocks (176400 bytes a second is 75 blocks), so the image must equal
    // the two files joined with no padding.
    const std::string one = Wav("one.wav", 44100, 2, 6.0);
    const std::string two = Wav("two.wav", 44100, 2, 5.0);
    // Track 2's INDEX 00 at 00:05:00 of one.wav puts the last second of one.wav into track 2. Its
    // INDEX 01 therefore falls at 00:06:00 of the image, where two.wav begins.
    test::WriteBytes(m_dir / "album.cue",
                     "FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 00 00:05:00\nFILE \"two.wav\" WAVE\n    INDEX 01 00:00:00\n");
    std::string error;
    ASSERT_TRUE(m_writer->AddCueSheet(m_dir / "album.cue", error)) << error;
    ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();
    EXPECT_NE(test::ReadFile(m_disc + "/disc.cue").find("  TRACK 02 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n"),
              std::string::npos)
        << test::ReadFile(m_disc + "/disc.cue");
    EXPECT_EQ(Bin(), one + two);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(AtOnce, ASheetWhoseTracksReachPastTheirFileIsRefusedBeforeWriting)
{
    // 600 blocks of 2352 bytes last 8 s, but track 2 begins at 10 s. The sheet is accepted when
    // added and refused only when Burn lays out the tracks.
    test::WriteBytes(m_dir / "short.bin", std::string(2352 * 600, '\1'));
    test::WriteBytes(m_dir / "album.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n");
    std::string error;
    ASSERT_TRUE(m_writer->AddCueSheet(m_dir / "album.cue", error)) << error;
    EXPECT_EQ(m_writer->Burn("V"), kBurnLayout);
    EXPECT_EQ(m_writer->LayoutProblem(), "track 1 of the cue sheet reaches 00:10 of short.bin, which lasts 00:08");
    EXPECT_TRUE(DiscIsBlank());
}

TEST_F(AtOnce, ACancelWhileTracksAreMadeReadyLeavesTheDiscBlank)
{
    Wav("a.wav", 44100, 2, 5.0);
    Wav("b.wav", 44100, 2, 5.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "b.wav"));
    // Cancelling at the first StartCaching event stops the burn while tracks are being prepared;
    // Burn then returns kBurnNoText.
    m_log.onEvent = [this](const std::string& name, int16_t, int16_t) {
        if (name == "StartCaching")
            m_writer->bCancel(true);
    };
    EXPECT_EQ(m_writer->Burn("V"), kBurnNoText);
    EXPECT_TRUE(DiscIsBlank());
    EXPECT_TRUE(TempFiles().empty());
}

// A disc at once cannot be closed half-way: a cancel while it is written
// leaves it unfinished, and says so by not finishing.
TEST_F(AtOnce, ACancelWhileWritingLeavesTheDiscUnfinished)
{
    Wav("a.wav", 44100, 2, 5.0);
    Wav("b.wav", 44100, 2, 5.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "b.wav"));
    // The callback's third argument is the track number, so the cancel comes while track 2 is
    // being written.
    m_log.onEvent = [this](const std::string& name, int16_t, int16_t track) {
        if (name == "WriteProgress" && track == 2)
            m_writer->bCancel(true);
    };
    EXPECT_EQ(m_writer->Burn("V"), kBurnNoText);
    EXPECT_EQ(std::count(m_log.events.begin(), m_log.events.end(), "Finished"), 0);
    clsCDInf disc(*m_cd);
    ASSERT_TRUE(disc.GetInfo("V"));
    // The disc is left at media status 1, not the 0 of a blank disc, and neither a cue sheet nor a
    // written track list is recorded.
    EXPECT_EQ(disc.MediaStatus(), 1);
    EXPECT_FALSE(fs::exists(m_disc + "/disc.cue"));
    EXPECT_TRUE(m_writer->Written().empty());
}

TEST_F(AtOnce, ATestWriteGoesThroughAndLeavesTheDiscBlank)
{
    Wav("a.wav", 44100, 2, 5.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    // In test mode the burn runs through to Finished, but the disc stays blank and no layout is
    // recorded.
    m_writer->TestMode(true);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();
    EXPECT_EQ(m_log.events.back(), "Finished");
    EXPECT_TRUE(DiscIsBlank());
    EXPECT_TRUE(m_writer->WrittenLayout().tracks.empty());
}

}  // namespace
}  // namespace pyrelle
