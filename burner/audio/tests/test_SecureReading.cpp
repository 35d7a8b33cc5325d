// SPDX-License-Identifier: GPL-3.0-or-later
// Reading CD tracks from drives that misbehave as real ones do: read
// offsets, jitter, a cache, scratches, drives spinning up. Each runs over the
// software recorder's keys for them.
#include "../../scsi/tests/RecorderTestKit.h"
#include "DecCDA.h"
#include "SecureReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace pyrelle;
using drivetest::PressedDisc;
using drivetest::SetIniValue;
using drivetest::TempFolder;

constexpr size_t kSector = 2352;

CDAccessOptions Drive(const std::string& folder, const std::string& options = {}, unsigned* pauses = nullptr)
{
    CDAccessOptions o;
    o.drives = DriveTable::Build("/nonexistent", "D=virtual:" + folder + options);
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    o.pause = [pauses](unsigned) {
        if (pauses)
            ++*pauses;
    };
    return o;
}

// Track n of the disc as the reader hands it out.
std::string Rip(DecCDA& cda, int n)
{
    EXPECT_EQ(cda.OpenSource("D:/Track0" + std::to_string(n) + ".cda"), 0) << cda.FailureText();
    std::string out;
    std::vector<char> buf(30000);
    for (;;) {
        uint32_t got = 0;
        const int32_t rc = cda.Read(buf.data(), static_cast<uint32_t>(buf.size()), got);
        out.append(buf.data(), got);
        if (rc != 0 || got == 0)
            break;
    }
    EXPECT_TRUE(cda.EndOfStream());
    return out;
}

// What a reader that reads `configured` samples later gets for sectors
// [first, first + count) from a drive that delivers `drive` samples early:
// the disc moved by their difference, and silence where the reader would
// need the drive to read before the disc's start or past its end.
std::string ImageRead(const std::string& image, int32_t first, int32_t count, long configured, long drive)
{
    std::string out(static_cast<size_t>(count) * kSector, '\0');
    const long total = static_cast<long>(image.size()) / 4;
    for (long k = 0; k < count * 588L; ++k) {
        const long wanted = first * 588L + k + configured;  // where the reader asks the drive
        const long from = wanted - drive;                  // what the drive delivers there
        if (wanted >= 0 && wanted < total && from >= 0 && from < total)
            out.replace(static_cast<size_t>(k) * 4, 4, image, static_cast<size_t>(from) * 4, 4);
    }
    return out;
}

// The image's bytes of sectors [first, first + count) moved `samples` on.
std::string ImageAt(const std::string& image, int32_t first, int32_t count, long samples)
{
    return ImageRead(image, first, count, samples, 0);
}

std::string WholeImage(const PressedDisc& disc, int tracks)
{
    std::string all;
    for (int n = 1; n <= tracks; ++n)
        all += disc.Slice(n);
    return all;
}

// A track read at the drive's own read offset is the disc's slice to the
// sample, fast or secure, wherever the offset is named: the reader's
// setting, the drive table, PYRELLE_READ_OFFSET (in that order). Unnamed, it
// comes back moved; past the disc's ends it is silence.
TEST(ReadOffset, ReadAtTheDrivesOffsetATrackIsTheDiscsSlice)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{30}, {50}, {30}});
    const std::string image = WholeImage(disc, 3);
    const struct {
        const char* name;
        int drive;
        std::optional<int32_t> setting;
        std::string table;
        const char* environment;
        long used;  // the offset the reader must read with
    } cases[] = {
        {"setting", 667, 667, "", nullptr, 667},
        {"drive table", -48, std::nullopt, ",read_offset=-48", nullptr, -48},
        {"environment", 1200, std::nullopt, "", "1200", 1200},
        {"setting over table", 30, 30, ",read_offset=-900", "12", 30},
        {"table over environment", 30, std::nullopt, ",read_offset=30", "12", 30},
        {"none named", 667, std::nullopt, "", nullptr, 0},
        {"none named, early", -300, std::nullopt, "", nullptr, 0},
    };
    for (const bool secure : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (secure ? ", secure" : ", fast"));
            SetIniValue(disc.Ini(), "drive", "read_offset", std::to_string(c.drive));
            if (c.environment)
                ::setenv("PYRELLE_READ_OFFSET", c.environment, 1);
            DecCDA cda(Drive(folder.path(), c.table));
            CDReadSettings settings;
            settings.secure = secure;
            settings.readOffset = c.setting;
            cda.ReadSettings(settings);
            for (const int n : {1, 2, 3})
                EXPECT_TRUE(Rip(cda, n) == ImageRead(image, disc.Start(n), disc.Sectors(n), c.used, c.drive))
                    << "track " << n;
            EXPECT_TRUE(cda.DamagedSectors().empty());
            ::unsetenv("PYRELLE_READ_OFFSET");
        }
    }
}

