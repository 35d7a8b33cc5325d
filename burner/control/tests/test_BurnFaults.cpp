// SPDX-License-Identifier: GPL-3.0-or-later
// Every fault the software recorder can inject ([faults] in disc.ini), at each
// stage of a two-track burn where it can strike. Whatever the outcome, the
// drive afterwards tells the disc's true state, the disc folder holds exactly
// what the drive acknowledged (taken from the command trace), the source files
// are untouched, and the same control then burns a fresh blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "../../writer/tests/VirtualDisc.h"
#include "../../writer/tests/WriterFixtures.h"
#include "ControlFixtures.h"
#include "DriveTable.h"
#include "_cAudioBurner.h"
#include "cCDROM.h"
#include "clsCDInf.h"
#include "mdlMMC.h"

namespace pyrelle {
namespace {

namespace fs = std::filesystem;

// Runs one two-track burn for each FaultCase with its keys armed in the virtual disc's [faults]
// section, collecting the burn's Error and Finished events in a Sink. ReadTrace and FromTrace then
// rebuild, from the command trace, which writes and closes the drive acknowledged after the last
// medium change. The test lays those writes over the source PCM to build the expected disc.bin and
// reads the disc state afresh through a separate cCDROM. The order matters: Init and the media
// check run before any fault is armed, and the fresh-blank burn comes last, on the same control.
class Sink final : public cAudioBurnerEvents {
public:
    // Kept in the order raised and compared whole against FaultCase::errors, so an extra or
    // missing event fails the case.
    std::vector<std::pair<int32_t, std::string>> errors;
    bool finished = false;
    void Error(int32_t& n, std::string& d) override { errors.emplace_back(n, d); }
    void Finished() override { finished = true; }
};

using test::NewControl;

// One line of the command trace, as far as the checks need it.
struct Traced {
    std::vector<uint8_t> cdb;
    bool good = false;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
};

// Each line carries the CDB as hex bytes from the third character up to " |". A line is good when
// it holds "| status 00". Sense bytes follow "| sense ". Sense key and ASC are taken only when at
// least 14 sense bytes are present; otherwise both stay 0.
std::vector<Traced> ReadTrace(const std::string& path)
{
    std::vector<Traced> out;
    std::istringstream in(test::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        Traced t;
        std::istringstream words(line.substr(2, line.find(" |") - 2));
        for (std::string byte; words >> byte;)
            t.cdb.push_back(static_cast<uint8_t>(std::stoi(byte, nullptr, 16)));
        t.good = line.find("| status 00") != std::string::npos;
        const size_t sense = line.find("| sense ");
        if (sense != std::string::npos) {
            std::istringstream bytes(line.substr(sense + 8));
            std::vector<int> s;
            for (std::string byte; bytes >> byte;)
                s.push_back(std::stoi(byte, nullptr, 16));
            if (s.size() >= 14) {
                // Fixed-format sense data: the sense key is the low four bits of byte 2, and the
                // ASC is byte 12.
                t.senseKey = static_cast<uint8_t>(s[2] & 0x0F);
                t.asc = static_cast<uint8_t>(s[12]);
            }
        }
        out.push_back(t);
    }
    return out;
}

// Big-endian read, e.g. bytes 00 00 00 E1 give 225.
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// What the drive acknowledged on the disc now in it: the commands after the
// last change of medium (UNIT ATTENTION 6/28).
struct Acknowledged {
    struct Write {
        int track;
        int32_t lba;
        int32_t blocks;
    };
    std::vector<Write> writes;
    std::map<int, int32_t> trackStart;  // first LBA the writer wrote a track at
    int closedTracks = 0;
    bool sessionClosed = false;
};

Acknowledged FromTrace(const std::vector<Traced>& trace)
{
    // Each UNIT ATTENTION 6/28 moves the start past itself, so only the latest one counts.
    // Commands before it went to a disc no longer in the drive.
    size_t from = 0;
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].senseKey == 6 && trace[i].asc == 0x28)
            from = i + 1;
    Acknowledged a;
    int track = 0;
    for (size_t i = from; i < trace.size(); ++i) {
        const Traced& t = trace[i];
        // Every opcode examined is a 10-byte command, so shorter CDBs are skipped and the byte
        // indexes below stay in range.
        if (t.cdb.size() < 10)
            continue;
        // Writes are attributed to the track number taken from byte 5 of the latest 0x52 command.
        if (t.cdb[0] == 0x52)
            track = t.cdb[5];
        if (t.cdb[0] == 0x2A) {
            const auto lba = static_cast<int32_t>(Be32(&t.cdb[2]));
            // emplace keeps the first LBA seen for a track, even from a failed write, and later
            // writes never replace it.
            a.trackStart.emplace(track, lba);
            if (t.good)
                a.writes.push_back({track, lba, t.cdb[7] << 8 | t.cdb[8]});
        }
        if (t.cdb[0] == 0x5B && t.good) {
            // The close function in the low three bits of byte 2 counts as a track close when it
            // is 1; any other value marks the session closed.
            if ((t.cdb[2] & 7) == 1)
                ++a.closedTracks;
            else
                a.sessionClosed = true;
        }
    }
    return a;
}

