// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "WriterFixtures.h"
#include "clsCDCDWriter.h"

namespace pyrelle {
namespace {

using test::TempFolder;

// Copies each stored path in index order by dereferencing file(i), which assumes every index below
// FileCount holds a value.
std::vector<std::string> Tracks(const clsCDCDWriter& w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.FileCount(); ++i)
        out.push_back(*w.file(i));
    return out;
}

TEST(TrackList, AcceptsOnlyTheBurnableExtensions)
{
    // The extension is matched without regard to case and only after the last dot of the file
    // name, so "a.mp3.bak" and "/m.d/mp3" are refused.
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/m/a.mp3", true},   {"/m/a.MP3", true},   {"/m/a.Wav", true},  {"/m/a.wma", true},
        {"/m/a.ogg", true},   {"/m/a.ape", true},   {"/m/a.au", true},   {"/m/a.snd", true},
        {"/m/a.aiff", true},  {"/m/a.aifc", true},  {"/m/a.AIF", true},  {"/m/a.voc", true},
        {"/m/a.vox", true},   {"/m/a.cda", true},   {"/m/a.txt", false}, {"/m/noext", false},
        {"/m/a.wmv", false},  {"/m/a.mp3.bak", false}, {"/m/a.", false}, {"/m.d/mp3", false},
        {"/m/a.mp", false},   {"/m/a.mp33", false},
    };
    clsCDCDWriter w;
    w.Init();
    // The running count checks that a refused path leaves the list exactly as it was.
    int expectedCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(w.AddFile(c.path), c.accepted);
        expectedCount += c.accepted ? 1 : 0;
        EXPECT_EQ(w.FileCount(), expectedCount);
    }
    // Paths are kept exactly as given, in order.
    EXPECT_EQ(*w.file(0), "/m/a.mp3");
    EXPECT_EQ(*w.file(1), "/m/a.MP3");
}

// Each case starts from a fresh A, B, C list. A move at either end wraps around to the other end,
// and an index outside 0..2 returns 9 with the list unchanged.
TEST(TrackList, MovesRemovesAndRefusesPositionsOutsideTheList)
{
    using V = std::vector<std::string>;
    enum Op { Up, Down, Rem };
    const struct {
        Op op;
        int index;
        V expected;
        int32_t result;
    } cases[] = {
        {Up, 0, {"C.wav", "B.wav", "A.wav"}, 0},   // first swaps with last
        {Down, 2, {"C.wav", "B.wav", "A.wav"}, 0}, // last swaps with first
        {Up, 2, {"A.wav", "C.wav", "B.wav"}, 0},
        {Down, 0, {"B.wav", "A.wav", "C.wav"}, 0},
        {Rem, 0, {"B.wav", "C.wav"}, 0},
        {Rem, 2, {"A.wav", "B.wav"}, 0},
        {Up, 3, {"A.wav", "B.wav", "C.wav"}, 9},
        {Down, -1, {"A.wav", "B.wav", "C.wav"}, 9},
        {Rem, 3, {"A.wav", "B.wav", "C.wav"}, 9},
    };
    for (const auto& c : cases) {
        // Op is printed by its integer value, so the trace reads "0 2" for Up at index 2.
        SCOPED_TRACE(::testing::Message() << c.op << " " << c.index);
        clsCDCDWriter w;
        for (const char* f : {"A.wav", "B.wav", "C.wav"})
            ASSERT_TRUE(w.AddFile(f));
        // Example: Up at 2 swaps C with B, which gives A, C, B.
        const int32_t r = c.op == Up ? w.MoveIndexUp(c.index) : c.op == Down ? w.MoveIndexDown(c.index)
                                                                              : w.RemFile(c.index);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Tracks(w), c.expected);
        EXPECT_EQ(w.FileCount(), static_cast<int>(c.expected.size()));
    }
    // With an empty list, a move is refused and file(0) is empty; Clear then empties a list that
    // had one entry.
    clsCDCDWriter w;
    EXPECT_EQ(w.MoveIndexUp(0), 9);  // empty list
    EXPECT_FALSE(w.file(0).has_value());
    ASSERT_TRUE(w.AddFile("A.wav"));
    w.Clear();
    EXPECT_EQ(w.FileCount(), 0);
}

// Each file is 8000 Hz mono, so the length is frames / 8000 seconds. Halves round to the even
// second (2.5 gives 2, 3.5 gives 4), and 3.49 rounds down to 3.
TEST(TrackList, TrackLengthRoundsSecondsHalfToEven)
{
    TempFolder dir;
    const struct {
        const char* name;
        uint32_t frames;  // at 8000 Hz
        int32_t seconds;
    } cases[] = {
        {"t25.wav", 20000, 2},  // 2.5 s -> 2
        {"t35.wav", 28000, 4},  // 3.5 s -> 4
        {"t349.wav", 27920, 3}, // 3.49 s
        {"t0.wav", 0, 0},
    };
    clsCDCDWriter w;
    w.Init();
    for (const auto& c : cases) {
        test::WriteWav(dir / c.name, 8000, 1, test::TestSignal(8000, 1, c.frames));
        ASSERT_TRUE(w.AddFile(dir / c.name));
    }
    test::WriteBytes(dir / "garbage.wav", "this is not a RIFF file at all");
    // AddFile judges only by the extension, so an unreadable file and a missing file are still
    // added as tracks 5 and 6.
    ASSERT_TRUE(w.AddFile(dir / "garbage.wav"));
    ASSERT_TRUE(w.AddFile(dir / "missing.wav"));

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Track numbers start at 1, so the case at index i is track i + 1.
        EXPECT_EQ(w.TrackLength(static_cast<int>(i) + 1), cases[i].seconds);
    }
    EXPECT_EQ(w.TrackLength(5), 0);  // unreadable file
    EXPECT_EQ(w.TrackLength(6), 0);  // missing file
    // Numbers outside 1..6 give no value, while a listed track that cannot be read gives 0.
    EXPECT_FALSE(w.TrackLength(0).has_value());
    EXPECT_FALSE(w.TrackLength(7).has_value());
    // The length query leaves no file open: the track can be replaced at once.
    EXPECT_TRUE(std::filesystem::remove(dir / "t25.wav"));
}

// The writer's own folder ends with a slash and gives no rights to group or others. TempFileFor
// appends the source's file name plus ".tmp" to that folder.
TEST(TrackList, TemporaryFolderIsPrivateAndNamesFollowTheTrack)
{
    std::string own;
    {
        clsCDCDWriter w;
        own = w.TempDir();
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back(), '/');
        const auto perms = std::filesystem::status(own).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
        EXPECT_EQ(w.TempFileFor("/music/Song.mp3"), own + "Song.mp3.tmp");
        // A folder set without a trailing slash gets one, and a folder set with one is kept as it
        // is.
        w.TempDir("/var/tmp/x");
        EXPECT_EQ(w.TempDir(), "/var/tmp/x/");
        EXPECT_EQ(w.TempFileFor("Song.mp3"), "/var/tmp/x/Song.mp3.tmp");
        w.TempDir("/var/tmp/y/");
        EXPECT_EQ(w.TempDir(), "/var/tmp/y/");
    }
    // Pointing the writer at other folders does not keep its first folder alive, and that folder
    // is gone once the writer is destroyed.
    EXPECT_FALSE(std::filesystem::exists(own));  // removed with the writer when empty
}

}  // namespace
}  // namespace pyrelle
