// SPDX-License-Identifier: GPL-3.0-or-later
#include "CdText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pyrelle::CdText;
using pyrelle::CdTextFields;

// Checks the CD-Text pack codec: encoding a CdText into 18-byte packs, decoding those packs back,
// checking each pack's CRC, and taking packs out of a file whether or not it has a 4-byte header.
// Most tests build a CdText and call EncodeCdText with the first and last track numbers. They then
// pass the result's packs and packCount to DecodeCdText and compare the result with the input. Hex
// turns space-separated hex pairs into bytes. It reads two characters at a time and steps over
// single spaces, so "8f 00" gives {0x8f, 0x00}. The i + 1 < size bound drops a lone trailing
// character.
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Packs as pressed discs carry them, with the CRC they were read with.
TEST(CdTextCrc, MatchesPacksOfARealDisc)
{
    // Each pack must pass the check as read. Flipping the low bit of byte 7 without touching the
    // stored CRC must then make the same pack fail, which shows that the check covers that byte.
    for (const char* pack : {"8f 00 2a 00 01 01 03 00 06 05 04 05 07 06 01 02 48 65",
                             "8f 01 2b 00 00 00 00 00 00 00 06 03 2c 00 00 00 c0 20",
                             "88 00 23 00 01 0e 00 3f 02 12 00 00 00 00 00 00 12 00"}) {
        const std::vector<uint8_t> p = Hex(pack);
        EXPECT_TRUE(pyrelle::CdTextPackIntact(p.data())) << pack;
        std::vector<uint8_t> damaged = p;
        damaged[7] ^= 0x01;
        EXPECT_FALSE(pyrelle::CdTextPackIntact(damaged.data())) << pack;
    }
}

// Builds a disc with accented Latin-1 text, a disc id, a genre and four tracks, one of them wholly
// empty. The round trip therefore covers blank fields and a title long enough to span several
// packs.
CdText Album()
{
    CdText t;
    t.album = {"Live at the Café", "Zoë and the Brass", "", "", "Recorded 1998"};
    t.discId = "XY-12345";
    t.genreCode = pyrelle::CdTextGenreCode("jazz");
    t.genreText = "Late night";
    t.tracks = {{"Opening", "Zoë and the Brass", "", "Ana Núñez", ""},
                {"Second Song With A Rather Long Title That Spans Packs", "Zoë and the Brass", "B. Writer", "", ""},
                {"", "", "", "", ""},
                {"Encore", "Guest Player", "", "", "Thanks"}};
    return t;
}

TEST(CdTextPacks, RoundTripKeepsEveryFieldOfEveryTrack)
{
    const CdText text = Album();
    // Asks for first track 1 and last track 4, matching the four entries of tracks.
    const pyrelle::CdTextEncoding e = pyrelle::EncodeCdText(text, 1, 4);
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    EXPECT_TRUE(e.replaced.empty());
    // packs is one flat byte array, so its length must be exactly packCount whole packs.
    ASSERT_EQ(e.packs.size(), size_t(e.packCount) * pyrelle::kCdTextPackBytes);
    for (int i = 0; i < e.packCount; ++i) {
        const uint8_t* p = e.packs.data() + size_t(i) * pyrelle::kCdTextPackBytes;
        EXPECT_TRUE(pyrelle::CdTextPackIntact(p)) << "pack " << i;
        // Sequence numbers run 0, 1, 2 and so on in pack order with no gap, so pack i carries i.
        EXPECT_EQ(p[2], i) << "sequence numbers count every pack of the block";
        EXPECT_EQ(p[3] & 0xF0, 0) << "block 0, single-byte characters";
    }
    // The block's size information closes it: first and last track, English.
    const uint8_t* size0 = e.packs.data() + size_t(e.packCount - 3) * pyrelle::kCdTextPackBytes;
    EXPECT_EQ(size0[0], 0x8F);
    EXPECT_EQ(size0[4 + 0], 0x00);  // ISO 8859-1
    EXPECT_EQ(size0[4 + 1], 1);
    EXPECT_EQ(size0[4 + 2], 4);
    // Each pack carries 12 data bytes after its 4-byte header. The second size pack therefore
    // holds record bytes 12 to 23, putting byte 20 at offset 4 + 8. The third holds bytes 24 to
    // 35, putting byte 28 at offset 4 + 4.
    const uint8_t* size1 = size0 + pyrelle::kCdTextPackBytes;
    const uint8_t* size2 = size1 + pyrelle::kCdTextPackBytes;
    EXPECT_EQ(size1[4 + 8], e.packCount - 1);  // record byte 20: last sequence number of block 0
    EXPECT_EQ(size2[4 + 4], 0x09);             // record byte 28: language of block 0, English

    CdText back;
    // DecodeCdText must rebuild the whole CdText, which is compared field by field through
    // operator==.
    ASSERT_TRUE(pyrelle::DecodeCdText(e.packs.data(), size_t(e.packCount), back));
    EXPECT_EQ(back, text);
}

