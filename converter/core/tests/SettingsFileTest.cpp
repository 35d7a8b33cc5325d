// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>

#include "../../kit/tests/TestSupport.h"
#include "AppFolders.h"
#include "SettingsFile.h"

using namespace tessaline;
using testsupport::TempDir;

// Load takes the WMA profile count to bound that list. A value outside its list, non-numeric,
// empty or with trailing text comes back absent, while spaces around a value are trimmed.
TEST(SettingsFile, LoadKeepsOnlyValuesInRange) {
  TempDir dir;
  std::string path = dir / "settings.ini";
  testsupport::WriteAll(path,
                        "[General]\nlblLocation=  /music/out  \nchkOpenFolder=1\nchkOverwrite=0\n"
                        "chkSettings=2\nchkSound=x\n"
                        "[Visualization]\ncboNormalization=8\n"
                        "[MP3]\ncboMP3Attributes=11\ncboMP3Channel=1\n"
                        "[MP2]\ncboMP2Attributes=34\ncboMP2Channel=-1\n"
                        "[VOX]\ncboVOXAttributes=8\ncboVOXChannel=1\n"
                        "[WMA]\ncboWMAAttributes=4\n"
                        "[OGG]\ncboOGGAttributes=67\ncboOGGChannel=\n"
                        "[WAV]\ncboWAVAttributes=12abc\ncboWAVChannel= 0 \n");
  SettingsFile file(path);
  Settings s = file.Load(/*wmaProfileCount=*/4);
  EXPECT_EQ(s.lblLocation, "/music/out");
  EXPECT_EQ(s.chkOpenFolder, true);
  EXPECT_EQ(s.chkOverwrite, false);
  EXPECT_EQ(s.chkSettings, std::nullopt);  // 2 is no check box value
  EXPECT_EQ(s.chkSound, std::nullopt);
  EXPECT_EQ(s.cboNormalization, 8);
  EXPECT_EQ(s.cboMP3Attributes, 11);
  EXPECT_EQ(s.cboMP3Channel, 1);
  EXPECT_EQ(s.cboMP2Attributes, std::nullopt);  // past the last of 34 entries
  EXPECT_EQ(s.cboMP2Channel, std::nullopt);
  EXPECT_EQ(s.cboVOXAttributes, 8);
  EXPECT_EQ(s.cboVOXChannel, std::nullopt);  // the VOX list has one entry
  EXPECT_EQ(s.cboWMAAttributes, std::nullopt);  // four profiles: 0 to 3
  EXPECT_EQ(s.cboOGGAttributes, 67);
  EXPECT_EQ(s.cboOGGChannel, std::nullopt);
  // "12abc" has trailing letters and is refused, while " 0 " trims to 0.
  EXPECT_EQ(s.cboWAVAttributes, std::nullopt);
  EXPECT_EQ(s.cboWAVChannel, 0);
  // With five profiles, position 4 becomes valid.
  EXPECT_EQ(file.Load(5).cboWMAAttributes, 4);

  // Quality turns absent positions into -1, as mp2Quality shows.
  QualitySettings q = s.Quality();
  EXPECT_EQ(q.mp3Quality, 11);
  EXPECT_EQ(q.mp2Quality, -1);
  EXPECT_EQ(q.wavChannel, 0);

  // A missing file reads as empty: every value absent, the folder empty.
  Settings none = SettingsFile(dir / "missing.ini").Load(4);
  EXPECT_EQ(none.lblLocation, "");
  EXPECT_EQ(none.chkSound, std::nullopt);
  EXPECT_EQ(none.chkReplayGain, std::nullopt);
  EXPECT_EQ(none.cboMP3Attributes, std::nullopt);
}

