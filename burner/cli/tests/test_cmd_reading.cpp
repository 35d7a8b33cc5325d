// SPDX-License-Identifier: GPL-3.0-or-later
// Ripping and copying CD tracks on drives that misbehave as real ones do:
// secure reading by default, --fast, the read offset, and verify at the
// drive's offset.
#include "../../scsi/tests/RecorderTestKit.h"
#include "CliTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using drivetest::PressedDisc;
using drivetest::SetIniValue;

class CDReading : public pyrelle::clitest::CliTest {
protected:
    std::string Folder(const std::string& name) const
    {
        const fs::path f = dir / name;
        fs::create_directories(f);
        return f.string();
    }
    std::string Out(const std::string& name) const { return (dir / name).string(); }
};

// A scratch that damages a few samples differently on every read comes out
// of a secure rip as the disc holds it; one read of each sector (--fast)
// lets the damage through with the drive's GOOD status.
TEST_F(CDReading, ASecureRipRecoversAScratchThatFastReadingLetsThrough)
{
    const std::string d = Folder("d");
    PressedDisc disc(d, {{40}, {500}});
    SetIniValue(disc.Ini(), "faults", "scratch_lba", "200-203");
    SetIniValue(disc.Ini(), "drive", "cache_sectors", "1000");
    const std::string drives = "D=virtual:" + d;

    const Result secure = RunPyrelle({"decode", "D:/Track02.cda", Out("s.raw")}, drives);
    EXPECT_EQ(secure.exit, 0) << secure.err;
    EXPECT_EQ(secure.err, "");
    EXPECT_TRUE(Slurp(Out("s.raw")) == disc.Slice(2));

    const Result fast = RunPyrelle({"decode", "--fast", "D:/Track02.cda", Out("f.raw")}, drives);
    EXPECT_EQ(fast.exit, 0) << fast.err;
    EXPECT_FALSE(Slurp(Out("f.raw")) == disc.Slice(2));
}

// Sectors that never read the same twice are named, one line per range,
// and the rip is still written whole, with exit code 3; a burn refuses the
// track. With --fast a read error still ends the rip with nothing written.
TEST_F(CDReading, SectorsThatNeverReadTheSameTwiceAreNamedAndTheRipIsWritten)
{
    const std::string d = Folder("d"), e = Folder("e");
    PressedDisc disc(d, {{40}, {300}});
    SetIniValue(disc.Ini(), "faults", "scratch_lba", "100-102,250");
    SetIniValue(disc.Ini(), "faults", "scratch_samples", "588");
    const std::string drives = "D=virtual:" + d + ";E=virtual:" + e;

    const Result rip = RunPyrelle({"decode", "--retries", "2", "D:/Track02.cda", Out("r.raw")}, drives);
    EXPECT_EQ(rip.exit, 3);
    EXPECT_EQ(rip.err,
              "pyrelle decode: D:/Track02.cda: sectors 100-102 (00:00.60 into the track) did not read the same "
              "twice in 4 reads; the output may click there\n"
              "pyrelle decode: D:/Track02.cda: sector 250 (00:02.60 into the track) did not read the same twice "
              "in 4 reads; the output may click there\n");
    const std::string out = Slurp(Out("r.raw"));
    ASSERT_EQ(out.size(), disc.Slice(2).size());
    EXPECT_TRUE(out.substr(0, 60 * 2352) == disc.Slice(2).substr(0, 60 * 2352));

    const Result burn = RunPyrelle({"burn", "--drive", "E", "--retries", "1", "D:/Track02.cda"}, drives);
    EXPECT_EQ(burn.exit, 1);
    EXPECT_NE(burn.err.find("pyrelle burn: Could not access a file.\n"), std::string::npos) << burn.err;

    SetIniValue(disc.Ini(), "faults", "scratch_lba", "");
    SetIniValue(disc.Ini(), "faults", "read_error_lba", "90");
    const Result fast = RunPyrelle({"decode", "--fast", "D:/Track02.cda", Out("f.raw")}, drives);
    EXPECT_EQ(fast.exit, 1);
    EXPECT_FALSE(fs::exists(Out("f.raw")));
}

// The drive's read offset, however it is named, makes the rip the disc's
// slice to the sample; without it the rip is moved. A malformed offset in
// the environment is refused before anything is read.
TEST_F(CDReading, TheReadOffsetIsTakenFromTheCommandLineTheDriveTableOrTheEnvironment)
{
    const std::string d = Folder("d");
    PressedDisc disc(d, {{40}, {100}, {40}});
    SetIniValue(disc.Ini(), "drive", "read_offset", "667");
    const std::string drives = "D=virtual:" + d;
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string drives;
        std::vector<std::pair<std::string, std::string>> env;
        bool exact;
    } cases[] = {
        {"none", {}, drives, {}, false},
        {"--read-offset", {"--read-offset", "667"}, drives, {}, true},
        {"drive table", {}, drives + ",read_offset=+667", {}, true},
        {"environment", {}, drives, {{"PYRELLE_READ_OFFSET", "667"}}, true},
        {"--read-offset over the rest", {"--read-offset=667", "--fast"}, drives + ",read_offset=5", {{"PYRELLE_READ_OFFSET", "6"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"D:/Track02.cda", Out("t.raw")});
        const Result r = RunPyrelle(args, c.drives, c.env);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Slurp(Out("t.raw")) == disc.Slice(2), c.exact);
    }
    const Result bad = RunPyrelle({"decode", "D:/Track02.cda", Out("b.raw")}, drives, {{"PYRELLE_READ_OFFSET", "+6x"}});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_EQ(bad.err, "pyrelle decode: PYRELLE_READ_OFFSET must be a whole number of samples from -3000 to 3000\n");
    EXPECT_FALSE(fs::exists(Out("b.raw")));
    const Result range = RunPyrelle({"decode", "--read-offset", "3001", "D:/Track02.cda", Out("b.raw")}, drives);
    EXPECT_NE(range.exit, 0);
    EXPECT_NE(range.err.find("--read-offset"), std::string::npos) << range.err;
}

// --verify on a recorder that reads 667 samples early and writes 30 early
// passes, saying where it found the disc; a sector stored damaged still
// fails it.
TEST_F(CDReading, VerifyPassesAtTheDrivesOffsetAndStillFindsADamagedSector)
{
    const std::string d = Folder("d"), e = Folder("e"), f = Folder("f");
    PressedDisc disc(d, {{300}, {77}, {151}});
    for (const std::string& folder : {e, f}) {
        SetIniValue(folder + "/disc.ini", "drive", "read_offset", "+667");
        SetIniValue(folder + "/disc.ini", "drive", "write_offset", "-30");
    }
    SetIniValue(f + "/disc.ini", "faults", "corrupt_lba", "470");
    const std::string drives = "D=virtual:" + d + ";E=virtual:" + e + ";F=virtual:" + f;

    const Result good = RunPyrelle({"burn", "--drive", "E", "--verify", "D:/Track01.cda", "D:/Track03.cda"}, drives);
    EXPECT_EQ(good.exit, 0) << good.err;
    EXPECT_NE(good.err.find("Verified: the disc holds every sector that was written, read back 637 samples later "
                            "(the drive's read and write offsets together)\n"),
              std::string::npos)
        << good.err;

    const Result bad = RunPyrelle({"burn", "--drive", "F", "--verify", "D:/Track01.cda", "D:/Track03.cda"}, drives);
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find("pyrelle burn: Verification failed: track 2 differs at sector 470.\n"), std::string::npos)
        << bad.err;
}

}  // namespace
