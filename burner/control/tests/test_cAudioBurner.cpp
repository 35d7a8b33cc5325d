// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "../../writer/tests/VirtualDisc.h"
#include "../../writer/tests/WriterFixtures.h"
#include "ControlFixtures.h"
#include "_cAudioBurner.h"
#include "_cAudioBurner2.h"
#include "VirtualRecorder.h"
#include "mdlMMC.h"

namespace pyrelle {
namespace {

namespace fs = std::filesystem;

// Every event the host sees, with its dispatch identifier first.
class HostSink final : public cAudioBurnerEvents {
public:
    // Each event is recorded as its dispatch identifier followed by its name, so one list holds
    // the whole order of calls the host received.
    std::vector<std::string> events;
    std::vector<std::pair<int32_t, std::string>> errors;
    // Optional hook run on every progress event; tests use it to call back into the control while
    // a burn is running.
    std::function<void(int, int16_t, int16_t)> onProgress;

    void BurnProgress(int16_t& p, int16_t& t) override { Progress(DISPID_BurnProgress, p, t); }
    void CacheProgress(int16_t& p, int16_t& t) override { Progress(DISPID_CacheProgress, p, t); }
    void ClosingSession() override { Add("3 ClosingSession"); }
    void ClosingTrack(int16_t& t) override { Add("4 ClosingTrack " + std::to_string(t)); }
    void StartCaching() override { Add("5 StartCaching"); }
    void StartWriting() override { Add("6 StartWriting"); }
    void Finished() override { Add("7 Finished"); }
    void Error(int32_t& n, std::string& d) override
    {
        errors.emplace_back(n, d);
        Add("8 Error");
    }

    // Collapses runs of identical consecutive events, so a track's many BurnProgress events appear
    // once and the expected sequences stay short.
    std::vector<std::string> Phases() const
    {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (out.empty() || out.back() != e)
                out.push_back(e);
        return out;
    }

private:
    void Add(std::string e) { events.push_back(std::move(e)); }
    void Progress(int id, int16_t p, int16_t t)
    {
        // Progress lines record only the track number, not the percentage, so the recorded
        // sequence does not depend on how often the writer reports.
        Add(std::to_string(id) + (id == DISPID_BurnProgress ? " BurnProgress " : " CacheProgress ") +
            std::to_string(t));
        if (onProgress)
            onProgress(id, p, t);
    }
};

using test::NewControl;

class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the MMC layer's waits with a no-op so drive retries do not slow the tests;
        // TearDown passes nullptr to end it.
        mdlMMC::SetSleep([](unsigned) {});
        m_v = m_dir / "v";
        m_w = m_dir / "w";
        fs::create_directories(m_v);
        fs::create_directories(m_w);
        // Two recorders, V and W, each backed by its own folder, so one test can write one disc
        // and read or copy from the other.
        setenv("PYRELLE_DRIVES", ("V=virtual:" + m_v + ";W=virtual:" + m_w).c_str(), 1);
        m_c = NewControl();
        ASSERT_NE(m_c, nullptr);
        // The sink is connected before any call, so errors raised by the very first Init are
        // already recorded.
        m_c->Advise(&m_sink);
    }
    void TearDown() override
    {
        // m_c is null when a test has already released the control itself.
        if (m_c) {
            m_c->DeInit();
            m_c->Release();
        }
        unsetenv("PYRELLE_DRIVES");
        mdlMMC::SetSleep(nullptr);
    }

    void InitWith(const std::string& folder, const std::string& section, const std::string& key,
                  const std::string& value)
    {
        // Let the recorder make its disc.ini, change it, then start afresh.
        ASSERT_FALSE(m_c->Init().has_value());
        // Both drives are touched, so the disc.ini of whichever folder is named exists before
        // SetDiscKey edits it.
        m_c->IsLegalMedia("V");
        m_c->IsLegalMedia("W");
        test::SetDiscKey(folder, section, key, value);
        ASSERT_FALSE(m_c->Init().has_value());
    }

    void AddWavs(std::initializer_list<const char*> names, double seconds = 0.5)
    {
        for (const char* n : names) {
            // Each call writes seconds × 44100 stereo frames at 44100 Hz; for example 0.5 s gives
            // 22050 frames, which comes to 38 CD sectors of 588 frames.
            test::WriteWav(m_dir / n, 44100, 2, test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds)));
            ASSERT_TRUE(m_c->AddFile(m_dir / n));
        }
    }

    test::TempFolder m_dir;
    std::string m_v, m_w;
    HostSink m_sink;
    _cAudioBurner* m_c = nullptr;
};

TEST_F(Control, BeforeInitTrappingMethodsRaiseTheirPrefixAndOthersFailTheCall)
{
    const std::string noObject = "Object variable or With block variable not set";
    const struct {
        std::function<int32_t()> call;
        int32_t result;
        const char* prefix;
    } trapped[] = {
        {[&] { return m_c->GetSpeedsX("V"); }, 91, "FunGetSpeeds:"},
        {[&] { return m_c->GetCdsX(); }, -1, "FunGetCds :"},
        {[&] { return m_c->GetTracksX(); }, 0, "FunGetTracksX:"},
        {[&] { return m_c->RemoveTrack(1); }, 91, "FunRemoveTrack:"},
        {[&] { return m_c->ClearTracks(); }, 91, "FunClearTrack:"},
        {[&] { return m_c->MoveUp(1); }, 91, "FunMoveUp:"},
        {[&] { return m_c->MoveDown(1); }, 91, "FunMoveDown:"},
        {[&] { return m_c->Burn("V", 65535); }, 91, "FunBurn:"},
        {[&] { return m_c->Cancel(); }, 91, "FunCancel:"},
    };
    for (const auto& t : trapped) {
        SCOPED_TRACE(t.prefix);
        m_sink.errors.clear();
        EXPECT_EQ(t.call(), t.result);
        ASSERT_EQ(m_sink.errors.size(), 1u);
        EXPECT_EQ(m_sink.errors[0], (std::pair<int32_t, std::string>{91, t.prefix + noObject}));
    }
    m_sink.errors.clear();
    // The list-returning forms raise the same error, one per call, and return nothing.
    EXPECT_FALSE(m_c->GetTracks().has_value());
    EXPECT_FALSE(m_c->GetSpeeds("V").has_value());
    EXPECT_FALSE(m_c->GetCds().has_value());
    EXPECT_EQ(m_sink.errors.size(), 3u);

    // Untrapped methods fail the call instead; a medium check never passes.
    m_sink.errors.clear();
    // Untrapped methods send no Error event and leave their number in LastCallError instead;
    // DiskCapacity returns -1 and OpenDrive returns 1.
    EXPECT_EQ(m_c->IsLegalMedia("V"), "Invalid medium.");
    EXPECT_EQ(m_c->LastCallError().number, 91);
    EXPECT_FALSE(m_c->AddFile("/a.wav"));
    EXPECT_EQ(m_c->LastCallError().number, 91);
    EXPECT_EQ(m_c->TrackCount(), 0);
    EXPECT_EQ(m_c->DiskCapacity("V"), -1);
    EXPECT_EQ(m_c->OpenDrive("V"), 1);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_c->DeInit(), 0);
}

