// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtipMakers.h"
#include "VirtualDrive.h"
#include "clsCDInf.h"
#include "mdlMMC.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace pyrelle {
namespace {

using test::VirtualDrive;

// One medium: the ini text that builds the virtual disc, followed by every property GetInfo is
// expected to report for it.
struct DiscCase {
    const char* name;
    const char* ini;
    int32_t mediaType;
    int32_t mediaStatus;
    int32_t lastSession;
    bool erasable;
    int sessions;
    int tracks;
    int32_t capacity;
    int64_t size;
    const char* vendor;
};

// A pressed disc's image: two short audio tracks.
void WritePressedImage(const std::string& folder)
{
    // Writes 300 raw sectors of 2352 bytes; the cue puts track 2 at 00:02:00, frame 150.
    std::ofstream(folder + "/pressed.bin", std::ios::binary) << std::string(2352 * 300, '\0');
    std::ofstream(folder + "/pressed.cue") << "FILE \"pressed.bin\" BINARY\n"
                                              "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                              "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
}

class DiscKinds : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscKinds, GetInfoDescribesTheMedium)
{
    const DiscCase& c = GetParam();
    VirtualDrive drive(c.ini);
    // The image is written for every case, but only the pressed-CD ini names it.
    WritePressedImage(drive.folder());
    clsCDInf disc(drive.cd());
    ASSERT_TRUE(disc.GetInfo(drive.id()));
    EXPECT_EQ(disc.MediaType(), c.mediaType);
    EXPECT_EQ(disc.MediaStatus(), c.mediaStatus);
    EXPECT_EQ(disc.LastSessionState(), c.lastSession);
    EXPECT_EQ(disc.Erasable(), c.erasable);
    EXPECT_EQ(disc.Sessions(), c.sessions);
    EXPECT_EQ(disc.Tracks(), c.tracks);
    EXPECT_EQ(disc.Capacity(), c.capacity);
    EXPECT_EQ(disc.SizeBytes(), c.size);
    // size() is SizeBytes clamped to the int32_t maximum.
    EXPECT_EQ(disc.size(), static_cast<int32_t>(std::min<int64_t>(c.size, std::numeric_limits<int32_t>::max())));
    EXPECT_EQ(disc.CDRWVendor(), c.vendor);
}

