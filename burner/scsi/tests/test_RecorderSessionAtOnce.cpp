// SPDX-License-Identifier: GPL-3.0-or-later
// The software recorder writing session at once as a strict drive does: the
// cue sheet is checked before anything is written, the stream must follow
// it block for block, and the finished disc answers for its layout, its
// catalogue number, ISRCs, indices and CD-Text.
#include "BigEndian.h"
#include "CdText.h"
#include "../../drive/tests/DriveTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using namespace pyrelle;
using namespace pyrelle::mdlMMC;
using drivetest::IniValue;
using drivetest::Pattern;
using drivetest::ReadFile;
using drivetest::SetIniValue;

using Entry = std::array<uint8_t, 8>;

Entry Time(uint8_t ctl, uint8_t track, uint8_t index, uint8_t form, int32_t lba)
{
    const int32_t f = lba + 150;
    return {static_cast<uint8_t>(ctl | 0x01), track, index, form, 0, static_cast<uint8_t>(f / 4500),
            static_cast<uint8_t>(f / 75 % 60), static_cast<uint8_t>(f % 75)};
}

std::vector<uint8_t> Sheet(const std::vector<Entry>& entries)
{
    std::vector<uint8_t> bytes;
    for (const Entry& e : entries)
        bytes.insert(bytes.end(), e.begin(), e.end());
    return bytes;
}

// A layout of three tracks: the first with an index 2, the second gapless
// with an ISRC and copying permitted, the third with a 75-block pre-gap.
std::vector<Entry> ThreeTracks(uint8_t leadInForm = 0x01)
{
    return {
        {0x02, '0', '6', '0', '1', '2', '3', '4'},  // catalogue 0601234567890
        {0x02, '5', '6', '7', '8', '9', '0', 0},
        Time(0, 0, 0, leadInForm, -150),
        Time(0, 1, 0, 0x00, -150),
        Time(0, 1, 1, 0x00, 0),
        Time(0, 1, 2, 0x00, 100),
        {0x23, 2, 'G', 'B', 'A', 'Y', 'E', '9'},
        {0x23, 2, '9', '0', '0', '0', '0', '1'},
        Time(0x20, 2, 1, 0x00, 400),
        Time(0, 3, 0, 0x00, 800),
        Time(0, 3, 1, 0x00, 875),
        {0x01, 0xAA, 0x01, 0x01, 0, 0, 18, 0},  // lead-out at 00:18:00 = LBA 1200
    };
}

CdText Texts()
{
    CdText t;
    t.album = {"Café Sessions", "Zoë", "", "", ""};
    t.tracks = {{"Un", "Zoë", "", "", ""}, {"Deux", "Zoë", "", "", ""}, {"Trois", "Invitée", "", "", ""}};
    return t;
}

// The lead-in's R-W sub-channel as a host sends it: the packs over and over,
// each 18-byte pack spread over 24 six-bit symbols, four packs a block.
std::vector<uint8_t> LeadIn(const std::vector<uint8_t>& packs, int32_t blocks)
{
    std::vector<uint8_t> out;
    const size_t count = packs.size() / 18;
    for (size_t n = 0; out.size() < size_t(blocks) * 96; ++n) {
        const uint8_t* p = packs.data() + (n % count) * 18;
        for (int k = 0; k < 6; ++k) {
            const uint8_t a = p[3 * k], b = p[3 * k + 1], c = p[3 * k + 2];
            out.push_back(a >> 2);
            out.push_back(static_cast<uint8_t>(((a & 0x03) << 4) | (b >> 4)));
            out.push_back(static_cast<uint8_t>(((b & 0x0F) << 2) | (c >> 6)));
            out.push_back(c & 0x3F);
        }
    }
    return out;
}

class SessionAtOnce : public drivetest::VirtualDriveTest {
protected:
    void SetUp() override { ASSERT_TRUE(TestUnitReady(cd, id)); }

    bool SetSaoPage(bool testWrite = false)
    {
        std::vector<uint8_t> buf(513, 0);
        if (!ModeSense10(cd, id, 0x05, true, false, 512, buf))
            return false;
        const size_t length = (buf[0] << 8 | buf[1]) + 2;
        const size_t page = 8 + (buf[6] << 8 | buf[7]);
        buf[page + 2] = static_cast<uint8_t>(0x02 | (testWrite ? 0x10 : 0x00));
        buf[page + 3] = 0x00;
        buf[page + 4] = 0x00;
        return ModeSelect10(cd, id, std::span<const uint8_t>(buf.data(), length));
    }

