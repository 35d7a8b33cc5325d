// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "BurnFixture.h"
#include "clsCDInf.h"

namespace pyrelle {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<uint8_t> CurrentWritePage(cCDROM& cd);

TEST_F(Burn, WavTracksLandBitExactInOrderAndTheDiscIsThenComplete)
{
    const std::string cd = Wav("cd.wav", 44100, 2, 1.3);        // not a whole number of blocks
    const std::string mono = Wav("mono48.wav", 48000, 1, 1.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "cd.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "mono48.wav"));
    const std::string expectedMono = DecodeLikeTheWriter(m_dir / "mono48.wav", m_dir / "mono48.ref");
    // 48 kHz mono, one second, becomes about one second of 44.1 kHz stereo.
    EXPECT_NEAR(static_cast<double>(expectedMono.size()), 176400.0, 4 * 64.0);

    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    ASSERT_EQ(Image().size(), 2u);
    ExpectTrack(0, cd);
    ExpectTrack(1, expectedMono);
    EXPECT_TRUE(TempFiles().empty());
    // A track whose audio fits one encoder block reports no cache progress.
    EXPECT_EQ(m_log.Phases(),
              (std::vector<std::string>{"StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 1",
                                        "StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 2",
                                        "ClosingSession", "Finished"}));

    // The disc is complete now: the check refuses it and a second burn
    // writes nothing.
    clsCDInf disc(*m_cd);
    ASSERT_TRUE(disc.GetInfo("V"));
    EXPECT_EQ(disc.MediaStatus(), 2);
    EXPECT_EQ(disc.Tracks(), 2);
    const std::string before = Bin();
    m_log.events.clear();
    EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnDiskNotEmpty);
    EXPECT_EQ(m_writer->Burn("V"), kBurnDiskNotEmpty);
    EXPECT_TRUE(m_log.events.empty());
    EXPECT_TRUE(Bin() == before);
}

TEST_F(Burn, CompressedFormatsAreDecodedBeforeWriting)
{
    if (!HaveDecoderFor("x.mp3") || !HaveDecoderFor("x.ogg"))
        GTEST_SKIP() << "MP3 or OGG decoder not in the registry";
    Wav("src.wav", 44100, 2, 2.0);
    ASSERT_TRUE(test::Run("lame --quiet -b 128 '" + (m_dir / "src.wav") + "' '" + (m_dir / "song.mp3") + "'"));
    ASSERT_TRUE(test::Run("oggenc -Q -q 3 -o '" + (m_dir / "song.ogg") + "' '" + (m_dir / "src.wav") + "'"));
    // A 48 kHz MP3 is resampled from the decoder's own float samples.
    Wav("src48.wav", 48000, 2, 1.0);
    ASSERT_TRUE(test::Run("lame --quiet -b 128 '" + (m_dir / "src48.wav") + "' '" + (m_dir / "song48.mp3") + "'"));
    const std::string cd = Wav("cd.wav", 44100, 2, 1.0);
    Wav("mono.wav", 48000, 1, 1.0);
    for (const char* f : {"cd.wav", "mono.wav", "song.mp3", "song.ogg", "song48.mp3"})
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    const std::string mono = DecodeLikeTheWriter(m_dir / "mono.wav", m_dir / "mono.ref");
    const std::string mp3 = DecodeLikeTheWriter(m_dir / "song.mp3", m_dir / "mp3.ref");
    const std::string ogg = DecodeLikeTheWriter(m_dir / "song.ogg", m_dir / "ogg.ref");
    const std::string mp3At48 = DecodeLikeTheWriter(m_dir / "song48.mp3", m_dir / "mp3-48.ref");
    // Two seconds of audio each, give or take the codecs' padding.
    EXPECT_NEAR(static_cast<double>(mp3.size()), 352800.0, 176400.0 * 0.1);
    EXPECT_NEAR(static_cast<double>(ogg.size()), 352800.0, 176400.0 * 0.1);
    EXPECT_NEAR(static_cast<double>(mp3At48.size()), 176400.0, 8.0);

    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(m_log.events.back(), "Finished");
    ASSERT_EQ(Image().size(), 5u);
    ExpectTrack(0, cd);
    ExpectTrack(1, mono);
    ExpectTrack(2, mp3);
    ExpectTrack(3, ogg);
    ExpectTrack(4, mp3At48);
    EXPECT_TRUE(TempFiles().empty());
}

// Today's formats, made by their reference tools, burn through the FFmpeg
// decoder; a lossless one lands on the disc bit for bit.
TEST_F(Burn, TodaysFormatsAreDecodedBeforeWriting)
{
    const std::string cd = Wav("src.wav", 44100, 2, 1.5);
    const std::string src = "'" + (m_dir / "src.wav") + "'";
    const struct {
        const char* name;
        std::string command;
    } files[] = {
        {"song.flac", "flac -s -o '" + (m_dir / "song.flac") + "' " + src},
        {"song.opus", "opusenc --quiet " + src + " '" + (m_dir / "song.opus") + "'"},
        {"song.m4a", "ffmpeg -nostdin -v error -y -i " + src + " -c:a aac '" + (m_dir / "song.m4a") + "'"},
        {"song.wv", "wavpack -q -y " + src + " -o '" + (m_dir / "song.wv") + "'"},
    };
    std::vector<std::string> expected;
    for (const auto& f : files) {
        ASSERT_TRUE(test::Run(f.command)) << f.command;
        ASSERT_TRUE(m_writer->AddFile(m_dir / f.name)) << f.name;
        expected.push_back(DecodeLikeTheWriter(m_dir / f.name, m_dir / (std::string(f.name) + ".ref")));
        // Gapless: as long as the source, give or take the resampling of Opus's 48 kHz.
        EXPECT_NEAR(double(expected.back().size()), double(cd.size()), 8.0) << f.name;
    }
    EXPECT_TRUE(expected[0] == cd);
    EXPECT_TRUE(expected[3] == cd);

    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(m_log.events.back(), "Finished");
    ASSERT_EQ(Image().size(), std::size(files));
    for (size_t i = 0; i < expected.size(); ++i)
        ExpectTrack(i, expected[i]);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Burn, WithoutDecodingTheFilesBytesAreWrittenAsTheyAre)
{
    m_writer->bDecode(false);
    const std::string raw = test::WriteBytes(m_dir / "raw.wav", std::string(2352 * 30 + 1000, '\x5a'));
    const std::string mp3 = test::WriteBytes(m_dir / "fake.mp3", std::string(5000, '\x33'));
    const std::string empty = test::WriteBytes(m_dir / "empty.wav", "");
    for (const char* f : {"raw.wav", "fake.mp3", "empty.wav"})
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    test::WriteBytes(m_temp + "/raw.wav.tmp", "not ours");

    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    ASSERT_EQ(Image().size(), 3u);
    ExpectTrack(0, raw);
    ExpectTrack(1, mp3);
    ExpectTrack(2, std::string(2352, '\0'));  // an empty source is one block of silence
    EXPECT_EQ(std::count(m_log.events.begin(), m_log.events.end(), "StartCaching"), 0);
    // A same-named file the burn did not make is left alone.
    EXPECT_EQ(test::ReadFile(m_temp + "/raw.wav.tmp"), "not ours");
}

// Only whole 20-block groups report progress: a rest of fewer than 20 blocks,
// whether or not a partial block pads it to 20, is written without an event.
TEST_F(Burn, ARestBelowTwentyWholeBlocksWritesWithoutProgress)
{
    m_writer->bDecode(false);
    const struct {
        size_t bytes;
        int events;
    } cases[] = {
        {19 * 2352 + 100, 0},
        {20 * 2352, 1},
        {39 * 2352 + 1, 1},
        {40 * 2352, 2},
        // The second read piece holds 19 blocks and a partial one.
        {(1001 + 19) * 2352 + 100, 50},
    };
    std::vector<std::string> sources;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = m_dir / ("t" + std::to_string(i) + ".wav");
        sources.push_back(test::WriteBytes(path, std::string(cases[i].bytes, '\x5a')));
        ASSERT_TRUE(m_writer->AddFile(path));
    }
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    ASSERT_EQ(Image().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].bytes);
        const std::string prefix = "WriteProgress " + std::to_string(i + 1) + " ";
        EXPECT_EQ(std::count_if(m_log.events.begin(), m_log.events.end(),
                                [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                  cases[i].events);
        ExpectTrack(i, sources[i]);
    }
}

