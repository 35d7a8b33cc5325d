// SPDX-License-Identifier: GPL-3.0-or-later
#include "BigEndian.h"
#include "../../drive/tests/DriveTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace pyrelle;
using namespace pyrelle::mdlMMC;
using drivetest::IniValue;
using drivetest::Pattern;
using drivetest::ReadFile;
using drivetest::SetIniValue;

class VirtualRecorderTest : public drivetest::VirtualDriveTest {
protected:
    // Each test starts with TEST UNIT READY succeeding, so a folder whose state stops the drive
    // becoming ready fails the test before its body runs.
    void SetUp() override { ASSERT_TRUE(TestUnitReady(cd, id)); }  // opens the folder

    // Holds only the Track Information fields these tests check, already converted to host order
    // and plain flags.
    struct TrackInfo {
        int track, session;
        int32_t start, nwa, freeBlocks, size;
        bool blank, nwaValid;
    };
    // Issues READ TRACK INFORMATION with address type 1, so the argument is a track number, and
    // 0xFF asks for the track open for writing. A failure is reported through EXPECT rather than
    // ASSERT, so the caller still gets the fields from the zero-filled buffer.
    TrackInfo ReadTrack(uint8_t track)
    {
        std::vector<uint8_t> b(48, 0);
        EXPECT_TRUE(ReadTrackInformation(cd, id, 1, track, 48, b)) << Sense();
        // Offsets follow the MMC Track Information layout: byte 2 track, 3 session, 8 start, 12
        // next writable address, 16 free blocks, 24 size (all big-endian). Bit 6 of byte 6 marks a
        // blank track and bit 0 of byte 7 says the next writable address is valid.
        return {b[2], b[3], static_cast<int32_t>(be::Get32(&b[8])), static_cast<int32_t>(be::Get32(&b[12])),
                static_cast<int32_t>(be::Get32(&b[16])), static_cast<int32_t>(be::Get32(&b[24])),
                (b[6] & 0x40) != 0, (b[7] & 0x01) != 0};
    }

    // Writes one track in 20-block commands, as the burn procedure does.
    void WriteTrack(const std::vector<uint8_t>& data)
    {
        // Integer division drops any tail shorter than a whole 2352-byte block, so callers pass
        // whole blocks only.
        const int32_t blocks = static_cast<int32_t>(data.size() / 2352);
        // Starts at the open track's next writable address, so this works for any track after the
        // last close without the caller tracking addresses.
        int32_t lba = ReadTrack(0xFF).nwa;
        for (int32_t done = 0; done < blocks;) {
            // For example, 45 blocks go out as 20, 20 and 5, each at an LBA advanced by the blocks
            // already sent.
            const int32_t n = std::min(20, blocks - done);
            ASSERT_TRUE(Write10(cd, id, lba, static_cast<uint16_t>(n), data.data() + size_t(done) * 2352, n * 2352u)) << Sense();
            lba += n;
            done += n;
        }
    }
};

// Checks the defaults a new folder gets, both as disc.ini keys and as what the MMC commands report
// from them.
TEST_F(VirtualRecorderTest, AFreshFolderIsABlankEightyMinuteCdrWithEveryKeyWritten)
{
    const std::pair<std::string, std::string> keys[] = {
        {"disc/media", "cd-r"},          {"disc/tray", "closed"},         {"disc/leadin", "97:26:65"},
        {"disc/leadout", "79:59:74"},    {"disc/image", ""},              {"drive/vendor", "Pyrelle"},
        {"drive/product", "Virtual CD-RW"}, {"drive/revision", "1.00"}, {"drive/max_write_speed", "7056"},
        {"drive/write_speeds", "7056,5645,4234,2822,1411"},              {"drive/buffer_kb", "2048"},
        {"drive/underrun_protection", "yes"}, {"faults/buffer_full_writes", "0"}, {"faults/write_error_lba", ""},
        {"faults/refuse_write_page", "no"}, {"faults/fail_close_track", "no"}, {"faults/fail_close_session", "no"},
        {"faults/refuse_set_speed", "no"}, {"faults/corrupt_lba", ""}, {"faults/read_error_lba", ""},
    };
    // Keys are written as section/name, split at the first slash for IniValue.
    for (const auto& [path, value] : keys) {
        const size_t slash = path.find('/');
        EXPECT_EQ(IniValue(Ini(), path.substr(0, slash), path.substr(slash + 1)), value) << path;
    }

    // Disc information: blank, empty session, erasable no, one session, track 1 next.
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    // Disc Information byte 2 holds disc status in bits 0-1, last-session state in bits 2-3 and
    // the erasable flag in bit 4; all zero here.
    EXPECT_EQ(di[2] & 0x03, 0);
    EXPECT_EQ((di[2] >> 2) & 0x03, 0);
    EXPECT_EQ(di[2] & 0x10, 0);
    // Byte 4 is the number of sessions and byte 6 the last track in the last session; a blank disc
    // still reports session 1 and track 1.
    EXPECT_EQ(di[4], 1);
    EXPECT_EQ(di[6], 1);
    // Bytes 21-23 are the M, S, F of the last possible lead-out start, matching disc/leadout.
    EXPECT_EQ(std::vector<uint8_t>(di.begin() + 21, di.begin() + 24), (std::vector<uint8_t>{79, 59, 74}));

    // ATIP: lead-in and last possible lead-out as M, S, F; CD-R, not CD-RW.
    std::vector<uint8_t> atip(28, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, true, 4, 0, 28, atip));
    // ATIP descriptor bytes follow a 4-byte header, so the lead-in start sits at 8-10 and the last
    // lead-out at 12-14.
    EXPECT_EQ(std::vector<uint8_t>(atip.begin() + 8, atip.begin() + 11), (std::vector<uint8_t>{97, 26, 65}));
    EXPECT_EQ(std::vector<uint8_t>(atip.begin() + 12, atip.begin() + 15), (std::vector<uint8_t>{79, 59, 74}));
    EXPECT_EQ(atip[6] & 0x40, 0);

    const auto t = ReadTrack(1);
    EXPECT_TRUE(t.blank);
    EXPECT_TRUE(t.nwaValid);
    EXPECT_EQ(t.nwa, 0);
    // Derived from the lead-out 79:59:74: (79*60+59)*75+74 = 359999 frames, less the 150-frame
    // offset between MSF and LBA, gives 359849 free blocks from LBA 0.
    EXPECT_EQ(t.freeBlocks, 359849);

    // Nothing recorded: no table of contents.
    std::vector<uint8_t> toc(804, 0);
    // A blank disc has no table of contents to read, so the command fails and leaves sense behind.
    EXPECT_FALSE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
    EXPECT_EQ(Sense(), "5/24/00");
}

