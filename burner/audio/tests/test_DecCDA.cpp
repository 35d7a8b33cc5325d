// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../scsi/tests/RecorderTestKit.h"
#include "BigEndian.h"
#include "DecCDA.h"
#include "Decoders.h"
#include "ScsiDefs.h"
#include "ScsiDevice.h"
#include "VirtualRecorder.h"
#include "cdASPI.h"
#include "cdIOCTL.h"
#include "cdSPTI.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace pyrelle;
using drivetest::PressedDisc;
using drivetest::SetIniValue;
using drivetest::TempFolder;
namespace fs = std::filesystem;

// Tests DecCDA, which streams an audio CD track named like D:/Track01.cda, and the cdManager and
// access layers beneath it. The tests run against virtual recorders whose discs are pressed into
// folders. Drives builds options whose drive table maps letters to virtual drives and points the
// host-adapter library at a path that does not exist. Only drives named in the entries are then
// found, unless a test sets aspiLibrary to the test ASPI library. The PressedCD suite presses one
// three-track disc shared by its tests, and other tests press their own or wrap the SCSI device to
// change its answers. Timings use 75 sectors a second, so a 2352-byte sector lasts 40/3 ms.
CDAccessOptions Drives(const std::string& entries)
{
    CDAccessOptions o;
    o.drives = DriveTable::Build("/nonexistent", entries);
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    return o;
}

// Reads the whole stream in requests of `request` bytes; the last code in `last`.
std::string ReadAll(cSoundSTRM& s, uint32_t request, int32_t& last)
{
    std::string out;
    std::vector<char> buf(request);
    for (;;) {
        uint32_t got = 0;
        last = s.Read(buf.data(), request, got);
        out.append(buf.data(), got);
        if (last != 0 || got == 0)
            return out;
    }
}

// The host-adapter layer of the tests, with its devices placed.
class TestAspi {
public:
    // Loads the test host-adapter library and passes it the device string. If the library or its
    // AspiTestConfigure symbol is missing, ok() reports false and nothing is configured.
    explicit TestAspi(const std::string& devices)
    {
        lib_ = ::dlopen(PYRELLE_TEST_ASPI, RTLD_NOW | RTLD_LOCAL);
        if (lib_)
            configure_ = reinterpret_cast<void (*)(const char*)>(::dlsym(lib_, "AspiTestConfigure"));
        if (configure_)
            configure_(devices.c_str());
    }
    // Passes an empty device string before dlclose, because configure_ points into the library and
    // cannot be called once it is unloaded.
    ~TestAspi()
    {
        if (configure_)
            configure_("");
        if (lib_)
            ::dlclose(lib_);
    }
    bool ok() const { return configure_ != nullptr; }

private:
    void* lib_ = nullptr;
    void (*configure_)(const char*) = nullptr;
};

// Three tracks of about 4 minutes, 1 minute and 2 seconds, none a multiple
// of the four sectors a drive request carries.
class PressedCD : public testing::Test {
protected:
    // Presses the disc once for the whole suite. 18019, 4501 and 151 sectors last about 240.25 s,
    // 60.01 s and 2.01 s.
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        disc = new PressedDisc(folder->path(), {{18019}, {4501}, {151}});
    }
    // The disc was made inside the folder's path, so it is deleted first, reversing the order of
    // creation.
    static void TearDownTestSuite()
    {
        delete disc;
        delete folder;
    }
    static inline TempFolder* folder = nullptr;
    static inline PressedDisc* disc = nullptr;
};

