// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace pyrelle;
using namespace pyrelle::mdlMMC;

struct Golden {
    const char* name;
    MmcCommand command;
    std::vector<uint8_t> cdb;
    int dir;
    uint32_t buflen;
    uint32_t timeout;
    bool wait;
};

TEST(MmcCommands, BlocksLengthsDirectionsAndTimeouts)
{
    const Golden rows[] = {
        {"TEST UNIT READY", build::TestUnitReady(), {0, 0, 0, 0, 0, 0}, kDirIn, 0, 5, false},
        {"INQUIRY", build::Inquiry(), {0x12, 0, 0, 0, 0x38, 0}, kDirIn, 57, 5, true},
        {"load", build::StartStopUnit(true), {0x1B, 0, 0, 0, 0x03, 0}, kDirIn, 0, 5, false},
        {"eject", build::StartStopUnit(false), {0x1B, 0, 0, 0, 0x02, 0}, kDirIn, 0, 5, false},
        {"lock", build::PreventAllow(true), {0x1E, 0, 0, 0, 0x01, 0}, kDirIn, 0, 5, false},
        {"unlock", build::PreventAllow(false), {0x1E, 0, 0, 0, 0x00, 0}, kDirIn, 0, 5, false},
        {"READ CAPACITY", build::ReadCapacity(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDirIn, 8, 10, false},
        {"WRITE(10)", build::Write10(0x00012345, 20, 47040), {0x2A, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x14, 0}, kDirOut, 47040, 5, true},
        {"WRITE(10) pre-gap", build::Write10(-150, 1, 2352), {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0}, kDirOut, 2352, 5, true},
        {"SYNCHRONIZE CACHE", build::SynchronizeCache(), {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDirOut, 0, 5, true},
        {"GET CONFIGURATION", build::GetConfiguration(2, 0x002B, 16), {0x46, 0x02, 0x00, 0x2B, 0, 0, 0, 0x00, 0x10, 0}, kDirIn, 17, 10, false},
        {"GET EVENT STATUS", build::GetEventStatus(8), {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, kDirIn, 8, 5, false},
        {"READ DISC INFORMATION", build::ReadDiscInformation(30), {0x51, 0, 0, 0, 0, 0, 0, 0x00, 0x1E, 0}, kDirIn, 30, 10, false},
        {"READ TRACK INFORMATION", build::ReadTrackInformation(1, 3, 35), {0x52, 0x01, 0, 0, 0, 0x03, 0, 0x00, 0x23, 0}, kDirIn, 35, 5, false},
        {"MODE SELECT(10)", build::ModeSelect10(60), {0x55, 0x10, 0, 0, 0, 0, 0, 0x00, 0x3C, 0}, kDirOut, 60, 5, true},
        {"MODE SENSE(10) current", build::ModeSense10(0x2A, false, true, 32), {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x00, 0x20, 0}, kDirIn, 33, 5, false},
        {"MODE SENSE(10) defaults", build::ModeSense10(0x05, true, false, 512), {0x5A, 0x00, 0x85, 0, 0, 0, 0, 0x02, 0x00, 0}, kDirIn, 513, 5, false},
        {"CLOSE TRACK", build::CloseTrackSession(kCloseTrack, 7), {0x5B, 0, 0x01, 0, 0, 0x07, 0, 0, 0, 0}, kDirOut, 0, 5, true},
        {"CLOSE SESSION", build::CloseTrackSession(kCloseSession, 0), {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, kDirOut, 0, 5, true},
        {"READ BUFFER CAPACITY", build::ReadBufferCapacity(), {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}, kDirIn, 12, 5, false},
        {"READ TOC ATIP", build::ReadTocPmaAtip(true, 4, 0, 28), {0x43, 0x02, 0x04, 0, 0, 0, 0, 0x00, 0x1C, 0}, kDirIn, 28, 5, false},
        {"READ TOC LBA", build::ReadTocPmaAtip(false, 0, 1, 804), {0x43, 0x00, 0x00, 0, 0, 0, 0x01, 0x03, 0x24, 0}, kDirIn, 804, 5, false},
        {"READ DISC STRUCTURE", build::ReadDiscStructure(0, 0, 0, 2051), {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x03, 0, 0}, kDirIn, 2051, 10, false},
        {"SET CD SPEED 8x", build::SetCDSpeed(kRotationCLV, 65535, 1411), {0xBB, 0x00, 0xFF, 0xFF, 0x05, 0x83, 0, 0, 0, 0, 0, 0}, kDirOut, 0, 5, false},
        {"SET CD SPEED max", build::SetCDSpeed(kRotationCAV, 70000, 65535), {0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, kDirOut, 0, 5, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.command.cdbLen, static_cast<int>(r.cdb.size()));
        EXPECT_EQ(std::vector<uint8_t>(r.command.cdb, r.command.cdb + r.command.cdbLen), r.cdb);
        EXPECT_EQ(r.command.dir, r.dir);
        EXPECT_EQ(r.command.buflen, r.buflen);
        EXPECT_EQ(r.command.timeout, r.timeout);
        EXPECT_EQ(r.command.wait, r.wait);
    }
}

class MmcOnTheWire : public drivetest::VirtualDriveTest {};

TEST_F(MmcOnTheWire, TheRecorderReceivesTheBlocksAsBuilt)
{
    drivetest::CommandLog log;
    EXPECT_TRUE(SetCDSpeed(cd, id, kRotationCLV, 0xFFFF, 1411));
    std::vector<uint8_t> buf(17);
    EXPECT_TRUE(GetConfiguration(cd, id, 2, 0x0001, 16, buf));
    const auto blocks = log.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::vector<uint8_t>{0xBB, 0x00, 0xFF, 0xFF, 0x05, 0x83, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(blocks[1], (std::vector<uint8_t>{0x46, 0x02, 0x00, 0x01, 0, 0, 0, 0x00, 0x10, 0}));
}

TEST_F(MmcOnTheWire, AShortCallerBufferIsNeverOverrun)
{
    // An allocation of 512 with only 8 bytes of buffer: the transport moves 8.
    std::vector<uint8_t> storage(16, 0xEE);
    EXPECT_TRUE(ModeSense10(cd, id, 0x2A, false, true, 512, std::span<uint8_t>(storage.data(), 8)));
    for (size_t i = 8; i < storage.size(); ++i)
        EXPECT_EQ(storage[i], 0xEE) << i;
}

}  // namespace
