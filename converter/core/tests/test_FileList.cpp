// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileList.h"

#include <unistd.h>

#include <filesystem>

#include "../../kit/tests/TestSupport.h"
#include "AudioInformation.h"

#include <gtest/gtest.h>

using namespace tessaline;

// Each case pairs a path with whether IsValidExtension accepts it. Case does not matter
// ("SONG.MP3", ".Mp2"). A trailing space, an extra suffix such as ".part" or ".bak", and a bare
// "mp3" with no dot are all refused. ".mp3" on its own is accepted, and so are ".aif" and ".aiff",
// but ".aifc" is not.
TEST(FileList, AcceptsOnlyTheListedExtensionsInAnyCase) {
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/music/song.mp3", true},  {"/music/SONG.MP3", true},  {"/m/a.Mp2", true},
      {"/m/a.ogg", true},         {"/m/a.WAV", true},         {"/m/a.wma", true},
      {"/m/song.mp4", false},     {"/m/song.FLAC", true},     {"/m/song.aac", true},
      {"/m/a.opus", true},        {"/m/a.m4a", true},         {"/m/a.wv", true},
      {"/m/a.oga", true},         {"/m/a.aif", true},         {"/m/a.AIFF", true},
      {"/m/a.ape", true},         {"/m/a.vox", false},        {"/m/a.asf", false},
      {"/m/a.aifc", false},       {"/m/a.opus.part", false},  {"/m/a.flac ", false},
      {"/m/song.ogg ", false},    {"mp3", false},             {"", false},
      {".mp3", true},             {"/m/song.mp3.bak", false},
  };
  // Streaming the path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(IsValidExtension(c.path), c.accepted) << c.path;
}

// The dialog and the drop area name what the list takes, each in its own order.
TEST(FileList, TheAddDialogAndTheDropAreaNameTheAcceptedExtensions) {
  // The dialog filter lists "All files" first, then one entry per format. AIFF takes both patterns
  // in one entry. The drop area's list starts with .mp3 instead, so the two texts are checked
  // separately.
  EXPECT_EQ(AddDialogFilter(),
            "All files (*.*);;MP2 files (*.mp2);;MP3 files (*.mp3);;Ogg files (*.ogg);;"
            "WAV files (*.wav);;WMA files (*.wma);;FLAC files (*.flac);;Opus files (*.opus);;"
            "M4A files (*.m4a);;AAC files (*.aac);;WavPack files (*.wv);;Ogg audio files (*.oga);;"
            "AIFF files (*.aif *.aiff);;Monkey's Audio files (*.ape)");
  EXPECT_EQ(DropAreaExtensions(),
            ".mp3 .mp2 .wma .wav .ogg .flac .opus .m4a .aac .wv .oga .aif .aiff .ape");
}

// A path with no slash gives an empty name rather than the whole text, and a path ending in a
// slash gives an empty name too.
TEST(FileList, TracknameIsTheTextAfterTheLastSlash) {
  EXPECT_EQ(trackname("/music/rock/my.song.mp3"), "my.song.mp3");
  EXPECT_EQ(trackname("/song.mp3"), "song.mp3");
  EXPECT_EQ(trackname("/music/"), "");
  EXPECT_EQ(trackname("song.mp3"), "");
}

// Output names take the whole extension off, whatever its length.
TEST(FileList, GetExtIntIsTheLengthOfTheAcceptedExtension) {
  // The length counts the dot. "/m/a.FLAC" gives 5, one dot plus four letters. An extension the
  // list refuses, such as ".txt" or ".vox", and a path with no extension at all both give 4.
  const struct {
    const char* path;
    int length;
  } cases[] = {
      {"/music/a.mp3", 4}, {"/m/a.FLAC", 5}, {"/m/a.opus", 5}, {"/m/a.aiff", 5},
      {"/m/a.aif", 4},     {"/m/a.wv", 3},   {"/m/a.m4a", 4},  {"/m/a.txt", 4},
      {"/m/a.vox", 4},     {"noext", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(GetExtInt(c.path), c.length) << c.path;
}

// Milliseconds become whole seconds, rounding halves to even. 2500 gives 2, 3500 gives 4 and 500
// gives 0. 59600 rounds to 60 s and carries into "01:00". 225400 is 225 s, which is "03:45".
// Minutes have no cap: 6000000 gives "100:00". Passing false drops the " Min" suffix.
TEST(FileList, LengthTextRoundsSecondsHalfToEvenAndCarriesIntoTheMinutes) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {225400, "03:45 Min"}, {59600, "01:00 Min"}, {0, "00:00 Min"},
      {2500, "00:02 Min"},   {3500, "00:04 Min"},  {61499, "01:01 Min"},
      {6000000, "100:00 Min"}, {119700, "02:00 Min"}, {59499, "00:59 Min"},
      {3599600, "60:00 Min"}, {500, "00:00 Min"},
  };
  for (const auto& c : cases) EXPECT_EQ(LengthText(c.ms), c.text) << c.ms;
  EXPECT_EQ(LengthText(225400, false), "03:45");
}