TEST_F(VirtualRecorderTest, InquiryIdentifiesTheDriveAndHonoursTheAllocationLength)
{
    // The vendor, product and revision keys are read back through the transport's name call; the
    // product is space-padded to 16 characters.
    EXPECT_EQ(cd.CDROMGetName(id, 7), "Pyrelle Virtual CD-RW   1.00");
    EXPECT_EQ(cd.CDROMGetName(id, 2), "Virtual CD-RW   ");
    std::vector<uint8_t> b(57, 0);
    ASSERT_TRUE(Inquiry(cd, id, b));
    EXPECT_EQ(b[0], 0x05);  // CD/DVD device
    EXPECT_EQ(b[1], 0x80);  // removable

    // The buffer is pre-filled with 0xEE so bytes the drive did not send stay visible.
    std::vector<uint8_t> shortAnswer(12, 0xEE);
    // INQUIRY with an allocation length of 8 while the buffer offered holds 12: byte 7 must be
    // written and byte 8 left untouched.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 8, 0};
    ASSERT_TRUE(cd.ExecCMD(id, cdb, 6, false, kDirIn, shortAnswer.data(), 12, 5));
    EXPECT_EQ(shortAnswer[7], 0x00);
    EXPECT_EQ(shortAnswer[8], 0xEE);
}

