// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../scsi/tests/RecorderTestKit.h"
#include "CliTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using drivetest::PressedDisc;
using drivetest::SetIniValue;

class CDTracks : public pyrelle::clitest::CliTest {
protected:
    std::string Folder(const std::string& name) const
    {
        const fs::path f = dir / name;
        fs::create_directories(f);
        return f.string();
    }
    // The sectors the cue sheet gives track n of a written disc, from its
    // INDEX 01 on, the length the recorder's disc.ini records.
    static std::string WrittenTrack(const std::string& folder, int n, int32_t start, int32_t sectors)
    {
        const std::string bin = Slurp(folder + "/disc.bin");
        if (bin.size() < size_t(start + sectors) * 2352)
            return "(disc.bin too short for track " + std::to_string(n) + ")";
        return bin.substr(size_t(start) * 2352, size_t(sectors) * 2352);
    }
};

// Three tracks of about 4 minutes, 1 minute and 2 seconds, none a multiple
// of the four sectors one drive request carries: each rips to exactly its
// slice of the image, and the list names them.
TEST_F(CDTracks, EveryTrackRipsToItsSliceOfTheImage)
{
    const std::string d = Folder("d");
    PressedDisc disc(d, {{18019}, {4501}, {151}});
    const std::string drives = "D=virtual:" + d;

    const Result list = RunPyrelle({"tracks", "D:"}, drives);
    ASSERT_EQ(list.exit, 0) << list.err;
    EXPECT_EQ(list.out,
              "Track  Start     Length    Path\n"
              "01     00:02.00  04:00.19  D:/Track01.cda\n"
              "02     04:02.19  01:00.01  D:/Track02.cda\n"
              "03     05:02.20  00:02.01  D:/Track03.cda\n");

    for (int n = 1; n <= 3; ++n) {
        const std::string out = (dir / ("t" + std::to_string(n) + ".raw")).string();
        const Result r = RunPyrelle({"decode", "D:/Track0" + std::to_string(n) + ".cda", out}, drives);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no bar off a terminal
        EXPECT_TRUE(Slurp(out) == disc.Slice(n)) << "track " << n;
    }
    const Result info = RunPyrelle({"info", "d:/track02.cda"}, drives);
    EXPECT_EQ(info.exit, 0);
    EXPECT_NE(info.out.find("decoder: DecCDA\nrate: 44100\nchannels: 2\nbits: 16\nduration: 60013\n"),
              std::string::npos)
        << info.out;
}

// Copying tracks between drives: the written disc holds each track's audio
// as the source has it; --verify reads it back, and names the sector the
// recorder stored damaged.
TEST_F(CDTracks, TracksCopiedToABlankDiscAreVerified)
{
    const std::string d = Folder("d"), e = Folder("e"), f = Folder("f");
    PressedDisc disc(d, {{300}, {77}, {151}});
    const std::string drives = "D=virtual:" + d + ";E=virtual:" + e + ";F=virtual:" + f;

    const Result burn = RunPyrelle({"burn", "--drive", "E", "--verify", "D:/Track01.cda", "D:/Track03.cda"}, drives);
    ASSERT_EQ(burn.exit, 0) << burn.err;
    EXPECT_NE(burn.err.find("Verified: the disc holds every sector that was written\n"), std::string::npos);
    EXPECT_TRUE(WrittenTrack(e, 1, 0, 300) == disc.Slice(1));
    EXPECT_TRUE(WrittenTrack(e, 2, 300 + 150, 151) == disc.Slice(3));
    EXPECT_EQ(Slurp(e + "/disc.cue"), "FILE \"disc.bin\" BINARY\n"
                                      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                      "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n");
    // The copy's last track rips as the source's did.
    const std::string out = (dir / "back.raw").string();
    ASSERT_EQ(RunPyrelle({"decode", "E:/Track02.cda", out}, drives).exit, 0);
    EXPECT_TRUE(Slurp(out) == disc.Slice(3));

    SetIniValue(f + "/disc.ini", "faults", "corrupt_lba", "470");
    const Result bad = RunPyrelle({"burn", "--drive", "F", "--verify", "D:/Track01.cda", "D:/Track03.cda"}, drives);
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find("Finished\npyrelle burn: Verification failed: track 2 differs at sector 470.\n"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.err.find("Verified"), std::string::npos);
}