// For blank CD-R the capacity is the lead-out time minus 150 frames: 79:59:74 is 79*4500 + 59*75 +
// 74 = 359999, and 359999 - 150 = 359849 blocks. The expected sizes are the last used block times
// 2048: 1150 + 500 - 1 = 1649 for the finalized disc and 300 - 1 = 299 for the pressed one.
INSTANTIATE_TEST_SUITE_P(
    Media, DiscKinds,
    ::testing::Values(
        DiscCase{"BlankCDR", "[disc]\nmedia=cd-r\nleadin=97:26:65\nleadout=79:59:74\n", 1, 0, 0, false, 1, 1,
                 359849 * 2048, 0, "CMC Magnetics Corporation"},
        DiscCase{"BlankCDRW", "[disc]\nmedia=cd-rw\nleadin=97:46:41\nleadout=74:59:74\n", 2, 0, 0, true, 1, 1,
                 (74 * 4500 + 59 * 75 + 74 - 150) * 2048, 0, "FUJI Photo Film Co., Ltd."},
        DiscCase{"Blank99MinuteCDR", "[disc]\nmedia=cd-r\nleadin=97:26:65\nleadout=99:02:00\n", 1, 0, 0, false, 1,
                 1, (99 * 4500 + 2 * 75 - 150) * 2048, 0, "CMC Magnetics Corporation"},
        DiscCase{"FinalizedAudioCDR",
                 "[disc]\nmedia=cd-r\nleadin=97:24:00\nleadout=79:59:74\nfinalized=yes\nsessions=1\ntracks=2\n"
                 "[track01]\nstart=0\nlength=1000\n[track02]\nstart=1150\nlength=500\npregap=150\n",
                 1, 2, 3, false, 1, 2, 359849 * 2048, 1649 * 2048, "Taiyo Yuden Company Limited"},
        DiscCase{"PressedAudioCD", "[disc]\nmedia=cd-rom\nimage=pressed.cue\n", 0, 2, 3, false, 1, 2, 0,
                 299 * 2048, "Unbekannt"},
        DiscCase{"DVDROM", "[disc]\nmedia=dvd-rom\n", 4, 2, 3, false, 1, 1, 0, int64_t{0x23053F} * 2048,
                 "Unbekannt"},
        DiscCase{"DVDPlusR", "[disc]\nmedia=dvd+r\n", 8, 0, 0, false, 1, 1, 0, 0, "Unbekannt"},
        DiscCase{"DVDMinusR", "[disc]\nmedia=dvd-r\n", 5, 0, 0, false, 1, 1, 0, 0, "Unbekannt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(clsCDInf, AtipTimesComeBackThroughTheMsfProperties)
{
    VirtualDrive drive("[disc]\nmedia=cd-r\nleadin=97:26:65\nleadout=79:59:74\n");
    clsCDInf disc(drive.cd());
    ASSERT_TRUE(disc.GetInfo(drive.id()));
    // 97:26:65 is 438515 frames, and minus 150 that is 438365, which is the same as -11635 +
    // 450150 - 150.
    EXPECT_EQ(disc.LeadInMSF().LBA(), -11635 + 450150 - 150);  // read back as a positive address
    EXPECT_EQ(disc.LeadInMSF().MSF(), "97:26:65");
    EXPECT_EQ(disc.LeadOutMSF().MSF(), "79:59:74");
    EXPECT_EQ(disc.Capacity(), 359849 * 2048);
}

// No disc and an open tray both make GetInfo fail; the sense left in the
// transport tells them apart, and a failed call keeps the last results.
TEST(clsCDInf, NotReadyKeepsThePropertiesAndLeavesTheSense)
{
    // The first GetInfo succeeds on a CD-RW, filling the properties that the failed calls below
    // must keep.
    VirtualDrive drive("[disc]\nmedia=cd-rw\nleadin=97:26:65\n");
    clsCDInf disc(drive.cd());
    ASSERT_TRUE(disc.GetInfo(drive.id()));

    struct Row {
        const char* ini;
        int ascq;
    };
    // No medium gives ASCQ 01h and an open tray gives 02h; both have sense key 2 and ASC 3Ah.
    for (const Row& row : {Row{"[disc]\nmedia=none\n", 0x01}, Row{"[disc]\nmedia=cd-r\ntray=open\n", 0x02}}) {
        SCOPED_TRACE(row.ini);
        drive.WriteIni(row.ini);
        EXPECT_FALSE(disc.GetInfo(drive.id()));
        EXPECT_EQ(drive.cd().LastSK(), 2);
        EXPECT_EQ(drive.cd().LastASC(), 0x3A);
        EXPECT_EQ(drive.cd().LastASCQ(), row.ascq);
        EXPECT_EQ(disc.MediaType(), clsCDInf::kCDRW);
        EXPECT_TRUE(disc.Erasable());
        EXPECT_EQ(disc.CDRWVendor(), "CMC Magnetics Corporation");
    }
}

TEST(clsCDInf, UnknownDriveIsNotReady)
{
    VirtualDrive drive;
    clsCDInf disc(drive.cd());
    // A letter that is not in the table fails, and so does an empty identifier.
    EXPECT_FALSE(disc.GetInfo("Q"));
    EXPECT_FALSE(disc.GetInfo(""));
}

struct MakerCase {
    int m, s, f;
    const char* maker;
};

TEST(AtipMakers, LookUpByLeadInTime)
{
    const MakerCase cases[] = {
        {97, 26, 65, "CMC Magnetics Corporation"},         // first code, frames cut to tens
        {97, 46, 63, "CMC Magnetics Corporation"},         // second code
        {97, 46, 41, "FUJI Photo Film Co., Ltd."},         // row 5 before any later row
        {97, 22, 5, "Woongjin Media corp."},               // a code ending in 00, frames below ten
        {97, 15, 0, "TDK Corporation."},
        {97, 29, 7, "Harmonic Hall Optical Disc Ltd."},    // two rows share 97,29,00: the first wins
        {97, 22, 50, "Hong Kong Digital Technology Co., Ltd."},
        {97, 50, 0, "Unbekannt"},
        {0, 0, 0, "Unbekannt"},                            // no readable ATIP
        {0, 0, 9, "Unbekannt"},
    };
    // Each time is looked up directly, without a drive.
    for (const MakerCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + ":" + std::to_string(c.s) + ":" + std::to_string(c.f));
        EXPECT_EQ(LookUpAtipMaker(c.m, c.s, c.f), c.maker);
    }
}

// Every row is reachable by its first code, unless an earlier row carries
// the same code.
TEST(AtipMakers, EveryRowCanMatch)
{
    std::set<std::string> seen;
    for (std::string_view row : AtipMakerRows()) {
        // Each row begins with an 8-character "MM:SS:FF" code and ends with the maker name after
        // the last "||".
        const std::string code(row.substr(0, 8));
        const std::string name(row.substr(row.rfind("||") + 2));
        const int m = std::stoi(code.substr(0, 2));
        const int s = std::stoi(code.substr(3, 2));
        const int f = std::stoi(code.substr(6, 2));
        // Only the first row with a given code is checked, since a later duplicate can never
        // match.
        if (seen.insert(code).second) {
            // Adding 9 to the frames keeps them in the same ten, which the lookup cuts them to, so
            // the row must still match.
            EXPECT_EQ(LookUpAtipMaker(m, s, f + 9), name) << row;
        }
    }
    // One code appears twice, so the set holds one code fewer than there are rows.
    EXPECT_EQ(seen.size(), kAtipMakerCount - 1);
}

TEST(clsCDInf, CDRWMakerComesFromTheDisc)
{
    // The CD-RW's own lead-in time picks the maker, not a fixed default.
    VirtualDrive drive("[disc]\nmedia=cd-rw\nleadin=97:17:03\nleadout=79:59:74\n");
    clsCDInf disc(drive.cd());
    ASSERT_TRUE(disc.GetInfo(drive.id()));
    EXPECT_EQ(disc.CDRWVendor(), "Moser Baer India Limited");
}

}  // namespace
}  // namespace pyrelle