TEST_F(Control, InitWithoutAnyDriveReportsNoInterfaces)
{
    setenv("PYRELLE_DRIVES", "", 1);
    // The outcome is only pinned when the machine has no /dev/sr0, since the result then cannot
    // depend on a real drive.
    if (!fs::exists("/dev/sr0")) {
        EXPECT_EQ(m_c->Init(), std::optional<int32_t>(12));
        EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{12, "No interfaces"}}));
        // Init still made its objects.
        EXPECT_EQ(m_c->GetCdsX(), 0);
        EXPECT_FALSE(m_c->GetCdsXVal(1).has_value());
        EXPECT_TRUE(m_c->AddFile("/x.wav"));
    }
}

TEST_F(Control, ListsRecordersAndTheirSpeeds)
{
    // W is given two speeds of its own, so its list is sure to differ from V's when the two are
    // compared below.
    InitWith(m_w, "drive", "write_speeds", "2822,1411");
    m_sink.errors.clear();
    ASSERT_EQ(m_c->GetCdsX(), 2);
    EXPECT_EQ(m_c->GetCdsXVal(1)->substr(0, 3), "V: ");
    EXPECT_EQ(m_c->GetCdsXVal(2)->substr(0, 3), "W: ");
    EXPECT_FALSE(m_c->GetCdsXVal(3).has_value());
    // Index 0 is out of range for this one-based list, yet it leaves error 5, not the 9 that track
    // indexes give.
    EXPECT_FALSE(m_c->GetCdsXVal(0).has_value());
    EXPECT_EQ(m_c->LastCallError().number, 5);
    EXPECT_EQ(*m_c->GetCds(), (std::vector<std::string>{*m_c->GetCdsXVal(1), *m_c->GetCdsXVal(2)}));
    EXPECT_TRUE(m_c->IsCDRWriter("V:"));

    const int32_t v = m_c->GetSpeedsX("V");
    ASSERT_GT(v, 0);
    const std::vector<int16_t> vSpeeds = *m_c->GetSpeeds("V");
    ASSERT_EQ(static_cast<int32_t>(vSpeeds.size()), v);
    // GetSpeedsXVal counts from 1 and gives each speed as text in the same order as GetSpeeds.
    for (int32_t i = 1; i <= v; ++i)
        EXPECT_EQ(*m_c->GetSpeedsXVal(i), std::to_string(vSpeeds[i - 1]));
    // A second drive's speeds replace the first's.
    const int32_t w = m_c->GetSpeedsX("W");
    const std::vector<int16_t> wSpeeds = *m_c->GetSpeeds("W");
    ASSERT_EQ(static_cast<int32_t>(wSpeeds.size()), w);
    EXPECT_NE(wSpeeds, vSpeeds);
    EXPECT_EQ(*m_c->GetSpeedsXVal(1), std::to_string(wSpeeds[0]));
    EXPECT_FALSE(m_c->GetSpeedsXVal(w + 1).has_value());
    EXPECT_TRUE(m_sink.errors.empty());
}

// Fast drives list speeds above what a 16-bit entry holds: the text form gives
// the drive's figure, the 16-bit list the nearest it can hold, never a wrapped
// negative number.
TEST_F(Control, SpeedsAboveSixteenBitsKeepTheirValueAsTextAndClampInTheList)
{
    // The fourth entry comes from max_write_speed, added after the three listed speeds; 33240 and
    // 65535 do not fit in an int16_t and become 32767.
    InitWith(m_v, "drive", "write_speeds", "33240,32767,7056");
    test::SetDiscKey(m_v, "drive", "max_write_speed", "65535");
    ASSERT_EQ(m_c->GetSpeedsX("V"), 4);
    std::vector<std::string> text;
    for (int32_t i = 1; i <= 4; ++i)
        text.push_back(*m_c->GetSpeedsXVal(i));
    EXPECT_EQ(text, (std::vector<std::string>{"33240", "32767", "7056", "65535"}));
    EXPECT_EQ(m_c->GetSpeeds("V"), (std::optional<std::vector<int16_t>>{{32767, 32767, 7056, 32767}}));
    EXPECT_TRUE(m_sink.errors.empty());
}

TEST_F(Control, TrackMethodsCountFromOneExceptTheTrackPathPair)
{
    ASSERT_FALSE(m_c->Init().has_value());
    // The test pins the rounding of half-second lengths: 2.5 s reads as 2 and 3.5 s as 4.
    AddWavs({"a.wav", "b.wav"}, 2.5);
    AddWavs({"c.wav"}, 3.5);
    EXPECT_FALSE(m_c->AddFile(m_dir / "notes.txt"));
    EXPECT_EQ(m_c->TrackCount(), 3);
    EXPECT_EQ(m_c->GetTracksX(), 3);
    // GetTracksXVal counts from 0, unlike TrackLength and the move methods, so index 0 is a.wav
    // and index 3 is past the end of three tracks.
    EXPECT_EQ(*m_c->GetTracksXVal(0), m_dir / "a.wav");
    EXPECT_EQ(*m_c->TrackLength(1), 2);
    EXPECT_EQ(*m_c->TrackLength(3), 4);
    EXPECT_FALSE(m_c->TrackLength(4).has_value());
    EXPECT_EQ(m_c->LastCallError().number, 9);
    EXPECT_FALSE(m_c->GetTracksXVal(3).has_value());

    EXPECT_EQ(m_c->MoveUp(1), 0);  // first and last swap
    EXPECT_EQ(*m_c->GetTracks(), (std::vector<std::string>{m_dir / "c.wav", m_dir / "b.wav", m_dir / "a.wav"}));
    // Starting from c, b, a, MoveDown(2) swaps the second and third tracks, giving c, a, b;
    // removing track 1 then leaves a, b.
    EXPECT_EQ(m_c->MoveDown(2), 0);
    EXPECT_EQ(m_c->RemoveTrack(1), 0);
    EXPECT_EQ(*m_c->GetTracks(), (std::vector<std::string>{m_dir / "a.wav", m_dir / "b.wav"}));
    EXPECT_TRUE(m_sink.errors.empty());

    // Out-of-range indexes are trapped: each one returns 9 and sends one Error event with the
    // method's prefix.
    EXPECT_EQ(m_c->RemoveTrack(3), 9);
    EXPECT_EQ(m_c->MoveUp(0), 9);
    EXPECT_EQ(m_c->MoveDown(-2), 9);
    EXPECT_EQ(m_sink.errors,
              (std::vector<std::pair<int32_t, std::string>>{{9, "FunRemoveTrack:Subscript out of range"},
                                                            {9, "FunMoveUp:Subscript out of range"},
                                                            {9, "FunMoveDown:Subscript out of range"}}));
    EXPECT_EQ(m_c->TrackCount(), 2);
    EXPECT_EQ(m_c->ClearTracks(), 0);
    EXPECT_EQ(m_c->TrackCount(), 0);

    AddWavs({"d.wav"});
    // ReleaseCD empties the track list as well as replacing the objects.
    EXPECT_EQ(m_c->ReleaseCD(), 0);
    EXPECT_EQ(m_c->TrackCount(), 0);
}