TEST_F(Burn, ANinetyNineMinuteBlankIsWritten)
{
    SetDisc("disc", "leadout", "99:59:74");
    const std::string wav = Wav("a.wav", 44100, 2, 1.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    clsCDInf disc(*m_cd);
    ASSERT_TRUE(disc.GetInfo("V"));
    EXPECT_EQ(disc.Capacity(), 449849 * 2048);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    ASSERT_EQ(Image().size(), 1u);
    EXPECT_EQ(m_log.events.back(), "Finished");
}

// The capacity arithmetic: each track's audio in whole sectors (an empty track
// takes the one sector of silence it is written as) and the pre-gap before it.
TEST(DiscFit, CountsWholeSectorsAndThePreGaps)
{
    const struct {
        std::vector<uint64_t> bytes;
        std::vector<int32_t> gaps;
        int64_t needed;
    } cases[] = {
        {{}, {}, 0},
        {{0}, {0}, 1},
        {{1}, {0}, 1},
        {{2352}, {0}, 1},
        {{2353}, {0}, 2},
        {{2352 * 10, 2352 * 5 + 1}, {0, 150}, 10 + 150 + 6},
        {{2352, 2352, 2352}, {150, 150, 150}, 453},
    };
    for (const auto& c : cases) {
        const auto fit = clsCDCDWriter::FitOnDisc(c.bytes, c.gaps, 300);
        EXPECT_EQ(fit.needed, c.needed) << c.bytes.size();
        EXPECT_EQ(fit.free, 300);
        EXPECT_EQ(fit.Fits(), c.needed <= 300);
    }
    EXPECT_EQ(clsCDCDWriter::TrackAtOncePreGaps(0), std::vector<int32_t>{});
    EXPECT_EQ(clsCDCDWriter::TrackAtOncePreGaps(3), (std::vector<int32_t>{0, 150, 150}));
    EXPECT_EQ(clsCDCDWriter::DoesNotFitText({5780, 5100}),
              "The tracks do not fit on the disc: with the pauses before them they need 5780 sectors "
              "(01:17:05), and the disc has 5100 free (01:08:00); 680 sectors (00:09:05) too many.");
}

// Ten tracks of 5.9 s on a 68-second blank: under a minute of audio, but with
// the 2-second pause before each track after the first they need 77 seconds.
// The list is refused before the recorder hears of it, in test mode too, and
// the blank stays blank; without two of the tracks it fits and is written.
TEST_F(Burn, AListThatDoesNotFitIsRefusedBeforeAnythingIsWritten)
{
    SetDisc("disc", "leadout", "01:10:00");  // 5100 sectors from LBA 0
    for (int i = 0; i < 10; ++i) {
        const std::string name = "t" + std::to_string(i) + ".wav";
        Wav(name, 44100, 2, 5.9);
        ASSERT_TRUE(m_writer->AddFile(m_dir / name));
    }
    for (bool test : {false, true}) {
        SCOPED_TRACE(test ? "test mode" : "real");
        m_writer->TestMode(test);
        EXPECT_EQ(m_writer->Burn("V"), kBurnDoesNotFit);
        EXPECT_EQ(m_writer->LastFit().needed, 10 * 443 + 9 * 150);
        EXPECT_EQ(m_writer->LastFit().free, 5100);
        EXPECT_TRUE(m_log.events.empty());
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(CurrentWritePage(*m_cd)[8 + 2] & 0x10, 0);  // not even the write page was sent
    }
    m_writer->TestMode(false);
    EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
    EXPECT_FALSE(fs::exists(m_disc + "/disc.cue"));

    ASSERT_EQ(m_writer->RemFile(9), 0);
    ASSERT_EQ(m_writer->RemFile(8), 0);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(Image().size(), 8u);
}

// To the sector: written as they are, 200 and 150 sectors with the pause
// between them fill a 500-sector blank exactly; one byte more is refused.
TEST_F(Burn, AListThatFillsTheDiscExactlyIsWritten)
{
    SetDisc("disc", "leadout", "00:08:50");  // 500 sectors
    m_writer->bDecode(false);
    // Raw CD audio under names the writer takes.
    test::WriteBytes(m_dir / "a.wav", std::string(2352 * 200, '\x11'));
    test::WriteBytes(m_dir / "b.wav", std::string(2352 * 150 + 1, '\x22'));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "b.wav"));
    EXPECT_EQ(m_writer->Burn("V"), kBurnDoesNotFit);
    EXPECT_EQ(m_writer->LastFit().needed, 501);
    test::WriteBytes(m_dir / "b.wav", std::string(2352 * 150, '\x22'));
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(Image().size(), 2u);
    EXPECT_EQ(m_log.events.back(), "Finished");
}

