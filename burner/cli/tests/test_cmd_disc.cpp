// SPDX-License-Identifier: GPL-3.0-or-later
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

// `pyrelle speeds V` and `pyrelle disc V` against a software recorder whose
// disc is described by disc.ini.
class DiscCommands : public pyrelle::clitest::CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        std::filesystem::create_directory(dir / "v");
    }

    void Disc(const std::string& ini) const { std::ofstream(dir / "v" / "disc.ini") << ini; }

    Result Run(const std::string& command, const std::string& drive = "V") const
    {
        return RunPyrelle({command, drive}, "V=virtual:" + (dir / "v").string());
    }
};

TEST_F(DiscCommands, BlankCDR)
{
    Disc("[disc]\nmedia=cd-r\nleadin=97:26:65\nleadout=79:59:74\n");
    const Result r = Run("disc");
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const char* line : {"media type: 1 (CD-R)\n", "disc status: 0 (empty)\n", "last session: 0 (empty)\n",
                             "erasable: no\n", "capacity: 736970752 bytes (359849 x 2048, 79:57)\n",
                             "recorded: 0 bytes\n", "maker: CMC Magnetics Corporation\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
}

struct DiscLine {
    const char* ini;
    const char* expected;
};

TEST_F(DiscCommands, OtherMedia)
{
    std::ofstream(dir / "v" / "pressed.bin", std::ios::binary) << std::string(2352 * 150, '\0');
    std::ofstream(dir / "v" / "pressed.cue") << "FILE \"pressed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const DiscLine cases[] = {
        {"[disc]\nmedia=cd-rw\n", "erasable: yes\n"},
        {"[disc]\nmedia=cd-rom\nimage=pressed.cue\n", "media type: 0 (pressed CD or no ATIP)\n"},
        {"[disc]\nmedia=cd-rom\nimage=pressed.cue\n", "maker: Unbekannt\n"},
        {"[disc]\nmedia=dvd+r\n", "media type: 8 (DVD+R)\n"},
        {"[disc]\nmedia=dvd-rom\n", "recorded: 4700370944 bytes\n"},
        {"[disc]\nmedia=dvd-rom\n", "capacity: 0 bytes (no ATIP)\n"},
    };
    for (const DiscLine& c : cases) {
        SCOPED_TRACE(c.ini);
        Disc(c.ini);
        const Result r = Run("disc");
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST_F(DiscCommands, NoDiscAndOpenTrayAreToldApart)
{
    const DiscLine cases[] = {
        {"[disc]\nmedia=none\n", "no disc in drive V"},
        {"[disc]\nmedia=cd-r\ntray=open\n", "the tray of drive V is open"},
        {"[disc]\nmedia=none\ntray=open\n", "the tray of drive V is open"},
    };
    for (const DiscLine& c : cases) {
        SCOPED_TRACE(c.ini);
        Disc(c.ini);
        const Result r = Run("disc");
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(DiscCommands, Speeds)
{
    Disc("[drive]\nmax_write_speed=7056\nwrite_speeds=7056,4234,1411\n");
    const Result r = Run("speeds");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "7056 kB/s  40x\n4234 kB/s  24x\n1411 kB/s  8x\n");
}

TEST_F(DiscCommands, UnknownDrive)
{
    for (const char* command : {"disc", "speeds"}) {
        const Result r = Run(command, "Q");
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("drive Q is not an optical drive"), std::string::npos) << r.err;
    }
}

}  // namespace

// A reader is told it cannot write, by speeds and by burn alike, before
// anything is said about the disc in it.
TEST_F(DiscCommands, AReaderSaysItCannotWrite)
{
    Disc("[disc]\nmedia=cd-rom\nimage=none.cue\n[drive]\nwrites_cd=no\n");
    const Result speeds = Run("speeds");
    EXPECT_EQ(speeds.exit, 0) << speeds.err;
    EXPECT_EQ(speeds.out, "drive V does not write CDs\n");

    std::ofstream(dir / "a.wav", std::ios::binary) << std::string(44, '\0');
    const Result burn = RunPyrelle({"burn", "--drive", "V", (dir / "a.wav").string()}, "V=virtual:" + (dir / "v").string());
    EXPECT_EQ(burn.exit, 1);
    EXPECT_EQ(burn.err, "pyrelle burn: drive V cannot write CDs\n");
}

TEST_F(DiscCommands, ADriveThatCannotBeOpenedIsNamedWithItsReason)
{
    const std::string drives = "D=/nonexistent/sr0;V=virtual:" + (dir / "v").string();
    for (const char* command : {"disc", "speeds", "tracks"}) {
        SCOPED_TRACE(command);
        const Result r = RunPyrelle({command, "D"}, drives);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("drive D (/nonexistent/sr0) does not exist"), std::string::npos) << r.err;
    }
    const Result burn = RunPyrelle({"burn", "--drive", "D", "/nonexistent/a.wav"}, drives);
    EXPECT_EQ(burn.exit, 1);
    EXPECT_EQ(burn.err, "pyrelle burn: drive D (/nonexistent/sr0) does not exist\n");
}
