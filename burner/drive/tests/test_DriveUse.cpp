// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../scsi/tests/RecorderTestKit.h"
#include "cCDROM.h"
#include "clsCDInf.h"
#include "clsManager.h"
#include "mdlMMC.h"

#include <gtest/gtest.h>

namespace {

using namespace pyrelle;
using drivetest::SetIniValue;
using drivetest::TempFolder;

cCDROM::Options Table(const std::string& entries)
{
    cCDROM::Options o;
    o.drives = DriveTable::Build("/nonexistent", entries);
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    return o;
}

// A drive that cannot be opened is named with its reason, and does not
// hide the drives after it that can be.
TEST(DriveUse, ADriveThatCannotBeOpenedSaysWhyAndTheNextStillServes)
{
    TempFolder folder;
    cCDROM cd(Table("D=/nonexistent/sr0;V=virtual:" + folder.path()));
    ASSERT_TRUE(cd.ChooseInterface(false));
    EXPECT_EQ(cd.OpenProblemText("D"), "drive D (/nonexistent/sr0) does not exist");
    EXPECT_EQ(cd.OpenProblemText("V"), "");
    EXPECT_EQ(cd.OpenProblemText("Q"), "");
    EXPECT_TRUE(mdlMMC::TestUnitReady(cd, "V"));

    cCDROM none(Table("D=/nonexistent/sr0"));
    EXPECT_FALSE(none.ChooseInterface(false));
    EXPECT_EQ(none.OpenProblemText("D"), "drive D (/nonexistent/sr0) does not exist");
}

// Holding a drive keeps the drive as it was (a real drive does not forget
// its speed because a program reopened it) and keeps others out until it
// is given up; a hold the virtual disc refuses names the other user.
TEST(DriveUse, ClaimHoldsTheDriveForOneTransportAtATime)
{
    TempFolder folder;
    cCDROM a(Table("V=virtual:" + folder.path()));
    cCDROM b(Table("V=virtual:" + folder.path()));
    ASSERT_TRUE(a.ChooseInterface(false));
    ASSERT_TRUE(b.ChooseInterface(false));
    clsManager manager(a);
    ASSERT_TRUE(manager.SetCDRomSpeed("V", 65535, 1411));

    ASSERT_TRUE(a.Claim("V"));
    EXPECT_TRUE(a.Claim("V"));  // holding twice is still one hold
    EXPECT_FALSE(b.Claim("V"));
    EXPECT_EQ(b.ClaimProblemText(), "drive V is in use by another program");
    // Reading is shared.
    EXPECT_TRUE(mdlMMC::TestUnitReady(b, "V"));

    uint8_t page[65] = {};
    ASSERT_TRUE(mdlMMC::ModeSense10(a, "V", 0x2A, false, true, 64, page));
    EXPECT_EQ(page[8 + 28] << 8 | page[8 + 29], 1411) << "the speed set before the hold was lost";

    a.Unclaim("V");
    EXPECT_TRUE(b.Claim("V"));
    b.Unclaim("V");

    SetIniValue(folder / "disc.ini", "faults", "mounted_on", "/media/cd");
    EXPECT_FALSE(a.Claim("V"));
    EXPECT_EQ(a.ClaimProblemText(), "the disc in drive V is in use: mounted on /media/cd (unmount it first)");
    // The kernel keeps a mounted disc in its drive.
    EXPECT_FALSE(mdlMMC::EjectMedium(a, "V"));
    EXPECT_EQ(a.LastASC(), 0x53);
}

}  // namespace

namespace {

// A drive that reads READ TOC's format from byte 9 only answers an ATIP
// request with its table of contents; that answer must not make a pressed
// data disc a CD-R with the capacity of its descriptors' bytes.
TEST(AtipCheck, APlainTableOfContentsIsNoAtip)
{
    TempFolder folder;
    drivetest::WriteFile(folder / "data.bin", std::string(600 * 2352, '\0'));
    drivetest::WriteFile(folder / "data.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    drivetest::WriteFile(folder / "disc.ini", "[disc]\nmedia=cd-rom\nimage=data.cue\n[drive]\nold_toc_format=yes\n");
    cCDROM cd(Table("V=virtual:" + folder.path()));
    ASSERT_TRUE(cd.ChooseInterface(false));
    clsCDInf disc(cd);
    ASSERT_TRUE(disc.GetInfo("V"));
    EXPECT_EQ(disc.MediaType(), clsCDInf::kPressedCD);
    EXPECT_EQ(disc.Capacity(), 0);
    EXPECT_EQ(disc.CDRWVendor(), "Unbekannt");
}

}  // namespace