    // Writes `data` from `lba` on in commands of `group` blocks.
    bool Stream(int32_t lba, const std::vector<uint8_t>& data, size_t blockBytes, int32_t group = 20)
    {
        const auto blocks = static_cast<int32_t>(data.size() / blockBytes);
        for (int32_t done = 0; done < blocks;) {
            const int32_t n = std::min(group, blocks - done);
            if (!Write10(cd, id, lba + done, static_cast<uint16_t>(n), data.data() + size_t(done) * blockBytes,
                         static_cast<uint32_t>(n * blockBytes)))
                return false;
            done += n;
        }
        return true;
    }

    std::vector<uint8_t> Q(int32_t lba)
    {
        uint8_t cdb[12] = {0xBE, 0};
        be::Put32(cdb + 2, static_cast<uint32_t>(lba));
        be::Put24(cdb + 6, 1);
        cdb[9] = 0xF8;
        cdb[10] = 0x02;  // formatted Q
        std::vector<uint8_t> data(2352 + 16, 0);
        EXPECT_TRUE(cd.ExecCMD(id, cdb, 12, false, kDirIn, data.data(), static_cast<uint32_t>(data.size()), 5))
            << Sense();
        return std::vector<uint8_t>(data.end() - 16, data.end());
    }
};

TEST_F(SessionAtOnce, WritesTheLayoutTheCueSheetAnnouncesWithItsCdTextAndCodes)
{
    const CdTextEncoding text = EncodeCdText(Texts(), 1, 3);
    ASSERT_TRUE(text.problem.empty());
    ASSERT_TRUE(SetSaoPage());
    const auto sheet = Sheet(ThreeTracks(0x41));
    ASSERT_TRUE(SendCueSheet(cd, id, sheet)) << Sense();

    // The stream starts at the ATIP's lead-in with the CD-Text packs.
    const int32_t leadIn = -11635;
    const auto audio = Pattern(1350, 7);  // LBA -150 .. 1199
    EXPECT_FALSE(Write10(cd, id, -150, 1, audio.data(), 2352));
    EXPECT_EQ(Sense(), "5/21/02");
    ASSERT_TRUE(Stream(leadIn, LeadIn(text.packs, -150 - leadIn), 96, 256)) << Sense();
    // There are no tracks to close in a session at once.
    EXPECT_FALSE(CloseTrackSession(cd, id, kCloseTrack, 1));
    EXPECT_EQ(Sense(), "5/2C/00");
    ASSERT_TRUE(Stream(-150, audio, 2352)) << Sense();
    EXPECT_FALSE(Write10(cd, id, 1200, 1, audio.data(), 2352));
    EXPECT_EQ(Sense(), "5/21/00") << "past the lead-out";
    ASSERT_TRUE(SynchronizeCache(cd, id)) << Sense();

    EXPECT_EQ(ReadFile(folder / "disc.cue"),
              "CATALOG 0601234567890\n"
              "TITLE \"Café Sessions\"\n"
              "PERFORMER \"Zoë\"\n"
              "CDTEXTFILE \"disc.cdt\"\n"
              "FILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n"
              "    TITLE \"Un\"\n"
              "    PERFORMER \"Zoë\"\n"
              "    INDEX 01 00:00:00\n"
              "    INDEX 02 00:01:25\n"
              "  TRACK 02 AUDIO\n"
              "    TITLE \"Deux\"\n"
              "    PERFORMER \"Zoë\"\n"
              "    ISRC GBAYE9900001\n"
              "    FLAGS DCP\n"
              "    INDEX 01 00:05:25\n"
              "  TRACK 03 AUDIO\n"
              "    TITLE \"Trois\"\n"
              "    PERFORMER \"Invitée\"\n"
              "    INDEX 00 00:10:50\n"
              "    INDEX 01 00:11:50\n");
    EXPECT_EQ(IniValue(Ini(), "disc", "mcn"), "0601234567890");
    EXPECT_EQ(IniValue(Ini(), "track01", "indices"), "100");
    EXPECT_EQ(IniValue(Ini(), "track02", "isrc"), "GBAYE9900001");
    EXPECT_EQ(IniValue(Ini(), "track02", "pregap"), "0");
    EXPECT_EQ(IniValue(Ini(), "track03", "pregap"), "75");
    const std::string bin = ReadFile(folder / "disc.bin");
    ASSERT_EQ(bin.size(), size_t(1200) * 2352);
    EXPECT_EQ(0, std::memcmp(bin.data(), audio.data() + 150 * 2352, bin.size()));

    // What a reader asks: the table of contents, the CD-Text, the codes and
    // each sector's Q sub-channel.
    std::vector<uint8_t> toc(804, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
    ASSERT_EQ(toc[3], 3);
    EXPECT_EQ(be::Get32(&toc[4 + 8 + 4]), 400u);
    EXPECT_EQ(be::Get32(&toc[4 + 16 + 4]), 875u);
    EXPECT_EQ(be::Get32(&toc[4 + 24 + 4]), 1200u);
    EXPECT_EQ(toc[4 + 8 + 1], 0x12) << "track 2 may be copied";
    std::vector<uint8_t> packs(4 + text.packs.size() + 10, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 5, 0, static_cast<uint16_t>(packs.size()), packs));
    EXPECT_EQ(be::Get16(packs.data()), text.packs.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(packs.begin() + 4, packs.begin() + 4 + long(text.packs.size())), text.packs);
    std::vector<uint8_t> sub(24, 0);
    ASSERT_TRUE(ReadSubChannel(cd, id, false, 2, 0, 24, sub));
    EXPECT_EQ(sub[8] & 0x80, 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sub[9]), 13), "0601234567890");
    ASSERT_TRUE(ReadSubChannel(cd, id, false, 3, 2, 24, sub));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sub[9]), 12), "GBAYE9900001");
    ASSERT_TRUE(ReadSubChannel(cd, id, false, 3, 3, 24, sub));
    EXPECT_EQ(sub[8] & 0x80, 0) << "track 3 has no ISRC";

    struct Where {
        int32_t lba;
        uint8_t track, index, relSeconds, relFrames;
    };
    for (const Where w : {Where{0, 0x01, 0x01, 0, 0}, Where{99, 0x01, 0x01, 0x01, 0x24}, Where{100, 0x01, 0x02, 0x01, 0x25},
                          Where{399, 0x01, 0x02, 0x05, 0x24}, Where{400, 0x02, 0x01, 0, 0}, Where{800, 0x03, 0x00, 0x01, 0x00},
                          Where{874, 0x03, 0x00, 0, 0x01}, Where{875, 0x03, 0x01, 0, 0}}) {
        const auto q = Q(w.lba);
        EXPECT_EQ(q[0] & 0x0F, 1) << w.lba;
        EXPECT_EQ(q[1], w.track) << w.lba;
        EXPECT_EQ(q[2], w.index) << w.lba;
        EXPECT_EQ(q[4], w.relSeconds) << w.lba;
        EXPECT_EQ(q[5], w.relFrames) << w.lba;
    }
    // Now and then the Q carries the catalogue number instead.
    const auto mcnQ = Q(150);
    EXPECT_EQ(mcnQ[0] & 0x0F, 2);
    EXPECT_EQ(mcnQ[1], 0x06);
    EXPECT_EQ(mcnQ[7], 0x00);

    // Asked afresh, as by another process, the disc still holds all of it.
    cCDROM again(Options(folder.path()));
    ASSERT_TRUE(again.ChooseInterface(false));
    std::vector<uint8_t> packsAgain(packs.size(), 0);
    ASSERT_TRUE(ReadTocPmaAtip(again, id, false, 5, 0, static_cast<uint16_t>(packs.size()), packsAgain));
    EXPECT_EQ(packsAgain, packs);
    ASSERT_TRUE(ReadSubChannel(again, id, false, 3, 2, 24, sub));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sub[9]), 12), "GBAYE9900001");
}