TEST_F(Control, BurnRelaysTheWritersEventsAndTurnsCodesIntoErrors)
{
    ASSERT_FALSE(m_c->Init().has_value());
    int pumped = 0;
    // The pump is called while the burn runs; the test only checks that it was called at least
    // once.
    m_c->SetMessagePump([&] { ++pumped; });
    EXPECT_EQ(m_c->IsLegalMedia("V"), "");
    EXPECT_EQ(m_c->DiskCapacity("V"), 359849 * 2048);
    EXPECT_FALSE(m_c->IsDriveOpened("V"));
    AddWavs({"a.wav", "b.wav"});
    m_c->Decode(true);

    // Each track goes through caching, writing, progress and closing in turn; the session is
    // closed once after the last track, and Finished comes last.
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_GT(pumped, 0);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_sink.Phases(),
              (std::vector<std::string>{"5 StartCaching", "6 StartWriting", "1 BurnProgress 1", "4 ClosingTrack 1",
                                        "5 StartCaching", "6 StartWriting", "1 BurnProgress 2", "4 ClosingTrack 2",
                                        "3 ClosingSession", "7 Finished"}));
    EXPECT_GT(m_c->DiskSize("V"), 0);

    // The disc is complete: one Error with the code's text, and Burn returns 0.
    m_sink.events.clear();
    EXPECT_EQ(m_c->IsLegalMedia("V"), "Disk isn't empty.");
    // On a disc that is no longer blank, Burn still returns 0; the failure arrives as one Error
    // event with code 7 and nothing else is sent.
    EXPECT_EQ(m_c->Burn("V", 1411), 0);
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"8 Error"});
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{7, "Disk isn't empty."}}));
}

TEST_F(Control, WriterFailuresArriveAsErrorEventsWithTheirTexts)
{
    const struct {
        const char* key;
        const char* value;
        int32_t code;
        const char* text;
    } cases[] = {
        {"refuse_write_page", "yes", 0, "Could not send write parameters page."},
        {"write_error_lba", "10", 1, "Write error..."},
        {"fail_close_track", "yes", 3, "Error closing track."},
        {"fail_close_session", "yes", 4, "Error closing session."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Every case starts from an empty folder, so a fault left by the previous case cannot leak
        // into the next one.
        fs::remove_all(m_v);
        fs::create_directories(m_v);
        InitWith(m_v, "faults", c.key, c.value);
        AddWavs({"a.wav"});
        m_c->Decode(true);
        m_sink.errors.clear();
        m_sink.events.clear();
        EXPECT_EQ(m_c->Burn("V", 65535), 0);
        EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{c.code, c.text}}));
        // A writer failure ends the burn without any Finished event.
        EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "7 Finished"), 0);
    }
}

// A list that does not fit on the disc ends in one Error with the figures, sent
// before anything is written, whatever the host checked itself; the blank stays
// blank. Ten tracks of 5.9 s on a 68-second blank: under a minute of audio, 77
// seconds with the pauses between the tracks.
TEST_F(Control, AListThatDoesNotFitIsRefusedWithItsFigures)
{
    // A leadout at 01:10:00 is 5250 sectors, and 150 of them go before the first track, leaving
    // 5100 free; ten tracks of 5.9 s take 443 sectors each, and 4430 plus nine 150-sector pauses
    // gives 5780, which is 680 too many.
    InitWith(m_v, "disc", "leadout", "01:10:00");
    for (int i = 0; i < 10; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        test::WriteWav(m_dir / name, 44100, 2, test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * 5.9)));
        ASSERT_TRUE(m_c->AddFile(m_dir / name));
    }
    m_c->Decode(true);
    EXPECT_EQ(m_c->DiskCapacity("V"), 5100 * 2048);
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"8 Error"});
    EXPECT_EQ(m_sink.errors,
              (std::vector<std::pair<int32_t, std::string>>{
                  {15,
                   "The tracks do not fit on the disc: with the pauses before them they need 5780 sectors "
                   "(01:17:05), and the disc has 5100 free (01:08:00); 680 sectors (00:09:05) too many."}}));
    // The blank is still empty afterwards, because the check runs before any write.
    EXPECT_EQ(m_c->IsLegalMedia("V"), "");
}

// Drives often refuse a speed they do not offer; the burn goes on at the
// drive's own speed after telling the host once.
TEST_F(Control, RefusedSpeedIsReportedAndTheBurnStillRuns)
{
    InitWith(m_v, "faults", "refuse_set_speed", "yes");
    AddWavs({"a.wav", "b.wav"});
    m_c->Decode(true);
    // The drive refuses the speed change, which is reported as code 0 before caching starts; the
    // burn then goes on and finishes.
    EXPECT_EQ(m_c->Burn("V", 2822), 0);
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{0, "Error set the writing speed."}}));
    EXPECT_EQ(m_sink.Phases(),
              (std::vector<std::string>{"8 Error", "5 StartCaching", "6 StartWriting", "1 BurnProgress 1",
                                        "4 ClosingTrack 1", "5 StartCaching", "6 StartWriting",
                                        "1 BurnProgress 2", "4 ClosingTrack 2", "3 ClosingSession",
                                        "7 Finished"}));
    EXPECT_EQ(m_c->IsLegalMedia("V"), "Disk isn't empty.");
    EXPECT_GT(m_c->DiskSize("V"), 0);
}

TEST_F(Control, MediumChecksFollowTheTray)
{
    ASSERT_FALSE(m_c->Init().has_value());
    // With the tray open, the capacity and size checks return -1 and the medium check fails.
    EXPECT_EQ(m_c->OpenDrive("V"), 0);
    EXPECT_TRUE(m_c->IsDriveOpened("V"));
    EXPECT_EQ(m_c->DiskCapacity("V"), -1);
    EXPECT_EQ(m_c->DiskSize("V"), -1);
    EXPECT_EQ(m_c->IsLegalMedia("V"), "Invalid medium.");
    AddWavs({"a.wav"});
    // Burn on an open tray fails with one code-6 Error that carries the same text as IsLegalMedia.
    m_c->Burn("V", 65535);
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{6, "Invalid medium."}}));
    EXPECT_EQ(m_c->CloseDrive("V"), 0);
    EXPECT_FALSE(m_c->IsDriveOpened("V"));
    EXPECT_EQ(m_c->IsLegalMedia("V"), "");
}

TEST_F(Control, CancelFromAProgressHandlerClosesTheDiscEarly)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav", "b.wav", "c.wav"});
    m_c->Decode(true);
    m_sink.onProgress = [&](int id, int16_t, int16_t track) {
        // The cancel is sent during track 2's writing, so track 2 still closes, the session is
        // closed and Finished follows, and track 3 never starts caching.
        if (id == cAudioBurnerEvents::DISPID_BurnProgress && track == 2)
            m_c->Cancel();
    };
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    const auto phases = m_sink.Phases();
    EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
              (std::vector<std::string>{"4 ClosingTrack 2", "3 ClosingSession", "7 Finished"}));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "5 StartCaching"), 2);
}