TEST(SettingsFile, SaveWritesEveryKeyAsPlainLines) {
  TempDir dir;
  std::string path = dir / "settings.ini";
  // A folder path far longer than 99 characters comes back whole.
  std::string folder = "/home/someone/" + std::string(120, 'x') + "/Converted Audio";
  // Unset check boxes are written as 0 and unset list positions as -1, as the [General] and [MP2]
  // expectations show.
  Settings s;
  s.lblLocation = folder;
  s.chkOpenFolder = true;
  s.chkSound = false;
  s.chkReplayGain = true;
  s.cboMP3Attributes = 11;
  s.cboMP3Channel = 1;
  s.cboWAVAttributes = 17;
  s.cboFLACAttributes = 8;
  s.cboFLACBits = 2;
  s.cboOPUSAttributes = 7;
  SettingsFile file(path);
  ASSERT_TRUE(file.Save(s));
  std::string text = testsupport::ReadAll(path);
  EXPECT_NE(text.find("[General]\nlblLocation=" + folder + "\nchkOpenFolder=1\nchkOverwrite=0\n"
                      "chkSettings=0\nchkSound=0\nchkReplayGain=1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[MP3]\ncboMP3Attributes=11\ncboMP3Channel=1\n"), std::string::npos);
  EXPECT_NE(text.find("[MP2]\ncboMP2Attributes=-1\n"), std::string::npos);
  // Keys and values are joined by '=' with no spaces around it.
  EXPECT_EQ(text.find(" = "), std::string::npos);
  // Sections in table order.
  size_t last = 0;
  for (const char* section :
       {"[General]", "[Visualization]", "[MP3]", "[MP2]", "[VOX]", "[WMA]", "[OGG]", "[WAV]", "[FLAC]",
        "[OPUS]"}) {
    size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    // at + 1 > last means at >= last, so each section must start no earlier than the one before
    // it. last starts at 0 for [General].
    EXPECT_GT(at + 1, last) << section;
    last = at;
  }
  Settings back = file.Load(10);
  EXPECT_EQ(back.lblLocation, folder);
  EXPECT_EQ(back.chkOpenFolder, true);
  EXPECT_EQ(back.chkReplayGain, true);
  EXPECT_EQ(back.cboMP3Attributes, 11);
  EXPECT_EQ(back.cboWAVAttributes, 17);
  // The -1 written for the unset MP2 position reads back as absent.
  EXPECT_EQ(back.cboMP2Attributes, std::nullopt);
  EXPECT_NE(text.find("[FLAC]\ncboFLACAttributes=8\ncboFLACRate=-1\ncboFLACBits=2\ncboFLACChannel=-1\n"),
            std::string::npos);
  EXPECT_EQ(back.cboFLACAttributes, 8);
  EXPECT_EQ(back.cboFLACBits, 2);
  EXPECT_EQ(back.cboFLACRate, std::nullopt);
  EXPECT_EQ(back.Quality().opusQuality, 7);
}

TEST(SettingsFile, ReadAndWriteSingleKeys) {
  TempDir dir;
  std::string path = dir / "settings.ini";
  testsupport::WriteAll(path, "; kept\n[General]\nchkSound=1\n[Other]\nmine=yes\n");
  SettingsFile file(path);
  EXPECT_EQ(file.ReadIni("General", "chkSound"), "1");
  // A missing key and a missing section both read as an empty string.
  EXPECT_EQ(file.ReadIni("General", "missing"), "");
  EXPECT_EQ(file.ReadIni("Nowhere", "chkSound"), "");
  // WriteIni adds a key to an existing section and creates the [MP3] section the file lacks,
  // leaving [Other] untouched.
  ASSERT_TRUE(file.WriteIni("General", "chkOverwrite", "0"));
  ASSERT_TRUE(file.WriteIni("MP3", "cboMP3Attributes", "5"));
  EXPECT_EQ(file.ReadIni("General", "chkOverwrite"), "0");
  EXPECT_EQ(file.ReadIni("MP3", "cboMP3Attributes"), "5");
  EXPECT_EQ(file.ReadIni("Other", "mine"), "yes");  // other sections stay
  EXPECT_EQ(file.ReadIni("General", "chkSound"), "1");

  // A file in a folder that does not exist cannot be written; nothing is made.
  SettingsFile nowhere(dir / "no/such/settings.ini");
  // Neither a single-key write nor Save creates missing parent folders.
  EXPECT_FALSE(nowhere.WriteIni("General", "chkSound", "1"));
  EXPECT_FALSE(nowhere.Save(Settings{}));
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // A fresh file is created with its section.
  SettingsFile fresh(dir / "fresh.ini");
  ASSERT_TRUE(fresh.WriteIni("General", "lblLocation", "/out"));
  // The new file holds only the new section and key.
  EXPECT_EQ(testsupport::ReadAll(dir / "fresh.ini"), "[General]\nlblLocation=/out\n");
}