// Every rule a strict drive checks, one broken at a time; the disc stays
// blank and nothing can be written after a refused sheet.
TEST_F(SessionAtOnce, ACueSheetThatBreaksARuleIsRefusedAndNothingChanges)
{
    struct Case {
        const char* rule;
        std::function<void(std::vector<Entry>&)> change;
        const char* sense;
    };
    const Case cases[] = {
        {"addresses ascend", [](auto& e) { e[5] = Time(0, 1, 2, 0x00, 0); }, "5/26/00"},
        {"the first pre-gap is two seconds", [](auto& e) { e[4] = Time(0, 1, 1, 0x00, -75); }, "5/26/00"},
        {"the first track starts with its pre-gap", [](auto& e) { e.erase(e.begin() + 3); }, "5/26/00"},
        {"a lead-in entry opens the sheet", [](auto& e) { e.erase(e.begin() + 2); }, "5/26/00"},
        {"the lead-in is track 0", [](auto& e) { e[2][1] = 1; }, "5/26/00"},
        {"a lead-out entry closes it", [](auto& e) { e.pop_back(); }, "5/26/00"},
        {"nothing follows the lead-out", [](auto& e) { e.push_back(Time(0, 4, 1, 0x00, 1300)); }, "5/26/00"},
        {"tracks are numbered in order", [](auto& e) { e[8][1] = 3; }, "5/26/00"},
        {"indices are numbered in order", [](auto& e) { e[5][2] = 3; }, "5/26/00"},
        {"only audio", [](auto& e) { e[8][0] = 0x41; }, "5/26/00"},
        {"a legal data form", [](auto& e) { e[4][3] = 0x10; }, "5/26/00"},
        {"one control byte for the whole track", [](auto& e) { e[5][0] = 0x11; }, "5/26/00"},
        {"a catalogue number of digits", [](auto& e) { e[0][3] = 'X'; }, "5/26/00"},
        {"an ISRC of country, owner, year, serial", [](auto& e) { e[7][3] = 'A'; }, "5/26/00"},
        {"the ISRC goes with its track", [](auto& e) { e[6][1] = 3; e[7][1] = 3; }, "5/26/00"},
        {"a track of four seconds at least",
         [](auto& e) {
             e[9] = Time(0, 3, 0, 0x00, 450);
             e[10] = Time(0, 3, 1, 0x00, 525);
             e[11] = Time(0, 0xAA, 1, 0x01, 900);
         },
         "5/26/00"},
        {"times are minutes, seconds and frames", [](auto& e) { e[8][7] = 80; }, "5/26/00"},
        {"the session fits on the disc", [](auto& e) { e[11] = {0x01, 0xAA, 0x01, 0x01, 0, 81, 0, 0}; }, "5/26/00"},
    };
    ASSERT_TRUE(SetSaoPage());
    for (const Case& k : cases) {
        std::vector<Entry> entries = ThreeTracks();
        k.change(entries);
        EXPECT_FALSE(SendCueSheet(cd, id, Sheet(entries))) << k.rule;
        EXPECT_EQ(Sense(), k.sense) << k.rule;
        const auto block = Pattern(1, 1);
        EXPECT_FALSE(Write10(cd, id, -150, 1, block.data(), 2352)) << k.rule;
        EXPECT_EQ(Sense(), "5/2C/00") << k.rule;
    }
    // A length that is not whole entries is a fault of the command itself.
    auto sheet = Sheet(ThreeTracks());
    sheet.pop_back();
    EXPECT_FALSE(SendCueSheet(cd, id, sheet));
    EXPECT_EQ(Sense(), "5/24/00");
    // CD-Text in the lead-in needs a drive that writes the R-W sub-channel.
    SetIniValue(Ini(), "drive", "write_cd_text", "no");
    EXPECT_FALSE(SendCueSheet(cd, id, Sheet(ThreeTracks(0x41))));
    EXPECT_EQ(Sense(), "5/26/00");

    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    EXPECT_EQ(di[2] & 0x03, 0) << "still blank";
}