TEST_F(VirtualRecorderTest, RefusesWhatADriveRefuses)
{
    // Each row is a command a real drive rejects, with the sense key/ASC/ASCQ string the recorder
    // must leave.
    struct Row {
        const char* name;
        std::vector<uint8_t> cdb;
        const char* sense;
    };
    const Row rows[] = {
        {"unknown opcode", {0xFF, 0, 0, 0, 0, 0}, "5/20/00"},
        {"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, "5/20/00"},
        {"vital product data", {0x12, 0x01, 0x80, 0, 0x38, 0}, "5/24/00"},
        {"saved mode values", {0x5A, 0x08, 0xEA, 0, 0, 0, 0, 0, 0x20, 0}, "5/39/00"},
        {"unknown mode page", {0x5A, 0x08, 0x33, 0, 0, 0, 0, 0, 0x20, 0}, "5/24/00"},
        {"PMA", {0x43, 0, 0x03, 0, 0, 0, 0, 0, 0x20, 0}, "5/24/00"},
        {"lead-in track", {0x52, 0x01, 0, 0, 0, 0, 0, 0, 0x20, 0}, "5/24/00"},
        {"track beyond the disc", {0x52, 0x01, 0, 0, 0, 9, 0, 0, 0x20, 0}, "5/24/00"},
        {"close a track never written", {0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0}, "5/2C/00"},
        {"close an empty session", {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, "5/2C/00"},
        {"DVD structure of a CD", {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x03, 0, 0}, "5/30/02"},
        {"write before the write parameters page", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "5/2C/00"},
        {"read an unrecorded sector", {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, "5/21/00"},
    };
    // One shared buffer is large enough for either transfer size used below.
    std::vector<uint8_t> buf(4096, 0);
    for (const auto& r : rows) {
        // Only the WRITE(10) row sends data, so it is the only row given kDirOut and a full
        // 2352-byte block; the rest ask for 64 bytes in.
        const bool out = r.cdb[0] == 0x2A;
        EXPECT_FALSE(cd.ExecCMD(id, r.cdb.data(), static_cast<int>(r.cdb.size()), false, out ? kDirOut : kDirIn,
                                buf.data(), out ? 2352 : 64, 5))
            << r.name;
        EXPECT_EQ(Sense(), r.sense) << r.name;
    }
}

// Tray and medium state live in disc.ini, so they outlast the transport object.
TEST_F(VirtualRecorderTest, TrayAndMediumStateAnswerAsNotReadyAndSurviveTheProcess)
{
    EXPECT_TRUE(EjectMedium(cd, id));
    EXPECT_EQ(IniValue(Ini(), "disc", "tray"), "open");
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/3A/02");

    // A new transport, as in a new process, finds the tray open.
    cd.Goodbye();
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/3A/02");

    EXPECT_TRUE(LoadMedium(cd, id));
    EXPECT_EQ(IniValue(Ini(), "disc", "tray"), "closed");
    // Closing the tray raises a single unit attention; the second TEST UNIT READY proves it is not
    // repeated.
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "6/28/00");  // the medium may have changed, reported once
    EXPECT_TRUE(TestUnitReady(cd, id));

    // Editing disc.ini by hand takes effect on the next command without any reload call.
    SetIniValue(Ini(), "disc", "media", "none");
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/3A/01");  // no medium, tray closed

    std::vector<uint8_t> event(8, 0);
    ASSERT_TRUE(GetEventStatus(cd, id, 8, event));
    // In the media event descriptor, bit 0 of byte 5 is door open and bit 1 is medium present;
    // both clear means a closed tray with no disc.
    EXPECT_EQ(event[5] & 0x03, 0);

    // A locked tray does not open.
    SetIniValue(Ini(), "disc", "media", "cd-r");
    // With removal prevented, eject is refused and the tray stays closed until removal is allowed
    // again.
    EXPECT_TRUE(PreventAllow(cd, id, true));
    EXPECT_FALSE(EjectMedium(cd, id));
    EXPECT_EQ(Sense(), "5/53/02");
    EXPECT_TRUE(PreventAllow(cd, id, false));
    EXPECT_TRUE(EjectMedium(cd, id));
}

TEST_F(VirtualRecorderTest, BurnsAnAudioDiscThatCueBinToolsRead)
{
    // Writes are refused until a write parameters page has been accepted, so this comes first.
    ASSERT_TRUE(SetAudioWritePage());
    // Three tracks of 45, 20 and 1 blocks, each with its own fill pattern so misplaced data shows
    // up.
    const auto one = Pattern(45, 1);
    const auto two = Pattern(20, 2);
    const auto three = Pattern(1, 3);

    // A write must start at the next writable address, with whole
    // 2352-byte blocks.
    EXPECT_FALSE(Write10(cd, id, 5, 1, three.data(), 2352));
    EXPECT_EQ(Sense(), "5/21/02");
    EXPECT_FALSE(Write10(cd, id, 0, 1, three.data(), 2048));
    EXPECT_EQ(Sense(), "5/24/00");

    WriteTrack(one);
    auto t = ReadTrack(1);
    EXPECT_FALSE(t.blank);
    EXPECT_EQ(t.start, 0);
    EXPECT_EQ(t.nwa, 45);
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 1)) << Sense();

    // The next track starts after the two-second pause.
    t = ReadTrack(2);
    EXPECT_TRUE(t.blank);
    // Track 1 ends at 45 and a 150-block pause follows, so track 2 starts at 195.
    EXPECT_EQ(t.start, 45 + 150);
    WriteTrack(two);
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 2));
    WriteTrack(three);
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 3));
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseSession, 0)) << Sense();

    // start3 = 195 + 20 + 150 = 365, and the lead-out follows track 3's single block at 366.
    const int32_t start2 = 195;
    const int32_t start3 = start2 + 20 + 150;
    // Cue times are M:S:F at 75 frames a second: track 2's INDEX 00 at 00:00:45 is LBA 45, its
    // INDEX 01 at 00:02:45 is 2*75+45 = 195; track 3's INDEX 00 at 00:02:65 is 215 (195+20) and
    // INDEX 01 at 00:04:65 is 365.
    EXPECT_EQ(ReadFile(folder / "disc.cue"),
              "FILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n"
              "    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n"
              "    INDEX 00 00:00:45\n"
              "    INDEX 01 00:02:45\n"
              "  TRACK 03 AUDIO\n"
              "    INDEX 00 00:02:65\n"
              "    INDEX 01 00:04:65\n");
    const std::string bin = ReadFile(folder / "disc.bin");
    // The image runs from LBA 0 through track 3's last block, pauses included: 366 blocks.
    ASSERT_EQ(bin.size(), size_t(start3 + 1) * 2352);
    EXPECT_EQ(0, std::memcmp(bin.data(), one.data(), one.size()));
    // The pause after track 1 is stored as 150 blocks of zeros rather than left out.
    EXPECT_EQ(bin.substr(45 * 2352, 150 * 2352), std::string(150 * 2352, '\0'));
    EXPECT_EQ(0, std::memcmp(bin.data() + size_t(start2) * 2352, two.data(), two.size()));
    EXPECT_EQ(0, std::memcmp(bin.data() + size_t(start3) * 2352, three.data(), three.size()));

    // Complete disc: status 2, last session complete, three tracks.
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    // 0x0E is disc status 2 (complete) in bits 0-1 plus last-session state 3 (complete) in bits
    // 2-3.
    EXPECT_EQ(di[2] & 0x0F, 0x0E);
    EXPECT_EQ(di[6], 3);

    // Table of contents in LBA and MSF form.
    std::vector<uint8_t> toc(804, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
    // The length field counts 2 header bytes plus four 8-byte descriptors: three tracks and the
    // lead-out (0xAA).
    EXPECT_EQ(be::Get16(&toc[0]), 2 + 4 * 8);
    EXPECT_EQ(toc[3], 3);
    const int32_t expected[] = {0, start2, start3, start3 + 1};
    for (int i = 0; i < 4; ++i) {
        // Byte 1 of each descriptor is ADR 1 with control 0, that is, audio without pre-emphasis
        // or copy permission.
        EXPECT_EQ(toc[4 + 8 * i + 1], 0x10);
        EXPECT_EQ(toc[4 + 8 * i + 2], i < 3 ? i + 1 : 0xAA);
        EXPECT_EQ(static_cast<int32_t>(be::Get32(&toc[8 + 8 * i])), expected[i]);
    }
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, true, 0, 2, 804, toc));
    // With MSF set, track 2's start 195 becomes 195+150 = 345 frames = 00:04:45.
    EXPECT_EQ(std::vector<uint8_t>(toc.begin() + 8, toc.begin() + 12), (std::vector<uint8_t>{0, 0, 4, 45}));

    // Session information and the raw TOC agree.
    std::vector<uint8_t> session(12, 0);
    // Format 1 gives first and last session numbers in bytes 2-3 and the first track of the last
    // session at byte 6.
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 1, 0, 12, session));
    EXPECT_EQ(session[3], 1);
    EXPECT_EQ(session[6], 1);
    std::vector<uint8_t> full(256, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 2, 0, 256, full));
    // Format 2 returns six 11-byte descriptors: points A0, A1, A2 and one per track; byte 8 of
    // each is PMIN, so A0 gives the first track (1) and A1 the last (3).
    EXPECT_EQ(be::Get16(&full[0]), 2 + 6 * 11);
    EXPECT_EQ(full[4 + 3], 0xA0);
    EXPECT_EQ(full[4 + 8], 1);
    EXPECT_EQ(full[4 + 11 + 8], 3);
    // A2 holds the lead-out as MSF: 366+150 = 516 frames = 00:06:66.
    EXPECT_EQ(std::vector<uint8_t>(full.begin() + 4 + 22 + 8, full.begin() + 4 + 22 + 11),
              (std::vector<uint8_t>{0, 6, 66}));  // lead-out at LBA 366

    // The audio reads back through READ CD; READ(10) has no user data to give.
    std::vector<uint8_t> back(20 * 2352, 0);
    // READ CD at LBA 195 for 20 blocks with byte 9 0xF8 asks for the full 2352-byte sector, which
    // must equal what was written.
    const uint8_t readCd[12] = {0xBE, 0x04, 0, 0, 0, static_cast<uint8_t>(start2), 0, 0, 20, 0xF8, 0, 0};
    ASSERT_TRUE(cd.ExecCMD(id, readCd, 12, false, kDirIn, back.data(), static_cast<uint32_t>(back.size()), 10)) << Sense();
    EXPECT_EQ(back, two);
    const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    // READ(10) wants 2048-byte user data, which an audio track does not have.
    EXPECT_FALSE(cd.ExecCMD(id, read10, 10, false, kDirIn, back.data(), 2048, 10));
    EXPECT_EQ(Sense(), "5/64/00");

    std::vector<uint8_t> capacity(8, 0);
    ASSERT_TRUE(ReadCapacity(cd, id, capacity));
    // READ CAPACITY returns the last readable LBA, 365, not the block count.
    EXPECT_EQ(be::Get32(&capacity[0]), static_cast<uint32_t>(start3));

    // A closed disc takes no more audio.
    EXPECT_FALSE(Write10(cd, id, start3 + 151, 1, three.data(), 2352));
    EXPECT_EQ(Sense(), "5/21/02");

    // The bchunk check runs last so every check above still counts when the tool is absent.
    if (std::system("command -v bchunk >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bchunk is not installed";
    const std::string cmd = "cd '" + folder.path() + "' && bchunk disc.bin disc.cue out >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Each track comes out as exactly the audio written to it, pauses apart.
    const std::vector<uint8_t>* tracks[] = {&one, &two, &three};
    for (int n = 1; n <= 3; ++n) {
        // bchunk names its outputs from the "out" base plus a two-digit track number and the .cdr
        // extension.
        const std::string out = ReadFile(folder / ("out0" + std::to_string(n) + ".cdr"));
        EXPECT_EQ(out, std::string(tracks[n - 1]->begin(), tracks[n - 1]->end())) << "track " << n;
    }
}

TEST_F(VirtualRecorderTest, APartlyWrittenTrackContinuesInTheNextProcess)
{
    ASSERT_TRUE(SetAudioWritePage());
    const auto data = Pattern(40, 9);
    // The first 20 of 40 blocks are written and the track is left open; its start is recorded in
    // disc.ini.
    ASSERT_TRUE(Write10(cd, id, 0, 20, data.data(), 20 * 2352));
    EXPECT_EQ(IniValue(Ini(), "disc", "open_track_start"), "0");

    cd.Goodbye();
    // After a reopen the next writable address is rebuilt from the folder, so writing resumes at
    // block 20.
    EXPECT_EQ(ReadTrack(1).nwa, 20);
    // A drive forgets its mode pages at power-off; the page is sent again.
    EXPECT_FALSE(Write10(cd, id, 20, 20, data.data() + 20 * 2352, 20 * 2352));
    ASSERT_TRUE(SetAudioWritePage());
    EXPECT_TRUE(Write10(cd, id, 20, 20, data.data() + 20 * 2352, 20 * 2352)) << Sense();
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 1));

    cd.Goodbye();
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    // Value 1 in bits 0-1 is an incomplete disc: a track is closed but no session is.
    EXPECT_EQ(di[2] & 0x03, 1);  // incomplete disc
    EXPECT_EQ(ReadTrack(1).size, 40);
    // Track 1 now holds 40 blocks, so the next track starts after the 150-block pause at 190.
    EXPECT_EQ(ReadTrack(2).start, 190);
}