TEST_F(Control, CallsThatWouldPullTheListOrObjectsFromUnderABurnAreRefused)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav", "b.wav"});
    m_c->Decode(true);
    std::vector<int32_t> results;
    m_sink.onProgress = [&](int id, int16_t, int16_t track) {
        if (id != cAudioBurnerEvents::DISPID_BurnProgress || !results.empty())
            return;
        // Each call that would change the list, drop the objects, or start another burn or Init
        // returns 5; Init's code comes back in its optional, read here with value_or.
        results.push_back(m_c->ClearTracks());
        results.push_back(m_c->RemoveTrack(1));
        results.push_back(m_c->DeInit());
        results.push_back(m_c->ReleaseCD());
        results.push_back(m_c->Burn("V", 65535));
        results.push_back(m_c->Init().value_or(0));
    };
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(results, (std::vector<int32_t>{5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    // The refused ClearTracks and RemoveTrack left both tracks in place.
    EXPECT_EQ(m_c->TrackCount(), 2);
}

// A host that refreshes its window from a progress handler may call anything;
// whatever would read the drive or reopen the writer's files is refused with
// error 5 while the burn runs, and the burn is not disturbed.
TEST_F(Control, DriveAndTrackQueriesFromProgressHandlersAreRefused)
{
    ASSERT_FALSE(m_c->Init().has_value());
    ASSERT_EQ(m_c->GetCdsX(), 2);
    const int32_t speeds = m_c->GetSpeedsX("V");
    ASSERT_GT(speeds, 0);
    const std::string firstSpeed = *m_c->GetSpeedsXVal(1);
    AddWavs({"a.wav"});
    // Long enough that its decoding reports progress before it ends.
    AddWavs({"b.wav"}, 60.0);
    m_c->Decode(true);
    void* second = nullptr;
    ASSERT_EQ(m_c->QueryInterface(IID__cAudioBurner2, &second), S_OK);
    auto* c2 = static_cast<_cAudioBurner2*>(second);

    // What each call returned and the error number it left, per handler.
    std::map<int, std::vector<std::pair<std::string, int32_t>>> seen;
    // Records LastCallError's number when the call failed and -1 when it worked, so a call that
    // wrongly succeeded shows up as -1.
    auto untrapped = [&](int id, const std::string& name, bool refused) {
        seen[id].emplace_back(name, refused ? m_c->LastCallError().number : -1);
    };
    m_sink.onProgress = [&](int id, int16_t, int16_t track) {
        // Each dispatch identifier is handled only once, at track 2, giving one run of calls
        // during caching and one during writing.
        if (track != 2 || seen.count(id))
            return;
        untrapped(id, "TrackLength", !m_c->TrackLength(2).has_value());
        untrapped(id, "IsCDRWriter", !m_c->IsCDRWriter("V"));
        untrapped(id, "IsDriveOpened", !m_c->IsDriveOpened("V"));
        untrapped(id, "DiskCapacity", m_c->DiskCapacity("V") == -1);
        untrapped(id, "DiskSize", m_c->DiskSize("V") == -1);
        untrapped(id, "MediumValue", c2->MediumValue("V") == kMediumNone);
        // GetSpeedsX's return value is stored as it is; the two list forms are mapped to 0 on
        // success and 5 on failure so they compare alongside it.
        seen[id].emplace_back("GetSpeedsX", m_c->GetSpeedsX("V"));
        seen[id].emplace_back("GetSpeeds", m_c->GetSpeeds("V") ? 0 : 5);
        seen[id].emplace_back("GetWriteSpeeds", c2->GetWriteSpeeds("V") ? 0 : 5);
        seen[id].emplace_back("GetCdsX", m_c->GetCdsX());
        seen[id].emplace_back("GetCds", m_c->GetCds() ? 0 : 5);
    };
    m_sink.errors.clear();
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    c2->Release();

    const std::vector<std::pair<std::string, int32_t>> refused = {
        {"TrackLength", 5},   {"IsCDRWriter", 5}, {"IsDriveOpened", 5},  {"DiskCapacity", 5},
        {"DiskSize", 5},      {"MediumValue", 5}, {"GetSpeedsX", 5},     {"GetSpeeds", 5},
        {"GetWriteSpeeds", 5}, {"GetCdsX", -1},   {"GetCds", 5},
    };
    EXPECT_EQ(seen[cAudioBurnerEvents::DISPID_CacheProgress], refused);
    EXPECT_EQ(seen[cAudioBurnerEvents::DISPID_BurnProgress], refused);
    const std::string busy = "Not allowed while a burn is running";
    // Only trapped methods send Error events: three get-speeds and two get-CDs per handler, so ten
    // in all for the two handlers.
    const std::vector<std::pair<int32_t, std::string>> twice = {
        {5, "FunGetSpeeds:" + busy}, {5, "FunGetSpeeds:" + busy}, {5, "FunGetSpeeds:" + busy},
        {5, "FunGetCds :" + busy},   {5, "FunGetCds :" + busy},
    };
    std::vector<std::pair<int32_t, std::string>> expected = twice;
    expected.insert(expected.end(), twice.begin(), twice.end());
    EXPECT_EQ(m_sink.errors, expected);
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    // The lists the refused calls would have refilled are as they were.
    EXPECT_EQ(m_c->GetCdsXVal(2)->substr(0, 3), "W: ");
    EXPECT_EQ(*m_c->GetSpeedsXVal(1), firstSpeed);
    // Both tracks are on the disc whole.
    const auto tracks = test::ReadCue(m_v, fs::file_size(m_v + "/disc.bin"));
    ASSERT_EQ(tracks.size(), 2u);
    // 0.5 s rounds up to 38 sectors and 60 s is 60 × 75 = 4500 sectors, each of 2352 bytes.
    EXPECT_EQ(tracks[0].bytes, 38u * 2352);
    EXPECT_EQ(tracks[1].bytes, 4500u * 2352);
    // Once the burn is over the same calls work again.
    EXPECT_EQ(m_c->TrackLength(2), 60);
    EXPECT_TRUE(m_c->IsCDRWriter("V"));
}

// A drive whose capabilities page cannot be read cannot have its speed
// set; that is reported and the burn goes on at the drive's own speed.
TEST_F(Control, UnreadableCapabilitiesPageIsReportedAndTheBurnStillRuns)
{
    InitWith(m_v, "faults", "refuse_capabilities_page", "yes");
    AddWavs({"a.wav"});
    EXPECT_EQ(m_c->Burn("V", 2822), 0);
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{0, "Error set the writing speed."}}));
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    EXPECT_EQ(m_c->IsLegalMedia("V"), "Disk isn't empty.");
}