TEST_F(PressedCD, EveryTrackStreamsAsItsSliceOfTheImage)
{
    // Maps drive letter D to a virtual recorder holding the pressed disc.
    DecCDA cda(Drives("D=virtual:" + folder->path()));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "D:/Track0" + std::to_string(n) + ".cda";
        ASSERT_EQ(cda.OpenSource(name), 0) << cda.FailureText();
        const WAVEFORMATEX* w = cda.WFXPointer();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->nSamplesPerSec, 44100u);
        EXPECT_EQ(w->nChannels, 2);
        EXPECT_EQ(w->wBitsPerSample, 16);
        EXPECT_TRUE(cda.Info().Force16Bit());
        // Duration is sectors × 1000 / 75 ms, rounded: 18019 sectors give 240253 ms.
        EXPECT_EQ(cda.Duration(), static_cast<uint32_t>(std::llround(disc->Sectors(n) * 40.0 / 3.0)));
        int32_t last = 0;
        // 10,000 bytes is no whole number of sectors or of four-sector reads.
        EXPECT_EQ(ReadAll(cda, 10000, last), disc->Slice(n));
        // After the last byte the final code is kEnd, EndOfStream is true and FailedLBA is -1,
        // meaning no sector failed.
        EXPECT_EQ(last, cdManager::kEnd);
        EXPECT_TRUE(cda.EndOfStream());
        EXPECT_EQ(cda.FailedLBA(), -1);
        uint32_t got = 1;
        char byte = 0;
        // A further read still returns kEnd and sets got to 0. got starts at 1 to prove that it is
        // written.
        EXPECT_EQ(cda.Read(&byte, 1, got), cdManager::kEnd);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(cda.CloseSource(), 0);
    }
}

TEST_F(PressedCD, TracksAreSelectedByNumberFromOneToTheLast)
{
    cdManager m(Drives("D=virtual:" + folder->path()));
    ASSERT_TRUE(m.InitManager(false));
    ASSERT_TRUE(m.SelectDevice(0));
    const auto toc = m.GetTOC();
    ASSERT_NE(toc, nullptr);
    // TrackCount includes the lead-out entry as track 4, so the three audio tracks are numbered 1
    // to 3.
    ASSERT_EQ(toc->TrackCount(), 4);
    EXPECT_EQ(toc->Track(4)->StartLBA(), 18019 + 4501 + 151);  // the lead-out
    EXPECT_EQ(toc->Track(0), nullptr);
    EXPECT_EQ(toc->Track(5), nullptr);
    // SelectTrack accepts 1 up to TrackCount - 1, so both 0 and the lead-out's number 4 are
    // refused.
    EXPECT_EQ(m.SelectTrack(0), cdManager::kNoTrack);
    EXPECT_EQ(m.SelectTrack(static_cast<uint8_t>(toc->TrackCount())), cdManager::kNoTrack);
    ASSERT_EQ(m.SelectTrack(3), 0);
    // Track 3 starts after the first two tracks: 18019 + 4501 = 22520.
    EXPECT_EQ(m.TrackStart(), 18019 + 4501);
    EXPECT_EQ(m.TrackSectors(), 151);
}

TEST_F(PressedCD, SeeksByPercentAndSecondsFromTheTrackStart)
{
    drivetest::CommandLog log;
    DecCDA cda(Drives("D=virtual:" + folder->path()));
    ASSERT_EQ(cda.OpenSource("D:/Track01.cda"), 0);
    // Each case gives a value, a mode, the expected code and the sector the position must then
    // show. A failed seek leaves the previous position in place, as the repeated 18019 and 18000
    // show.
    struct Case {
        int32_t value, mode, code, sector;
    };
    // 18,019 sectors last 240.253 s: half of that is sector 9,009.
    const Case cases[] = {
        {50, 0, 0, 9009}, {0, 0, 0, 0},      {100, 0, 0, 18019}, {101, 0, 3, 18019}, {-1, 0, 3, 18019},
        {60, 1, 0, 4500}, {240, 1, 0, 18000}, {241, 1, 3, 18000}, {7, 2, 0, 18000},
    };
    // Mode 0 is percent and mode 1 is seconds: 60 s is 4500 sectors and 240 s is 18000. 241 s lies
    // past the 240.253 s track and is refused with code 3. Mode 2 with value 7 is accepted without
    // moving from sector 18000.
    for (const Case& c : cases) {
        EXPECT_EQ(cda.SeekTo(c.value, c.mode), c.code) << c.value << "/" << c.mode;
        EXPECT_EQ(cda.position(), static_cast<uint32_t>(std::llround(c.sector * 40.0 / 3.0))) << c.value << "/" << c.mode;
    }
    ASSERT_EQ(cda.SeekTo(50, 0), 0);
    // Dropping the commands logged while opening and seeking leaves only those that the next read
    // sends.
    log.Clear();
    char buf[2352];
    uint32_t got = 0;
    // A one-sector read after seeking to 50% sends a single READ CD. Its LBA 9009 sits in bytes 2
    // to 5, big-endian, and its transfer length of 4 sectors in bytes 6 to 8, although only 2352
    // bytes were asked for. The bytes returned are sector 9009 of track 1.
    ASSERT_EQ(cda.Read(buf, sizeof buf, got), 0);
    const auto blocks = log.Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][0], op::kReadCd);
    EXPECT_EQ(be::Get32(&blocks[0][2]), 9009u);
    EXPECT_EQ(be::Get24(&blocks[0][6]), 4u);
    EXPECT_EQ(std::string(buf, sizeof buf), disc->Slice(1).substr(size_t{9009} * 2352, 2352));
}