// 3670016 bytes is 3 MB (3145728) plus 512 KB, and the part after the colon keeps "51", the first
// two digits of 512. 1536 and 2560 bytes (1.5 and 2.5 KB) both show "02". Passing false drops "
// MB".
TEST(FileList, SizeTextKeepsTheFirstTwoDigitsOfTheKilobytes) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {3670016, "03:51 MB"}, {5000000, "04:78 MB"}, {400, "00:00 MB"},
      {0, "00:00 MB"},       {1536, "00:02 MB"},    {2560, "00:02 MB"},
      {10240, "00:10 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(SizeText(400, false), "00:00");
}

// The input holds one selection flag per row before removal. The result holds the flags for the
// rows that remain. In the first case rows 2 and 4 of five go, and the three survivors are old
// rows 1, 3 and 5. Old row 4's slot is now position 3, so positions 2 and 3 are selected. A
// vacated slot past the new end falls back to the new last row.
TEST(FileList, RemovalSelectsTheVacatedPositions) {
  const struct {
    std::vector<bool> before;
    std::vector<bool> after;
  } cases[] = {
      // Rows 2 and 4 of five: three rows stay, positions 2 and 3 selected.
      {{false, true, false, true, false}, {false, true, true}},
      // The last of three: the new last row is selected.
      {{false, false, true}, {false, true}},
      // The first of three: the row that moves up is selected.
      {{true, false, false}, {true, false}},
      // The last two of four.
      {{false, false, true, true}, {false, true}},
      // Everything: nothing stays.
      {{true, true}, {}},
      // Nothing selected: nothing changes.
      {{false, false}, {false, false}},
      // First and last of five.
      {{true, false, false, false, true}, {true, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveSelectedRows(c.before), c.after);
}

// Under kFirstVacated only the lowest vacated position stays selected. Removing the first and last
// of five leaves just position 1 selected.
TEST(FileList, ToolListsSelectOnlyTheFirstVacatedPosition) {
  const struct {
    std::vector<bool> before;
    std::vector<bool> after;
  } cases[] = {
      {{false, true, false, true, false}, {false, true, false}},
      {{false, false, true}, {false, true}},
      {{false, false, true, true}, {false, true}},
      {{true, true}, {}},
      {{true, false, false, false, true}, {true, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveSelectedRows(c.before, RemovalSelection::kFirstVacated), c.after);
}

// The result is the new 1-based position, or 0 when the move is refused. A move is refused when it
// would leave the list ({3,3,+1}), when the row is out of range ({3,0,+1}, {3,4,-1}) or when the
// list is empty.
TEST(FileList, MovedPositionStaysInsideTheList) {
  const struct {
    int count, row, delta, to;
  } cases[] = {
      {3, 2, -1, 1}, {3, 2, +1, 3}, {3, 1, -1, 0}, {3, 3, +1, 0},
      {1, 1, +1, 0}, {0, 1, -1, 0}, {3, 0, +1, 0}, {3, 4, -1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MovedPosition(c.count, c.row, c.delta), c.to) << c.count << " " << c.row << " " << c.delta;
  EXPECT_EQ(TrackNumberText(1), "01");
  EXPECT_EQ(TrackNumberText(12), "12");
}

// One bad file never stops the others: every good file is added, in order, and each
// one left out is reported with its reason; a drop also leaves out a file too small
// to hold a second of sound.
TEST(FileList, AddingKeepsEveryGoodFileAndReportsEachBadOne) {
  // A 0.001-second mono tone at 8000 Hz holds only 8 samples, far under one second. The dialog
  // keeps it but a drop refuses it.
  testsupport::TempDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(testsupport::MakeTone(d + "/a.wav", 1.0));
  ASSERT_TRUE(testsupport::MakeTone(d + "/b.WAV", 1.0));
  ASSERT_TRUE(testsupport::MakeTone(d + "/tiny.wav", 0.001, 8000, 1));
  testsupport::WriteAll(d + "/empty.mp3", "");
  testsupport::WriteAll(d + "/notes.xyz", "text");
  testsupport::WriteAll(d + "/README", "text");
  // A folder whose name ends in an accepted extension shows that the folder check comes before any
  // extension check.
  std::filesystem::create_directory(d + "/folder.wav");
  const std::vector<std::string> paths{
      d + "/nosuch.mp3", d + "/a.wav",  d + "/empty.mp3",  d + "/notes.xyz", d + "/README",
      d + "/folder.wav", d + "/tiny.wav", d + "/b.WAV"};
  const struct {
    AddWay way;
    std::vector<std::string> added;
    std::vector<std::string> skipped;
  } cases[] = {
      {AddWay::kDialog,
       {"a.wav", "tiny.wav", "b.WAV"},
       {"nosuch.mp3: does not exist", "empty.mp3: holds no audio",
        "notes.xyz: is not a type Tessaline converts (.xyz)",
        "README: is not a type Tessaline converts", "folder.wav: is a folder"}},
      {AddWay::kDrop,
       {"a.wav", "b.WAV"},
       {"nosuch.mp3: does not exist", "empty.mp3: holds no audio",
        "notes.xyz: is not a type Tessaline converts (.xyz)",
        "README: is not a type Tessaline converts", "folder.wav: is a folder",
        "tiny.wav: holds no audio"}},
  };
  for (const auto& c : cases) {
    AudioInformation info;
    std::vector<std::string> added;
    // The callback runs once per accepted path, in input order. A positive FileBytes there shows
    // that info is already filled for that file when the callback runs.
    const auto skipped = AddFiles(paths, c.way, info, [&](const std::string& p) {
      added.push_back(trackname(p));
      EXPECT_GT(info.FileBytes, 0) << p;
    });
    EXPECT_EQ(added, c.added);
    std::vector<std::string> lines;
    for (const auto& s : skipped) lines.push_back(trackname(s.path) + ": " + s.reason);
    // Skipped entries keep the input order. The extension reason adds "(.xyz)" only when the name
    // has an extension.
    EXPECT_EQ(lines, c.skipped);
  }
}

// No entries give an empty text. One entry takes the singular heading and more take the plural
// one. Each entry is a bullet line, at most fifteen are listed, and the rest are counted: 20
// entries end with "... and 5 more.".
TEST(FileList, SkippedFilesMessageListsEachFileAndCountsALongTail) {
  EXPECT_EQ(SkippedFilesText({}), "");
  EXPECT_EQ(SkippedFilesText({{"/m/x.mp3", "does not exist"}}),
            "This file was not added:\n\n\u2022 /m/x.mp3: does not exist");
  std::vector<SkippedFile> many;
  for (int i = 1; i <= 20; ++i) many.push_back({"/m/" + std::to_string(i) + ".txt", "r"});
  const std::string text = SkippedFilesText(many);
  EXPECT_EQ(text.rfind("These files were not added:\n\n\u2022 /m/1.txt: r\n\u2022 /m/2.txt: r", 0), 0u) << text;
  EXPECT_NE(text.find("/m/15.txt: r\n... and 5 more."), std::string::npos) << text;
  EXPECT_EQ(text.find("/m/16.txt"), std::string::npos);
}

// A file that cannot be opened is named as such, not as one without audio.
TEST(FileList, AnUnreadableFileIsReportedAsSuch) {
  // Root ignores file permissions, so the unreadable case cannot be made.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/locked.wav";
  ASSERT_TRUE(testsupport::MakeTone(path, 1.0));
  // With no permissions the file exists but cannot be opened, and its reason must be "cannot be
  // read" rather than "holds no audio".
  std::filesystem::permissions(path, std::filesystem::perms::none);
  AudioInformation info;
  const auto skipped = AddFiles({path}, AddWay::kDrop, info, [](const std::string&) { FAIL(); });
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].reason, "cannot be read");
}