// The pause before each track belongs to track at once: written at once
// without gaps, two four-second tracks fill 600 of a 700-sector blank, which
// track at once, with its pause, would overfill (a stated duration counts a
// millisecond more, so each track is counted at 301 sectors).
TEST_F(Burn, ThePausesAreCountedOnlyWhereTheyAreWritten)
{
    SetDisc("disc", "leadout", "00:11:25");  // 700 sectors
    Wav("a.wav", 44100, 2, 4.0);
    Wav("b.wav", 44100, 2, 4.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "b.wav"));
    EXPECT_EQ(m_writer->Burn("V"), kBurnDoesNotFit);
    EXPECT_EQ(m_writer->LastFit().needed, 301 + 150 + 301);
    m_writer->WriteMethod(clsCDCDWriter::kSessionAtOnce);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(Image().size(), 2u);
}

// A track that turns out longer than it was counted (its file changed while
// the burn ran) is checked again before it is written: the burn stops there
// instead of running off the end of the disc.
TEST_F(Burn, ATrackThatGrewIsCheckedAgainBeforeItIsWritten)
{
    SetDisc("disc", "leadout", "00:07:25");  // 400 sectors
    Wav("a.wav", 44100, 2, 1.0);
    Wav("b.wav", 44100, 2, 1.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    ASSERT_TRUE(m_writer->AddFile(m_dir / "b.wav"));
    bool grown = false;
    m_log.onEvent = [&](const std::string& name, int16_t, int16_t) {
        if (name == "StartWriting" && !grown) {
            grown = true;
            Wav("b.wav", 44100, 2, 3.0);
        }
    };
    EXPECT_EQ(m_writer->Burn("V"), kBurnDoesNotFit);
    EXPECT_EQ(m_writer->LastFit().needed, 225);
    EXPECT_EQ(m_writer->LastFit().free, 400 - 75 - 150);
    EXPECT_EQ(m_log.Phases(), (std::vector<std::string>{"StartCaching", "StartWriting", "WriteProgress",
                                                        "ClosingTrack 1", "StartCaching"}));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Burn, ProgressCountsTheTrackAndReachesItsEnd)
{
    // 100 s of CD audio, about 17 MB: decoding takes three encoder blocks of
    // 8 MiB and writing several reads of 1001 blocks, each written in
    // 20-block groups plus a rest.
    Wav("long.wav", 44100, 2, 100.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "long.wav"));
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    std::vector<int> cache, write;
    for (const std::string& e : m_log.events) {
        if (e.rfind("CacheProgress 1 ", 0) == 0)
            cache.push_back(std::stoi(e.substr(16)));
        if (e.rfind("WriteProgress 1 ", 0) == 0)
            write.push_back(std::stoi(e.substr(16)));
    }
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_NEAR(cache[0], 48, 2);
    EXPECT_NEAR(cache[1], 95, 2);
    ASSERT_GT(write.size(), 300u);
    EXPECT_EQ(write.front(), 0);
    EXPECT_TRUE(std::is_sorted(write.begin(), write.end()));
    EXPECT_GE(write.back(), 99);
    EXPECT_LE(write.back(), 100);
    EXPECT_EQ(m_log.Phases(),
              (std::vector<std::string>{"StartCaching", "CacheProgress", "StartWriting", "WriteProgress",
                                        "ClosingTrack 1", "ClosingSession", "Finished"}));
}

