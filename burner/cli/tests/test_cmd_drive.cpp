// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../scsi/tests/RecorderTestKit.h"
#include "CliTestKit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DriveCommands : public pyrelle::clitest::CliTest {
protected:
    // Runs pyrelle with PYRELLE_DRIVES set to `drives`.
    Result Run(const std::string& drives, const std::vector<std::string>& args) const
    {
        return RunPyrelle(args, drives);
    }

    std::string Tray(const fs::path& disc) const
    {
        std::istringstream in(Slurp(disc / "disc.ini"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("tray=", 0) == 0)
                return line.substr(5);
        return {};
    }
};

TEST_F(DriveCommands, DrivesListsEveryRecorderWithItsIdentification)
{
    const fs::path v = dir / "v";
    const fs::path w = dir / "w";
    const Result r = Run("W=virtual:" + w.string() + ";V=virtual:" + v.string(), {"drives"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "V  Pyrelle  Virtual CD-RW  1.00\nW  Pyrelle  Virtual CD-RW  1.00\n");
    EXPECT_TRUE(fs::exists(v / "disc.ini"));
}

TEST_F(DriveCommands, EjectAndLoadMoveTheTray)
{
    const fs::path v = dir / "v";
    const std::string drives = "V=virtual:" + v.string();
    ASSERT_EQ(Run(drives, {"eject", "v"}).exit, 0);
    EXPECT_EQ(Tray(v), "open");
    ASSERT_EQ(Run(drives, {"load", "V"}).exit, 0);
    EXPECT_EQ(Tray(v), "closed");

    const Result missing = Run(drives, {"eject", "Q"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("No optical drive Q"), std::string::npos) << missing.err;
}

TEST_F(DriveCommands, AMachineWithoutDrivesSaysSo)
{
    for (char n = '0'; n <= '9'; ++n)
        if (fs::exists(std::string("/dev/sr") + n))
            GTEST_SKIP() << "this machine has an optical drive";
    const Result r = Run("", {"drives"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No interfaces\n");
}

}  // namespace

// What a person is told when a drive cannot be used: which drive, why, and
// what to do, never a bare sense code.
TEST_F(DriveCommands, ADriveInUseOrMissingIsNamedInPlainWords)
{
    const fs::path v = dir / "v";
    const std::string drives = "V=virtual:" + v.string() + ";D=/nonexistent/sr0";
    ASSERT_EQ(Run(drives, {"drives"}).exit, 1);

    struct Case {
        const char* key;
        const char* value;
        const char* said;
    };
    const Case cases[] = {
        {"held_by", "wodim (pid 42)", "drive V is in use by another program: wodim (pid 42)"},
        {"mounted_on", "/media/cd", "the disc in drive V is in use: mounted on /media/cd (unmount it first)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        drivetest::SetIniValue((v / "disc.ini").string(), "faults", c.key, c.value);
        const Result r = Run(drives, {"eject", "V"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, std::string(c.said) + "\n");
        EXPECT_EQ(Tray(v), "closed");
        drivetest::SetIniValue((v / "disc.ini").string(), "faults", c.key, "");
    }
    EXPECT_EQ(Run(drives, {"eject", "V"}).exit, 0);
    EXPECT_EQ(Tray(v), "open");

    const Result missing = Run(drives, {"eject", "D"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.err, "drive D (/nonexistent/sr0) does not exist\n");
    const Result listed = Run(drives, {"drives"});
    EXPECT_EQ(listed.exit, 1);
    EXPECT_NE(listed.out.find("V  Pyrelle"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err, "drive D (/nonexistent/sr0) does not exist\n");
}
