// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDefs.h"
#include "VirtualDrive.h"
#include "clsWriterParams.h"
#include "mdlMMC.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pyrelle {
namespace {

using test::CommandLog;
using test::VirtualDrive;

// The page as the drive holds it now (current values, no block descriptor).
std::array<uint8_t, 8 + 56> CurrentPage(VirtualDrive& drive)
{
    std::array<uint8_t, 8 + 56> buf{};
    mdlMMC::ModeSense10(drive.cd(), drive.id(), 0x05, false, true, buf.size() - 1, buf);
    return buf;
}

struct LayoutCase {
    const char* name;
    const char* ini;
    int32_t headerSize;
    int32_t pageSize;
};

class WritePageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WritePageLayout, PageIsFoundAndSentBackWhole)
{
    const LayoutCase& c = GetParam();
    VirtualDrive drive(c.ini);
    CommandLog log;
    clsWriterParams wp(drive.cd());
    ASSERT_TRUE(wp.GetData(drive.id()));
    EXPECT_EQ(wp.HeaderSize(), c.headerSize);
    EXPECT_EQ(wp.PageSize(), c.pageSize);
    EXPECT_EQ(wp.DataSize(), c.pageSize - (c.headerSize + 1) + 2);
    EXPECT_EQ(wp.Buffer()[c.headerSize + 1] & 0x3F, 0x05);

    const auto sense = log.With(op::kModeSense10);
    ASSERT_EQ(sense.size(), 1u);
    EXPECT_EQ(sense[0][1], 0x00);  // block descriptors allowed
    EXPECT_EQ(sense[0][2], 0x85);  // default values of page 05h

    wp.ExtractData();
    ASSERT_TRUE(wp.SendData(drive.id()));
    const auto select = log.With(op::kModeSelect10);
    ASSERT_EQ(select.size(), 1u);
    EXPECT_EQ(select[0][1], 0x10);  // page format
    EXPECT_EQ((select[0][7] << 8) | select[0][8], c.pageSize);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WritePageLayout,
    ::testing::Values(LayoutCase{"HeaderOnly", "[drive]\nblock_descriptors=no\n", 7, 60},
                      LayoutCase{"OneBlockDescriptor", "[drive]\nblock_descriptors=yes\n", 15, 68}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings of an audio track at once burn reach the drive's page.
TEST(clsWriterParams, ReadModifyWriteSetsTheTrackAtOncePage)
{
    VirtualDrive drive;
    clsWriterParams wp(drive.cd());
    ASSERT_TRUE(wp.GetData(drive.id()));
    wp.ExtractData();
    wp.WriteType = 1;
    wp.DataBlockType = 0;
    wp.TrackMode = 0;
    wp.AudioPauseLength = 150;
    wp.BURNProof = false;
    wp.TestMode = false;
    wp.LinkSizeValid = false;
    wp.Copy = false;
    wp.FixedPacket = false;
    wp.Multisession = 3;
    ASSERT_TRUE(wp.SendData(drive.id()));

    const auto page = CurrentPage(drive);
    const uint8_t* p = page.data() + 8;
    EXPECT_EQ(p[0] & 0x3F, 0x05);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0xC0);
    EXPECT_EQ(p[4], 0x00);
    EXPECT_EQ(p[14], 0x00);
    EXPECT_EQ(p[15], 0x96);
}

// Every field the object models reaches the drive where MMC puts it; the
// link size is a whole byte.
TEST(clsWriterParams, FieldsReachTheirPlaces)
{
    VirtualDrive drive;
    {
        clsWriterParams wp(drive.cd());
        ASSERT_TRUE(wp.GetData(drive.id()));
        wp.ExtractData();
        wp.Multisession = 3;
        wp.LinkSizeValid = true;
        wp.LinkSize = 0x27;
        wp.ApplicationCode = 0x15;
        wp.SessionFormat = 0x20;
        wp.PacketSize = 0x01020304;
        wp.Copy = true;
        wp.TrackMode = 0x02;
        ASSERT_TRUE(wp.SendData(drive.id()));
    }
    const auto page = CurrentPage(drive);
    const uint8_t* p = page.data() + 8;
    EXPECT_EQ(p[3], 0xC0 | 0x10 | 0x02);
    EXPECT_EQ(p[5], 0x27);
    EXPECT_EQ(p[7], 0x15);
    EXPECT_EQ(p[8], 0x20);
    EXPECT_EQ(p[10], 0x01);
    EXPECT_EQ(p[13], 0x04);
}

// The drive's default page read into the properties and sent back without a
// change arrives as it was read.
TEST(clsWriterParams, UnchangedPageGoesBackAsRead)
{
    VirtualDrive drive("[drive]\nunderrun_protection=yes\n");
    clsWriterParams wp(drive.cd());
    ASSERT_TRUE(wp.GetData(drive.id()));
    wp.ExtractData();
    EXPECT_TRUE(wp.BURNProof);
    EXPECT_FALSE(wp.TestMode);
    EXPECT_EQ(wp.WriteType, 1);
    EXPECT_EQ(wp.TrackMode, 4);
    EXPECT_EQ(wp.DataBlockType, 8);
    EXPECT_EQ(wp.AudioPauseLength, 150);
    const auto read = wp.Buffer();
    ASSERT_TRUE(wp.SendData(drive.id()));
    EXPECT_EQ(wp.Buffer(), read);

    const auto page = CurrentPage(drive);
    for (int k = 2; k < 0x32 + 2; ++k)
        EXPECT_EQ(page[8 + k], read[wp.HeaderSize() + 1 + k]) << "page byte " << k;
}

TEST(clsWriterParams, FailuresSendNothing)
{
    VirtualDrive drive("[disc]\nmedia=none\n");
    CommandLog log;
    clsWriterParams unread(drive.cd());
    EXPECT_FALSE(unread.SendData(drive.id()));
    EXPECT_EQ(log.size(), 0u);

    clsWriterParams noDrive(drive.cd());
    EXPECT_FALSE(noDrive.GetData("Q"));
    EXPECT_FALSE(noDrive.SendData("Q"));
}

// An answer that claims more mode data than the buffer holds could not be
// sent back whole: the page is not taken.
TEST(clsWriterParams, OversizedAnswerIsRefused)
{
    VirtualDrive drive("[faults]\nbad_page_lengths=yes\n");
    clsWriterParams wp(drive.cd());
    EXPECT_FALSE(wp.GetData(drive.id()));
    EXPECT_FALSE(wp.SendData(drive.id()));
}

TEST(clsWriterParams, RefusedPageIsReported)
{
    VirtualDrive drive("[faults]\nrefuse_write_page=yes\n");
    clsWriterParams wp(drive.cd());
    ASSERT_TRUE(wp.GetData(drive.id()));
    wp.ExtractData();
    wp.WriteType = 1;
    EXPECT_FALSE(wp.SendData(drive.id()));
    EXPECT_EQ(drive.cd().LastSK(), 5);
}

}  // namespace
}  // namespace pyrelle