TEST(DecCDA, HalfOfAFourMinuteTrackIsSector9000)
{
    TempFolder folder;
    // 18000 sectors is exactly 240 s, so 50% falls on sector 9000 with no rounding and position
    // reads 120000 ms.
    PressedDisc disc(folder.path(), {{18000}, {75}}, false);
    DecCDA cda(Drives("D=virtual:" + folder.path()));
    ASSERT_EQ(cda.OpenSource("D:/Track01.cda"), 0);
    EXPECT_EQ(cda.Duration(), 240000u);
    ASSERT_EQ(cda.SeekTo(50, 0), 0);
    EXPECT_EQ(cda.Manager().position(), 120000u);
}

// The same disc through each access method: identification, table of
// contents, raw reads, disc presence, eject and load.
TEST_F(PressedCD, EveryAccessMethodReadsTheSameDisc)
{
    TempFolder empty;
    // Places E (an empty folder) and F (the pressed disc) on the test host adapter. The table
    // below maps the same letters to virtual drives for the other two methods.
    TestAspi aspi("0:1:E=" + empty.path() + ";0:4:F=" + folder->path());
    ASSERT_TRUE(aspi.ok());
    struct Method {
        const char* name;
        std::function<std::unique_ptr<cCDAccess>()> make;
        std::string nameOfF;
    };
    CDAccessOptions table = Drives("E=virtual:" + empty.path() + ";F=virtual:" + folder->path());
    CDAccessOptions adapter = Drives("");
    adapter.aspiLibrary = PYRELLE_TEST_ASPI;
    const Method methods[] = {
        {"pass-through", [&] { return std::make_unique<cdSPTI>(table); }, "Pyrelle  Virtual CD-RW    1.00"},
        {"CD-ROM calls", [&] { return std::make_unique<cdIOCTL>(table); }, "Generic CD-ROM drive v1"},
        {"host adapter", [&] { return std::make_unique<cdASPI>(adapter); }, "Pyrelle  Virtual CD-RW    1.00"},
    };
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        auto access = m.make();
        cTOC toc;
        // Before InitMe there is no device, so GetTOC returns kNoDevice and no disc is seen.
        EXPECT_EQ(access->GetTOC(toc), cCDAccess::kNoDevice);
        EXPECT_FALSE(access->IsDiscPresent());
        ASSERT_EQ(access->InitMe(), cCDAccess::kOK);
        ASSERT_EQ(access->DeviceCount(), 2);
        EXPECT_EQ(access->DeviceChar(0), "E");
        EXPECT_EQ(access->DeviceChar(1), "F");
        EXPECT_EQ(access->DeviceName(1), m.nameOfF);
        // Device indexes run from 0 to DeviceCount - 1, so 2 is out of range.
        EXPECT_EQ(access->SelectDevice(2), cCDAccess::kBadIndex);

        ASSERT_EQ(access->SelectDevice(0), cCDAccess::kOK);
        EXPECT_TRUE(access->IsDiscPresent());  // a blank CD-R
        // The blank disc has no table of contents to return.
        EXPECT_EQ(access->GetTOC(toc), cCDAccess::kUnavailable);

        ASSERT_EQ(access->SelectDevice(1), cCDAccess::kOK);
        ASSERT_EQ(access->GetTOC(toc), cCDAccess::kOK);
        ASSERT_EQ(toc.TrackCount(), 4);
        // The starts follow from the 18019-, 4501- and 151-sector tracks, with the lead-out at
        // 22671. The lead-out entry is numbered 0xAA rather than 4.
        const int32_t starts[] = {0, 18019, 22520, 22671};
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(toc.Track(n)->StartLBA(), starts[n - 1]) << n;
            EXPECT_EQ(toc.Track(n)->TrackNumber(), n < 4 ? n : 0xAA);
            EXPECT_EQ(toc.Track(n)->ADR(), 1);
            EXPECT_EQ(toc.Track(n)->CTL(), 0);
        }
        std::string sectors(3 * 2352, '\0');
        // 18019 + 4501 + 148 = 22668, so the read covers sectors 148 to 150, the last three of
        // track 3. These match the slice from byte 148 × 2352.
        ASSERT_EQ(access->ReadSectorsRAW(18019 + 4501 + 148, 3, sectors.data()), cCDAccess::kOK);
        EXPECT_EQ(sectors, disc->Slice(3).substr(148 * 2352));
        // Two sectors from 22670 would include 22671, the lead-out, so the read fails.
        EXPECT_EQ(access->ReadSectorsRAW(22670, 2, sectors.data()), cCDAccess::kReadFailed);  // past the lead-out

        // After OpenCD the disc counts as absent and its TOC is unavailable until CloseCD brings
        // it back.
        ASSERT_EQ(access->OpenCD(), cCDAccess::kOK);
        EXPECT_FALSE(access->IsDiscPresent());
        EXPECT_EQ(access->GetTOC(toc), cCDAccess::kUnavailable);
        ASSERT_EQ(access->CloseCD(), cCDAccess::kOK);
        EXPECT_TRUE(access->IsDiscPresent());
        EXPECT_EQ(access->DeInitMe(), cCDAccess::kOK);
        // DeInitMe forgets every device.
        EXPECT_EQ(access->DeviceCount(), 0);
    }
}

