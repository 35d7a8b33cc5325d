// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../scsi/tests/RecorderTestKit.h"
#include "DecCDA.h"
#include "cTOC.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

using namespace pyrelle;
using drivetest::Pattern;
using drivetest::TempFolder;
using drivetest::WriteFile;
namespace fs = std::filesystem;

CDAccessOptions Drives(const std::string& entries)
{
    CDAccessOptions o;
    o.drives = DriveTable::Build("/nonexistent", entries);
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    return o;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The raw sector of a Mode 1 data track: sync, header, data. Read as audio
// it is noise.
std::string DataSectors(int32_t count)
{
    std::string sectors;
    for (int32_t i = 0; i < count; ++i) {
        std::string s(2352, '\x55');
        std::memcpy(s.data(), "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
        sectors += s;
    }
    return sectors;
}

std::string RipAll(DecCDA& cda)
{
    std::string out;
    std::vector<char> buffer(64 * 2352);
    for (;;) {
        uint32_t got = 0;
        const int32_t code = cda.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
        out.append(buffer.data(), got);
        if (code != 0 || got == 0)
            return out;
    }
}

// The last audio track before a data track ends where its audio ends, on
// every layout a disc can have: the data track in a later session (an
// Enhanced CD, as a two-session disc burned here and as a cue/bin image) or
// in the same session, behind its pre-gap.
class MixedDisc : public testing::Test {
protected:
    TempFolder folder;
    const std::vector<uint8_t> first = Pattern(300, 1);
    const std::vector<uint8_t> last = Pattern(451, 2);

    void ExpectTrackTwoRipsWhole()
    {
        DecCDA cda(Drives("V=virtual:" + folder.path()));
        ASSERT_EQ(cda.OpenSource("V:/Track02.cda"), 0) << cda.FailureText();
        EXPECT_EQ(cda.Manager().TrackSectors(), 451);
        const std::string rip = RipAll(cda);
        EXPECT_EQ(rip.size(), last.size());
        EXPECT_TRUE(rip == Bytes(last)) << "track 2 does not rip as its audio";
        EXPECT_EQ(cda.FailedLBA(), -1);
        // Track 1 holds track 2's pause, as a track-at-once disc has it.
        ASSERT_EQ(cda.OpenSource("V:/Track01.cda"), 0) << cda.FailureText();
        EXPECT_EQ(RipAll(cda).substr(0, first.size()), Bytes(first));
    }
};

TEST_F(MixedDisc, TwoSessionsBurnedHere)
{
    // Audio in session 1, data in session 2, as the recorder keeps such a
    // disc: sectors at their addresses in disc.bin, the tracks in disc.ini.
    const int32_t dataStart = 300 + 150 + 451 + cTOC::kSessionGap;
    std::string bin = Bytes(first) + std::string(150 * 2352, '\0') + Bytes(last);
    bin.resize(static_cast<size_t>(dataStart) * 2352, '\0');
    bin += DataSectors(600);
    WriteFile(folder / "disc.bin", bin);
    WriteFile(folder / "disc.ini",
              "[disc]\nmedia=cd-r\nfinalized=yes\nsessions=2\ntracks=3\n"
              "[track01]\nstart=0\nlength=300\nsession=1\ncontrol=0\n"
              "[track02]\nstart=450\nlength=451\npregap=150\nsession=1\ncontrol=0\n"
              "[track03]\nstart=" + std::to_string(dataStart) + "\nlength=600\nsession=2\ncontrol=4\n");
    ExpectTrackTwoRipsWhole();
}

TEST_F(MixedDisc, TwoSessionsAsACueSheet)
{
    WriteFile(folder / "album.bin", Bytes(first) + Bytes(last) + DataSectors(600));
    WriteFile(folder / "album.cue",
              "FILE \"album.bin\" BINARY\n"
              "REM SESSION 01\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
              "REM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 01 00:10:01\n");
    WriteFile(folder / "disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    ExpectTrackTwoRipsWhole();
}

TEST_F(MixedDisc, DataTrackInTheSameSession)
{
    WriteFile(folder / "album.bin", Bytes(first) + Bytes(last) + DataSectors(150 + 600));
    WriteFile(folder / "album.cue",
              "FILE \"album.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
              "  TRACK 03 MODE1/2352\n    INDEX 00 00:10:01\n    INDEX 01 00:12:01\n");
    WriteFile(folder / "disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    ExpectTrackTwoRipsWhole();
}

// Track files count forward from the disc's start, so tracks beyond 90
// minutes, or longer than that, open on the 99-minute discs that hold them.
TEST(LongDisc, TracksPastNinetyMinutesOpen)
{
    TempFolder folder;
    constexpr int32_t kNinetyOne = 91 * 60 * 75;
    const std::vector<uint8_t> tail = Pattern(75, 3);
    {
        std::ofstream bin(folder / "long.bin", std::ios::binary);
        bin.seekp(static_cast<std::streamoff>(kNinetyOne) * 2352);
        bin.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    WriteFile(folder / "long.cue",
              "FILE \"long.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 91:00:00\n");
    WriteFile(folder / "disc.ini", "[disc]\nmedia=cd-rom\nimage=long.cue\n");
    DecCDA cda(Drives("V=virtual:" + folder.path()));
    ASSERT_EQ(cda.OpenSource("V:/Track01.cda"), 0) << cda.FailureText();
    EXPECT_EQ(cda.Manager().TrackSectors(), kNinetyOne);
    ASSERT_EQ(cda.OpenSource("V:/Track02.cda"), 0) << cda.FailureText();
    EXPECT_EQ(cda.Manager().TrackStart(), kNinetyOne);
    EXPECT_TRUE(RipAll(cda) == Bytes(tail));
}

// Addresses from a drive past 100 minutes make no track, like the other
// impossible addresses: nothing is computed from them.
TEST(cTOCAddresses, StartsPastOneHundredMinutesAreRefused)
{
    auto answer = [](uint32_t start, uint32_t leadOut) {
        std::vector<uint8_t> a(4 + 2 * 8, 0);
        a[1] = 18;
        a[2] = 1;
        a[3] = 1;
        a[4 + 2] = 1;
        for (int i = 0; i < 4; ++i) {
            a[4 + 4 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
            a[12 + 4 + i] = static_cast<uint8_t>(leadOut >> (24 - 8 * i));
        }
        a[12 + 2] = 0xAA;
        return a;
    };
    struct Case {
        uint32_t start, leadOut;
        int32_t length;
    } const cases[] = {
        {0, 449849, 449849},                 // a full 99:59:74 disc
        {449000, 451000, -1},                // the lead-out past 100 minutes
        {0x7FFFFF00u, 0x7FFFFFF0u, -1},      // near the end of the address range
        {0x80000000u, 0x80000010u, -1},      // negative
    };
    for (const Case& c : cases) {
        cTOC toc;
        const auto a = answer(c.start, c.leadOut);
        ASSERT_TRUE(toc.FromReadToc(a.data(), a.size()));
        EXPECT_EQ(toc.TrackLength(1), c.length) << c.start;
    }
}

}  // namespace