TEST_F(VirtualRecorderTest, MultiSessionLeavesTheDiscAppendable)
{
    // The argument 3 is passed to the write page helper before a session is closed, so closing the
    // session leaves the disc appendable rather than complete.
    ASSERT_TRUE(SetAudioWritePage(3));
    WriteTrack(Pattern(10, 4));
    ASSERT_TRUE(CloseTrackSession(cd, id, kCloseSession, 0)) << Sense();
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    EXPECT_EQ(di[2] & 0x03, 1);
    // The disc now reports two sessions: the closed one and an empty one to append to.
    EXPECT_EQ(di[4], 2);
    const auto t = ReadTrack(2);
    EXPECT_EQ(t.session, 2);
    EXPECT_EQ(t.start, 10 + 11400);
}

TEST_F(VirtualRecorderTest, TestWritesRecordNothing)
{
    // The second argument sets the test-write flag; writes and closes must succeed yet leave the
    // disc as it was.
    ASSERT_TRUE(SetAudioWritePage(0, true));
    const auto data = Pattern(20, 5);
    ASSERT_TRUE(Write10(cd, id, 0, 20, data.data(), 20 * 2352));
    ASSERT_TRUE(Write10(cd, id, 20, 20, data.data(), 20 * 2352));
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 1));
    EXPECT_TRUE(CloseTrackSession(cd, id, kCloseSession, 0));
    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    // Still blank after two writes and both closes, and no cue sheet is produced.
    EXPECT_EQ(di[2] & 0x03, 0);
    EXPECT_FALSE(drivetest::fs::exists(folder / "disc.cue"));
}