TEST_F(SessionAtOnce, IsRefusedWithoutASessionAtOncePageAndByADriveWithoutIt)
{
    ASSERT_TRUE(SetAudioWritePage());
    EXPECT_FALSE(SendCueSheet(cd, id, Sheet(ThreeTracks())));
    EXPECT_EQ(Sense(), "5/2C/00");
    SetIniValue(Ini(), "drive", "write_modes", "tao");
    EXPECT_FALSE(SetSaoPage());
    EXPECT_EQ(Sense(), "5/26/00");
}

TEST_F(SessionAtOnce, TheStreamMustFollowTheSheet)
{
    ASSERT_TRUE(SetSaoPage());
    ASSERT_TRUE(SendCueSheet(cd, id, Sheet(ThreeTracks()))) << Sense();
    const auto audio = Pattern(1350, 3);
    // No CD-Text was announced: the stream starts at -150, not in the lead-in.
    EXPECT_FALSE(Write10(cd, id, -11635, 1, audio.data(), 96));
    EXPECT_EQ(Sense(), "5/21/02");
    ASSERT_TRUE(Write10(cd, id, -150, 20, audio.data(), 20 * 2352)) << Sense();
    // A gap in the stream is refused.
    EXPECT_FALSE(Write10(cd, id, -120, 20, audio.data(), 20 * 2352));
    EXPECT_EQ(Sense(), "5/21/02");
    ASSERT_TRUE(Stream(-130, std::vector<uint8_t>(audio.begin() + 20 * 2352, audio.begin() + 700 * 2352), 2352));
    // Flushed half-way, the session is not finished: the disc is spoiled.
    ASSERT_TRUE(SynchronizeCache(cd, id));
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    EXPECT_EQ(di[2] & 0x03, 1);
    EXPECT_FALSE(drivetest::fs::exists(folder / "disc.cue"));
}