// Pass-through first, then the CD-ROM calls, then the host adapter: the
// first that finds a drive reads every track file.
TEST_F(PressedCD, TheFirstAccessMethodThatFindsADriveIsUsed)
{
    // Only the host adapter knows a drive here, since Drives("") gives pass-through and the CD-ROM
    // calls an empty table.
    TestAspi aspi("0:4:F=" + folder->path());
    ASSERT_TRUE(aspi.ok());
    CDAccessOptions options = Drives("");
    options.aspiLibrary = PYRELLE_TEST_ASPI;
    DecCDA viaAdapter(options);
    // Access() exposes the method the decoder picked, which must be the host adapter because the
    // other two found nothing.
    EXPECT_NE(dynamic_cast<cdASPI*>(viaAdapter.Manager().Access()), nullptr);
    ASSERT_EQ(viaAdapter.OpenSource("F:/Track02.cda"), 0) << viaAdapter.FailureText();
    int32_t last = 0;
    EXPECT_EQ(ReadAll(viaAdapter, 1 << 20, last), disc->Slice(2));

    // With F in the table as well, pass-through is tried first and wins, even though the host
    // adapter also has F.
    options = Drives("F=virtual:" + folder->path());
    options.aspiLibrary = PYRELLE_TEST_ASPI;
    cdManager m(options);
    ASSERT_TRUE(m.InitManager(false));
    EXPECT_NE(dynamic_cast<cdSPTI*>(m.Access()), nullptr);

    // With no drive anywhere, opening fails with kNotFound, the reason is NoAccess and no device
    // is counted.
    DecCDA none(Drives(""));
    EXPECT_EQ(none.OpenSource("F:/Track02.cda"), DecCDA::kNotFound);
    EXPECT_EQ(none.LastFailure(), DecCDA::Failure::NoAccess);
    EXPECT_EQ(none.DeviceCount(), 0);
    EXPECT_FALSE(none.DiscPresent());
}