struct FaultCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;  // [faults] entries
    std::vector<std::pair<int32_t, std::string>> errors;    // Error events of the burn
    bool finished = false;                                  // the burn raised Finished
    bool readyAfter = true;                                 // the drive then answers with a disc
};

// Lets the framework print the case name instead of the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Returns an empty string when the case sets no such key.
std::string FaultValue(const FaultCase& c, const std::string& key)
{
    for (const auto& [k, v] : c.keys)
        if (key == k)
            return v;
    return {};
}

const std::pair<int32_t, std::string> kWriteError{1, "Write error..."};
const std::pair<int32_t, std::string> kCloseTrack{3, "Error closing track."};
const std::pair<int32_t, std::string> kNoAddress{9, "Could not get next writable address."};
const std::pair<int32_t, std::string> kNoWritePage{0, "Could not send write parameters page."};

// Track 1 is 75 blocks (writes of 20, 20, 20, 15 at LBA 0), track 2 is 45
// blocks (20, 20, 5 at LBA 225, after the two-second pause).
const FaultCase kCases[] = {
    {"NoFault", {}, {}, true},
    {"BecomingReadyAtTheCheck", {{"becoming_ready", "3"}}, {}, true},
    {"NeverReadyAtTheCheck", {{"becoming_ready", "50"}}, {{6, "Invalid medium."}}, false, false},
    {"RefusedSpeed", {{"refuse_set_speed", "yes"}}, {{0, "Error set the writing speed."}}, true},
    {"OverlongPageLengths", {{"bad_page_lengths", "yes"}}, {kNoWritePage}},
    {"RefusedWritePage", {{"refuse_write_page", "yes"}}, {kNoWritePage}},
    {"FullBufferThatDrains", {{"buffer_full_writes", "12"}}, {}, true},
    {"FullBufferThatNeverDrains", {{"buffer_full_writes", "30"}}, {kWriteError}},
    {"WriteErrorAtTheFirstBlock", {{"write_error_lba", "0"}}, {kWriteError}},
    {"WriteErrorInTrackOne", {{"write_error_lba", "50"}}, {kWriteError}},
    {"WriteErrorAtTrackTwo", {{"write_error_lba", "225"}}, {kWriteError}},
    {"WriteErrorAtTheLastBlock", {{"write_error_lba", "269"}}, {kWriteError}},
    {"FailedCloseTrack", {{"fail_close_track", "yes"}}, {kCloseTrack}},
    {"FailedCloseSession", {{"fail_close_session", "yes"}}, {{4, "Error closing session."}}},
    {"TrayOpenedInTrackOne", {{"open_tray_after_writes", "1"}}, {kWriteError}},
    {"TrayOpenedAfterTrackOnesData", {{"open_tray_after_writes", "4"}}, {kCloseTrack}},
    {"TrayOpenedInTrackTwo", {{"open_tray_after_writes", "5"}}, {kWriteError}},
    {"TrayOpenedAfterTheLastWrite", {{"open_tray_after_writes", "7"}}, {kCloseTrack}},
    {"BlankSwappedInAfterTheChecks", {{"change_medium_before", "52/1"}}, {kNoAddress}},
    {"FinishedDiscSwappedInAfterTheChecks",
     {{"change_medium_before", "52/1"}, {"changed_medium", "recorded"}},
     {kNoAddress}},
    {"DiscTakenOutAfterTheChecks",
     {{"change_medium_before", "52/1"}, {"changed_medium", "none"}},
     {kNoAddress},
     false,
     false},
    {"BlankSwappedInAtTheFirstWrite", {{"change_medium_before", "2A/1"}}, {kWriteError}},
    {"FinishedDiscSwappedInAtTheFirstWrite",
     {{"change_medium_before", "2A/1"}, {"changed_medium", "recorded"}},
     {kWriteError}},
    {"BlankSwappedInBetweenTracks", {{"change_medium_before", "52/2"}}, {kNoAddress}},
    {"FinishedDiscSwappedInAtTrackTwo",
     {{"change_medium_before", "2A/5"}, {"changed_medium", "recorded"}},
     {kWriteError}},
    {"BlankSwappedInAtCloseTrack", {{"change_medium_before", "5B/1"}}, {kCloseTrack}},
    {"FinishedDiscSwappedInAtCloseSession",
     {{"change_medium_before", "5B/3"}, {"changed_medium", "recorded"}},
     {{4, "Error closing session."}}},
};

class BurnFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        // Swaps in a sleep that returns at once, so waits in the drive layer take no real time.
        // TearDown passes nullptr to undo it.
        mdlMMC::SetSleep([](unsigned) {});
        m_disc = m_dir / "disc";
        m_trace = m_dir / "commands.trace";
        fs::create_directories(m_disc);
        // Set before NewControl so the new control sees a single virtual drive V backed by the
        // disc folder, plus a trace file.
        setenv("PYRELLE_DRIVES", ("V=virtual:" + m_disc).c_str(), 1);
        setenv("PYRELLE_TRACE", m_trace.c_str(), 1);
        m_c = NewControl();
        ASSERT_NE(m_c, nullptr);
        m_c->Advise(&m_sink);
        // At 44100 Hz stereo 16-bit, 1.0 s is 176400 bytes = 75 blocks of 2352. 0.6 s is 105840
        // bytes = 45 blocks. m_pcm holds the data as written; m_sources holds the file bytes, so
        // the test can later check they are untouched.
        for (const auto& [name, seconds] : {std::pair{"a.wav", 1.0}, {"b.wav", 0.6}}) {
            const std::string path = m_dir / name;
            m_pcm.push_back(
                test::WriteWav(path, 44100, 2, test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds))));
            m_sources.push_back(test::ReadFile(path));
        }
    }
    void TearDown() override
    {
        if (m_c) {
            m_c->DeInit();
            m_c->Release();
        }
        unsetenv("PYRELLE_DRIVES");
        unsetenv("PYRELLE_TRACE");
        mdlMMC::SetSleep(nullptr);
    }

    void AddTracks()
    {
        // Cleared first so that calling AddTracks again never leaves duplicate tracks.
        m_c->ClearTracks();
        for (const char* name : {"a.wav", "b.wav"})
            ASSERT_TRUE(m_c->AddFile(m_dir / name));
        m_c->Decode(true);
    }

    // A disc image the drive layer reads afresh from the folder.
    struct State {
        bool ready = false;
        int32_t status = -1;
        int tracks = 0;
        int32_t openTrackBlocks = 0;
    };
    // Uses its own cCDROM over the same folder with an empty device directory, so the answer never
    // comes from the control's objects.
    State ReadState()
    {
        cCDROM::Options options;
        options.drives = DriveTable::Build(m_dir / "no-devices", "V=virtual:" + m_disc);
        cCDROM cd(options);
        State s;
        if (!cd.ChooseInterface(false))
            return s;
        clsCDInf disc(cd);
        s.ready = disc.GetInfo("V");
        if (!s.ready)
            return s;
        s.status = disc.MediaStatus();
        uint8_t info[36] = {};
        // In the MMC track information, bytes 8 and 12 are the track start and the next writable
        // address, and bit 0 of byte 7 says the address is valid. Their difference is the number
        // of blocks written to the open track.
        if (mdlMMC::ReadTrackInformation(cd, "V", 1, 0xFF, sizeof info, info) && (info[7] & 0x01))
            s.openTrackBlocks = static_cast<int32_t>(Be32(info + 12) - Be32(info + 8));
        uint8_t toc[804] = {};
        // Byte 3 of the TOC header is the last track number, used here as the count of closed
        // tracks.
        if (mdlMMC::ReadTocPmaAtip(cd, "V", false, 0, 0, sizeof toc, toc))
            s.tracks = toc[3];
        return s;
    }

    test::TempFolder m_dir;
    std::string m_disc;
    std::string m_trace;
    Sink m_sink;
    _cAudioBurner* m_c = nullptr;
    std::vector<std::string> m_pcm;
    std::vector<std::string> m_sources;
};