TEST_F(SessionAtOnce, ADamagedCdTextPackIsRefused)
{
    CdText t;
    t.album.title = "Album";
    auto packs = EncodeCdText(t, 1, 3).packs;
    packs[5] ^= 0x01;
    ASSERT_TRUE(SetSaoPage());
    ASSERT_TRUE(SendCueSheet(cd, id, Sheet(ThreeTracks(0x41)))) << Sense();
    EXPECT_FALSE(Stream(-11635, LeadIn(packs, 256), 96, 256));
    EXPECT_EQ(Sense(), "5/26/00");
}

TEST_F(SessionAtOnce, ATestWriteLeavesTheDiscBlank)
{
    ASSERT_TRUE(SetSaoPage(true));
    ASSERT_TRUE(SendCueSheet(cd, id, Sheet(ThreeTracks()))) << Sense();
    ASSERT_TRUE(Stream(-150, Pattern(1350, 4), 2352));
    ASSERT_TRUE(SynchronizeCache(cd, id));
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    EXPECT_EQ(di[2] & 0x03, 0);
}

// A pressed disc's sheet may carry the same: catalogue number, ISRCs,
// indices and a CD-Text file.
TEST_F(SessionAtOnce, APressedDiscAnswersForItsCodesIndicesAndCdText)
{
    const CdTextEncoding text = EncodeCdText(Texts(), 1, 2);
    {
        std::ofstream cdt(folder / "album.cdt", std::ios::binary);
        cdt.write(reinterpret_cast<const char*>(text.packs.data()), static_cast<std::streamsize>(text.packs.size()));
        std::ofstream bin(folder / "album.bin", std::ios::binary);
        const auto bytes = Pattern(800, 9);
        bin.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    drivetest::WriteFile(folder / "album.cue",
                         "CATALOG 1234567890123\nCDTEXTFILE \"album.cdt\"\nFILE \"album.bin\" BINARY\n"
                         "  TRACK 01 AUDIO\n    ISRC USXYZ0100001\n    INDEX 01 00:00:00\n    INDEX 02 00:02:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n");
    drivetest::WriteFile(Ini(), "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    std::vector<uint8_t> sub(24, 0);
    ASSERT_TRUE(ReadSubChannel(cd, id, false, 2, 0, 24, sub)) << Sense();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sub[9]), 13), "1234567890123");
    ASSERT_TRUE(ReadSubChannel(cd, id, false, 3, 1, 24, sub));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sub[9]), 12), "USXYZ0100001");
    std::vector<uint8_t> packs(2048, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 5, 0, 2048, packs));
    CdText back;
    ASSERT_TRUE(DecodeCdText(packs.data() + 4, (be::Get16(packs.data()) - 2u) / 18, back));
    EXPECT_EQ(back.album.title, "Café Sessions");
    EXPECT_EQ(Q(151)[2], 0x02);
    EXPECT_EQ(Q(400)[1], 0x02);
    EXPECT_EQ(Q(400)[2], 0x00);
}

}  // namespace