// Each bad input gives one line and an exit code; no output file is left
// and no disc is touched.
TEST_F(CDTracks, BadInputsGiveOneClearLine)
{
    const std::string d = Folder("d"), e = Folder("e"), f = Folder("f"), g = Folder("g");
    PressedDisc disc(d, {{40}, {30}});
    PressedDisc mixed(f, {{20, true}, {10}});
    SetIniValue(e + "/disc.ini", "disc", "media", "none");
    SetIniValue(disc.Ini(), "faults", "read_error_lba", "50");
    {
        std::ofstream(dir / "wave.cda", std::ios::binary) << "RIFF\x24\0\0\0WAVEfmt " + std::string(28, '\0');
    }
    const std::string drives = "D=virtual:" + d + ";E=virtual:" + e + ";F=virtual:" + f + ";G=virtual:" + g;
    const std::string out = (dir / "out.raw").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {{"decode", "Q:/Track01.cda", out}, 1, "pyrelle: cannot read 'Q:/Track01.cda': there is no CD drive Q\n"},
        {{"decode", "E:/Track01.cda", out}, 1, "pyrelle: cannot read 'E:/Track01.cda': there is no disc in drive E\n"},
        {{"decode", "D:/Track03.cda", out},
         1,
         "pyrelle: cannot read 'D:/Track03.cda': the disc in drive D has no track 3 (it has 2 tracks)\n"},
        {{"decode", "F:/Track01.cda", out},
         1,
         "pyrelle: cannot read 'F:/Track01.cda': track 1 of the disc in drive F holds data, not audio\n"},
        {{"decode", "--fast", "D:/Track02.cda", out},
         1,
         "pyrelle: cannot read 'D:/Track02.cda': the drive reports a read error at sector 50; nothing was written\n"},
        {{"decode", (dir / "wave.cda").string(), out},
         1,
         "pyrelle: cannot read '" + (dir / "wave.cda").string() +
             "': a CD track file must be in the root of its drive\n"},
        {{"tracks", "Q"}, 1, "pyrelle tracks: there is no CD drive Q\n"},
        {{"tracks", "E"}, 1, "pyrelle tracks: there is no disc in drive E\n"},
        {{"tracks", "G"}, 1, "pyrelle tracks: the disc in drive G holds no tracks\n"},
        {{"tracks", "D7"}, 2, "pyrelle tracks: give a drive letter, for example D\n"},
        {{"burn", "--drive", "G", "D:/Track01.cda", "D:/Track04.cda"},
         2,
         "pyrelle burn: D:/Track04.cda: the disc in drive D has no track 4 (it has 2 tracks)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = RunPyrelle(c.args, drives);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(Slurp(g + "/disc.bin"), "");

    // A track that cannot be read whole is not burned as if it were.
    const Result burn = RunPyrelle({"burn", "--drive", "G", "D:/Track02.cda"}, drives);
    EXPECT_EQ(burn.exit, 1);
    EXPECT_NE(burn.err.find("pyrelle burn: Could not access a file.\n"), std::string::npos) << burn.err;
    EXPECT_EQ(burn.err.find("Finished"), std::string::npos);
}

}  // namespace

namespace {

// The list shows which tracks were recorded with pre-emphasis, and gives an
// Enhanced CD's last audio track its true length, not that of the gap to
// the data session.
TEST_F(CDTracks, PreEmphasisAndTheDataSessionShowInTheList)
{
    const std::string d = Folder("d");
    drivetest::WriteFile(d + "/album.bin", std::string(size_t{300 + 451 + 600} * 2352, '\0'));
    drivetest::WriteFile(d + "/album.cue",
                         "FILE \"album.bin\" BINARY\nREM SESSION 01\n  TRACK 01 AUDIO\n    FLAGS DCP PRE\n"
                         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                         "REM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 01 00:10:01\n");
    drivetest::WriteFile(d + "/disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    const Result list = RunPyrelle({"tracks", "D"}, "D=virtual:" + d);
    ASSERT_EQ(list.exit, 0) << list.err;
    EXPECT_EQ(list.out,
              "Track  Start     Length    Path\n"
              "01     00:02.00  00:04.00  D:/Track01.cda  pre-emphasis\n"
              "02     00:06.00  00:06.01  D:/Track02.cda\n"
              "03     02:44.01  00:08.00  (data track)\n");
}

}  // namespace
