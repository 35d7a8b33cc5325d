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
