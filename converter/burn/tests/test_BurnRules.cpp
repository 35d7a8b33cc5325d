// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AudioFile.h"
#include "BurnConversion.h"
#include "BurnRules.h"
#include "WriterFixtures.h"

namespace tessaline {
namespace {

using BurnRules::Refusal;
using BurnRules::SpeedEntry;

// Keeps only the labels, so the first expectation compares the whole list of texts without
// spelling out every speed value.
std::vector<std::string> Texts(const std::vector<SpeedEntry>& entries) {
  std::vector<std::string> texts;
  for (const SpeedEntry& e : entries) texts.push_back(e.text);
  return texts;
}

TEST(BurnRules, SpeedListFollowsTheMedium) {
  // 7056 is 40 times the 176.4 of CD 1x. The list steps down by 4x to 4x, then ends with 2x and
  // 1x.
  EXPECT_EQ(Texts(BurnRules::SpeedEntries(253, 7056)),
            (std::vector<std::string>{"40x", "36x", "32x", "28x", "24x", "20x", "16x", "12x", "8x", "4x", "2x", "1x"}));
  EXPECT_EQ(BurnRules::SpeedEntries(255, 7056)[1], (SpeedEntry{"36x", 6352}));
  // A highest speed under 2x leaves a single 1x entry, and that entry carries the highest value
  // itself, 300.
  EXPECT_EQ(BurnRules::SpeedEntries(254, 300), (std::vector<SpeedEntry>{{"1x", 300}}));
  // Medium 0x1B gets decimal labels: 2770 is shown as 2.0x, with lower steps at 1.5x and 1.0x.
  EXPECT_EQ(BurnRules::SpeedEntries(0x1B, 2770),
            (std::vector<SpeedEntry>{{"2.0x", 2770}, {"1.5x", 2080}, {"1.0x", 1390}}));
  // One DVD entry at least, even below 1x.
  EXPECT_EQ(BurnRules::SpeedEntries(0, 1000), (std::vector<SpeedEntry>{{"0.7x", 1000}}));
  // A highest speed of zero or below yields the single Default entry, whatever the medium.
  for (int none : {0, -5})
    EXPECT_EQ(BurnRules::SpeedEntries(253, none), (std::vector<SpeedEntry>{{"Default", 65535}}));
}

TEST(BurnRules, TimeLineCoversNinetyMinutes) {
  // Minutes are taken as a share of a 90-minute line: 45 gives 0.5, and anything past 90 is
  // clamped to 1.0.
  EXPECT_DOUBLE_EQ(BurnRules::TimeLineShare(0), 0.0);
  EXPECT_DOUBLE_EQ(BurnRules::TimeLineShare(45), 0.5);
  EXPECT_DOUBLE_EQ(BurnRules::TimeLineShare(90), 1.0);
  EXPECT_DOUBLE_EQ(BurnRules::TimeLineShare(120), 1.0);
  // Only the leading minutes of an MM:SS:FF text count. Empty or malformed text gives 0.
  EXPECT_EQ(BurnRules::CapacityMinutes("79:57:74"), 79);
  EXPECT_EQ(BurnRules::CapacityMinutes("05:00:00"), 5);
  EXPECT_EQ(BurnRules::CapacityMinutes(""), 0);
  EXPECT_EQ(BurnRules::CapacityMinutes("7:"), 0);
}

// Each check answered in turn: the first that fails speaks, and what comes
// after it is never asked (those answers touch the drive).
TEST(BurnRules, ChecksSpeakInTheirOrder) {
  // The defaults pass every check: an empty CD-R in recorder 0, three tracks, and 2 GiB free.
  struct World {
    int disc = 0, medium = 253, device = 0, tracks = 3, capacity = 79;
    int64_t total = 40;
    int64_t sectors = 359849;  // an 80-minute CD-R
    std::vector<int64_t> durations = {800000, 800000, 800000};
    std::optional<uint64_t> free = uint64_t{2} << 30;
    bool gapless = false;
  };
  const struct {
    const char* name;
    std::function<void(World&)> change;
    std::optional<Refusal> refusal;
    // With no refusal, free is the last value asked for. When disc space runs out, total comes
    // last, because its minutes appear only in the message.
    const char* lastAsked = "free";
  } cases[] = {
      {"all well", [](World&) {}, std::nullopt},
      {"disc not empty", [](World& w) { w.disc = 1; }, Refusal{"", "Please insert an empty disc for recording."}, "disc"},
      {"pressed CD", [](World& w) { w.medium = 254; }, Refusal{"", "Please load an empty disc for recording."}, "medium"},
      {"no recorder", [](World& w) { w.device = -1; }, Refusal{"", "A drive is not selected or does not exist."}, "device"},
      {"no files", [](World& w) { w.tracks = 0; }, Refusal{"", "Please insert one or more audio files first!"}, "tracks"},
      // 78:59 of audio in 31 tracks: under the disc's 79 whole minutes, but with
      // the pauses between the tracks it runs off the end of the disc.
      {"78:59 in 31 tracks", [](World& w) { w.total = 78, w.durations.assign(31, 152871); },
       Refusal{"Insufficient Disc Space",
               "Please remove one or more audio files! \nUsed Time: 78 min \nTotal Time Available: 79 min "
               "\nWith the 2-second pause before each track after the first, the tracks need 79:59.3 and the disc "
               "holds 79:58.0: the list is 0:01.3 too long."},
       "total"},
      // Ten tracks of 5.9 s on a 68-second blank.
      {"a small blank", [](World& w) { w.sectors = 5100, w.capacity = 1, w.total = 0, w.durations.assign(10, 5900); },
       Refusal{"Insufficient Disc Space",
               "Please remove one or more audio files! \nUsed Time: 0 min \nTotal Time Available: 1 min "
               "\nWith the 2-second pause before each track after the first, the tracks need 1:17.1 and the disc "
               "holds 1:08.0: the list is 0:09.1 too long."},
       "total"},
      // The same list written gapless has no pauses to make room for.
      {"78:59 in 31 tracks, gapless", [](World& w) { w.total = 78, w.durations.assign(31, 152871), w.gapless = true; },
       std::nullopt},
      {"80 s gapless on a small blank",
       [](World& w) { w.sectors = 5100, w.capacity = 1, w.total = 1, w.durations.assign(10, 8000), w.gapless = true; },
       Refusal{"Insufficient Disc Space",
               "Please remove one or more audio files! \nUsed Time: 1 min \nTotal Time Available: 1 min "
               "\nGapless, without pauses, the tracks need 1:20.1 and the disc holds 1:08.0: the list is 0:12.1 "
               "too long."},
       "total"},
      // As many whole minutes as the disc holds, and the sectors to spare.
      {"79 minutes in one track", [](World& w) { w.total = 79, w.durations = {4797000}; }, std::nullopt},
      {"too little disk space", [](World& w) { w.free = uint64_t{799} << 20; },
       Refusal{"Insufficient Hard Disk Space", "Insufficient hard disk space! Free more hard disk space first!"}},
      {"799.5 MiB rounds up", [](World& w) { w.free = (uint64_t{799} << 20) + (uint64_t{1} << 19); }, std::nullopt},
      {"free space unknown", [](World& w) { w.free = std::nullopt; }, std::nullopt},
  };
  // Each case starts from a fresh World, applies its one change, and then checks both the refusal
  // and which answer was asked for last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.change(w);
    std::vector<std::string> asked;
    // Wraps a value in a function that logs its name when called, so the asked list records the
    // order in which the checks query their inputs. The value is copied into the closure.
    auto ask = [&](const char* what, auto value) {
      return [&asked, what, value] {
        asked.push_back(what);
        return value;
      };
    };
    // Built after c.change(w), so each closure holds the changed value.
    BurnRules::CheckInputs in{ask("disc", w.disc),         ask("medium", w.medium),
                              ask("device", w.device),     ask("tracks", w.tracks),
                              ask("capacity", w.capacity), ask("total", w.total),
                              ask("sectors", w.sectors),   ask("durations", w.durations),
                              ask("free", w.free),         ask("gapless", w.gapless)};
    EXPECT_EQ(BurnRules::CheckBeforeBurn(in), c.refusal);
    // back() on an empty vector is undefined, so the case stops here if nothing was asked.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), c.lastAsked);
  }
}

// Each track in whole sectors as the burner counts it, and the 2-second pause
// before each track after the first.
TEST(BurnRules, ListSectorsCountThePausesBetweenTheTracks) {
  // An empty list takes no sectors, but a zero-length track still takes one.
  EXPECT_EQ(BurnRules::ListSectors({}), 0);
  EXPECT_EQ(BurnRules::ListSectors({0}), 1);
  EXPECT_EQ(BurnRules::ListSectors({5900}), 443);
  // 10 tracks of 443 sectors plus 9 pauses of 150 sectors make 5780. This is the same list as the
  // small-blank case above, where 5780 against the blank's 5100 leaves 680 sectors, or 0:09.1, too
  // many.
  EXPECT_EQ(BurnRules::ListSectors(std::vector<int64_t>(10, 5900)), 10 * 443 + 9 * 150);
  // A stated duration may fall just short of the audio: 1 s counts 76 sectors.
  EXPECT_EQ(BurnRules::ListSectors({1000, 1000}), 76 + 150 + 76);
  // Gapless: no pauses, and the tracks' samples run on across sector
  // boundaries, so only the end is rounded up.
  const struct {
    std::vector<int64_t> durationsMs;
    int64_t sectors;
  } gapless[] = {
      {{}, 0},
      {{0}, 1},
      {{5900}, 443},
      {std::vector<int64_t>(10, 5900), 4426},  // 10 x 442.6...: 4425.9 rounded up once, not ten times
      {{1000, 1000}, 151},
  };
  // The list size is streamed into the failure text to tell the cases apart.
  for (const auto& c : gapless) EXPECT_EQ(BurnRules::ListSectors(c.durationsMs, true), c.sectors) << c.durationsMs.size();
  // Sectors are shown at 75 to the second as m:ss.t. Here 5780 sectors is 77.07 s, shown as
  // 1:17.1, and 359849 sectors is 4797.99 s, shown as 79:58.0.
  EXPECT_EQ(BurnRules::SectorTime(5780), "1:17.1");
  EXPECT_EQ(BurnRules::SectorTime(5100), "1:08.0");
  EXPECT_EQ(BurnRules::SectorTime(359849), "79:58.0");
  EXPECT_EQ(BurnRules::SectorTime(0), "0:00.0");
}

TEST(BurnRules, TemporaryNamesKeepSameNamedInputsApart) {
  // The two-digit track number keeps two inputs that are both called Song apart.
  EXPECT_EQ(BurnRules::TempWavPath("/w/temp/burn-1", 1, "/music/a/Song.mp3"), "/w/temp/burn-1/01 - Song.wav");
  EXPECT_EQ(BurnRules::TempWavPath("/w/temp/burn-1", 2, "/music/b/Song.mp3"), "/w/temp/burn-1/02 - Song.wav");
  EXPECT_EQ(BurnRules::TempWavPath("/t/", 12, "/x/Song.wav"), "/t/12 - Song.wav");
  // Only the last extension is replaced, and a trailing slash on the folder is not doubled.
  EXPECT_EQ(BurnRules::TempWavPath("/t", 3, "/x/my.song.ogg"), "/t/03 - my.song.wav");
}

TEST(BurnRules, FreeSpaceAsksTheFileSystem) {
  EXPECT_TRUE(BurnRules::FreeSpace("/").has_value());
  // A folder that does not exist gives no value, which the check above takes as free space
  // unknown.
  EXPECT_FALSE(BurnRules::FreeSpace("/no/such/folder").has_value());
}

class Conversion : public ::testing::Test {
 protected:
  // bars_ is cleared on each call but pumped_ is not, so pumped_ counts pumps across every Convert
  // in one test. The output always goes to temp/out.wav under the fixture's folder.
  BurnConversion::Result Convert(const std::string& input, std::function<bool()> go = [] { return true; }) {
    bars_.clear();
    return BurnConversion::ConvertTrack(
        input, dir_ / "temp/out.wav", [this](double bar) { bars_.push_back(bar); }, [this] { ++pumped_; },
        std::move(go));
  }
  pyrelle::test::TempFolder dir_;
  std::vector<double> bars_;
  int pumped_ = 0;
};

TEST_F(Conversion, AnyInputBecomesCdFormatWav) {
  // A 3-second mono input at 22050 Hz. It must come out at 44100 Hz stereo, about 132300 frames
  // long, give or take 100 frames for resampling.
  pyrelle::test::WriteWav(dir_ / "mono.wav", 22050, 1, pyrelle::test::TestSignal(22050, 1, 22050 * 3));
  const BurnConversion::Result r = Convert(dir_ / "mono.wav");
  EXPECT_EQ(r.outcome, BurnConversion::Outcome::kConverted) << r.error;
  AudioFile check;
  ASSERT_EQ(check.OpenForRead(dir_ / "temp/out.wav"), 0);
  EXPECT_EQ(check.FileRate(), 44100);
  EXPECT_EQ(check.FileChannels(), 2);
  EXPECT_NEAR(static_cast<double>(check.LengthFrames()), 44100.0 * 3, 100.0);
  EXPECT_EQ(pumped_, 3);
  // The bar starts and ends at 0.001 and reaches 100 somewhere in between.
  EXPECT_DOUBLE_EQ(bars_.front(), 0.001);
  EXPECT_DOUBLE_EQ(bars_.back(), 0.001);
  EXPECT_NE(std::find(bars_.begin(), bars_.end(), 100.0), bars_.end());
}

// Today's formats, made by their own tools, become CD audio of the source's
// length: the burn window takes them as the main list does.
TEST_F(Conversion, TodaysFormatsBecomeCdFormatWavOfTheirLength) {
  const std::string wav = dir_ / "src.wav";
  pyrelle::test::WriteWav(wav, 44100, 2, pyrelle::test::TestSignal(44100, 2, 44100 * 2));
  // Paths are single-quoted for the shell, because std::system runs each command through it.
  const std::string q = "'" + wav + "'";
  const struct {
    const char* name;
    std::string make;
  } cases[] = {
      {"a.flac", "flac -s -o '" + (dir_ / "a.flac") + "' " + q},
      {"b.opus", "opusenc --quiet " + q + " '" + (dir_ / "b.opus") + "'"},
      {"c.m4a", "ffmpeg -v error -i " + q + " -c:a aac '" + (dir_ / "c.m4a") + "'"},
      {"d.wv", "wavpack -q -y " + q + " -o '" + (dir_ / "d.wv") + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each encoder has to be installed and succeed, or the case fails here before any conversion.
    ASSERT_EQ(std::system(c.make.c_str()), 0) << c.make;
    const BurnConversion::Result r = Convert(dir_ / c.name);
    ASSERT_EQ(r.outcome, BurnConversion::Outcome::kConverted) << r.error;
    AudioFile check;
    ASSERT_EQ(check.OpenForRead(dir_ / "temp/out.wav"), 0);
    EXPECT_EQ(check.FileRate(), 44100);
    EXPECT_EQ(check.FileChannels(), 2);
    // Without resampling, the length must match to within 2 frames.
    EXPECT_NEAR(static_cast<double>(check.LengthFrames()), 44100.0 * 2, 2.0);
  }
}

TEST_F(Conversion, StopsAfterTheBlockWhenToldAndReportsBadInput) {
  pyrelle::test::WriteWav(dir_ / "long.wav", 44100, 2, pyrelle::test::TestSignal(44100, 2, 44100 * 5));
  // A go function that returns false on its first call stops the conversion after one block, which
  // gives one pump in this fresh fixture.
  EXPECT_EQ(Convert(dir_ / "long.wav", [] { return false; }).outcome, BurnConversion::Outcome::kStopped);
  EXPECT_EQ(pumped_, 1);

  // Filler bytes under an .mp3 name must be reported as kFailed with an error text.
  pyrelle::test::WriteBytes(dir_ / "broken.mp3", std::string(3000, '\x17'));
  const BurnConversion::Result broken = Convert(dir_ / "broken.mp3");
  EXPECT_EQ(broken.outcome, BurnConversion::Outcome::kFailed);
  EXPECT_FALSE(broken.error.empty());

  EXPECT_TRUE(BurnConversion::ValidInput(dir_ / "long.wav"));
  EXPECT_FALSE(BurnConversion::ValidInput(dir_ / "gone.wav"));
  pyrelle::test::WriteBytes(dir_ / "noextension", "x");
  EXPECT_FALSE(BurnConversion::ValidInput(dir_ / "noextension"));
  // A folder is rejected as input, just like a missing file or a name without an extension.
  EXPECT_FALSE(BurnConversion::ValidInput(dir_.path()));
}

}  // namespace
}  // namespace tessaline