// A CD track recorded with pre-emphasis is copied with it: the write
// parameters page carries the bit into the new track's control nibble.
TEST_F(Control, PreEmphasisOfACopiedTrackIsKept)
{
    // W holds a pressed CD image of 600 sectors; the cue sheet marks only track 1 with
    // pre-emphasis, and track 2 starts at 4 s, which is sector 300.
    test::WriteBytes(m_w + "/album.bin", std::string(size_t{600} * 2352, '\x11'));
    test::WriteBytes(m_w + "/album.cue",
                     "FILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n    FLAGS PRE\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
    test::WriteBytes(m_w + "/disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    ASSERT_FALSE(m_c->Init().has_value());
    ASSERT_TRUE(m_c->AddFile("W:/Track01.cda"));
    ASSERT_TRUE(m_c->AddFile("W:/Track02.cda"));
    m_c->Decode(true);
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    const std::string ini = test::ReadFile(m_v + "/disc.ini");
    const size_t first = ini.find("[track01]");
    const size_t second = ini.find("[track02]");
    ASSERT_NE(second, std::string::npos) << ini;
    // The write parameters of each copied track are checked in its own section of V's disc.ini:
    // control=1 for track 1 and control=0 for track 2.
    EXPECT_NE(ini.substr(first, second - first).find("control=1"), std::string::npos) << ini;
    EXPECT_NE(ini.substr(second).find("control=0"), std::string::npos) << ini;
}

// OpenDrive and CloseDrive send drive commands too: from a progress handler
// they are refused with error 5, and the tray stays shut under the write.
TEST_F(Control, TrayCallsFromProgressHandlersAreRefused)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav"}, 2.0);
    std::vector<std::pair<int32_t, int32_t>> seen;
    m_sink.onProgress = [&](int, int16_t, int16_t) {
        if (!seen.empty())
            return;
        const int32_t opened = m_c->OpenDrive("V");
        // Both tray calls return 1 and leave error 5; only the first progress event makes them, so
        // each is checked once.
        seen.emplace_back(opened, m_c->LastCallError().number);
        const int32_t closed = m_c->CloseDrive("V");
        seen.emplace_back(closed, m_c->LastCallError().number);
    };
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 5}, {1, 5}}));
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    // Once the burn is over, the tray opens normally.
    EXPECT_EQ(m_c->OpenDrive("V"), 0);
    EXPECT_TRUE(m_c->IsDriveOpened("V"));
}

// A drive another program holds is not written: one Error that says who,
// nothing on the disc.
TEST_F(Control, ADriveHeldElsewhereIsNotBurned)
{
    InitWith(m_v, "faults", "held_by", "wodim (pid 42)");
    AddWavs({"a.wav"});
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.errors,
              (std::vector<std::pair<int32_t, std::string>>{{13, "drive V is in use by another program: wodim (pid 42)"}}));
    EXPECT_EQ(m_c->IsLegalMedia("V"), "");
}

// A Cancel that arrives while the burn checks the medium (from another
// thread, before any track) is not lost: nothing is written and no error or
// Finished follows. The next burn starts afresh.
TEST_F(Control, CancelDuringTheMediumCheckStopsTheBurnBeforeAnyWrite)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav"});
    bool cancelled = false;
    VirtualRecorder::SetObserver([&](const std::string&, std::span<const uint8_t> cdb) {
        // The observer sees every command block sent to the virtual recorders; the cancel is sent
        // once, on the first such command.
        if (!cancelled && cdb[0] == 0x51) {  // READ DISC INFORMATION: the medium check
            cancelled = true;
            m_c->Cancel();
        }
    });
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    VirtualRecorder::SetObserver(nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "6 StartWriting"), 0);
    EXPECT_EQ(m_c->IsLegalMedia("V"), "");
    // The cancel does not stick: the next burn runs to Finished.
    EXPECT_EQ(m_c->Burn("V", 65535), 0);
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
}

// The writer decodes into a private folder in the temporary folder; a failed
// burn leaves the track it was writing there, and the folder with everything
// in it goes when the writer does (ReleaseCD, DeInit, the control's end).
TEST_F(Control, PrivateTemporaryFoldersGoWithTheWriter)
{
    const std::string tmp = m_dir / "tmp";
    fs::create_directories(tmp);
    // TMPDIR is pointed at a folder the test can list, so the writer's private folder is the only
    // entry there.
    setenv("TMPDIR", tmp.c_str(), 1);
    auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp))
            names.push_back(e.path().filename().string());
        return names;
    };
    auto failedBurn = [&] {
        AddWavs({"a.wav"});
        m_c->Decode(true);
        m_sink.errors.clear();
        EXPECT_EQ(m_c->Burn("V", 65535), 0);
        EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{{1, "Write error..."}}));
        const auto now = folders();
        // A failed burn leaves exactly one private folder, with the decoded a.wav.tmp still inside
        // it.
        EXPECT_EQ(now.size(), 1u);
        EXPECT_TRUE(!now.empty() && fs::exists(tmp + "/" + now[0] + "/a.wav.tmp"));
        return now;
    };

    InitWith(m_v, "faults", "write_error_lba", "10");
    const auto first = failedBurn();
    EXPECT_EQ(m_c->ReleaseCD(), 0);
    const auto second = folders();
    ASSERT_EQ(second.size(), 1u);
    // ReleaseCD removes the old folder and the new writer makes a fresh, empty one with a
    // different name.
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::is_empty(tmp + "/" + second[0]));

    failedBurn();
    EXPECT_EQ(m_c->DeInit(), 0);
    EXPECT_TRUE(folders().empty());

    // A host that lets the control go without DeInit.
    InitWith(m_v, "faults", "write_error_lba", "10");
    failedBurn();
    m_c->Release();
    // Cleared so TearDown does not call DeInit or Release on a control that is already gone.
    m_c = nullptr;
    EXPECT_TRUE(folders().empty());
    unsetenv("TMPDIR");
}

// Adds the second interface of the same control; TearDown releases it before the base fixture
// releases the first.
class Control2 : public Control {
protected:
    void SetUp() override
    {
        Control::SetUp();
        void* second = nullptr;
        ASSERT_EQ(m_c->QueryInterface(IID__cAudioBurner2, &second), S_OK);
        m_c2 = static_cast<_cAudioBurner2*>(second);
    }
    void TearDown() override
    {
        if (m_c2)
            m_c2->Release();
        Control::TearDown();
    }

    _cAudioBurner2* m_c2 = nullptr;
};

// A host learns why a drive it expected is missing, with the fix; with no
// drive that opens, Init reports no interface and the reasons are still there.
TEST_F(Control2, DriveProblemsNameTheDrivesThatCannotBeOpened)
{
    setenv("PYRELLE_DRIVES", ("D=/nonexistent/sr0;V=virtual:" + m_v).c_str(), 1);
    ASSERT_FALSE(m_c->Init().has_value());
    EXPECT_EQ(m_c2->DriveProblems(), (std::vector<std::string>{"drive D (/nonexistent/sr0) does not exist"}));
    // The missing drive D is listed as a problem, but Init still succeeds with V as its only
    // recorder.
    EXPECT_EQ(m_c->GetCdsX(), 1);

    setenv("PYRELLE_DRIVES", "D=/nonexistent/sr0;E=/nonexistent/sr1", 1);
    // With no drive that opens, Init returns 12, yet both reasons stay available.
    EXPECT_EQ(m_c->Init(), 12);
    EXPECT_EQ(m_c2->DriveProblems(), (std::vector<std::string>{"drive D (/nonexistent/sr0) does not exist",
                                                               "drive E (/nonexistent/sr1) does not exist"}));
}