// A real track file names its track by start and length: it opens from the
// drive that holds the disc, after an empty one, and only from a drive's root.
TEST_F(PressedCD, ATrackFileFindsItsTrackInWhicheverDriveHoldsIt)
{
    TempFolder empty, work;
    DecCDA cda(Drives("D=virtual:" + empty.path() + ";E=virtual:" + folder->path()));
    // D's disc.ini sets media to none, so D holds no disc while E holds the pressed disc. The
    // record for track 2 (start 18019, 4501 sectors) is written both as a bare file and inside
    // copies/sub.
    SetIniValue(empty / "disc.ini", "disc", "media", "none");
    const auto record = MakeCDTrackRecord(2, 18019, 4501);
    const std::string bytes(record.begin(), record.end());
    drivetest::WriteFile(work / "Track02.cda", bytes);
    fs::create_directories(work / "copies/sub");
    drivetest::WriteFile(work / "copies/sub/Track02.cda", bytes);

    const std::string cwd = fs::current_path();
    // The open results are kept in locals and the old directory is restored before any of them is
    // checked, so a failing check cannot leave the process in work.
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    // A bare name is opened through the record it holds. The track is found on E after D turns out
    // to be empty.
    const int32_t opened = cda.OpenSource("Track02.cda");
    const int32_t inFolder = cda.OpenSource("copies/sub/Track02.cda");
    const DecCDA::Failure why = cda.LastFailure();
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(inFolder, DecCDA::kNotTrackFile);
    EXPECT_EQ(why, DecCDA::Failure::InFolder);
    // The same file named by its absolute path inside work is refused.
    EXPECT_EQ(cda.OpenSource(work / "Track02.cda"), DecCDA::kNotTrackFile);

    // The record a name stands for is the one the disc's root would show.
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 36, record.end()),
              (std::vector<uint8_t>{19, 2, 4, 0, 1, 0, 1, 0}));  // 04:02.19 = LBA 18019 + 150; 01:00.01
    // The letter and the extension compare without regard to case. E holds the disc, so the name
    // resolves to start 18019 and 4501 sectors.
    ASSERT_EQ(cda.OpenSource("e:/track02.CDA"), 0) << cda.FailureText();
    EXPECT_EQ(cda.Manager().TrackStart(), 18019);
    EXPECT_EQ(cda.Manager().TrackSectors(), 4501);
}