TEST_F(Burn, CancelDuringTheSecondOfThreeTracksClosesItAndTheSession)
{
    for (const char* f : {"a.wav", "b.wav", "c.wav"}) {
        Wav(f, 44100, 2, 1.0);
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    }
    m_log.onEvent = [this](const std::string& name, int16_t, int16_t track) {
        if (name == "WriteProgress" && track == 2)
            m_writer->bCancel(true);
    };
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    const auto phases = m_log.Phases();
    EXPECT_EQ(std::vector<std::string>(phases.end() - 4, phases.end()),
              (std::vector<std::string>{"WriteProgress", "ClosingTrack 2", "ClosingSession", "Finished"}));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "StartCaching"), 2);
    EXPECT_EQ(Image().size(), 2u);
}

// A Cancel while a track is decoded, before a block of it is written, leaves
// no empty track to close (a drive refuses that): during the first track the
// disc stays blank and the burn ends with no error; during a later one the
// disc is closed after the tracks before it.
TEST_F(Burn, CancelBeforeATrackIsWrittenLeavesNoEmptyTrack)
{
    for (const char* f : {"a.wav", "b.wav", "c.wav"})
        Wav(f, 44100, 2, 1.0);
    const struct {
        int track;
        int16_t result;
        size_t tracks;
        std::vector<std::string> end;
    } cases[] = {{1, kBurnNoText, 0, {"StartWriting"}},
                 {2, kBurnSuccess, 1, {"StartWriting", "ClosingSession", "Finished"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        fs::remove_all(m_disc);
        fs::create_directories(m_disc);
        Reopen();
        for (const char* f : {"a.wav", "b.wav", "c.wav"})
            ASSERT_TRUE(m_writer->AddFile(m_dir / f));
        m_log.events.clear();
        int caching = 0;
        m_log.onEvent = [&](const std::string& name, int16_t, int16_t) {
            if (name == "StartCaching" && ++caching == c.track)
                m_writer->bCancel(true);
        };
        EXPECT_EQ(m_writer->Burn("V"), c.result);
        const auto phases = m_log.Phases();
        ASSERT_GE(phases.size(), c.end.size());
        EXPECT_EQ(std::vector<std::string>(phases.end() - c.end.size(), phases.end()), c.end);
        EXPECT_EQ(Image().size(), c.tracks);
        EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), c.tracks == 0 ? kBurnSuccess : kBurnDiskNotEmpty);
        EXPECT_TRUE(TempFiles().empty());
    }
}