TEST_F(Control2, BothInterfacesAreOneControl)
{
    ASSERT_FALSE(m_c->Init().has_value());
    void* first = nullptr;
    ASSERT_EQ(m_c2->QueryInterface(IID__cAudioBurner, &first), S_OK);
    auto* again = static_cast<_cAudioBurner*>(first);
    AddWavs({"a.wav"});
    EXPECT_EQ(m_c2->TrackCount(), 1);
    EXPECT_EQ(again->TrackCount(), 1);
    again->Release();

    // Points at itself, so it is non-null before the refused QueryInterface is expected to clear
    // it.
    void* none = &none;
    EXPECT_EQ(m_c2->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // A host may also ask the class object for the second interface at once.
    void* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, &factory), S_OK);
    void* made = nullptr;
    // The class object can make the control through the second interface directly; a fresh control
    // starts with TestMode off.
    EXPECT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID__cAudioBurner2, &made), S_OK);
    static_cast<IClassFactory*>(factory)->Release();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(static_cast<_cAudioBurner2*>(made)->TestMode());
    static_cast<_cAudioBurner2*>(made)->Release();
}

TEST_F(Control2, MediumValueNamesWhatIsInTheDrive)
{
    const struct {
        const char* key;
        const char* value;
        int32_t medium;
    } cases[] = {
        {"media", "cd-r", kMediumCDR},       {"media", "cd-rw", kMediumCDRW}, {"media", "cd-rom", kMediumPressedCD},
        {"media", "dvd+r", kMediumDVDPlusR}, {"media", "dvd-r", kMediumDVDR}, {"media", "none", kMediumNone},
        {"tray", "open", kMediumNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        fs::remove_all(m_v);
        fs::create_directories(m_v);
        // A pressed disc is read from its image: one short audio track.
        std::ofstream(m_v + "/pressed.bin", std::ios::binary) << std::string(2352 * 300, '\0');
        std::ofstream(m_v + "/pressed.cue") << "FILE \"pressed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        ASSERT_FALSE(m_c->Init().has_value());
        m_c->IsLegalMedia("V");
        test::SetDiscKey(m_v, "disc", "image", "pressed.cue");
        // The image key is set before InitWith, because InitWith only changes one key and then
        // starts afresh.
        InitWith(m_v, "disc", c.key, c.value);
        EXPECT_EQ(m_c2->MediumValue("V"), c.medium);
    }
    EXPECT_EQ(m_c2->DeInit(), 0);
    // After DeInit there is nothing to ask, so the call gives kMediumNone and leaves error 91.
    EXPECT_EQ(m_c2->MediumValue("V"), kMediumNone);
    EXPECT_EQ(m_c2->LastCallError().number, 91);
}

TEST_F(Control2, SpeedsKeepTheirValueAboveSixteenBits)
{
    InitWith(m_v, "drive", "write_speeds", "33240,7056,1411");
    test::SetDiscKey(m_v, "drive", "max_write_speed", "33240");
    EXPECT_EQ(m_c2->HighestWriteSpeed("V"), 33240);
    // These speeds are 32-bit, so 33240 keeps its value; the fourth entry again comes from
    // max_write_speed.
    EXPECT_EQ(m_c2->GetWriteSpeeds("V"), (std::optional<std::vector<int32_t>>{{33240, 7056, 1411, 33240}}));

    // A drive that leaves the page's maximum at 0 still has its listed speeds.
    test::SetDiscKey(m_v, "drive", "max_write_speed", "0");
    // A maximum of 0 falls back to the highest listed speed.
    EXPECT_EQ(m_c2->HighestWriteSpeed("V"), 33240);
    // A drive that writes slower than 1x has no write speed.
    test::SetDiscKey(m_v, "drive", "speed_descriptors", "no");
    test::SetDiscKey(m_v, "drive", "max_write_speed", "100");
    // With the speed list turned off, only the maximum of 100 is left, and that is under 1x, so
    // the result is 0.
    EXPECT_EQ(m_c2->HighestWriteSpeed("V"), 0);
    EXPECT_TRUE(m_sink.errors.empty());
}

TEST_F(Control2, BurnSetsTheSpeedTheDriveOffersBelowTheOneAsked)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav"});
    m_c2->Decode(true);
    // 3000 is not offered, so the highest offered speed not above it, 2822, is the one set.
    EXPECT_EQ(m_c2->Burn("V", 3000), 0);
    EXPECT_EQ(m_c2->CurrentWriteSpeed("V"), 2822);
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
}

TEST_F(Control2, TestModeAndUnderrunProtectionAreSettingsOfTheNextBurns)
{
    ASSERT_FALSE(m_c->Init().has_value());
    EXPECT_TRUE(m_c2->HasUnderrunProtection("V"));
    EXPECT_TRUE(m_c2->UnderrunProtection());
    EXPECT_FALSE(m_c2->TestMode());
    m_c2->TestMode(true);
    m_c2->UnderrunProtection(false);
    EXPECT_TRUE(m_c2->TestMode());
    EXPECT_FALSE(m_c2->UnderrunProtection());

    AddWavs({"a.wav", "b.wav"});
    m_c2->Decode(true);
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_sink.Phases().back(), "7 Finished");
    // Test mode still runs every phase, but the disc stays blank afterwards: its size is 0 and the
    // medium check passes.
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "4 ClosingTrack 2"), 1);
    EXPECT_EQ(m_c2->IsLegalMedia("V"), "");
    EXPECT_EQ(m_c2->DiskSize("V"), 0);

    // Fresh objects start with the defaults again.
    EXPECT_EQ(m_c2->ReleaseCD(), 0);
    EXPECT_FALSE(m_c2->TestMode());
    EXPECT_TRUE(m_c2->UnderrunProtection());

    InitWith(m_v, "drive", "underrun_protection", "no");
    EXPECT_FALSE(m_c2->HasUnderrunProtection("V"));
}

TEST_F(Control2, SettingsCannotChangeUnderARunningBurn)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav"});
    m_c2->Decode(true);
    m_sink.onProgress = [&](int id, int16_t, int16_t) {
        if (id != cAudioBurnerEvents::DISPID_BurnProgress)
            return;
        m_c2->TestMode(true);
        // Both setters are refused with error 5 during a burn, and the values read after the burn
        // are unchanged.
        EXPECT_EQ(m_c2->LastCallError().number, 5);
        m_c2->UnderrunProtection(false);
        EXPECT_EQ(m_c2->LastCallError().number, 5);
    };
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_FALSE(m_c2->TestMode());
    EXPECT_TRUE(m_c2->UnderrunProtection());
    EXPECT_EQ(m_c2->IsLegalMedia("V"), "Disk isn't empty.");
}