TEST_P(BurnFaults, TheDiscTellsTheTruthAndAFreshBlankBurns)
{
    const FaultCase& c = GetParam();
    // Both checks run before the fault keys are written, so they see an unfaulted disc.
    ASSERT_FALSE(m_c->Init().has_value());
    ASSERT_EQ(m_c->IsLegalMedia("V"), "");
    for (const auto& [key, value] : c.keys)
        test::SetDiscKey(m_disc, "faults", key, value);
    AddTracks();
    // Burn returns 0 in every case, faulted or not; failures show only as Error events.
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.errors, c.errors);
    EXPECT_EQ(m_sink.finished, c.finished);
    for (size_t i = 0; i < m_sources.size(); ++i)
        EXPECT_EQ(test::ReadFile(m_dir / (i == 0 ? "a.wav" : "b.wav")), m_sources[i]) << "source " << i + 1;

    // What the drive acknowledged, on the disc now in it. A finished disc
    // swapped in brings four seconds of silence of its own.
    const std::vector<Traced> trace = ReadTrace(m_trace);
    const bool finishedDiscIn = FaultValue(c, "changed_medium") == "recorded";
    const Acknowledged ack = FromTrace(trace);
    // 300 zero-filled blocks stand for the swapped-in finished disc's own content.
    std::string image = finishedDiscIn ? std::string(size_t{300} * 2352, '\0') : std::string();
    std::map<int, int32_t> lastWritten;  // track -> end of its acknowledged data
    for (const auto& w : ack.writes) {
        // Two blocks of zeros pad the PCM so a write reaching past the data still gets full
        // blocks. The offset is relative to the track's first LBA, e.g. a write at LBA 245 in
        // track 2 starts 20 blocks in.
        const std::string padded = m_pcm[w.track - 1] + std::string(2352 * 2, '\0');
        const size_t from = size_t(w.lba - ack.trackStart.at(w.track)) * 2352;
        const std::string data = padded.substr(from, size_t(w.blocks) * 2352);
        ASSERT_EQ(data.size(), size_t(w.blocks) * 2352);
        // The image grows to the end of each write. Gaps, such as the pause between LBA 75 and
        // 224, stay zero.
        if (image.size() < size_t(w.lba + w.blocks) * 2352)
            image.resize(size_t(w.lba + w.blocks) * 2352, '\0');
        image.replace(size_t(w.lba) * 2352, data.size(), data);
        lastWritten[w.track] = w.lba + w.blocks;
    }
    const std::string bin = fs::exists(m_disc + "/disc.bin") ? test::ReadFile(m_disc + "/disc.bin") : "";
    // The size is printed in blocks, to make a mismatch readable.
    EXPECT_EQ(bin.size(), image.size()) << "disc.bin holds " << bin.size() / 2352.0 << " blocks";
    EXPECT_TRUE(bin == image) << "disc.bin differs from the acknowledged writes";

    // The true state, read afresh from the folder: an open tray is closed first.
    if (m_c->IsDriveOpened("V"))
        EXPECT_EQ(m_c->CloseDrive("V"), 0);
    const State state = ReadState();
    EXPECT_EQ(state.ready, c.readyAfter);
    if (state.ready) {
        // Example: if only the writes at LBA 0 and 20 are acknowledged and nothing is closed, then
        // open is true, the status is 1, tracks is 0 and openTrackBlocks is 40.
        const int closed = ack.closedTracks + (finishedDiscIn ? 1 : 0);
        const bool open = !ack.writes.empty() && lastWritten.size() > size_t(ack.closedTracks);
        // Expect 2 when the session is closed or a finished disc is in. Expect 1 when any track is
        // closed or one is left open. Otherwise expect 0.
        EXPECT_EQ(state.status, ack.sessionClosed || finishedDiscIn ? 2 : (closed > 0 || open) ? 1 : 0);
        EXPECT_EQ(state.tracks, closed);
        EXPECT_EQ(state.openTrackBlocks,
                  open ? lastWritten.rbegin()->second - ack.trackStart.at(lastWritten.rbegin()->first) : 0);
    }

    // A fresh blank in the same drive, the same control and track list.
    for (const char* name : {"disc.ini", "disc.bin", "disc.cue"})
        fs::remove(m_disc + "/" + name);
    // Resets the sink so only the second burn's events are checked.
    m_sink = Sink{};
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{}));
    EXPECT_TRUE(m_sink.finished);
    // The cue sheet must list both tracks, so the track list survived the faulted burn.
    EXPECT_EQ(test::ReadCue(m_disc, fs::file_size(m_disc + "/disc.bin")).size(), 2u);
}

// Each instance is named after its case, so a failure names the fault.
INSTANTIATE_TEST_SUITE_P(EveryKeyAtEveryStage, BurnFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pyrelle