TEST_F(VirtualRecorderTest, InjectedFaults)
{
    ASSERT_TRUE(SetAudioWritePage());
    const auto data = Pattern(20, 6);

    // An error LBA of 5 falls inside blocks 0-19, so the whole 20-block write fails.
    SetIniValue(Ini(), "faults", "write_error_lba", "5");
    EXPECT_FALSE(Write10(cd, id, 0, 20, data.data(), 20 * 2352));
    EXPECT_EQ(Sense(), "3/0C/00");
    // Clearing the key restores normal writes from LBA 0, so the failed write left no blocks
    // recorded.
    SetIniValue(Ini(), "faults", "write_error_lba", "");
    ASSERT_TRUE(Write10(cd, id, 0, 20, data.data(), 20 * 2352));

    SetIniValue(Ini(), "faults", "fail_close_track", "yes");
    EXPECT_FALSE(CloseTrackSession(cd, id, kCloseTrack, 1));
    // The failed close keeps the track open with its next writable address intact, so it can be
    // closed again.
    EXPECT_EQ(ReadTrack(1).nwa, 20);  // still open
    SetIniValue(Ini(), "faults", "fail_close_track", "no");
    ASSERT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 1));

    SetIniValue(Ini(), "faults", "fail_close_session", "yes");
    EXPECT_FALSE(CloseTrackSession(cd, id, kCloseSession, 0));
    // LastSK is the sense key of the last failure; the refused session close reports a medium
    // error, and no cue sheet appears.
    EXPECT_EQ(cd.LastSK(), 3);
    EXPECT_FALSE(drivetest::fs::exists(folder / "disc.cue"));

    SetIniValue(Ini(), "faults", "refuse_write_page", "yes");
    EXPECT_FALSE(SetAudioWritePage());
    EXPECT_EQ(Sense(), "5/26/00");
}