TEST(AppFolders, FoldersFollowXdgAndHome) {
  TempDir dir;
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  const char* savedXdg = getenv("XDG_DATA_HOME");
  // Copied at once, because a later setenv may overwrite the string that getenv returned.
  std::string xdg = savedXdg ? savedXdg : "";

  // HOME points at the temp folder and XDG_DATA_HOME is removed, so the folders fall back to
  // HOME/.local/share.
  setenv("HOME", dir.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(AppFolders::WorkingFolder(), dir / ".local/share/Tessaline");
  // WorkingFolder creates the folder it returns.
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".local/share/Tessaline"));
  EXPECT_EQ(AppFolders::DefaultOutputFolder(), dir / "Converted Audio");
  // A relative XDG_DATA_HOME is ignored and HOME's default is used.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(AppFolders::WorkingFolder(), dir / ".local/share/Tessaline");
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  EXPECT_EQ(AppFolders::WorkingFolder(), dir / "data/Tessaline");
  EXPECT_EQ(AppFolders::SettingsPath(), dir / "data/Tessaline/settings.ini");
  EXPECT_EQ(AppFolders::WmaProfilesPath(), dir / "data/Tessaline/NCTWMAProfiles.prx");
  EXPECT_EQ(AppFolders::TempFolder(), dir / "data/Tessaline/temp");

  // EXPECT checks do not return on failure, so the environment is restored even when a check above
  // fails.
  setenv("HOME", savedHome.c_str(), 1);
  if (savedXdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST(AppFolders, JoinPath) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/out", "song.wav", "/out/song.wav"},
      {"/out/", "song.wav", "/out/song.wav"},
      {"/", "song.wav", "/song.wav"},
      {"", "song.wav", "song.wav"},
  };
  // A trailing slash on the folder is not doubled, and an empty folder gives the name alone.
  for (const Case& c : cases) EXPECT_EQ(AppFolders::JoinPath(c.folder, c.name), c.joined);
}

// The main window's place has keys of its own: written beside the others, read
// back only when whole, and kept when the Settings window saves.
TEST(SettingsFile, WindowPlaceRoundTripsAndIsReadOnlyWhenWhole) {
  TempDir dir;
  const std::string path = dir / "settings.ini";
  testsupport::WriteAll(path, "[General]\nchkSound=1\n");
  SettingsFile file(path);
  // There is no [frmMain] section yet, so there is no place.
  EXPECT_EQ(file.LoadWindowPlace("frmMain"), std::nullopt);
  // A negative left edge is accepted and returned as written.
  ASSERT_TRUE(file.SaveWindowPlace("frmMain", {-20, 35, 1024, 700, true}));
  const auto place = file.LoadWindowPlace("frmMain");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->left, -20);
  EXPECT_EQ(place->top, 35);
  EXPECT_EQ(place->width, 1024);
  EXPECT_EQ(place->height, 700);
  EXPECT_TRUE(place->maximized);
  EXPECT_EQ(file.ReadIni("General", "chkSound"), "1");
  const std::string text = testsupport::ReadAll(path);
  EXPECT_NE(text.find("[frmMain]\nLeft=-20\nTop=35\nWidth=1024\nHeight=700\nMaximized=1\n"), std::string::npos)
      << text;

  // Saving the settings keeps the place.
  Settings s = file.Load(0);
  // Save rewrites the settings but leaves the [frmMain] keys in place.
  ASSERT_TRUE(file.Save(s));
  EXPECT_TRUE(file.LoadWindowPlace("frmMain"));

  const char* broken[] = {"Width=0\n", "Width=x\n", "Height=-5\n", "Left=\n"};
  for (const char* line : broken) {
    // Each file holds a place plus one extra line that repeats a key with a zero, negative,
    // non-numeric or empty value, and the whole place must then come back absent.
    testsupport::WriteAll(path, std::string("[frmMain]\nLeft=1\nTop=2\nWidth=3\nHeight=4\n") + line);
    EXPECT_EQ(file.LoadWindowPlace("frmMain"), std::nullopt) << line;
  }
}
