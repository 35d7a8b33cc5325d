// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTable.h"
#include "RecorderTestKit.h"
#include "ScsiDevice.h"

#include <gtest/gtest.h>

namespace {

using namespace pyrelle;
using drivetest::TempFolder;

TEST(DriveTable, OpticalDevicesTakeLettersFromDAndOverridesWin)
{
    TempFolder dev;
    for (const char* name : {"sr1", "sr0", "sr10", "srx", "sda", "sr"})
        drivetest::WriteFile(dev / name, "");
    DriveTable table = DriveTable::Build(dev.path(), " V=virtual:/tmp/disc ; F=; E = /dev/sr9;bad;Z;7=x;q=/dev/sg3");
    EXPECT_EQ(table.Target('D'), dev / "sr0");
    EXPECT_EQ(table.Target('E'), "/dev/sr9");
    EXPECT_FALSE(table.Has('F'));  // sr10 removed by "F="
    EXPECT_EQ(table.Target('V'), "virtual:/tmp/disc");
    EXPECT_EQ(table.Target('Q'), "/dev/sg3");
    EXPECT_FALSE(table.Has('Z'));
    EXPECT_FALSE(table.Has('G'));

    EXPECT_FALSE(DriveTable::Build("/nonexistent", "").Has('D'));
}

// ",read_offset=N" at the end of an entry names the drive's read offset and
// is no part of its target; a malformed one names none.
TEST(DriveTable, AnEntryMayNameItsDrivesReadOffset)
{
    const DriveTable table = DriveTable::Build(
        "/nonexistent", "D=/dev/sr0,read_offset=+667;V=virtual:/tmp/a,b,read_offset=-48;E=/dev/sr1,read_offset=6x;"
                        "F=/dev/sr2, read_offset = 30 ;G=/dev/sr3");
    EXPECT_EQ(table.Target('D'), "/dev/sr0");
    EXPECT_EQ(table.ReadOffset('D'), 667);
    EXPECT_EQ(table.Target('V'), "virtual:/tmp/a,b");
    EXPECT_EQ(table.ReadOffset('V'), -48);
    EXPECT_EQ(table.Target('E'), "/dev/sr1");
    EXPECT_FALSE(table.ReadOffset('E').has_value());
    EXPECT_EQ(table.Target('F'), "/dev/sr2");
    EXPECT_EQ(table.ReadOffset('F'), 30);
    EXPECT_FALSE(table.ReadOffset('G').has_value());
    EXPECT_FALSE(table.ReadOffset('Q').has_value());
}

TEST(ScsiDevice, VirtualTargetsNeedAFolderAndDeviceNodesMustOpen)
{
    TempFolder folder;
    EXPECT_EQ(OpenScsiDevice("virtual:", 'V'), nullptr);
    EXPECT_EQ(OpenScsiDevice(folder / "no-such-node", 'D'), nullptr);
    auto recorder = OpenScsiDevice("virtual:" + folder.path(), 'V');
    ASSERT_NE(recorder, nullptr);
    const uint8_t tur[6] = {};
    ScsiRequest request;
    request.cdb = tur;
    request.cdbLen = sizeof tur;
    const ScsiReply reply = recorder->Execute(request);
    EXPECT_TRUE(reply.delivered);
    EXPECT_EQ(reply.status, 0);
}

}  // namespace
