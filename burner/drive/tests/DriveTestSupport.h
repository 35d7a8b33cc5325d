// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../../scsi/tests/RecorderTestKit.h"
#include "DriveTable.h"
#include "cCDROM.h"
#include "mdlMMC.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace drivetest {

// Records the retry waits instead of sleeping through them.
class SleepLog {
public:
    SleepLog()
    {
        pyrelle::mdlMMC::SetSleep([this](unsigned ms) { waits.push_back(ms); });
    }
    ~SleepLog() { pyrelle::mdlMMC::SetSleep(nullptr); }
    std::vector<unsigned> waits;
};

// A transport whose only drive is a software recorder V in a fresh folder,
// reached over the pass-through route.
class VirtualDriveTest : public testing::Test {
protected:
    VirtualDriveTest() : cd(Options(folder.path())) { EXPECT_TRUE(cd.ChooseInterface(false)); }

    static pyrelle::cCDROM::Options Options(const std::string& folder)
    {
        pyrelle::cCDROM::Options o;
        o.aspiLibrary = "/nonexistent/libwnaspi32.so";
        pyrelle::DriveTable table;
        table.Set('V', "virtual:" + folder);
        o.drives = table;
        return o;
    }

    std::string Ini() const { return folder / "disc.ini"; }

    // Sense of the last command as "K/AA/QQ".
    std::string Sense() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "%X/%02X/%02X", cd.LastSK(), cd.LastASC(), cd.LastASCQ());
        return text;
    }

    // Sets the write parameters page the way the burn procedure does:
    // track at once, raw audio blocks, two-second pause.
    bool SetAudioWritePage(int multiSession = 0, bool testWrite = false)
    {
        std::vector<uint8_t> buf(513, 0);
        if (!pyrelle::mdlMMC::ModeSense10(cd, id, 0x05, true, false, 512, buf))
            return false;
        const size_t length = (buf[0] << 8 | buf[1]) + 2;
        const size_t page = 8 + (buf[6] << 8 | buf[7]);
        buf[page + 2] = static_cast<uint8_t>(0x01 | (testWrite ? 0x10 : 0x00));
        buf[page + 3] = static_cast<uint8_t>(multiSession << 6);
        buf[page + 4] = 0x00;
        buf[page + 14] = 0x00;
        buf[page + 15] = 150;
        return pyrelle::mdlMMC::ModeSelect10(cd, id, std::span<const uint8_t>(buf.data(), length));
    }

    TempFolder folder;
    pyrelle::cCDROM cd;
    const std::string id = "V";
};

}  // namespace drivetest
