// SPDX-License-Identifier: GPL-3.0-or-later
#include "CueSheet.h"

#include "WriterFixtures.h"

#include <gtest/gtest.h>

namespace pyrelle {
namespace {

class CueSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::WriteBytes(m_dir / "album.bin", std::string(2352 * 100, '\0'));
        test::WriteBytes(m_dir / "two.wav", "RIFF");
    }
    // Every call overwrites the same album.cue and returns its path, which is also the prefix of
    // each error message checked below.
    std::string Sheet(const std::string& text)
    {
        test::WriteBytes(m_dir / "album.cue", text);
        return m_dir / "album.cue";
    }
    test::TempFolder m_dir;
};

// A sheet as rippers write it reads back into the same text.
TEST_F(CueSheetTest, ReadsEveryKeywordAndWritesTheSameSheetBack)
{
    // This is what CueSheetText is expected to write. The REM line and its CRLF, added in front at
    // the call below, are read but do not come back in the written text.
    const std::string text =
        "CATALOG 0601234567890\n"
        "TITLE \"Live at the Café\"\n"
        "PERFORMER \"Zoë\"\n"
        "FILE \"album.bin\" BINARY\n"
        "  TRACK 01 AUDIO\n"
        "    TITLE \"Intro\"\n"
        "    ISRC GBAYE9900001\n"
        "    FLAGS DCP PRE\n"
        "    INDEX 00 00:00:00\n"
        "    INDEX 01 00:00:30\n"
        "    INDEX 02 00:00:40\n"
        "  TRACK 02 AUDIO\n"
        "    SONGWRITER \"Someone\"\n"
        "    COMPOSER \"Another\"\n"
        "    MESSAGE \"Thanks\"\n"
        "    PREGAP 00:02:00\n"
        "    INDEX 01 00:01:00\n"
        "FILE \"two.wav\" WAVE\n"
        "  TRACK 03 AUDIO\n"
        "    INDEX 01 00:00:00\n"
        "    POSTGAP 00:01:00\n";
    std::string error;
    const auto sheet = ReadCueSheet(Sheet("REM GENRE Rock\r\n" + text), error);
    ASSERT_TRUE(sheet) << error;
    ASSERT_EQ(sheet->tracks.size(), 3u);
    EXPECT_EQ(sheet->files[1].kind, CueFile::Kind::Decoded);
    // FLAGS DCP PRE sets two control bits, giving 0x3.
    EXPECT_EQ(sheet->tracks[0].control, 0x3);
    // Times are minutes:seconds:frames at 75 frames a second, so PREGAP 00:02:00 is 150 frames and
    // POSTGAP 00:01:00 is 75.
    EXPECT_EQ(sheet->tracks[1].pregap, 150);
    EXPECT_EQ(sheet->tracks[2].postgap, 75);
    // Track 3's INDEX 01 refers to its file by zero-based position: files[1] is two.wav.
    EXPECT_EQ(sheet->tracks[2].Index(1)->file, 1);
    EXPECT_EQ(CueSheetText(*sheet), text);
}

// A sheet saved in Latin-1 (as older rippers do) is read as such.
TEST_F(CueSheetTest, ASheetThatIsNotUtf8IsReadAsLatin1)
{
    std::string error;
    const auto sheet =
        ReadCueSheet(Sheet("TITLE \"Caf\xE9\"\nFILE \"album.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"), error);
    ASSERT_TRUE(sheet) << error;
    // The lone byte 0xE9 is not valid UTF-8, so the sheet is taken as Latin-1 and the title is
    // stored as UTF-8 é.
    EXPECT_EQ(sheet->album.title, "Café");
}

TEST_F(CueSheetTest, ASheetThatBreaksARuleIsRefusedNamingItsLine)
{
    struct Case {
        const char* body;
        const char* error;
    };
    // Each body breaks one rule, and the error gives the 1-based line where the break is found.
    // Track 2's missing INDEX 01 is reported at its TRACK line, 4. An INDEX 01 equal to the one
    // before it (both 00:00:00) is reported at its own line, 5.
    const Case cases[] = {
        {"TRACK 01 AUDIO\n", ":1: TRACK before any FILE"},
        {"FILE \"album.bin\" BINARY\nTRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         ":2: TRACK 02 where TRACK 01 was due: tracks are numbered one after another from 01"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 MODE1/2352\n", ":2: track type MODE1/2352: only AUDIO tracks can be burned to an audio CD"},
        {"FILE \"missing.bin\" BINARY\n", ":1: no such file: missing.bin"},
        {"FILE \"album.bin\" ISO\n", ":1: FILE of type ISO cannot be burned (BINARY, MOTOROLA, WAVE, MP3 or AIFF)"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         ":5: INDEX 01 of track 2 at 00:00:00 does not come after the INDEX before it (00:00:00)"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 01 00:00:00\nTRACK 02 AUDIO\n INDEX 00 00:00:10\n",
         ":4: track 2 has no INDEX 01"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 02 00:00:00\n", ":3: INDEX 02 of track 1 where INDEX 01 was due"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 01 00:00:75\n",
         ":3: INDEX time 00:00:75 is not minutes:seconds:frames (frames 0 to 74)"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 01 00:00:00\n PREGAP 00:02:00\n",
         ":4: PREGAP of track 1 comes after its INDEX lines"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n ISRC GB-AYE-99-00001\n", ":3: ISRC takes 12 characters: country, owner, year, serial (for example GBAYE9900001)"},
        {"CATALOG 12345\n", ":1: CATALOG takes the 13 digits of the disc's catalogue number (UPC/EAN)"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n FLAGS DATA\n", ":3: FLAGS DATA: the flags are DCP, 4CH, PRE and SCMS"},
        {"FILE \"album.bin\" BINARY\nTRACK 01 AUDIO\n INDEX 01 00:00:00\nCOMMENT x\n", ":4: unknown keyword COMMENT"},
        {"FILE \"album.bin\" BINARY\n", ":1: the sheet names no TRACK"},
    };
    for (const Case& k : cases) {
        std::string error;
        const std::string path = Sheet(k.body);
        EXPECT_FALSE(ReadCueSheet(path, error)) << k.body;
        // The error text is the sheet's path followed by :line: and the message.
        EXPECT_EQ(error, path + k.error) << k.body;
    }
}

}  // namespace
}  // namespace pyrelle