// The write parameters page the drive holds now (current values).
std::vector<uint8_t> CurrentWritePage(cCDROM& cd)
{
    std::vector<uint8_t> page(8 + 0x34, 0);
    mdlMMC::ModeSense10(cd, "V", 0x05, false, true, static_cast<uint16_t>(page.size()), page);
    return page;
}

TEST_F(Burn, TestModeRunsTheWholeCourseAndLeavesTheDiscBlank)
{
    for (const char* f : {"a.wav", "b.wav"}) {
        Wav(f, 44100, 2, 1.0);
        ASSERT_TRUE(m_writer->AddFile(m_dir / f));
    }
    m_writer->TestMode(true);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(m_log.Phases(),
              (std::vector<std::string>{"StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 1",
                                        "StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 2",
                                        "ClosingSession", "Finished"}));
    EXPECT_EQ(CurrentWritePage(*m_cd)[8 + 2] & 0x10, 0x10);  // test write
    EXPECT_TRUE(TempFiles().empty());

    EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
    clsCDInf disc(*m_cd);
    ASSERT_TRUE(disc.GetInfo("V"));
    EXPECT_EQ(disc.MediaStatus(), 0);
    EXPECT_FALSE(fs::exists(m_disc + "/disc.cue"));

    // The same list burned for real afterwards lands on the disc.
    m_writer->TestMode(false);
    EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
    EXPECT_EQ(CurrentWritePage(*m_cd)[8 + 2] & 0x10, 0);
    EXPECT_EQ(Image().size(), 2u);
}