TEST(DecCDA, BadNamesAndFilesGiveTheirCodeAndReason)
{
    TempFolder audio, empty, mixed, work;
    PressedDisc disc(audio.path(), {{30}, {12}});
    // Drive F's disc starts with a 20-sector data track, the one marked true, followed by a
    // 10-sector audio track.
    PressedDisc data(mixed.path(), {{20, true}, {10}});
    SetIniValue(empty / "disc.ini", "disc", "media", "none");
    // wave.cda is a RIFF file with a WAVE fmt chunk, not a track record. short.cda has only four
    // bytes. moved.cda names track 1 at start 5 for 30 sectors, which no pressed disc has.
    drivetest::WriteFile(work / "wave.cda", "RIFF\x24\0\0\0WAVEfmt " + std::string(28, '\0'));
    drivetest::WriteFile(work / "short.cda", "RIFF");
    const auto moved = MakeCDTrackRecord(1, 5, 30);
    drivetest::WriteFile(work / "moved.cda", std::string(moved.begin(), moved.end()));

    DecCDA cda(Drives("D=virtual:" + audio.path() + ";E=virtual:" + empty.path() + ";F=virtual:" + mixed.path()));
    struct Case {
        std::string path;
        int32_t code;
        DecCDA::Failure why;
        const char* text;
    };
    using F = DecCDA::Failure;
    // rel is the work folder relative to the root, so "/" + rel + "/wave.cda" is an absolute path
    // into a folder.
    const std::string rel = fs::relative(work.path(), "/").string();
    // All these cases return 1. The wording of each FailureText is checked exactly, including the
    // track count of D's two-track disc.
    const Case cases[] = {
        {"Q:/Track01.cda", 1, F::NoDrive, "there is no CD drive Q"},
        {"E:/Track01.cda", 1, F::NoDisc, "there is no disc in drive E"},
        {"D:/Track03.cda", 1, F::NoSuchTrack, "the disc in drive D has no track 3 (it has 2 tracks)"},
        {"D:/Track00.cda", 1, F::NoSuchTrack, "the disc in drive D has no track 0 (it has 2 tracks)"},
        {"F:/Track01.cda", 1, F::DataTrack, "track 1 of the disc in drive F holds data, not audio"},
        {"/" + rel + "/wave.cda", 1, F::InFolder, "a CD track file must be in the root of its drive"},
        {"D:/Track1.cda", 1, F::Unreadable, "no such file"},
        {"/nonexistent.cda", 1, F::Unreadable, "no such file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cda.OpenSource(c.path), c.code) << c.path;
        EXPECT_EQ(cda.LastFailure(), c.why) << c.path;
        EXPECT_EQ(cda.FailureText(), c.text) << c.path;
        EXPECT_EQ(cda.WFXPointer(), nullptr) << c.path;
    }
    const std::string cwd = fs::current_path();
    // Relative names resolve from work, so the three hand-made files are opened by their bare
    // names.
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    const int32_t wave = cda.OpenSource("wave.cda");
    const F waveWhy = cda.LastFailure();
    const int32_t shortFile = cda.OpenSource("short.cda");
    const F shortWhy = cda.LastFailure();
    const int32_t moved_ = cda.OpenSource("moved.cda");
    const F movedWhy = cda.LastFailure();
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(wave, 1);
    EXPECT_EQ(waveWhy, F::NotTrackFile);
    EXPECT_EQ(shortFile, 1);
    EXPECT_EQ(shortWhy, F::NotTrackFile);
    EXPECT_EQ(moved_, 4);  // no disc has a track at that place
    EXPECT_EQ(movedWhy, F::NotFound);

    // The audio track behind a data track still opens.
    ASSERT_EQ(cda.OpenSource("F:/Track02.cda"), 0) << cda.FailureText();
    // A successful open clears the previous failure text.
    EXPECT_EQ(cda.FailureText(), "");
}

// Passes commands to a virtual recorder and rewrites the track start
// addresses of its table of contents, as a confused drive might answer.
class TocRewriter final : public ScsiDevice {
public:
    // Wraps a virtual recorder and substitutes starts, in order, for the track start addresses in
    // its table-of-contents answers.
    TocRewriter(std::unique_ptr<ScsiDevice> inner, std::vector<uint32_t> starts)
        : inner_(std::move(inner)), starts_(std::move(starts))
    {
    }
    ScsiReply Execute(const ScsiRequest& r) override
    {
        const ScsiReply reply = inner_->Execute(r);
        // Rewrites only READ TOC/PMA/ATIP commands of 10 or more CDB bytes with format 0 and the
        // MSF bit of byte 1 clear, so the addresses are LBAs. After the 4-byte header, each 8-byte
        // descriptor holds its start at offset 4. Only descriptors that fit within dataLen are
        // changed.
        if (r.cdbLen >= 10 && r.cdb[0] == op::kReadTocPmaAtip && (r.cdb[2] & 0x0F) == 0 && (r.cdb[1] & 0x02) == 0)
            for (size_t i = 0; i < starts_.size() && 4 + i * 8 + 8 <= r.dataLen; ++i)
                be::Put32(r.data + 4 + i * 8 + 4, starts_[i]);
        return reply;
    }
    // Addressing passes through to the wrapped device unchanged.
    bool Address(ScsiAddress& a) override { return inner_->Address(a); }

private:
    std::unique_ptr<ScsiDevice> inner_;
    std::vector<uint32_t> starts_;
};

// Addresses that make no track a CD can hold (the first found by the
// fuzzer: a start of -2^31, whose length overflowed) refuse the track.
TEST(DecCDA, TrackAddressesThatMakeNoTrackAreRefused)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{10}, {40}});
    // Read as signed, 0x80000000 is -2^31, which refuses both tracks. A start of 60 after a
    // lead-out at 50 refuses only track 2. 0x7FFFFFFF lies far beyond 100 minutes, which is 450000
    // sectors. 0xFFFFFF6A is -150, before the disc, and refuses only track 1.
    const struct {
        const char* name;
        std::vector<uint32_t> starts;  // track 1, track 2, lead-out
        bool first, second;
    } cases[] = {
        {"as the disc holds them", {0, 10, 50}, true, true},
        {"a start of -2^31", {0, 0x80000000u, 50}, false, false},
        {"a start past the next", {0, 60, 50}, true, false},
        {"a lead-out beyond 100 minutes", {0, 10, 0x7FFFFFFFu}, true, false},
        {"a start before the disc", {0xFFFFFF6Au, 10, 50}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs an opener that wraps the virtual recorder in a TocRewriter. The
        // lambda holds c by reference, and the DecCDA that uses it lives only within the same
        // iteration.
        SetScsiDeviceOpener([&](const std::string& target, char letter) -> std::unique_ptr<ScsiDevice> {
            return std::make_unique<TocRewriter>(VirtualRecorder::Open(folder.path(), letter), c.starts);
        });
        DecCDA cda(Drives("D=virtual:" + folder.path()));
        EXPECT_EQ(cda.OpenSource("D:/Track01.cda") == 0, c.first) << cda.FailureText();
        EXPECT_EQ(cda.OpenSource("D:/Track02.cda") == 0, c.second) << cda.FailureText();
        // A refused Track02 must report NoSuchTrack, the same reason a missing track number gives.
        if (!c.second)
            EXPECT_EQ(cda.LastFailure(), DecCDA::Failure::NoSuchTrack);
    }
    // Installs an empty opener after the loop so the rewriting does not reach later tests.
    SetScsiDeviceOpener({});
}