// A performer that repeats from track to track takes one character (TAB),
// which a reader must give back as the text before it.
TEST(CdTextPacks, ARepeatedTrackTextIsWrittenOnceAndReadBackForEveryTrack)
{
    CdText text;
    for (int i = 0; i < 20; ++i)
        text.tracks.push_back({"Track " + std::to_string(i + 1), "The Same Long Band Name Here", "", "", ""});
    const auto e = pyrelle::EncodeCdText(text, 1, 20);
    ASSERT_TRUE(e.problem.empty());
    int performerPacks = 0;
    for (int i = 0; i < e.packCount; ++i)
        performerPacks += e.packs[size_t(i) * 18] == 0x81;
    // The 28-character name plus its nul is 29 bytes, written once. The 19 later tracks add a TAB
    // and a nul each, 38 bytes. The 67 bytes fit in the 72 that six 12-byte packs hold.
    EXPECT_LE(performerPacks, 6) << "29 characters once, then a TAB and a nul per track";
    CdText back;
    ASSERT_TRUE(pyrelle::DecodeCdText(e.packs.data(), size_t(e.packCount), back));
    EXPECT_EQ(back, text);
}

TEST(CdTextPacks, CharactersOutsideLatin1BecomeQuestionMarksAndAreNamed)
{
    CdText text;
    text.album.title = "東京 Nights";
    // "Crème brûlée" lies within Latin-1 and survives. The TAB in "Tab\there" would read back as a
    // repeat marker, so it is replaced as well.
    text.tracks = {{"Crème brûlée", "", "", "", ""}, {"Tab\there", "Smile 🙂", "", "", ""}};
    const auto e = pyrelle::EncodeCdText(text, 1, 2);
    ASSERT_TRUE(e.problem.empty());
    // Three replacements: the disc title (track 0 stands for the disc), track 2's title with its
    // TAB, and track 2's performer. Each entry keeps the original text.
    ASSERT_EQ(e.replaced.size(), 3u);
    EXPECT_EQ(e.replaced[0].track, 0);
    EXPECT_EQ(e.replaced[0].field, "title");
    EXPECT_EQ(e.replaced[0].text, "東京 Nights");
    EXPECT_EQ(e.replaced[1].track, 2);
    EXPECT_EQ(e.replaced[2].field, "performer");
    CdText back;
    ASSERT_TRUE(pyrelle::DecodeCdText(e.packs.data(), size_t(e.packCount), back));
    // Each of the two characters outside Latin-1 becomes a single '?', not one per UTF-8 byte.
    EXPECT_EQ(back.album.title, "?? Nights");
    EXPECT_EQ(back.tracks[0].title, "Crème brûlée");
    EXPECT_EQ(back.tracks[1].title, "Tab?here");
    EXPECT_EQ(back.tracks[1].performer, "Smile ?");
}

