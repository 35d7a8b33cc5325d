// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDefs.h"
#include "VirtualDrive.h"
#include "clsDriveInf.h"
#include "clsManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pyrelle {
namespace {

using test::CommandLog;
using test::VirtualDrive;

TEST(clsManager, ListsOpticalDrivesAndTheirIdentifiers)
{
    VirtualDrive d;
    VirtualDrive f;
    cCDROM::Options options;
    // Builds a table from an adapter library path that does not exist and a semicolon-separated
    // list mapping D and F to virtual folders.
    options.drives = DriveTable::Build("/nonexistent", "D=virtual:" + d.folder() + ";F=virtual:" + f.folder());
    cCDROM cd(std::move(options));
    clsManager manager(cd);
    ASSERT_TRUE(manager.Init(false));
    EXPECT_EQ(manager.CurrentInterface(), cCDROM::kSPTI);
    // The drive list ends with an empty string after the letters.
    EXPECT_EQ(manager.GetCDVDROMs(), (std::vector<std::string>{"D", "F", ""}));
    EXPECT_TRUE(manager.IsCDVDDrive("F:/"));
    EXPECT_FALSE(manager.IsCDVDDrive("E"));
    EXPECT_FALSE(manager.IsCDVDDrive(""));
    // Only the leading letter of a display string such as "D: Pyrelle Virtual CD-RW" is used.
    EXPECT_EQ(manager.DrvChr2DrvID("D: Pyrelle Virtual CD-RW"), "D");
    EXPECT_EQ(manager.DrvID2DrvChr("F"), "F");
    EXPECT_TRUE(manager.TestUnitReady("D"));
}

struct SpeedCase {
    int32_t read;
    int32_t write;
    uint8_t rotation;
    uint16_t sentRead;
    uint16_t sentWrite;
};

// The rotation follows the drive's CAV marks; speeds beyond 16 bits ask for
// the highest speed.
TEST(clsManager, SetCDRomSpeed)
{
    VirtualDrive drive("[drive]\nmax_write_speed=7056\nwrite_speeds=7056,5645,2822\ncav_speeds=7056\n");
    clsManager manager(drive.cd());
    // Each row gives the speeds asked for and the expected SET CD SPEED fields. Rotation 01h is
    // sent only for 7056, which cav_speeds marks; other speeds use 00h. Values above 65535 and
    // negative values are sent as 0xFFFF.
    const SpeedCase cases[] = {
        {65535, 7056, 0x01, 0xFFFF, 7056},
        {65535, 2822, 0x00, 0xFFFF, 2822},
        {1411, 1411, 0x00, 1411, 1411},  // not in the list: constant linear velocity
        {70000, 100000, 0x00, 0xFFFF, 0xFFFF},
        {-1, -1, 0x00, 0xFFFF, 0xFFFF},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.read) + "/" + std::to_string(c.write));
        CommandLog log;
        EXPECT_TRUE(manager.SetCDRomSpeed(drive.id(), c.read, c.write));
        // Takes the CDBs logged for SET CD SPEED. Byte 1 holds the rotation, and bytes 2..3 and
        // 4..5 hold the read and write speeds, high byte first.
        const auto sent = log.With(op::kSetCdSpeed);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][1], c.rotation);
        EXPECT_EQ((sent[0][2] << 8) | sent[0][3], c.sentRead);
        EXPECT_EQ((sent[0][4] << 8) | sent[0][5], c.sentWrite);
    }
}

TEST(clsManager, SetCDRomSpeedWithoutSpeedListRaises)
{
    VirtualDrive drive;
    clsManager manager(drive.cd());
    CommandLog log;
    DriveError error;
    // With no speed list for Q, the call fails before any SET CD SPEED goes out.
    EXPECT_FALSE(manager.SetCDRomSpeed("Q", 65535, 7056, &error));
    EXPECT_EQ(error.Number, kErrNoWriteSpeeds);
    EXPECT_TRUE(log.With(op::kSetCdSpeed).empty());
}

TEST(clsManager, SetCDRomSpeedRefusedByTheDrive)
{
    VirtualDrive drive("[faults]\nrefuse_set_speed=yes\n");
    clsManager manager(drive.cd());
    CommandLog log;
    EXPECT_FALSE(manager.SetCDRomSpeed(drive.id(), 65535, 7056));
    EXPECT_EQ(log.With(op::kSetCdSpeed).size(), 1u);
    // The refusal leaves the drive's sense, key 5 and ASC 24h, in the transport.
    EXPECT_EQ(drive.cd().LastSK(), 5);
    EXPECT_EQ(drive.cd().LastASC(), 0x24);
}

TEST(clsManager, TrayAndLock)
{
    VirtualDrive drive("[disc]\nmedia=cd-r\n");
    clsManager manager(drive.cd());
    clsDriveInf inf(drive.cd());

    ASSERT_TRUE(manager.LockDrive(drive.id()));
    ASSERT_TRUE(inf.GetInfo(drive.id()));
    EXPECT_TRUE(inf.DriveLocked());
    ASSERT_TRUE(manager.UnLockDrive(drive.id()));

    // Unloading opens the tray, so the drive reads as open and not ready until it is loaded again.
    ASSERT_TRUE(manager.UnLoadDrive(drive.id()));
    EXPECT_FALSE(inf.QueryDriveClosed(drive.id()));
    EXPECT_FALSE(manager.TestUnitReady(drive.id()));

    ASSERT_TRUE(manager.LoadDrive(drive.id()));
    EXPECT_TRUE(inf.QueryDriveClosed(drive.id()));
    EXPECT_TRUE(manager.TestUnitReady(drive.id()));
    ASSERT_TRUE(inf.GetInfo(drive.id()));
    // The lock does not survive the unlock, unload and load sequence.
    EXPECT_FALSE(inf.DriveLocked());
}

}  // namespace
}  // namespace pyrelle