// A sector the drive cannot read ends the stream there: every sector before
// it arrives, nothing after it, and the stream is not at its end.
TEST(DecCDA, AReadErrorEndsTheStreamAtTheBadSector)
{
    TempFolder folder;
    PressedDisc disc(folder.path(), {{10}, {40}});
    // Track 2 starts at LBA 10, so a fault at 23 lets sectors 10 to 22 through: 13 × 2352 = 30576
    // bytes.
    SetIniValue(disc.Ini(), "faults", "read_error_lba", "23");
    DecCDA cda(Drives("D=virtual:" + folder.path()));
    ASSERT_EQ(cda.OpenSource("D:/Track02.cda"), 0);
    int32_t last = 0;
    const std::string got = ReadAll(cda, 5000, last);
    // The stream still ends with kEnd, but EndOfStream stays false and FailedLBA names the sector.
    // This is how a caller tells a read error from a finished track.
    EXPECT_EQ(last, cdManager::kEnd);
    EXPECT_FALSE(cda.EndOfStream());
    EXPECT_EQ(cda.FailedLBA(), 23);
    EXPECT_EQ(got, disc.Slice(2).substr(0, 13 * 2352));
    uint32_t n = 1;
    char byte = 0;
    EXPECT_EQ(cda.Read(&byte, 1, n), cdManager::kEnd);  // the stream cannot step over it
    EXPECT_EQ(n, 0u);
}