// corrupt_lba damages what is stored, not the write; read_error_lba fails
// the reads that cover it, on a written disc as on a pressed one.
TEST_F(VirtualRecorderTest, DamagedAndUnreadableSectors)
{
    ASSERT_TRUE(SetAudioWritePage());
    const auto data = Pattern(20, 8);
    // The write itself succeeds; only the stored copy of LBA 7 differs.
    SetIniValue(Ini(), "faults", "corrupt_lba", "7");
    ASSERT_TRUE(Write10(cd, id, 0, 20, data.data(), 20 * 2352)) << Sense();
    ASSERT_TRUE(CloseTrackSession(cd, id, kCloseTrack, 1));
    ASSERT_TRUE(CloseTrackSession(cd, id, kCloseSession, 0));

    std::vector<uint8_t> back(20 * 2352, 0);
    const uint8_t readAll[12] = {0xBE, 0, 0, 0, 0, 0, 0, 0, 20, 0xF8, 0, 0};
    ASSERT_TRUE(cd.ExecCMD(id, readAll, 12, false, kDirIn, back.data(), static_cast<uint32_t>(back.size()), 10));
    // Exactly sector 7 must differ from what was sent; every other sector comes back intact.
    for (int32_t lba = 0; lba < 20; ++lba) {
        const bool same = std::memcmp(back.data() + lba * 2352, data.data() + lba * 2352, 2352) == 0;
        EXPECT_EQ(same, lba != 7) << "sector " << lba;
    }

    SetIniValue(Ini(), "faults", "read_error_lba", "12");
    // LBAs 8-11 stop short of 12 and read fine; 10-13 cover 12 and fail the whole command.
    const uint8_t before[12] = {0xBE, 0, 0, 0, 0, 8, 0, 0, 4, 0xF8, 0, 0};
    EXPECT_TRUE(cd.ExecCMD(id, before, 12, false, kDirIn, back.data(), 4 * 2352, 10));
    const uint8_t across[12] = {0xBE, 0, 0, 0, 0, 10, 0, 0, 4, 0xF8, 0, 0};
    EXPECT_FALSE(cd.ExecCMD(id, across, 12, false, kDirIn, back.data(), 4 * 2352, 10));
    EXPECT_EQ(Sense(), "3/11/00");

    // A one-track pressed disc with the same data checks that read_error_lba applies to cue/bin
    // images too.
    drivetest::WriteFile(folder / "p.bin", std::string(data.begin(), data.end()));
    drivetest::WriteFile(folder / "p.cue", "FILE \"p.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    SetIniValue(Ini(), "disc", "media", "cd-rom");
    SetIniValue(Ini(), "disc", "image", "p.cue");
    EXPECT_FALSE(cd.ExecCMD(id, across, 12, false, kDirIn, back.data(), 4 * 2352, 10));
    EXPECT_EQ(Sense(), "3/11/00");
    EXPECT_TRUE(cd.ExecCMD(id, before, 12, false, kDirIn, back.data(), 4 * 2352, 10)) << Sense();
}

// A refused SET CD SPEED leaves the current write speed where it was.
TEST_F(VirtualRecorderTest, RefusedSetSpeed)
{
    // Reads the current values of mode page 0x2A; the current write speed is the big-endian word
    // at byte 28 of the page, after the 8-byte mode header.
    const auto currentWriteSpeed = [&] {
        std::vector<uint8_t> b(257, 0);
        EXPECT_TRUE(ModeSense10(cd, id, 0x2A, false, true, 256, b)) << Sense();
        return be::Get16(&b[8 + 28]);
    };
    // The read speed 0xFFFF is passed through; only the write speed is checked in the page
    // afterwards.
    ASSERT_TRUE(SetCDSpeed(cd, id, kRotationCLV, 0xFFFF, 2822)) << Sense();
    ASSERT_EQ(currentWriteSpeed(), 2822u);

    SetIniValue(Ini(), "faults", "refuse_set_speed", "yes");
    // With refuse_set_speed on, the command fails and the page must keep 2822, not take 7056.
    EXPECT_FALSE(SetCDSpeed(cd, id, kRotationCLV, 0xFFFF, 7056));
    EXPECT_EQ(Sense(), "5/24/00");
    EXPECT_EQ(currentWriteSpeed(), 2822u);

    SetIniValue(Ini(), "faults", "refuse_set_speed", "no");
    EXPECT_TRUE(SetCDSpeed(cd, id, kRotationCLV, 0xFFFF, 7056)) << Sense();
    EXPECT_EQ(currentWriteSpeed(), 7056u);
}

TEST_F(VirtualRecorderTest, WriteParametersPageIsCheckedBeforeItIsTaken)
{
    std::vector<uint8_t> page(513, 0);
    // The mode data length field excludes itself, so adding 2 gives 60 bytes: an 8-byte header and
    // a page of 0x32 = 50 bytes plus its 2-byte header.
    ASSERT_TRUE(ModeSense10(cd, id, 0x05, true, false, 512, page));
    const size_t length = be::Get16(&page[0]) + 2;
    ASSERT_EQ(length, 60u);
    EXPECT_EQ(page[8], 0x05);
    EXPECT_EQ(page[9], 0x32);

    struct Row {
        const char* name;
        uint8_t byte2, byte3, byte4;
        bool accepted;
    };
    // byte2 holds the write type in bits 0-3 (0 packet, 1 track at once, 2 session at once, 3 raw)
    // and test write in bit 4; byte3 bits 6-7 are the multi-session field; byte4 is the data block
    // type (0 raw 2352, 1 raw with P-W, 8 Mode 1).
    const Row rows[] = {
        {"track at once, raw audio", 0x01, 0x00, 0x00, true},
        {"track at once, test write", 0x11, 0x00, 0x00, true},
        {"session at once, Mode 1", 0x02, 0x00, 0x08, true},
        {"raw, 2352 + P-W", 0x03, 0x00, 0x01, false},
        {"packet", 0x00, 0x00, 0x08, false},
        {"reserved multi-session", 0x01, 0x80, 0x00, false},
    };
    for (const auto& r : rows) {
        // Each row starts from the fresh page, so one row's bytes do not leak into the next.
        std::vector<uint8_t> p(page.begin(), page.begin() + 60);
        p[10] = r.byte2;
        p[11] = r.byte3;
        p[12] = r.byte4;
        EXPECT_EQ(ModeSelect10(cd, id, p), r.accepted) << r.name;
    }
    // A list cut inside its page changes nothing.
    std::vector<uint8_t> cut(page.begin(), page.begin() + 30);
    cut[10] = 0x02;
    EXPECT_FALSE(ModeSelect10(cd, id, cut));
    EXPECT_EQ(Sense(), "5/1A/00");
    std::vector<uint8_t> current(513, 0);
    ASSERT_TRUE(ModeSense10(cd, id, 0x05, false, false, 512, current));
    // The rows leave the session-at-once page current, as it was the last one accepted; the cut
    // list did not change it.
    EXPECT_EQ(current[10] & 0x0F, 0x02);  // the session-at-once page accepted last
    // Session at once writes only what a cue sheet announced.
    const auto block = Pattern(1, 8);
    // With session at once selected and no cue sheet sent, even a write at LBA 0 is refused.
    EXPECT_FALSE(Write10(cd, id, 0, 1, block.data(), 2352));
    EXPECT_EQ(Sense(), "5/2C/00");
    // Mode 1 blocks are not recorded by this audio recorder.
    std::vector<uint8_t> mode1(page.begin(), page.begin() + 60);
    mode1[10] = 0x01;
    mode1[12] = 0x08;
    // Track at once with Mode 1 blocks is accepted as a page, but the write that follows is
    // refused.
    ASSERT_TRUE(ModeSelect10(cd, id, mode1));
    EXPECT_FALSE(Write10(cd, id, 0, 1, block.data(), 2352));
    EXPECT_EQ(Sense(), "5/64/00");
}

TEST_F(VirtualRecorderTest, BufferCapacityShowsAFullBufferAfterAFullBufferFailure)
{
    std::vector<uint8_t> cap(12, 0);
    ASSERT_TRUE(ReadBufferCapacity(cd, id, cap));
    // Bytes 4-7 give the buffer size and 8-11 the free space; both equal drive/buffer_kb of 2048
    // times 1024 when idle.
    EXPECT_EQ(be::Get32(&cap[4]), 2048u * 1024u);
    EXPECT_EQ(be::Get32(&cap[8]), 2048u * 1024u);

    ASSERT_TRUE(SetAudioWritePage());
    // The counter fails the next write as buffer-full and counts down to 0, so only one write
    // fails.
    SetIniValue(Ini(), "faults", "buffer_full_writes", "1");
    const auto data = Pattern(1, 7);
    EXPECT_FALSE(Write10(cd, id, 0, 1, data.data(), 2352));
    EXPECT_EQ(Sense(), "2/04/08");
    EXPECT_EQ(IniValue(Ini(), "faults", "buffer_full_writes"), "0");
    ASSERT_TRUE(ReadBufferCapacity(cd, id, cap));
    // Right after the failure the buffer reports less free space than its size; the next accepted
    // write frees it again.
    EXPECT_LT(be::Get32(&cap[8]), be::Get32(&cap[4]));
    EXPECT_TRUE(Write10(cd, id, 0, 1, data.data(), 2352));
    ASSERT_TRUE(ReadBufferCapacity(cd, id, cap));
    EXPECT_EQ(be::Get32(&cap[8]), be::Get32(&cap[4]));
}

TEST_F(VirtualRecorderTest, APressedDiscIsReadFromItsCueSheet)
{
    const auto a = Pattern(30, 11);
    const auto b = Pattern(12, 12);
    // The image is the two patterns back to back: 30 blocks, then 12.
    std::string bin(reinterpret_cast<const char*>(a.data()), a.size());
    bin.append(reinterpret_cast<const char*>(b.data()), b.size());
    drivetest::WriteFile(folder / "album.bin", bin);
    // Track 2's INDEX 00 at frame 28 lies within the first pattern; INDEX 01 at frame 30 is LBA
    // 30, where the second pattern starts.
    drivetest::WriteFile(folder / "album.cue",
                         "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 00:00:28\n    INDEX 01 00:00:30\n");
    SetIniValue(Ini(), "disc", "media", "cd-rom");
    SetIniValue(Ini(), "disc", "image", "album.cue");

    ASSERT_TRUE(TestUnitReady(cd, id)) << Sense();
    std::vector<uint8_t> toc(804, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
    EXPECT_EQ(toc[3], 2);
    // Track 2 starts at 30 and the lead-out at 42, the end of the 42-block image.
    EXPECT_EQ(be::Get32(&toc[8 + 8]), 30u);
    EXPECT_EQ(be::Get32(&toc[8 + 16]), 42u);

    std::vector<uint8_t> back(12 * 2352, 0);
    const uint8_t readCd[12] = {0xBE, 0, 0, 0, 0, 30, 0, 0, 12, 0xF8, 0, 0};
    ASSERT_TRUE(cd.ExecCMD(id, readCd, 12, false, kDirIn, back.data(), static_cast<uint32_t>(back.size()), 10));
    EXPECT_EQ(back, b);

    std::vector<uint8_t> di(34, 0);
    ASSERT_TRUE(ReadDiscInformation(cd, id, 34, di));
    // A pressed disc reports status 2 (complete), and bytes 20-23 carry 0xFF in place of a last
    // possible lead-out.
    EXPECT_EQ(di[2] & 0x03, 2);
    EXPECT_EQ(std::vector<uint8_t>(di.begin() + 20, di.begin() + 24), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<uint8_t> atip(28, 0);
    // A pressed disc has no ATIP, and a write at its end is refused.
    EXPECT_FALSE(ReadTocPmaAtip(cd, id, true, 4, 0, 28, atip));
    EXPECT_FALSE(Write10(cd, id, 42, 1, a.data(), 2352));
    EXPECT_EQ(Sense(), "5/30/05");

    // An image that cannot be read leaves a disc the drive cannot use.
    SetIniValue(Ini(), "disc", "image", "missing.cue");
    // A missing image does not fall back to a blank disc; the drive reports it cannot use the
    // medium.
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/30/01");
}

TEST_F(VirtualRecorderTest, APressedDiscMaySpreadOverSeveralFiles)
{
    const auto a = Pattern(7, 21);
    const auto b = Pattern(5, 22);
    drivetest::WriteFile(folder / "one.bin", std::string(a.begin(), a.end()));
    drivetest::WriteFile(folder / "two.bin", std::string(b.begin(), b.end()));
    drivetest::WriteFile(folder / "two files.cue",
                         "FILE \"one.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    SetIniValue(Ini(), "disc", "media", "cd-rom");
    // The image key is given as a full path here, and the cue name contains a space.
    SetIniValue(Ini(), "disc", "image", folder / "two files.cue");

    std::vector<uint8_t> toc(804, 0);
    ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc)) << Sense();
    // Each FILE starts where the previous file's blocks end, so track 2 starts at 7 and the
    // lead-out at 7+5 = 12.
    EXPECT_EQ(be::Get32(&toc[8 + 8]), 7u);
    EXPECT_EQ(be::Get32(&toc[8 + 16]), 12u);

    // Sectors 5..8 cross from the first file into the second.
    std::vector<uint8_t> back(4 * 2352, 0);
    const uint8_t readCd[12] = {0xBE, 0, 0, 0, 0, 5, 0, 0, 4, 0xF8, 0, 0};
    ASSERT_TRUE(cd.ExecCMD(id, readCd, 12, false, kDirIn, back.data(), static_cast<uint32_t>(back.size()), 10));
    // LBAs 5 and 6 come from the end of one.bin, 7 and 8 from the start of two.bin.
    std::vector<uint8_t> expected(a.begin() + 5 * 2352, a.end());
    expected.insert(expected.end(), b.begin(), b.begin() + 2 * 2352);
    EXPECT_EQ(back, expected);
}

// Sheets whose tracks would overlap, run backwards or lie past 99 minutes
// leave a disc the drive cannot use, rather than a table of contents that
// contradicts itself.
TEST_F(VirtualRecorderTest, ASheetOfImpossibleTracksIsRefused)
{
    const auto bin = Pattern(30, 31);
    // Both bin names exist so every sheet below fails on its track times, not on a missing file.
    for (const char* name : {"album.bin", "image.bin"})
        drivetest::WriteFile(folder / name, std::string(bin.begin(), bin.end()));
    // Every case but one begins with track 1 at LBA 0 of album.bin.
    const std::string head = "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string sheet;
        bool usable;
    } cases[] = {
        {"pause before index 1", head + "  TRACK 02 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:20\n", true},
        {"pause after index 1", head + "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:10\n", false},
        {"track before the previous one",
         "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:20\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:00:10\n",
         false},
        {"track at the previous one's start", head + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", false},
        {"a time past 99 minutes", head + "  TRACK 02 AUDIO\n    INDEX 01 466761955:00:00\n", false},
        {"found by the fuzzer",
         drivetest::ReadFile(PROJECT_SOURCE_DIR "/burner/scsi/tests/fuzz-found/overlapping-tracks.cue"), false},
        {"found by the fuzzer too",
         drivetest::ReadFile(PROJECT_SOURCE_DIR "/burner/scsi/tests/fuzz-found/minutes-overflow.cue"), false},
    };
    SetIniValue(Ini(), "disc", "media", "cd-rom");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty sheet would mean a fuzz case file was not found, which would make a refusal
        // pass for the wrong reason.
        ASSERT_FALSE(c.sheet.empty());
        // A new image name in disc.ini is what makes the recorder read a sheet again.
        const std::string name = "sheet" + std::to_string(++n) + ".cue";
        drivetest::WriteFile(folder / name, c.sheet);
        SetIniValue(Ini(), "disc", "image", name);
        // A usable sheet must make the drive ready; every other must leave 2/30/01, the same sense
        // as an unreadable image.
        EXPECT_EQ(TestUnitReady(cd, id), c.usable) << Sense();
        if (!c.usable)
            EXPECT_EQ(Sense(), "2/30/01");
    }
}

TEST_F(VirtualRecorderTest, BadValuesInDiscIniFallBackToDefaults)
{
    // Each of these values is invalid or incomplete, and the drive still comes up as the default
    // blank CD-R.
    SetIniValue(Ini(), "disc", "media", "floppy");
    SetIniValue(Ini(), "disc", "leadout", "99:99:99");
    SetIniValue(Ini(), "drive", "write_speeds", "fast");
    SetIniValue(Ini(), "disc", "tracks", "3");  // no track sections behind it
    ASSERT_TRUE(TestUnitReady(cd, id));
    const auto t = ReadTrack(1);
    EXPECT_TRUE(t.blank);
    // The same 359849 free blocks as the default lead-out, so the invalid 99:99:99 was not used.
    EXPECT_EQ(t.freeBlocks, 359849);
}

}  // namespace