// The last audio track before a later session, read at a read offset,
// needs samples from the gap between the sessions, which no drive reads:
// they are silence, as past the disc's end, not damage.
TEST(ReadOffset, TheGapBeforeALaterSessionIsSilenceNotDamage)
{
    TempFolder folder;
    const auto first = drivetest::Pattern(300, 1);
    const auto last = drivetest::Pattern(451, 2);
    drivetest::WriteFile(folder / "album.bin", std::string(first.begin(), first.end()) +
                                                   std::string(last.begin(), last.end()) + std::string(600 * kSector, 'D'));
    drivetest::WriteFile(folder / "album.cue",
                         "FILE \"album.bin\" BINARY\n"
                         "REM SESSION 01\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                         "REM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 01 00:10:01\n");
    drivetest::WriteFile(folder / "disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n[drive]\nread_offset=667\n");
    std::string expected(last.begin(), last.end());
    std::fill(expected.end() - 667 * 4, expected.end(), '\0');
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "fast");
        DecCDA cda(Drive(folder.path(), ",read_offset=667"));
        CDReadSettings settings;
        settings.secure = secure;
        settings.retries = 2;
        cda.ReadSettings(settings);
        EXPECT_TRUE(Rip(cda, 2) == expected);
        EXPECT_TRUE(cda.DamagedSectors().empty());
    }
}

// Secure reading reads every sector at least twice, with the drive's cache
// defeated between the two reads, so that scratches (damage that differs
// from read to read) come out as the disc holds them, C2 pointers or none,
// whatever the drive keeps. One read of each sector lets the damage through.
TEST(SecureReading, ScratchesThatDifferReadToReadAreRecovered)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{20}, {600}, {20}});
    SetIniValue(disc.Ini(), "faults", "scratch_lba", "100-104,300,301,420-421");
    const struct {
        const char* name;
        const char* c2;
        const char* cache;
    } drives[] = {{"plain", "no", "0"}, {"C2 pointers", "yes", "0"}, {"a cache", "no", "2000"}, {"both", "yes", "2000"}};
    for (const auto& d : drives) {
        SCOPED_TRACE(d.name);
        SetIniValue(disc.Ini(), "drive", "c2", d.c2);
        SetIniValue(disc.Ini(), "drive", "cache_sectors", d.cache);
        DecCDA cda(Drive(folder.path()));
        CDReadSettings settings;
        settings.secure = true;
        cda.ReadSettings(settings);
        EXPECT_TRUE(Rip(cda, 2) == disc.Slice(2));
        EXPECT_TRUE(cda.DamagedSectors().empty());
        EXPECT_GT(cda.Manager().RereadSectors(), 0);

        DecCDA fast(Drive(folder.path()));
        EXPECT_FALSE(Rip(fast, 2) == disc.Slice(2)) << "the drive answers GOOD, damaged";
    }
}

// A sector that never reads the same twice (all of it damaged on every
// read, or not readable at all) is named, and the stream goes on to the
// track's end with every other sector as the disc holds it.
TEST(SecureReading, SectorsThatNeverReadTheSameTwiceAreNamed)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{300}});
    SetIniValue(disc.Ini(), "faults", "scratch_lba", "40-42,200");
    SetIniValue(disc.Ini(), "faults", "scratch_samples", "588");
    SetIniValue(disc.Ini(), "faults", "read_error_lba", "120");
    DecCDA cda(Drive(folder.path()));
    CDReadSettings settings;
    settings.secure = true;
    settings.retries = 3;
    cda.ReadSettings(settings);
    const std::string rip = Rip(cda, 1);
    ASSERT_EQ(rip.size(), disc.Slice(1).size());
    EXPECT_EQ(cda.DamagedSectors(), (std::vector<SectorRange>{{40, 42}, {120, 120}, {200, 200}}));
    for (int32_t s = 0; s < 300; ++s) {
        const bool bad = (s >= 40 && s <= 42) || s == 120 || s == 200;
        if (!bad) {
            EXPECT_EQ(rip.compare(size_t(s) * kSector, kSector, disc.Slice(1), size_t(s) * kSector, kSector), 0)
                << "sector " << s;
        }
    }
    // Three retries: each range read again three times, no more.
    EXPECT_EQ(cda.Manager().RereadSectors(), 3 * (3 + 1 + 1));
}

// A drive without an accurate stream starts every new read some samples
// off. Secure reading puts its reads in place by their content, so the rip
// is one piece of the disc: no sample lost or doubled where reads meet,
// scratches still recovered. Where the first read put it is the drive's.
TEST(SecureReading, AJitteringDrivesReadsArePutInPlaceByTheirContent)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{20}, {700}, {20}});
    const std::string image = WholeImage(disc, 3);
    SetIniValue(disc.Ini(), "drive", "jitter", "400");
    SetIniValue(disc.Ini(), "drive", "seed", "3");
    SetIniValue(disc.Ini(), "faults", "scratch_lba", "250-251,600");
    DecCDA cda(Drive(folder.path()));
    CDReadSettings settings;
    settings.secure = true;
    cda.ReadSettings(settings);
    const std::string rip = Rip(cda, 2);
    long found = -1;
    for (long d = -400; d <= 400 && found < 0; ++d)
        if (rip.compare(0, kSector, ImageAt(image, disc.Start(2), 1, d)) == 0)
            found = d;
    ASSERT_GE(found, -400) << "the first sector is no piece of the disc";
    EXPECT_TRUE(rip == ImageAt(image, disc.Start(2), disc.Sectors(2), found)) << "moved by " << found;
    EXPECT_TRUE(cda.DamagedSectors().empty());
}

// A drive spinning up answers "becoming ready" to its first commands; the
// reader waits for it (without sleeping here) instead of failing.
TEST(SecureReading, ADriveSpinningUpIsWaitedFor)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{20}});
    SetIniValue(disc.Ini(), "faults", "becoming_ready", "4");
    unsigned pauses = 0;
    DecCDA cda(Drive(folder.path(), "", &pauses));
    EXPECT_EQ(Rip(cda, 1), disc.Slice(1));
    EXPECT_EQ(pauses, 4u);
}

}  // namespace