TEST(CdTextPacks, TextThatDoesNotFitIsRefusedWithTheFigures)
{
    CdText text;
    // Titles of 30 or 31 characters plus a nul make 10 × 31 + 89 × 32 = 3158 bytes. That is 264
    // text packs, and with the three size packs the total is well over 256.
    for (int i = 0; i < 99; ++i)
        text.tracks.push_back({"A title of thirty characters " + std::to_string(i), "", "", "", ""});
    const auto e = pyrelle::EncodeCdText(text, 1, 99);
    // Refused text yields no packs, but packCount still reports how many would be needed so the
    // message can quote it.
    EXPECT_TRUE(e.packs.empty());
    EXPECT_GT(e.packCount, 256);
    EXPECT_NE(e.problem.find(std::to_string(e.packCount) + " packs"), std::string::npos) << e.problem;
    EXPECT_NE(e.problem.find("holds 256"), std::string::npos) << e.problem;

    // A disc title and one empty track text that fill every text pack fit.
    CdText fits;
    // 253 text packs of 12 bytes hold 3036 bytes. The 3034-character title, its nul and the nul of
    // the single empty track title fill them exactly, and the three size packs bring the total to
    // 256.
    fits.album.title = std::string(253 * 12 - 2, 'x');
    const auto full = pyrelle::EncodeCdText(fits, 1, 1);
    EXPECT_TRUE(full.problem.empty()) << full.problem;
    EXPECT_EQ(full.packCount, 256);
}

TEST(CdTextPacks, EmptyTextGivesNoPacksAndTextBeyondTheDiscIsLeftOut)
{
    // With nothing to write, no packs are produced at all, not even size packs.
    EXPECT_TRUE(pyrelle::EncodeCdText(CdText{}, 1, 5).packs.empty());
    CdText text;
    text.tracks = {{"One", "", "", "", ""}, {"Two", "", "", "", ""}, {"Three", "", "", "", ""}};
    // The last track is 2, so the third track's text is dropped rather than refused.
    const auto e = pyrelle::EncodeCdText(text, 1, 2);
    CdText back;
    ASSERT_TRUE(pyrelle::DecodeCdText(e.packs.data(), size_t(e.packCount), back));
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_EQ(back.tracks[1].title, "Two");
}

TEST(CdTextPacks, ADamagedPackIsLeftOutOfWhatIsRead)
{
    CdText text;
    text.album.title = "Album";
    text.album.performer = "Band";
    auto e = pyrelle::EncodeCdText(text, 1, 1);
    ASSERT_FALSE(e.packs.empty());
    e.packs[4] ^= 0x20;  // the title pack's first character, CRC left as it was
    CdText back;
    // Decoding still succeeds. Only the pack whose CRC fails is skipped, so the title comes back
    // empty while the performer, held in another pack, survives.
    ASSERT_TRUE(pyrelle::DecodeCdText(e.packs.data(), size_t(e.packCount), back));
    EXPECT_EQ(back.album.title, "");
    EXPECT_EQ(back.album.performer, "Band");
}

TEST(CdTextFile, TakesPacksWithOrWithoutTheirHeaderAndRefusesOtherBytes)
{
    CdText text;
    text.album.title = "Album";
    const auto e = pyrelle::EncodeCdText(text, 1, 1);
    const std::vector<uint8_t> bare = e.packs;
    std::vector<uint8_t> headed(4 + bare.size());
    // Byte 1 of the header holds the pack byte count plus 2, and bytes 0, 2 and 3 stay zero.
    headed[1] = static_cast<uint8_t>(bare.size() + 2);
    std::copy(bare.begin(), bare.end(), headed.begin() + 4);
    std::vector<uint8_t> withNul = headed;
    withNul.push_back(0);
    // All three forms must give back exactly the bare packs, so both the header and a single
    // trailing zero byte are stripped.
    for (const std::vector<uint8_t>& file : {bare, headed, withNul}) {
        std::vector<uint8_t> packs;
        ASSERT_TRUE(pyrelle::CdTextFilePacks(file, packs));
        EXPECT_EQ(packs, bare);
    }
    std::vector<uint8_t> packs;
    // 17 bytes is neither whole 18-byte packs nor a 4-byte header plus whole packs, and an empty
    // file holds no pack, so both are refused.
    EXPECT_FALSE(pyrelle::CdTextFilePacks(std::vector<uint8_t>(17, 1), packs));
    EXPECT_FALSE(pyrelle::CdTextFilePacks({}, packs));
}

}  // namespace