// Opt-in: a real drive named by PYRELLE_TEST_DEVICE (/dev/srN), through SG_IO
// and through the kernel's CD-ROM calls. With an audio CD in it, both read
// the same table of contents and the same first sectors.
TEST(RealDrive, PassThroughAndCdromCallsReadTheSameDisc)
{
    const char* device = std::getenv("PYRELLE_TEST_DEVICE");
    // The test skips unless the variable names a device, which is then mapped to drive D for both
    // methods.
    if (!device || !*device)
        GTEST_SKIP() << "PYRELLE_TEST_DEVICE names no drive";
    const CDAccessOptions options = Drives(std::string("D=") + device);
    cdSPTI spti(options);
    cdIOCTL ioctl(options);
    ASSERT_EQ(spti.InitMe(), cCDAccess::kOK);
    ASSERT_EQ(ioctl.InitMe(), cCDAccess::kOK);
    ASSERT_EQ(spti.SelectDevice(0), cCDAccess::kOK);
    ASSERT_EQ(ioctl.SelectDevice(0), cCDAccess::kOK);
    EXPECT_EQ(spti.IsDiscPresent(), ioctl.IsDiscPresent());
    cTOC a, b;
    // Without a readable table of contents, such as with no disc in the drive, the test skips
    // rather than fails.
    if (spti.GetTOC(a) != cCDAccess::kOK)
        GTEST_SKIP() << "no audio CD in " << device;
    ASSERT_EQ(ioctl.GetTOC(b), cCDAccess::kOK);
    ASSERT_EQ(a.TrackCount(), b.TrackCount());
    for (int n = 1; n <= a.TrackCount(); ++n)
        EXPECT_EQ(a.Track(n)->StartLBA(), b.Track(n)->StartLBA()) << n;
    const cTOCTrack* first = a.Track(1);
    // Raw sector comparison needs an audio first track, so a data track ends the test early.
    if (!first || first->IsData())
        return;
    // The buffers start with different fill bytes, so equal contents show that both reads wrote
    // all 9408 bytes.
    std::string x(4 * 2352, '\0'), y(4 * 2352, '\1');
    ASSERT_EQ(spti.ReadSectorsRAW(first->StartLBA(), 4, x.data()), cCDAccess::kOK);
    ASSERT_EQ(ioctl.ReadSectorsRAW(first->StartLBA(), 4, y.data()), cCDAccess::kOK);
    EXPECT_TRUE(x == y);
}

TEST(MakeDecoders, CdTrackNamesGoToTheCdDecoder)
{
    auto decoders = MakeDecoders();
    const auto cda = std::find_if(decoders.begin(), decoders.end(),
                                  [](const auto& d) { return dynamic_cast<DecCDA*>(d.get()) != nullptr; });
    ASSERT_NE(cda, decoders.end());
    // ChooseDecoder must pick the CD decoder for a drive-letter track name.
    EXPECT_EQ(ChooseDecoder(DecoderList(decoders), "D:/Track01.cda"), cda->get());

    char letter = 0;
    int track = 0;
    // The case of the letter and of the word is ignored. The letter comes back in upper case, and
    // the two digits give the track number.
    EXPECT_TRUE(ParseCDTrackName("d:/TRACK12.cda", letter, track));
    EXPECT_EQ(letter, 'D');
    EXPECT_EQ(track, 12);
    // Rejected: a one-digit track, no slash after the colon, two letters, another extension, a
    // digit as the letter, non-digit track characters and a leading slash.
    for (const char* bad : {"D:/Track1.cda", "D:Track01.cda", "DD:/Track01.cda", "D:/Track01.wav", "1:/Track01.cda",
                            "D:/Trackxy.cda", "/D:/Track01.cda"})
        EXPECT_FALSE(ParseCDTrackName(bad, letter, track)) << bad;
    // FramesText splits frames at 75 a second: 18019 = 4 × 4500 + 19 gives 04:00.19, and 151 = 2 ×
    // 75 + 1 gives 00:02.01.
    EXPECT_EQ(FramesText(18019), "04:00.19");
    EXPECT_EQ(FramesText(151), "00:02.01");
}

}  // namespace