// A verified burn reads the finished disc back before the tray opens; a
// sector the recorder stored damaged is named in one Error after Finished.
TEST_F(Control2, VerifyReadsTheFinishedDiscBack)
{
    ASSERT_FALSE(m_c->Init().has_value());
    EXPECT_FALSE(m_c2->Verify());
    AddWavs({"a.wav", "b.wav"});  // 38 blocks each
    m_c2->Decode(true);
    m_c2->Verify(true);
    // With EjectAfterWrite, the tray is open after a verified burn, so the read-back must come
    // before the eject.
    m_c2->EjectAfterWrite(true);
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    EXPECT_TRUE(m_c2->IsDriveOpened("V"));

    // Track 2 starts after track 1's 38 blocks and the two-second pause.
    InitWith(m_w, "faults", "corrupt_lba", "200");
    AddWavs({"a.wav", "b.wav"});
    m_c2->Decode(true);
    m_c2->Verify(true);
    m_sink.events.clear();
    EXPECT_EQ(m_c2->Burn("W", 65535), 0);
    EXPECT_EQ(m_sink.errors,
              (std::vector<std::pair<int32_t, std::string>>{{11, "Verification failed: track 2 differs at sector 200."}}));
    // The verify Error comes after the single Finished event.
    EXPECT_EQ(m_sink.Phases().back(), "8 Error");
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "7 Finished"), 1);

    // A test write leaves nothing to check; fresh objects do not verify.
    fs::remove_all(m_w);
    fs::create_directories(m_w);
    m_sink.errors.clear();
    // Under test mode nothing is on the disc, so no verify runs and no error follows.
    m_c2->TestMode(true);
    EXPECT_EQ(m_c2->Burn("W", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty());
    EXPECT_EQ(m_c2->ReleaseCD(), 0);
    EXPECT_FALSE(m_c2->Verify());
}

// On a recorder that reads 667 samples early and writes 30 early, a
// verified burn passes and tells the shift it found; a failed verify, and
// fresh objects, tell 0.
TEST_F(Control2, VerifyTellsTheShiftItFoundTheDiscAt)
{
    InitWith(m_v, "drive", "read_offset", "667");
    test::SetDiscKey(m_v, "drive", "write_offset", "-30");
    EXPECT_EQ(m_c2->VerifiedShift(), 0);
    AddWavs({"a.wav", "b.wav"});
    m_c2->Decode(true);
    m_c2->Verify(true);
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty()) << m_sink.errors.front().second;
    // The shift found is the read offset plus the write offset: 667 - 30 = 637.
    EXPECT_EQ(m_c2->VerifiedShift(), 637);

    InitWith(m_w, "faults", "corrupt_lba", "10");
    AddWavs({"a.wav"});
    m_c2->Decode(true);
    m_c2->Verify(true);
    EXPECT_EQ(m_c2->Burn("W", 65535), 0);
    EXPECT_EQ(m_sink.errors.size(), 1u);
    // A failed verify leaves the shift at 0.
    EXPECT_EQ(m_c2->VerifiedShift(), 0);
}

// How CD tracks are read: one read each after Init and ReleaseCD, secure
// on request; values out of range and changes under a burn are refused and
// change nothing.
TEST_F(Control2, CDReadingSettingsStartPlainAndRefuseWhatTheyCannotTake)
{
    ASSERT_FALSE(m_c->Init().has_value());
    EXPECT_FALSE(m_c2->SecureReading());
    // Defaults after Init are plain reads, 20 retries and no offset.
    EXPECT_EQ(m_c2->ReadRetries(), 20);
    EXPECT_FALSE(m_c2->ReadOffset().has_value());

    m_c2->SecureReading(true);
    m_c2->ReadRetries(5);
    m_c2->ReadOffset(-48);
    EXPECT_TRUE(m_c2->SecureReading());
    EXPECT_EQ(m_c2->ReadRetries(), 5);
    EXPECT_EQ(m_c2->ReadOffset(), -48);
    // Retries of -1 and 1001, and offsets of -3001 and 3001, are each refused with error 5 and
    // leave the earlier values in place.
    for (const int32_t bad : {-1, 1001}) {
        m_c2->ReadRetries(bad);
        EXPECT_EQ(m_c2->LastCallError().number, 5);
    }
    for (const int32_t bad : {-3001, 3001}) {
        m_c2->ReadOffset(bad);
        EXPECT_EQ(m_c2->LastCallError().number, 5);
    }
    EXPECT_EQ(m_c2->ReadRetries(), 5);
    EXPECT_EQ(m_c2->ReadOffset(), -48);

    AddWavs({"a.wav"});
    m_c2->Decode(true);
    m_sink.onProgress = [&](int id, int16_t, int16_t) {
        if (id != cAudioBurnerEvents::DISPID_BurnProgress)
            return;
        m_c2->SecureReading(false);
        EXPECT_EQ(m_c2->LastCallError().number, 5);
    };
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    // The change attempted under the burn is refused, so secure reading stays on until ReleaseCD
    // resets it.
    EXPECT_TRUE(m_c2->SecureReading());

    EXPECT_EQ(m_c2->ReleaseCD(), 0);
    EXPECT_FALSE(m_c2->SecureReading());
    EXPECT_FALSE(m_c2->ReadOffset().has_value());
}

// A host that runs the burn on a worker thread cancels from its own thread.
TEST_F(Control2, CancelFromAnotherThreadStopsTheBurn)
{
    ASSERT_FALSE(m_c->Init().has_value());
    AddWavs({"a.wav", "b.wav", "c.wav"}, 3.0);
    m_c2->Decode(true);
    std::atomic<bool> writing{false};
    std::atomic<bool> cancelled{false};
    m_sink.onProgress = [&](int id, int16_t, int16_t) {
        if (id != cAudioBurnerEvents::DISPID_BurnProgress)
            return;
        writing = true;
        // Hold the burn until the other thread has cancelled it.
        while (!cancelled)
            std::this_thread::yield();
    };
    std::thread host([&] {
        // Spins until the handler has seen writing start, so the cancel lands during track 1.
        while (!writing)
            std::this_thread::yield();
        EXPECT_EQ(m_c2->Cancel(), 0);
        cancelled = true;
    });
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    host.join();
    // Only one StartCaching event: the burn stopped after track 1, yet it still ends with
    // Finished.
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "5 StartCaching"), 1);
    EXPECT_EQ(m_sink.Phases().back(), "7 Finished");
}

}  // namespace
}  // namespace pyrelle

