// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceUse.h"
#include "RecorderTestKit.h"
#include "ScsiDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace {

using namespace pyrelle;
using drivetest::SetIniValue;
using drivetest::TempFolder;

TEST(MountPointOf, FindsTheDeviceByItsNumbersAndUndoesEscapes)
{
    std::istringstream mountinfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/user/AUDIO\\040CD rw - iso9660 /dev/sr0 ro\n"
        "41 22 11:1 / /mnt/second ro - udf /dev/sr1 ro\n"
        "garbage line\n");
    EXPECT_EQ(MountPointOf(makedev(11, 0), mountinfo), "/media/user/AUDIO CD");
    mountinfo.clear();
    mountinfo.seekg(0);
    EXPECT_EQ(MountPointOf(makedev(11, 1), mountinfo), "/mnt/second");
    mountinfo.clear();
    mountinfo.seekg(0);
    EXPECT_EQ(MountPointOf(makedev(11, 2), mountinfo), "");
}

TEST(DescribeOpenProblem, SaysWhatIsWrongAndWhatToDo)
{
    struct Case {
        OpenProblem problem;
        const char* expected;
    };
    const Case cases[] = {
        {{EACCES, "/dev/sr0", "cdrom", {}, {}},
         "drive D (/dev/sr0): Permission denied: add yourself to the group cdrom (sudo adduser $USER cdrom) and log "
         "in again"},
        {{EBUSY, "/dev/sr0", {}, "/media/cd", {}}, "the disc in drive D is in use: mounted on /media/cd (unmount it first)"},
        {{EBUSY, "/dev/sr0", {}, {}, "wodim (pid 42)"}, "drive D is in use by another program: wodim (pid 42)"},
        {{EBUSY, "/dev/sr0", {}, {}, {}}, "drive D is in use by another program"},
        {{ENOENT, "/dev/sr9", {}, {}, {}}, "drive D (/dev/sr9) does not exist"},
        {{ENOTTY, "/dev/null", {}, {}, {}}, "drive D (/dev/null) is not a SCSI or ATAPI drive"},
        {{0, "/dev/sr0", {}, {}, {}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOpenProblem('D', c.problem), c.expected);
    const std::string noGroup = DescribeOpenProblem('E', {EACCES, "/dev/sr1", {}, {}, {}});
    EXPECT_NE(noGroup.find("drive E (/dev/sr1): Permission denied"), std::string::npos) << noGroup;
    EXPECT_NE(noGroup.find("group cdrom"), std::string::npos) << noGroup;
}

TEST(ExamineOpenFailure, NamesTheGroupTheDeviceLetsIn)
{
    TempFolder folder;
    const std::string node = folder / "sr0";
    drivetest::WriteFile(node, "");
    const struct group* cdrom = ::getgrnam("cdrom");
    const gid_t gid = cdrom ? cdrom->gr_gid : 24;
    const std::string name = cdrom ? "cdrom" : "24";
    ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), gid), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
    EXPECT_EQ(ExamineOpenFailure(node, EACCES).group, name);
    // A mode that lets no group in names none.
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    EXPECT_EQ(ExamineOpenFailure(node, EACCES).group, "");
}

// Exclusive use of a software recorder: one process-wide holder at a time,
// and none while disc.ini says another program holds the drive or its disc
// is mounted. Shared use is never refused.
TEST(VirtualRecorderHold, OneHolderAtATimeAndNoneWhileHeldElsewhere)
{
    TempFolder folder;
    const std::string target = "virtual:" + folder.path();
    auto first = OpenScsiDevice(target, 'V', OpenMode::Exclusive);
    ASSERT_NE(first, nullptr);
    OpenProblem problem;
    EXPECT_EQ(OpenScsiDevice(target, 'V', OpenMode::Exclusive, &problem), nullptr);
    EXPECT_EQ(problem.error, EBUSY);
    EXPECT_NE(OpenScsiDevice(target, 'V'), nullptr);
    // Given up, the drive can be held by another.
    ASSERT_TRUE(first->SetMode(OpenMode::Shared, nullptr));
    auto second = OpenScsiDevice(target, 'V');
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->SetMode(OpenMode::Exclusive, nullptr));
    EXPECT_FALSE(first->SetMode(OpenMode::Exclusive, nullptr));
    second.reset();
    EXPECT_TRUE(first->SetMode(OpenMode::Exclusive, nullptr));
    first.reset();

    SetIniValue(folder / "disc.ini", "faults", "held_by", "wodim (pid 42)");
    problem = {};
    EXPECT_EQ(OpenScsiDevice(target, 'V', OpenMode::Exclusive, &problem), nullptr);
    EXPECT_EQ(DescribeOpenProblem('V', problem), "drive V is in use by another program: wodim (pid 42)");
    SetIniValue(folder / "disc.ini", "faults", "held_by", "");
    SetIniValue(folder / "disc.ini", "faults", "mounted_on", "/media/cd");
    problem = {};
    EXPECT_EQ(OpenScsiDevice(target, 'V', OpenMode::Exclusive, &problem), nullptr);
    EXPECT_EQ(DescribeOpenProblem('V', problem), "the disc in drive V is in use: mounted on /media/cd (unmount it first)");
    EXPECT_NE(OpenScsiDevice(target, 'V'), nullptr);
}

TEST(SgDevice, ANodeThatIsNoDriveSaysSo)
{
    OpenProblem problem;
    EXPECT_EQ(OpenScsiDevice("/dev/null", 'D', OpenMode::Shared, &problem), nullptr);
    EXPECT_EQ(problem.error, ENOTTY);
    EXPECT_EQ(OpenScsiDevice("/nonexistent/sr0", 'D', OpenMode::Shared, &problem), nullptr);
    EXPECT_EQ(problem.error, ENOENT);
    EXPECT_EQ(problem.device, "/nonexistent/sr0");
}

}  // namespace