TEST_F(Burn, UnderrunProtectionIsSwitchedOnOnlyWhenAskedAndOffered)
{
    const struct {
        const char* driveHasIt;
        bool asked;
        bool bufe;
    } cases[] = {{"yes", true, true}, {"yes", false, false}, {"no", true, false}};
    Wav("a.wav", 44100, 2, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driveHasIt) + (c.asked ? " asked" : " not asked"));
        fs::remove_all(m_disc);
        fs::create_directories(m_disc);
        Reopen();
        ASSERT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
        SetDisc("drive", "underrun_protection", c.driveHasIt);
        ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
        m_writer->UnderrunProtection(c.asked);
        EXPECT_EQ(m_writer->Burn("V"), kBurnSuccess);
        EXPECT_EQ((CurrentWritePage(*m_cd)[8 + 2] & 0x40) != 0, c.bufe);
    }
}

struct FaultCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    int16_t code;
    std::vector<std::string> phases;  // expected, folded
    bool tempOfFirstTrackKept;
};

class BurnFault : public Burn, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BurnFault, EndsWithItsCodeAndEvents)
{
    const FaultCase& c = GetParam();
    SetDisc(c.section, c.key, c.value);
    Wav("a.wav", 44100, 2, 1.0);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    EXPECT_EQ(m_writer->Burn("V"), c.code);
    EXPECT_EQ(m_log.Phases(), c.phases);
    const auto temps = TempFiles();
    if (c.tempOfFirstTrackKept)
        EXPECT_EQ(temps, std::vector<std::string>{"a.wav.tmp"});
    else
        EXPECT_TRUE(temps.empty());
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kWholeTrack = {"StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 1",
                                              "ClosingSession", "Finished"};

INSTANTIATE_TEST_SUITE_P(
    Faults, BurnFault,
    ::testing::Values(
        FaultCase{"NoDisc", "disc", "media", "none", kBurnInvalidMedium, {}, false},
        FaultCase{"TrayOpen", "disc", "tray", "open", kBurnInvalidMedium, {}, false},
        FaultCase{"Dvd", "disc", "media", "dvd+r", kBurnInvalidMedium, {}, false},
        FaultCase{"PressedCd", "disc", "media", "cd-rom", kBurnInvalidMedium, {}, false},
        FaultCase{"RefusedWritePage", "faults", "refuse_write_page", "yes", kBurnWriteParams, {}, false},
        FaultCase{"MediumWriteError", "faults", "write_error_lba", "30", kBurnWriteError,
                  {"StartCaching", "StartWriting", "WriteProgress"}, true},
        FaultCase{"FullBufferDrains", "faults", "buffer_full_writes", "5", kBurnSuccess, kWholeTrack, false},
        FaultCase{"FailedCloseTrack", "faults", "fail_close_track", "yes", kBurnCloseTrack,
                  {"StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 1"}, false},
        FaultCase{"FailedCloseSession", "faults", "fail_close_session", "yes", kBurnCloseSession,
                  {"StartCaching", "StartWriting", "WriteProgress", "ClosingTrack 1", "ClosingSession"},
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Burn, UnreadableTrackEndsWithFileAccessAndLeavesNoOtherTemporaryFile)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"vanished", [](const std::string& p) { fs::remove(p); }},
        {"corrupt", [](const std::string& p) { test::WriteBytes(p, "RIFF....WAVEjunk that is no format"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"a.wav", "b.wav", "c.wav"})
            Wav(f, 44100, 2, 0.5);
        c.spoil(m_dir / "b.wav");
        fs::remove_all(m_disc);
        fs::create_directories(m_disc);
        Reopen();
        for (const char* f : {"a.wav", "b.wav", "c.wav"})
            ASSERT_TRUE(m_writer->AddFile(m_dir / f));
        m_log.events.clear();
        EXPECT_EQ(m_writer->Burn("V"), kBurnFileAccess);
        const auto phases = m_log.Phases();
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.back(), "StartCaching");
        EXPECT_EQ(std::count(phases.begin(), phases.end(), "ClosingTrack 1"), 1);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(Burn, SourceThatFailsToReadMidTrackEndsTheBurnInsteadOfWaiting)
{
    m_writer->bDecode(false);
    const std::string path = m_dir / "raw.wav";
    test::WriteBytes(path, std::string(size_t{2354352} * 3 + 100, '\x42'));
    ASSERT_TRUE(m_writer->AddFile(path));
    // The file shrinks while its first piece is written; a later piece then
    // cannot be read.
    m_log.onEvent = [&](const std::string& name, int16_t, int16_t) {
        if (name == "WriteProgress")
            fs::resize_file(path, 0);
    };
    EXPECT_EQ(m_writer->Burn("V"), kBurnFileAccess);
    const auto phases = m_log.Phases();
    EXPECT_EQ(phases, (std::vector<std::string>{"StartWriting", "WriteProgress"}));
}

TEST_F(Burn, EjectsAfterASuccessOrAWriteErrorOnly)
{
    const struct {
        const char* key;
        const char* value;
        int16_t code;
        bool ejected;
    } cases[] = {
        {"buffer_full_writes", "0", kBurnSuccess, true},
        {"write_error_lba", "0", kBurnWriteError, true},
        {"fail_close_track", "yes", kBurnCloseTrack, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fs::remove_all(m_disc);
        fs::create_directories(m_disc);
        Reopen();
        EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
        SetDisc("faults", c.key, c.value);
        Wav("a.wav", 44100, 2, 0.5);
        ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
        m_writer->EjectAfterWrite(true);
        EXPECT_EQ(m_writer->Burn("V"), c.code);
        // An open tray reads as no usable medium.
        EXPECT_EQ(m_writer->IsLegalDriveMedia("V") == kBurnInvalidMedium, c.ejected);
    }
}

TEST_F(Burn, UnwritableTemporaryFolderIsAFileAccessError)
{
    Wav("a.wav", 44100, 2, 0.5);
    ASSERT_TRUE(m_writer->AddFile(m_dir / "a.wav"));
    m_writer->TempDir(m_dir / "no/such/folder");
    EXPECT_EQ(m_writer->Burn("V"), kBurnFileAccess);
}

TEST_F(Burn, EmptyListClosesTheSessionAtOnce)
{
    const int16_t code = m_writer->Burn("V");
    EXPECT_TRUE(code == kBurnSuccess || code == kBurnCloseSession) << code;
    ASSERT_FALSE(m_log.events.empty());
    EXPECT_EQ(m_log.events.front(), "ClosingSession");
}

TEST(BurnWithoutDrive, NoTransportIsAnInvalidMedium)
{
    clsCDCDWriter w;
    w.Init();
    EXPECT_EQ(w.IsLegalDriveMedia("V"), kBurnInvalidMedium);
    EXPECT_EQ(w.Burn("V"), kBurnInvalidMedium);
}

}  // namespace
}  // namespace pyrelle