namespace pyrelle {
namespace {

// A host asks for a disc at once with its pre-gaps, codes and CD-Text, and
// learns why a drive cannot write one before anything is written.
TEST_F(Control2, SessionAtOnceWritesWhatTheHostSet)
{
    ASSERT_FALSE(m_c->Init().has_value());
    // Fresh objects write track at once and send no CD-Text.
    EXPECT_EQ(m_c2->WriteMethod(), _cAudioBurner2::kTrackAtOnce);
    EXPECT_FALSE(m_c2->CDText());
    EXPECT_TRUE(m_c2->OffersSessionAtOnce("V"));
    AddWavs({"a.wav", "b.wav"}, 4.5);
    m_c2->Decode(true);
    m_c2->Verify(true);
    m_c2->WriteMethod(_cAudioBurner2::kSessionAtOnce);
    m_c2->CDText(true);
    // A pre-gap of 75 frames is one second; a track that was never set reads as -1, the default.
    EXPECT_EQ(m_c2->PreGap(2, 75), 0);
    EXPECT_EQ(m_c2->PreGap(2), 75);
    EXPECT_EQ(m_c2->PreGap(1), -1);
    EXPECT_EQ(m_c2->SetCDText(0, _cAudioBurner2::kTextTitle, "Été"), 0);
    EXPECT_EQ(m_c2->SetCDText(0, _cAudioBurner2::kTextGenre, "jazz"), 0);
    // The genre is stored in its own spelling: "jazz" reads back as "Jazz".
    EXPECT_EQ(m_c2->GetCDText(0, _cAudioBurner2::kTextGenre), "Jazz");
    EXPECT_EQ(m_c2->SetCDText(2, _cAudioBurner2::kTextPerformer, "Zoë"), 0);
    EXPECT_EQ(m_c2->SetISRC(1, "GBAYE9900001"), 0);
    EXPECT_EQ(m_c2->SetCatalog("0601234567890"), 0);

    // What a host cannot set is refused with the reason; nothing changes.
    const struct {
        std::function<int32_t()> call;
        int32_t number;
        const char* says;
    } refusals[] = {
        {[&] { return m_c2->PreGap(3, 0); }, 9, "FunPreGap:Subscript out of range"},
        {[&] { return m_c2->PreGap(1, -5); }, 5, "FunPreGap:a pre-gap is 0 frames or more, or -1 for the default"},
        {[&] { return m_c2->SetISRC(1, "GB-AYE-99-00001"); }, 5, "FunSetISRC:\"GB-AYE-99-00001\" is no ISRC"},
        {[&] { return m_c2->SetCatalog("12345"); }, 5, "FunSetCatalog:\"12345\" is no catalogue number: 13 digits"},
        {[&] { return m_c2->SetCDText(1, _cAudioBurner2::kTextGenre, "Jazz"); }, 5,
         "FunSetCDText:no such CD-Text field of a track: 6"},
    };
    for (const auto& r : refusals) {
        m_sink.errors.clear();
        EXPECT_EQ(r.call(), r.number) << r.says;
        ASSERT_EQ(m_sink.errors.size(), 1u) << r.says;
        EXPECT_EQ(m_sink.errors[0].first, r.number);
        // rfind with position 0 checks that the message starts with the expected text, since some
        // messages may carry more after it.
        EXPECT_EQ(m_sink.errors[0].second.rfind(r.says, 0), 0u) << m_sink.errors[0].second;
    }
    EXPECT_EQ(m_c2->GetISRC(1), "GBAYE9900001");
    EXPECT_EQ(m_c2->GetCatalog(), "0601234567890");

    m_sink.errors.clear();
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty()) << m_sink.errors[0].second;
    EXPECT_EQ(m_sink.events.back(), "7 Finished");
    const std::string cue = test::ReadFile(m_v + "/disc.cue");
    // Track 1 is 4.5 s, which rounds up to 338 sectors, so track 2's INDEX 00 is at 338 =
    // 00:04:38, and after 75 pre-gap frames its INDEX 01 is at 413 = 00:05:38.
    for (const char* line : {"CATALOG 0601234567890", "TITLE \"Été\"", "    ISRC GBAYE9900001", "    PERFORMER \"Zoë\"",
                             "    INDEX 00 00:04:38", "    INDEX 01 00:05:38"})
        EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;

    // Fresh objects write track at once again.
    EXPECT_EQ(m_c2->ReleaseCD(), 0);
    EXPECT_EQ(m_c2->WriteMethod(), _cAudioBurner2::kTrackAtOnce);

    InitWith(m_w, "drive", "write_modes", "tao");
    EXPECT_FALSE(m_c2->OffersSessionAtOnce("W"));
    AddWavs({"a.wav"}, 4.5);
    m_c2->WriteMethod(_cAudioBurner2::kSessionAtOnce);
    m_sink.events.clear();
    m_sink.errors.clear();
    EXPECT_EQ(m_c2->Burn("W", 65535), 0);
    // A drive offering only track at once is refused with code 14 before anything is written, and
    // the disc stays blank.
    EXPECT_EQ(m_sink.errors, (std::vector<std::pair<int32_t, std::string>>{
                                 {14, "drive W cannot write a disc at once (session at once); write it track at once"}}));
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "6 StartWriting"), 0);
    EXPECT_EQ(m_c2->IsLegalMedia("W"), "");
}

// A cue sheet joins the list through AddFile; one that breaks a rule is
// refused naming its line, and the list stays as it was.
TEST_F(Control2, ACueSheetJoinsTheListOrIsRefusedNamingItsLine)
{
    ASSERT_FALSE(m_c->Init().has_value());
    test::WriteWav(m_dir / "a.wav", 44100, 2, test::TestSignal(44100, 2, 44100 * 9));
    test::WriteBytes(m_dir / "good.cue", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                         "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:05:00\n");
    test::WriteBytes(m_dir / "bad.cue", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "  TRACK 03 AUDIO\n    INDEX 01 00:05:00\n");
    EXPECT_FALSE(m_c2->AddFile(m_dir / "bad.cue"));
    // The sheet jumps from track 01 to 03 on its fourth line, so the error names bad.cue:4 and the
    // list stays empty.
    EXPECT_EQ(m_c2->LastCallError().number, 5);
    EXPECT_NE(m_c2->LastCallError().description.find("bad.cue:4:"), std::string::npos)
        << m_c2->LastCallError().description;
    EXPECT_EQ(m_c2->TrackCount(), 0);
    EXPECT_TRUE(m_c2->AddFile(m_dir / "good.cue"));
    EXPECT_EQ(m_c2->TrackCount(), 2);
    // The 9-second file is split by the sheet: track 1 ends where track 2's INDEX 00 begins, at 4
    // s.
    EXPECT_EQ(m_c2->TrackLength(1), 4) << "up to the next track's pre-gap";
    m_c2->Decode(true);
    // Track at once is asked for, but a sheet's tracks are written as it lays them out.
    EXPECT_EQ(m_c2->Burn("V", 65535), 0);
    EXPECT_TRUE(m_sink.errors.empty()) << m_sink.errors[0].second;
    EXPECT_NE(test::ReadFile(m_v + "/disc.cue").find("    INDEX 00 00:04:00\n    INDEX 01 00:05:00"), std::string::npos)
        << test::ReadFile(m_v + "/disc.cue");
}

}  // namespace
}  // namespace pyrelle
