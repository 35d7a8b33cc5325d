// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../../kit/tests/TestSupport.h"
#include "AudioInformation.h"
#include "ConversionRun.h"
#include "ReplayGain.h"
#include "SettingsFile.h"
#include "WmaTagFile.h"

using namespace tessaline;
using testsupport::TempDir;

namespace {

// Records what the run shows and answers its questions from a script.
struct FakeHost : ConversionHost {
  // What CurrentSettings hands to the run; ShowSettings hooks and OverwritePromptCleared change it
  // while the run goes on.
  ConversionSettings settings;
  // Answers handed out in order, one per question; once empty, every question is answered Skip.
  std::deque<OverwriteReply> replies;
  // Each question as "path extension", for comparison with fixed strings.
  std::vector<std::string> asked;
  std::vector<std::pair<int, std::string>> errors;
  std::vector<std::pair<int, ConversionProgress>> progress;
  std::vector<std::string> labels;
  std::vector<std::pair<int, RowOutcome>> closed;
  std::vector<std::pair<int, std::string>> statuses;
  std::vector<std::pair<int, std::string>> notes;
  // Paths asked about as the run's own output; each also passes through AskOverwrite, so one reply
  // script answers both kinds of question.
  std::vector<std::string> askedOwn;
  std::vector<std::string> opened;
  int settingsShown = 0, promptCleared = 0, sounds = 0, pumps = 0;
  std::function<void()> onShowSettings;
  std::function<void(int row)> onRowOpened;
  std::function<void(int row)> onPump;

  ConversionSettings CurrentSettings() override { return settings; }
  void ShowSettings() override {
    ++settingsShown;
    if (onShowSettings) onShowSettings();
  }
  OverwriteReply AskOverwrite(const std::string& path, const std::string& ext) override {
    asked.push_back(path + " " + ext);
    // Running out of scripted replies answers Skip, so a test that expects no question still gets
    // a row that stops rather than overwrites.
    if (replies.empty()) return {OverwriteReply::kSkip, {}};
    OverwriteReply r = replies.front();
    replies.pop_front();
    return r;
  }
  void OverwritePromptCleared() override {
    ++promptCleared;
    // As ConsoleHost does, the cleared prompt shows in the settings the run reads next.
    settings.promptOverwrite = false;
  }
  void RowOpened(int row, int) override {
    if (onRowOpened) onRowOpened(row);
  }
  void RowLabels(int, const std::string& source, const std::string& destination,
                 const std::string* text) override {
    labels.push_back(source + " | " + destination + " | " + (text ? *text : "<none>"));
  }
  OverwriteReply AskOverwriteOwnOutput(const std::string& path, const std::string& ext) override {
    askedOwn.push_back(path);
    return AskOverwrite(path, ext);
  }
  void RowProgress(int row, const ConversionProgress& p) override { progress.push_back({row, p}); }
  void RowStatus(int row, const std::string& status) override { statuses.push_back({row, status}); }
  void RowClosed(int row, RowOutcome outcome) override { closed.push_back({row, outcome}); }
  void RowNote(int row, const std::string& note) override { notes.push_back({row, note}); }
  void ShowError(int row, const std::string& message) override { errors.push_back({row, message}); }
  void Pump() override {
    ++pumps;
    // Passes closed.size() + 1, the number, counted from 1, of the first row not yet closed; with
    // rows done in order this is the row being converted.
    if (onPump) onPump(closed.size() + 1);
  }
  void OpenFolder(const std::string& folder) override { opened.push_back(folder); }
  void PlayNotifySound() override { ++sounds; }
};

// Every row carries the length text "00:01 Min", which shows up at the end of the settings text in
// the labels.
ConversionRow Row(const std::string& location, const std::string& title = "") {
  ConversionRow r;
  r.location = location;
  r.lengthText = "00:01 Min";
  r.title = title;
  return r;
}

ConversionSettings Mp3Into(const std::string& folder) {
  ConversionSettings s;
  s.format = kMp3;
  s.outputFolder = folder;
  s.quality.mp3Quality = 11;  // 44,100 Hz, 128 kbit/s
  // Channel position 1 is "Stereo" in the channel list.
  s.quality.mp3Channel = 1;
  return s;
}

// A file counts as audio when Probe finds a codec name in it.
bool IsAudio(const std::string& path) { return !testsupport::Probe(path)["codec_name"].empty(); }

// The names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  // Sorted so tests compare against fixed lists whatever order the folder lists in.
  std::sort(names.begin(), names.end());
  return names;
}

// The last status text a row got, from its progress or from RowStatus.
std::string LastStatus(const FakeHost& host, int row) {
  std::string last;
  for (auto& [r, pr] : host.progress)
    if (r == row && !pr.status.empty()) last = pr.status;
  // RowStatus texts are read after progress texts, so any RowStatus a row got wins over its
  // progress, whichever came first.
  for (auto& [r, text] : host.statuses)
    if (r == row) last = text;
  return last;
}

}  // namespace

TEST(ConversionRun, OutputPaths) {
  struct Case {
    const char* folder;
    const char* location;
    int format;
    const char* saveAs;
    const char* path;
  } cases[] = {
      {"/out", "/music/song.mp3", kWav, "", "/out/song.wav"},
      {"/", "/music/song.mp3", kWav, "", "/song.wav"},
      {"/out/", "/music/song.mp3", kVox, "", "/out/song.vox"},
      {"/out", "/music/my.song.mp3", kOgg, "", "/out/my.song.ogg"},
      {"", "/music/song.wma", kMp2, "", "song.mp2"},
      {"/out", "/music/song.mp3", kMp3, "/chosen/new", "/chosen/new.mp3"},
      {"/out", "/music/song.mp3", kMp3, "/chosen/new.mp3", "/chosen/new.mp3.mp3"},
      {"/out", "/music/SONG.WAV", kWma, "", "/out/SONG.wma"},
  };
  // The output is the source's stem with the format's extension: a trailing '/' is not doubled, an
  // empty folder gives a bare name, only the last dot is replaced ("my.song"), the extension is
  // lower case even for "SONG.WAV", and a Save As path always gets the extension, so
  // "/chosen/new.mp3" becomes "new.mp3.mp3".
  for (const Case& c : cases)
    EXPECT_EQ(ConversionRun::OutputPath(c.folder, c.location, c.format, c.saveAs), c.path);
}

TEST(ConversionRun, ProgressTextsRoundHalfToEven) {
  struct Case {
    double bar;
    int percent;
  } cases[] = {{0.001, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {49.7, 50}, {99.5, 100}, {100, 100}};
  for (const Case& c : cases) {
    ConversionProgress p = ConversionRun::MakeProgress(c.bar);
    EXPECT_EQ(p.percent, c.percent) << c.bar;
    // Caption and status both come from the same rounded percent.
    EXPECT_EQ(p.caption, "Progress: " + std::to_string(c.percent) + " %");
    EXPECT_EQ(p.status, std::to_string(c.percent) + " %");
  }
}

TEST(ConversionRun, ConvertsEveryRowWithTagsProgressAndCompletion) {
  TempDir dir;
  // A 2.5 s tone gives progress steps of 40 % and 80 % before 100 %.
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 2.5));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "b.ogg", 1.0, 22050, 1, "-c:a libvorbis"));
  FakeHost host;
  host.settings = Mp3Into(dir / "out");  // made by the run, one level
  host.settings.openFolder = true;
  host.settings.playSound = true;
  ConversionRow a = Row(dir / "a.wav", "Première");
  a.artist = "Artist A";
  a.album = "Album";
  a.genre = "Rock";
  a.year = "2004";
  a.track = "7";
  a.url = "https://example.org";
  a.copyright = "© me";
  a.comment = "nice";
  ConversionRun run(host);
  // c.mp4 does not exist; its row ends skipped with no error and gets no labels, which is why only
  // two labels are expected.
  auto outcomes = run.Run({a, Row(dir / "b.ogg", "Second"), Row(dir / "c.mp4")});
  EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kConverted,
                                               RowOutcome::kSkipped}));
  EXPECT_TRUE(host.errors.empty());
  EXPECT_TRUE(run.Completed());
  // Open folder and sound fire once, after all rows, with the output folder.
  EXPECT_EQ(host.opened, std::vector<std::string>{dir / "out"});
  EXPECT_EQ(host.sounds, 1);

  auto p = testsupport::Probe(dir / "out/a.mp3");
  EXPECT_EQ(p["codec_name"], "mp3");
  EXPECT_EQ(p["sample_rate"], "44100");
  EXPECT_EQ(p["channels"], "2");
  EXPECT_NEAR(std::stod(p["duration"]), 2.5, 0.1);
  AudioInformation info;
  ASSERT_EQ(info.GetAudioInformation(dir / "out/a.mp3"), 0);
  // The row's columns, non-ASCII text included, become the output's tags.
  EXPECT_EQ(info.infoTitle, "Première");
  EXPECT_EQ(info.infoArtist, "Artist A");
  EXPECT_EQ(info.infoYear, "2004");
  EXPECT_EQ(info.infoTrack, "7");
  EXPECT_EQ(info.infoURL, "https://example.org");
  EXPECT_EQ(info.infoCopyright, "© me");
  EXPECT_EQ(info.infoComments, "nice");
  // A mono source at 22,050 Hz becomes the preset's stereo 44,100 Hz.
  auto q = testsupport::Probe(dir / "out/b.mp3");
  EXPECT_EQ(q["sample_rate"], "44100");
  EXPECT_EQ(q["channels"], "2");

  ASSERT_EQ(host.labels.size(), 2u);
  // The settings text of MP3 position 11 in stereo, followed by the row's length text.
  EXPECT_EQ(host.labels[0], "Source: " + (dir / "a.wav") + " | Destination: " + (dir / "out") +
                                " | MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: 00:01 Min");
  // Row 1: starts at 0.001, one step per second of sound, ends full, then the
  // bar goes back to 0.001 while the row keeps "100 %".
  std::vector<ConversionProgress> row1;
  for (auto& [row, pr] : host.progress)
    if (row == 1) row1.push_back(pr);
  // At least the start, 40 %, 80 %, 100 % and the reset.
  ASSERT_GE(row1.size(), 5u);
  EXPECT_DOUBLE_EQ(row1.front().bar, 0.001);
  EXPECT_EQ(row1.front().caption, "Progress: 0 %");
  EXPECT_EQ(row1[1].status, "40 %");  // 1 s of 2.5 s
  EXPECT_EQ(row1[2].status, "80 %");
  EXPECT_EQ(row1[row1.size() - 2].status, "100 %");
  EXPECT_DOUBLE_EQ(row1.back().bar, 0.001);
  EXPECT_EQ(row1.back().caption, "Progress: 0 %");
  EXPECT_EQ(row1.back().status, "");
  // The run pumps the host at least once per step while copying.
  EXPECT_GE(host.pumps, 4);
}

TEST(ConversionRun, OverwriteAnswers) {
  using A = OverwriteReply;
  struct Case {
    const char* name;
    bool prompt;
    std::vector<OverwriteReply> replies;
    size_t questions;
    std::vector<RowOutcome> outcomes;
    const char* extraFile;  // written by Save As
  } cases[] = {
      {"no prompt", false, {}, 0, {RowOutcome::kConverted, RowOutcome::kConverted}, nullptr},
      {"Yes", true, {{A::kYes}, {A::kSkip}}, 2, {RowOutcome::kConverted, RowOutcome::kSkipped},
       nullptr},
      {"Yes All", true, {{A::kYesAll}}, 1, {RowOutcome::kConverted, RowOutcome::kConverted},
       nullptr},
      {"Skip", true, {{A::kSkip}, {A::kYes}}, 2, {RowOutcome::kSkipped, RowOutcome::kConverted},
       nullptr},
      {"Skip All", true, {{A::kSkipAll}}, 1, {RowOutcome::kSkipped, RowOutcome::kSkipped},
       nullptr},
      {"Save As", true, {{A::kSaveAs, "NEW"}, {A::kSkip}}, 2,
       {RowOutcome::kConverted, RowOutcome::kSkipped}, "new.mp3"},
      {"Save As left", true, {{A::kSaveAs, ""}, {A::kSkip}}, 2,
       {RowOutcome::kSkipped, RowOutcome::kSkipped}, nullptr},
      {"Always", true, {{A::kAlwaysOverwrite}}, 1,
       {RowOutcome::kConverted, RowOutcome::kConverted}, nullptr},
  };
  // The table cannot know the temporary folder, so a non-empty Save As path in it is swapped for
  // dir/"new" below; an empty one stays empty ("Save As left") and its row is skipped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.5));
    ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 0.5));
    std::filesystem::create_directory(dir / "out");
    testsupport::WriteAll(dir / "out/a.mp3", "old");
    testsupport::WriteAll(dir / "out/b.mp3", "old");
    SettingsFile settings(dir / "settings.ini");
    // settings.ini says chkOverwrite=1; only the Always answer rewrites it, to "0".
    settings.WriteIni("General", "chkOverwrite", "1");
    FakeHost host;
    host.settings = Mp3Into(dir / "out");
    host.settings.promptOverwrite = c.prompt;
    for (OverwriteReply r : c.replies) {
      if (r.answer == A::kSaveAs && !r.saveAsPath.empty()) r.saveAsPath = dir / "new";
      host.replies.push_back(r);
    }
    // The SettingsFile is given to the run so that Always can store its choice there.
    ConversionRun run(host, &settings);
    EXPECT_EQ(run.Run({Row(dir / "a.wav", "A"), Row(dir / "b.wav", "B")}), c.outcomes);
    EXPECT_EQ(host.asked.size(), c.questions);
    // The first question is always about the existing out/a.mp3, with the ".mp3" extension the
    // Save As name would get.
    if (!host.asked.empty()) EXPECT_EQ(host.asked[0], (dir / "out/a.mp3") + " .mp3");
    const char* names[] = {"out/a.mp3", "out/b.mp3"};
    for (int i = 0; i < 2; ++i) {
      bool converted = c.outcomes[i] == RowOutcome::kConverted;
      bool intoOld = converted && !c.extraFile;
      // A file keeps "old" unless its row converted into its own name; after Save As the output
      // goes elsewhere, so both files stay "old" and the new audio lands in new.mp3.
      EXPECT_EQ(testsupport::ReadAll(dir / names[i]) == "old", !intoOld) << names[i];
    }
    if (c.extraFile) {
      EXPECT_TRUE(IsAudio(dir / c.extraFile));
      AudioInformation info;
      info.GetAudioInformation(dir / c.extraFile);
      EXPECT_EQ(info.infoTitle, "A");  // the tags follow the Save As path
    }
    // Only the single Always reply both rewrites the setting and clears the prompt through the
    // host, once.
    bool always = c.replies.size() == 1 && c.replies[0].answer == A::kAlwaysOverwrite;
    EXPECT_EQ(settings.ReadIni("General", "chkOverwrite"), always ? "0" : "1");
    EXPECT_EQ(host.promptCleared, always ? 1 : 0);
  }
}

TEST(ConversionRun, SaveAsAppendsTheExtensionEvenWhenPresent) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  std::filesystem::create_directory(dir / "out");
  testsupport::WriteAll(dir / "out/a.mp3", "old");
  FakeHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.promptOverwrite = true;
  host.replies.push_back({OverwriteReply::kSaveAs, dir / "new.mp3"});
  ConversionRun run(host);
  EXPECT_EQ(run.Run({Row(dir / "a.wav", "T")}), std::vector<RowOutcome>{RowOutcome::kConverted});
  // The chosen "new.mp3" becomes "new.mp3.mp3", and the existing out/a.mp3 is left untouched.
  EXPECT_TRUE(IsAudio(dir / "new.mp3.mp3"));
  EXPECT_EQ(testsupport::ReadAll(dir / "out/a.mp3"), "old");
  // A second run asks again: the Save As path was for that row only.
  host.replies.push_back({OverwriteReply::kSkip});
  run.Run({Row(dir / "a.wav")});
  // Two questions in all, one per run.
  EXPECT_EQ(host.asked.size(), 2u);
}

TEST(ConversionRun, CancelLeavesNoPartialFileKeepsTheEarlierOneAndEndsTheRun) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "long.wav", 4.0));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 0.3));
  ASSERT_TRUE(testsupport::MakeTone(dir / "c.wav", 0.3));
  std::filesystem::create_directory(dir / "out");
  testsupport::WriteAll(dir / "out/long.mp3", "the earlier file");
  FakeHost host;
  host.settings = Mp3Into(dir / "out");  // no prompt: the earlier file may be replaced
  host.settings.openFolder = true;
  host.settings.playSound = true;
  ConversionRun run(host);
  // Cancel on the first pump of row 1, once its copy has begun; the 4 s source keeps that row
  // running past it.
  host.onPump = [&](int row) {
    if (row == 1) run.Cancel();  // after the first second of the first row
  };
  auto outcomes = run.Run({Row(dir / "long.wav", "Cut"), Row(dir / "b.wav"), Row(dir / "c.wav")});
  // The cut row is cancelled and the rows after it never start.
  EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kCancelled, RowOutcome::kNotReached,
                                               RowOutcome::kNotReached}));
  // A cancelled run is not completed, so neither the folder nor the sound follows.
  EXPECT_FALSE(run.Completed());
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(host.sounds, 0);
  // Nothing of the cut-off copy is left, under its name or any other; the file
  // that was there is as it was.
  EXPECT_EQ(testsupport::ReadAll(dir / "out/long.mp3"), "the earlier file");
  // The only name left is the earlier file, so no temporary or partial copy remains.
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"long.mp3"});
  // The row says so instead of "100 %".
  EXPECT_EQ(LastStatus(host, 1), "Cancelled");
  // No row ever reported 100 %.
  for (auto& [row, pr] : host.progress) EXPECT_NE(pr.status, "100 %");

  // Cancel before the row's copy starts: nothing is written.
  FakeHost early;
  early.settings = Mp3Into(dir / "out2");
  ConversionRun run2(early);
  // Cancel from RowOpened, before the row's copy starts.
  early.onRowOpened = [&](int) { run2.Cancel(); };
  outcomes = run2.Run({Row(dir / "b.wav"), Row(dir / "c.wav")});
  EXPECT_EQ(outcomes[0], RowOutcome::kCancelled);
  EXPECT_EQ(outcomes[1], RowOutcome::kNotReached);
  EXPECT_EQ(LastStatus(early, 1), "Cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "out2/b.mp3"));
  EXPECT_TRUE(early.opened.empty());
}

TEST(ConversionRun, TwoRowsWithOneOutputAreAskedAboutEvenWithoutThePrompt) {
  using A = OverwriteReply;
  struct Case {
    const char* name;
    bool prompt;
    int jobs;
    std::vector<OverwriteReply> replies;
    RowOutcome second;
  } cases[] = {
      {"no prompt, skip", false, 1, {{A::kSkip}}, RowOutcome::kSkipped},
      {"no prompt, yes", false, 1, {{A::kYes}}, RowOutcome::kConverted},
      {"no prompt, at once", false, 2, {{A::kSkip}}, RowOutcome::kSkipped},
      {"prompt, Yes All first", true, 1, {{A::kYesAll}, {A::kSkip}}, RowOutcome::kSkipped},
  };
  // Both sources map to out/long.mp3: the 2 s WAV writes first, then the 0.5 s MP2 meets that
  // output. The second row is asked through AskOverwriteOwnOutput even with the prompt off and
  // with two jobs, and a Yes All given to the other.mp3 question does not cover it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(testsupport::MakeTone(dir / "long.wav", 2.0));
    ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "long.mp2", 0.5, 44100, 2, "-c:a mp2"));
    std::filesystem::create_directory(dir / "out");
    // With the prompt, an existing output is asked about first ("Yes All").
    if (c.prompt) ASSERT_TRUE(testsupport::MakeTone(dir / "out/other.mp3", 0.1));
    FakeHost host;
    host.settings = Mp3Into(dir / "out");
    host.settings.promptOverwrite = c.prompt;
    host.replies.assign(c.replies.begin(), c.replies.end());
    ConversionRun run(host);
    std::vector<ConversionRow> rows = {Row(dir / "long.wav"), Row(dir / "long.mp2")};
    if (c.prompt) {
      ASSERT_TRUE(testsupport::MakeTone(dir / "other.wav", 0.1));
      rows.insert(rows.begin(), Row(dir / "other.wav"));
    }
    const auto outcomes = run.Run(rows, c.jobs);
    EXPECT_EQ(outcomes.back(), c.second);
    // Only the collision is asked about as the run's own output.
    EXPECT_EQ(host.askedOwn, std::vector<std::string>{dir / "out/long.mp3"});
    const double seconds = std::stod(testsupport::Probe(dir / "out/long.mp3")["duration"]);
    // The duration tells whose output remains: about 2.0 s the first row's (the second skipped),
    // about 0.5 s the second's, which replaced it.
    EXPECT_NEAR(seconds, c.second == RowOutcome::kSkipped ? 2.0 : 0.5, 0.1);
  }
}

TEST(ConversionRun, FailuresAreDescribedAndTheRunGoesOn) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "good.wav", 0.3));
  testsupport::WriteAll(dir / "empty.mp3", "");
  // 3000 bytes of one repeated letter, in no audio format.
  testsupport::WriteAll(dir / "corrupt.ogg", std::string(3000, '\x42'));
  ASSERT_TRUE(testsupport::MakeTone(dir / "cut.wav", 3.0));
  // The WAV is cut short of what its header announces, so decoding reports it as truncated.
  std::filesystem::resize_file(dir / "cut.wav", 44 + 88200);
  // A full disk: the output name leads to /dev/full.
  ASSERT_TRUE(testsupport::MakeTone(dir / "full.wav", 1.0));
  std::filesystem::create_directory(dir / "out");
  // Writes through this symlink reach /dev/full, which fails every write with "No space left on
  // device".
  std::filesystem::create_symlink("/dev/full", dir / "out/full.mp3");
  // A failed row leaves the earlier file of its name as it was.
  testsupport::WriteAll(dir / "out/cut.mp3", "the earlier file");

  std::vector<std::string> sources = {dir / "missing.wav", dir / "empty.mp3",
                                      dir / "corrupt.ogg", dir / "cut.wav", dir / "full.wav",
                                      dir / "good.wav"};
  // Every source's bytes are kept to check afterwards that no row changed its source.
  std::map<std::string, std::string> before;
  for (const auto& s : sources) before[s] = testsupport::ReadAll(s);

  FakeHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.openFolder = true;
  ConversionRun run(host);
  std::vector<ConversionRow> rows;
  for (const auto& s : sources) rows.push_back(Row(s, "T"));
  auto outcomes = run.Run(rows);
  EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kFailed, RowOutcome::kFailed,
                                               RowOutcome::kFailed, RowOutcome::kFailed,
                                               RowOutcome::kFailed, RowOutcome::kConverted}));
  ASSERT_EQ(host.errors.size(), 5u);
  // The missing source fails with a message naming it, as row 1.
  EXPECT_EQ(host.errors[0].second, "Invalid input file name: " + (dir / "missing.wav"));
  for (size_t i = 1; i < 5; ++i) {
    // Rows count from 1, so error i belongs to row i + 1.
    EXPECT_EQ(host.errors[i].first, int(i + 1));
    EXPECT_FALSE(host.errors[i].second.empty());
  }
  EXPECT_NE(host.errors[3].second.find("truncated"), std::string::npos) << host.errors[3].second;
  EXPECT_NE(host.errors[4].second.find("No space left on device"), std::string::npos)
      << host.errors[4].second;
  EXPECT_TRUE(IsAudio(dir / "out/good.mp3"));
  EXPECT_EQ(testsupport::ReadAll(dir / "out/cut.mp3"), "the earlier file");
  // Besides the good output only the symlink and the kept earlier file remain: no failed row left
  // a partial file.
  EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"cut.mp3", "full.mp3", "good.mp3"}));
  for (int row = 1; row <= 5; ++row)
    EXPECT_EQ(LastStatus(host, row), "Failed: " + host.errors[size_t(row - 1)].second) << row;
  EXPECT_EQ(LastStatus(host, 6), "100 %");
  EXPECT_TRUE(run.Completed());  // failures do not cancel the run
  for (const auto& s : sources) EXPECT_EQ(testsupport::ReadAll(s), before[s]) << s;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/missing.mp3"));
}

TEST(ConversionRun, OutputFolderProblems) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  testsupport::WriteAll(dir / "plainfile", "x");
  struct Case {
    std::string folder;
  } cases[] = {{dir / "no/such/out"}, {dir / "plainfile"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    FakeHost host;
    host.settings = Mp3Into(c.folder);
    ConversionRun run(host);
    // Both rows fail, each with its own error.
    EXPECT_EQ(run.Run({Row(dir / "a.wav"), Row(dir / "a.wav")}),
              (std::vector<RowOutcome>{RowOutcome::kFailed, RowOutcome::kFailed}));
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_NE(host.errors[0].second.find(c.folder), std::string::npos) << host.errors[0].second;
  }
  // The run makes no nested folders, so no part of "no/such/out" is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(ConversionRun, NeverWritesOverItsSource) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "song.mp3", 0.5, 44100, 2, "-c:a libmp3lame"));
  std::string before = testsupport::ReadAll(dir / "song.mp3");
  FakeHost host;
  host.settings = Mp3Into(dir.path());
  ConversionRun run(host);
  // Output folder and source folder are the same, and MP3 to MP3 names the source itself; the row
  // fails with a message about the source, and the source is unchanged though the title differs.
  EXPECT_EQ(run.Run({Row(dir / "song.mp3", "new title")}),
            std::vector<RowOutcome>{RowOutcome::kFailed});
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].second.find("source"), std::string::npos);
  EXPECT_EQ(testsupport::ReadAll(dir / "song.mp3"), before);
}

TEST(ConversionRun, SettingsPromptAndMissingQuality) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 0.3));
  FakeHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.promptSettings = true;
  // The Settings window, shown once per run, switches to WAV 8,000 Hz 8-bit mono.
  host.onShowSettings = [&] {
    host.settings.format = kWav;
    host.settings.quality.wavQuality = 17;
    host.settings.quality.wavChannel = 0;
  };
  ConversionRun run(host);
  EXPECT_EQ(run.Run({Row(dir / "a.wav"), Row(dir / "b.wav")}),
            (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kConverted}));
  // Shown once for the two rows, and the change it makes holds for both.
  EXPECT_EQ(host.settingsShown, 1);
  auto p = testsupport::Probe(dir / "out/a.wav");
  // pcm_u8 is unsigned 8-bit PCM, the WAV preset's 8-bit form.
  EXPECT_EQ(p["codec_name"], "pcm_u8");
  EXPECT_EQ(p["sample_rate"], "8000");
  EXPECT_EQ(p["channels"], "1");

  // No quality chosen (a fresh machine): the documented default, and the
  // settings text says so.
  FakeHost none;
  none.settings = Mp3Into(dir / "out3");
  // Resets every quality position to -1, as on a fresh machine.
  none.settings.quality = {};
  ConversionRun run2(none);
  EXPECT_EQ(run2.Run({Row(dir / "a.wav")}), std::vector<RowOutcome>{RowOutcome::kConverted});
  EXPECT_TRUE(none.errors.empty());
  ASSERT_EQ(none.labels.size(), 1u);
  // The label ends with kDefaultQualityNote after the default's settings text.
  EXPECT_NE(none.labels[0].find("MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: 00:01 Min"
                                " (default: no quality is chosen in the Settings)"),
            std::string::npos)
      << none.labels[0];
  p = testsupport::Probe(dir / "out3/a.mp3");
  EXPECT_EQ(p["sample_rate"], "44100");
  EXPECT_EQ(p["channels"], "2");
  // 128000 bit/s is the default's 128 kbit/s.
  EXPECT_EQ(p["bit_rate"], "128000");

  // WMA with a profile file that holds no profile: a described failure too.
  testsupport::WriteAll(dir / "empty.prx", "");
  FakeHost wma;
  wma.settings = Mp3Into(dir / "out4");
  wma.settings.format = kWma;
  wma.settings.wmaProfilesPath = dir / "empty.prx";
  wma.settings.quality.wmaProfile = 0;
  ConversionRun run4(wma);
  EXPECT_EQ(run4.Run({Row(dir / "a.wav")}), std::vector<RowOutcome>{RowOutcome::kFailed});
  ASSERT_EQ(wma.errors.size(), 1u);
  EXPECT_NE(wma.errors[0].second.find("WMA profile"), std::string::npos) << wma.errors[0].second;

  // No rows: nothing at all happens.
  FakeHost empty;
  ConversionRun run3(empty);
  // An empty list gives no outcomes and does not count as completed, so no completion action runs.
  EXPECT_TRUE(run3.Run({}).empty());
  EXPECT_FALSE(run3.Completed());
  EXPECT_TRUE(empty.opened.empty());
}

TEST(ConversionRun, TagCopyUsesTheWmaObjectForWmaOutput) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.3));
  for (int format : {kWma, kOgg, kMp2, kWav, kVox}) {
    SCOPED_TRACE(format);
    FakeHost host;
    host.settings.format = format;
    host.settings.outputFolder = dir / "out";
    host.settings.wmaProfilesPath = dir / "profiles.prx";
    // Aggregate order follows the members: MP3 0/1, MP2 0/1, OGG 12/1, WAV 2/1, VOX 8/0, WMA
    // profile 0; FLAC and Opus stay -1.
    host.settings.quality = {0, 1, 0, 1, 12, 1, 2, 1, 8, 0, 0};
    ConversionRow row = Row(dir / "a.wav", "Tïtle");
    row.genre = "Jazz";
    row.url = "https://example.org";
    ConversionRun run(host);
    EXPECT_EQ(run.Run({row}), std::vector<RowOutcome>{RowOutcome::kConverted});
    EXPECT_TRUE(host.errors.empty()) << host.errors[0].second;
    std::string out = ConversionRun::OutputPath(dir / "out", row.location, format);
    if (format == kVox) {
      // VOX is only checked for size, no tags are read back from it.
      EXPECT_GT(std::filesystem::file_size(out), 1000u);
      continue;
    }
    // WMA tags are read with WmaTagFile, whose genre field is infoGenre; other formats use
    // AudioInformation and infoGenreS.
    if (format == kWma) {
      WmaTagFile wma;
      ASSERT_EQ(wma.GetAudioInformation(out), 0);
      EXPECT_EQ(wma.infoTitle, "Tïtle");
      EXPECT_EQ(wma.infoGenre, "Jazz");
      EXPECT_EQ(wma.infoURL, "https://example.org");
    } else {
      AudioInformation info;
      ASSERT_EQ(info.GetAudioInformation(out), 0);
      EXPECT_EQ(info.infoTitle, "Tïtle");
      EXPECT_EQ(info.infoGenreS, "Jazz");
      EXPECT_EQ(info.infoURL, "https://example.org");
    }
  }
}

namespace {

// An Ogg file with the stream serial number and the page checksums that
// depend on it blanked: each file gets a random serial, whatever the run.
std::string WithoutOggSerial(std::string ogg) {
  // Walks Ogg pages: a 27-byte header starting "OggS", byte 26 the count of lacing values, then
  // that many lacing bytes whose sum is the body size. A page with lacing 255 and 10 has a
  // 265-byte body, so the next page starts 27 + 2 + 265 bytes on. It stops where fewer than 27
  // bytes remain or "OggS" is not found.
  for (size_t at = 0; at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0;) {
    const size_t segments = static_cast<unsigned char>(ogg[at + 26]);
    size_t body = 0;
    // Lacing bytes past the end of the text are not read.
    for (size_t i = 0; i < segments && at + 27 + i < ogg.size(); ++i)
      body += static_cast<unsigned char>(ogg[at + 27 + i]);
    // Bytes 14 to 17 hold the stream serial and bytes 22 to 25 the page checksum; both are zeroed.
    ogg.replace(at + 14, 4, 4, '\0');
    ogg.replace(at + 22, 4, 4, '\0');
    at += 27 + segments + body;
  }
  return ogg;
}

// Records which threads the host hears from and how many rows are open at once.
struct ThreadCheckingHost : FakeHost {
  // The thread that builds the host, which is the test thread that calls Run.
  std::thread::id runThread = std::this_thread::get_id();
  bool otherThread = false;
  std::set<int> open;
  size_t mostOpen = 0;
  std::vector<int> openedRows;

  // Once set, otherThread stays set.
  void Heard() { otherThread = otherThread || std::this_thread::get_id() != runThread; }
  void RowOpened(int row, int format) override {
    Heard();
    open.insert(row);
    openedRows.push_back(row);
    // The largest number of rows ever open at the same time.
    mostOpen = std::max(mostOpen, open.size());
    FakeHost::RowOpened(row, format);
  }
  void RowProgress(int row, const ConversionProgress& p) override {
    Heard();
    FakeHost::RowProgress(row, p);
  }
  void RowClosed(int row, RowOutcome outcome) override {
    Heard();
    open.erase(row);
    FakeHost::RowClosed(row, outcome);
  }
  void ShowError(int row, const std::string& message) override {
    Heard();
    FakeHost::ShowError(row, message);
  }
};

}  // namespace

TEST(ConversionRun, RowsAtOnceComeOutAsInOrder) {
  TempDir dir;
  std::vector<ConversionRow> rows;
  for (int n = 1; n <= 5; ++n) {
    const std::string name = dir / ("t" + std::to_string(n) + ".wav");
    // Lengths 0.9, 1.3, 1.7, 2.1 and 2.5 s; odd numbers at 44,100 Hz, even ones at 22,050 Hz.
    ASSERT_TRUE(testsupport::MakeTone(name, 0.5 + 0.4 * n, n % 2 ? 44100 : 22050));
    rows.push_back(Row(name, "Title " + std::to_string(n)));
  }
  rows.push_back(Row(dir / "missing.wav"));
  // A file that fails on its worker thread, between good ones.
  testsupport::WriteAll(dir / "garbage.wav", std::string(5000, 'x'));
  // The order becomes t1, t2, garbage, t3, t4, t5, missing, so garbage is row 3 and missing row 7.
  rows.insert(rows.begin() + 2, Row(dir / "garbage.wav"));
  for (int format : {kMp3, kOgg, kWma, kMp2, kWav, kVox}) {
    SCOPED_TRACE(format);
    std::map<int, std::vector<std::string>> outputs;
    for (int jobs : {1, 3}) {
      ThreadCheckingHost host;
      host.settings = Mp3Into(dir / ("out" + std::to_string(jobs)));
      host.settings.format = format;
      // OGG uses position 17 and MP3 comes from Mp3Into; MP2, WAV, VOX and WMA have no choice here
      // and run on their default quality.
      host.settings.quality.oggQuality = 17;
      host.settings.wmaProfilesPath = dir / "profiles.prx";
      host.settings.openFolder = true;
      ConversionRun run(host);
      auto outcomes = run.Run(rows, jobs);
      EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), RowOutcome::kConverted), 5);
      EXPECT_EQ(outcomes[2], RowOutcome::kFailed);
      EXPECT_EQ(outcomes[6], RowOutcome::kFailed);
      ASSERT_EQ(host.errors.size(), 2u);
      EXPECT_EQ(host.errors[0].first, 3);
      EXPECT_EQ(host.errors[1], std::make_pair(7, "Invalid input file name: " + (dir / "missing.wav")));
      EXPECT_FALSE(host.otherThread) << "the host hears from the run's thread only";
      // With three jobs three rows are open together at some moment; with one, never more than
      // one.
      EXPECT_EQ(host.mostOpen, size_t(jobs));
      // Rows open in list order whatever the number of jobs.
      EXPECT_EQ(host.openedRows, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
      EXPECT_EQ(host.closed.size(), 7u);
      EXPECT_EQ(host.opened.size(), 1u) << "completion actions once, after every row";
      // rows[n - 1] for n = 1, 2, 4, 5, 6 are t1 to t5, skipping the garbage row.
      for (int n : {1, 2, 4, 5, 6}) {
        std::string bytes = testsupport::ReadAll(
            ConversionRun::OutputPath(host.settings.outputFolder, rows[n - 1].location, format));
        // OGG serials are random per file, so they and their checksums are blanked before
        // comparing.
        outputs[jobs].push_back(format == kOgg ? WithoutOggSerial(bytes) : bytes);
      }
    }
    // Byte for byte, tags included.
    for (int n = 0; n < 5; ++n) {
      EXPECT_GT(outputs[1][n].size(), 1000u);
      // One job and three jobs give identical bytes for each file.
      EXPECT_TRUE(outputs[1][n] == outputs[3][n]) << "file " << n + 1;
    }
  }
}

TEST(ConversionRun, RowsAtOnceWaitForAnEarlierRowWritingTheSameFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  ASSERT_TRUE(testsupport::MakeTone(dir / "a/x.wav", 3.0));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b/x.wav", 0.4));
  // In order, the second row finds the first one's output and is asked about
  // it; at once it must be asked just the same, never write beside it.
  ThreadCheckingHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.promptOverwrite = true;
  host.replies.push_back({OverwriteReply::kSkip, {}});
  ConversionRun run(host);
  // Two jobs, and both rows map to out/x.mp3.
  auto outcomes = run.Run({Row(dir / "a/x.wav"), Row(dir / "b/x.wav")}, 2);
  EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kSkipped}));
  EXPECT_EQ(host.asked, std::vector<std::string>{(dir / "out/x.mp3") + " .mp3"});
  EXPECT_NEAR(std::stod(testsupport::Probe(dir / "out/x.mp3")["duration"]), 3.0, 0.1);
  // A peak of one open row means row 2 did not open until row 1 had closed.
  EXPECT_EQ(host.mostOpen, 1u);
}

TEST(ConversionRun, CancelStopsEveryRunningRowAndStartsNoMore) {
  TempDir dir;
  std::vector<ConversionRow> rows;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    ASSERT_TRUE(testsupport::MakeTone(dir / name, 4.0));
    rows.push_back(Row(dir / name));
  }
  ThreadCheckingHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.openFolder = true;
  ConversionRun run(host);
  // The run pumps its host while rows are copied; Ctrl-C lands there.
  host.onPump = [&](int) {
    // Cancel at the first pump after any progress has been reported.
    if (!host.progress.empty()) run.Cancel();
  };
  auto outcomes = run.Run(rows, 2);
  // Rows 3 and 4 never start once the run is cancelled.
  EXPECT_EQ(outcomes[2], RowOutcome::kNotReached);
  EXPECT_EQ(outcomes[3], RowOutcome::kNotReached);
  EXPECT_EQ(outcomes[0], RowOutcome::kCancelled);
  EXPECT_FALSE(run.Completed());
  EXPECT_TRUE(host.opened.empty());
  // Every row that opened was closed again.
  EXPECT_TRUE(host.open.empty()) << "every row that opened was closed";
  EXPECT_FALSE(std::filesystem::exists(dir / "out/c.mp3"));
  EXPECT_FALSE(host.otherThread);
}

TEST(ConversionRun, RowsAtOnceAskAboutExistingFilesOneAtATimeInListOrder) {
  TempDir dir;
  std::vector<ConversionRow> rows;
  std::filesystem::create_directories(dir / "out");
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(testsupport::MakeTone(dir / (std::string(name) + ".wav"), 1.0));
    testsupport::WriteAll(dir / ("out/" + std::string(name) + ".mp3"), "old");
    rows.push_back(Row(dir / (std::string(name) + ".wav")));
  }
  ThreadCheckingHost host;
  host.settings = Mp3Into(dir / "out");
  host.settings.promptOverwrite = true;
  // Replies in list order: a Yes, b Skip, c Save As out/new (which gets ".mp3"), d Yes All, which
  // covers e, so only four questions are asked although two rows run at once.
  host.replies = {{OverwriteReply::kYes, {}},
                  {OverwriteReply::kSkip, {}},
                  {OverwriteReply::kSaveAs, dir / "out/new"},
                  {OverwriteReply::kYesAll, {}}};
  ConversionRun run(host);
  auto outcomes = run.Run(rows, 2);
  EXPECT_EQ(host.asked, (std::vector<std::string>{(dir / "out/a.mp3") + " .mp3",
                                                  (dir / "out/b.mp3") + " .mp3",
                                                  (dir / "out/c.mp3") + " .mp3",
                                                  (dir / "out/d.mp3") + " .mp3"}));
  EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kSkipped,
                                               RowOutcome::kConverted, RowOutcome::kConverted,
                                               RowOutcome::kConverted}));
  // b was skipped, and c went to new.mp3, so both files keep "old".
  EXPECT_EQ(testsupport::ReadAll(dir / "out/b.mp3"), "old");
  EXPECT_EQ(testsupport::ReadAll(dir / "out/c.mp3"), "old");
  for (const char* name : {"a.mp3", "new.mp3", "d.mp3", "e.mp3"})
    EXPECT_GT(testsupport::ReadAll(dir / ("out/" + std::string(name))).size(), 1000u) << name;
  EXPECT_FALSE(host.otherThread);
}

namespace {

// The samples of a FLAC or WAV file as signed little-endian integers of the
// file's own width: FLAC as libFLAC's tool decodes it, WAV as sox reads it.
std::string RawSamples(const std::string& path, int bits) {
  // A .wav is read by sox, anything else by flac -d; both give signed little-endian samples.
  if (path.size() > 4 && path.substr(path.size() - 4) == ".wav")
    return testsupport::Run("sox " + testsupport::Quote(path) + " -t raw -e signed-integer -L -b " +
                            std::to_string(bits) + " -")
        .out;
  return testsupport::Run("flac -d -s -c --force-raw-format --endian=little --sign=signed " +
                          testsupport::Quote(path))
      .out;
}

std::vector<int32_t> Ints(const std::string& raw, int bytes) {
  // Trailing bytes short of a whole sample are dropped by the division.
  std::vector<int32_t> v(raw.size() / bytes);
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t u = 0;
    // Each sample's bytes go to the top of 32 bits, then an arithmetic shift brings them back with
    // the sign: 3 bytes FF FF FF give 0xFFFFFF00, shifted by 8 that is -1.
    for (int b = 0; b < bytes; ++b) u |= uint32_t(uint8_t(raw[i * bytes + b])) << (8 * b + 8 * (4 - bytes));
    v[i] = int32_t(u) >> (8 * (4 - bytes));
  }
  return v;
}

ConversionSettings FlacAsSourceInto(const std::string& folder) {
  ConversionSettings s;
  s.format = kFlac;
  s.outputFolder = folder;
  // Level 5 of the FLAC compression list.
  s.quality.flacQuality = 5;
  s.quality.flacRate = 0;     // as source
  s.quality.flacBits = 0;     // as source
  s.quality.flacChannel = 0;  // as source
  return s;
}

}  // namespace

// FLAC that follows the source is as wide as its source: 24-bit sources come
// back bit for bit, a 32-bit one (which FFmpeg cannot decode before 6.1, so
// libFLAC does) rounded to 24 bits, a 16-bit one stays 16-bit.
TEST(ConversionRun, FlacAsSourceKeepsTheBitsOfTheSource) {
  TempDir dir;
  // 1.3 s of pink noise then 0.2 s of a quiet sine: 1.5 s at 48,000 Hz stereo.
  const std::string noise = " synth 1.3 pinknoise vol 0.4 : synth 0.2 sine 1000 vol 0.001";
  auto sox = [&](const std::string& args, const std::string& out) {
    return testsupport::Run("sox -n -r 48000 -c 2 " + args + " " + testsupport::Quote(out) + noise).exitCode == 0;
  };
  ASSERT_TRUE(sox("-b 24", dir / "w24.wav"));
  ASSERT_TRUE(sox("-b 24", dir / "f24.flac"));
  ASSERT_TRUE(sox("-b 16", dir / "w16.wav"));
  ASSERT_TRUE(sox("-b 32 -e signed-integer", dir / "w32.wav"));
  // f32.flac is made by the flac tool from the 32-bit WAV.
  ASSERT_EQ(testsupport::Run("flac -s -f -o " + testsupport::Quote(dir / "f32.flac") +
                             " " + testsupport::Quote(dir / "w32.wav"))
                .exitCode,
            0);
  const struct {
    const char* source;
    int bits;   // of the output
    int exact;  // 1: every sample equal; 0: within one step of 24 bits
  } cases[] = {
      {"w24.wav", 24, 1},
      {"f24.flac", 24, 1},
      {"w16.wav", 16, 1},
      {"f32.flac", 24, 0},
  };
  FakeHost host;
  host.settings = FlacAsSourceInto(dir / "out");
  std::vector<ConversionRow> rows;
  for (const auto& c : cases) rows.push_back(Row(dir / c.source));
  ConversionRun run(host);
  const auto outcomes = run.Run(rows);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.source);
    ASSERT_EQ(outcomes[i], RowOutcome::kConverted) << LastStatus(host, int(i) + 1);
    const std::string out = dir / ("out/" + std::filesystem::path(c.source).stem().string() + ".flac");
    EXPECT_EQ(testsupport::Run("metaflac --show-bps " + testsupport::Quote(out)).out, std::to_string(c.bits) + "\n");
    EXPECT_EQ(testsupport::Run("flac -t -s " + testsupport::Quote(out)).exitCode, 0);
    // Only "f32.flac" has '3' at index 1, so only it is read as a 32-bit source.
    const int sourceBits = c.source[1] == '3' ? 32 : c.bits;
    const std::vector<int32_t> want = Ints(RawSamples(dir / c.source, sourceBits), sourceBits / 8);
    const std::vector<int32_t> got = Ints(RawSamples(out, c.bits), c.bits / 8);
    ASSERT_EQ(got.size(), want.size());
    // 48,000 Hz × 1.5 s × 2 channels = 144,000 samples.
    ASSERT_EQ(got.size(), size_t(48000 * 1.5) * 2);
    if (c.exact) {
      EXPECT_TRUE(got == want);
      continue;
    }
    double worst = 0;
    // Dividing a 32-bit sample by 256 scales it to 24 bits, and each output sample must lie within
    // 1 of that: a source value of 25,600 gives 100.0, so 99, 100 or 101 pass.
    for (size_t s = 0; s < got.size(); ++s) worst = std::max(worst, std::abs(want[s] / 256.0 - got[s]));
    EXPECT_LE(worst, 1.0);
  }
  EXPECT_TRUE(host.errors.empty());
}

// A 32-bit FLAC converts to MP3 with its tags (before, nothing of it decoded). A source without a single sample
// converts too: its MP3 has no audio frame, which TagLib will not tag, so the
// file is kept without tags and the row says so.
TEST(ConversionRun, WideAndEmptySourcesConvertToMp3) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "w32.wav", 1.0, 44100, 2, 440, "-b 32 -e signed-integer"));
  // The source carries a title and an album artist of its own.
  ASSERT_EQ(testsupport::Run("flac -s -f -T TITLE=Wide -T ALBUMARTIST=Band -o " + testsupport::Quote(dir / "f32.flac") +
                             " " + testsupport::Quote(dir / "w32.wav"))
                .exitCode,
            0);
  // trim 0 0 leaves a WAV with no samples.
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 " + testsupport::Quote(dir / "empty.wav") + " trim 0 0")
                .exitCode,
            0);
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    const std::string folder = dir / ("out" + std::to_string(jobs));
    FakeHost host;
    host.settings = Mp3Into(folder);
    ConversionRun run(host);
    const auto outcomes = run.Run({Row(dir / "f32.flac", "Row title"), Row(dir / "empty.wav")}, jobs);
    EXPECT_EQ(outcomes, (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kConverted}));
    EXPECT_TRUE(host.errors.empty()) << (host.errors.empty() ? "" : host.errors[0].second);
    auto p = testsupport::Probe(folder + "/f32.mp3");
    EXPECT_EQ(p["codec_name"], "mp3");
    EXPECT_NEAR(std::stod(p["duration"]), 1.0, 0.1);
    // The row's own columns, as the list read them, and what the source holds beyond them.
    EXPECT_EQ(p["tag:title"], "Row title");
    EXPECT_EQ(p["tag:album_artist"], "Band");
    EXPECT_TRUE(std::filesystem::exists(folder + "/empty.mp3"));
    // Only row 2, the empty source, gets a note.
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].first, 2);
    EXPECT_NE(host.notes[0].second.find("The tags were not written"), std::string::npos) << host.notes[0].second;
  }
}

namespace {

std::map<std::string, std::string> ReplayGainOf(const std::string& path) {
  std::vector<ReplayGainTag> read;
  std::string error;
  // A read failure is recorded in the test, and the map comes back empty.
  EXPECT_TRUE(tags::ReadReplayGain(path, read, error)) << error;
  std::map<std::string, std::string> m;
  for (const ReplayGainTag& t : read) m[t.key] = t.value;
  return m;
}

// strtod reads the leading number and ignores the rest: "+7.00 dB" gives 7.0, a text without a
// number gives 0.
double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

// With the setting each output is measured as written: its tags agree with
// loudgain's scan of that same output, in each format's own place, and no
// temporary file is left beside it. Without it, no ReplayGain tags.
TEST(ConversionRun, ReplayGainSettingTagsEachOutputAsWritten) {
  TempDir dir;
  // Pink noise well below full scale, and a source carrying an album gain of its
  // own, which describes other audio than the output's.
  const std::string source = dir / "noise.wav";
  // 4 s of pink noise at amplitude 0.2, stereo.
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=4:c=pink:r=44100:a=0.2' -ac 2 " +
                             testsupport::Quote(source))
                .exitCode,
            0);
  std::string error;
  // The source gets an album gain of +7 dB, which must not reach the output.
  ASSERT_TRUE(tags::WriteReplayGain(source, {{"REPLAYGAIN_ALBUM_GAIN", "+7.00 dB"}}, error)) << error;
  ASSERT_EQ(ReplayGainOf(source).count("REPLAYGAIN_ALBUM_GAIN"), 1u);
  const std::string tone = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(tone, 1.0));
  // R128_TRACK_GAIN counts in steps of 1/256 dB, so multiplying by the step compares every format
  // in dB: an R128 value of -1280 is -5.0 dB.
  const struct {
    int format;
    const char* extension;
    const char* gainKey;
    double step;  // of the gain's value, in dB
  } cases[] = {
      {kMp3, ".mp3", "REPLAYGAIN_TRACK_GAIN", 1.0},
      {kOgg, ".ogg", "REPLAYGAIN_TRACK_GAIN", 1.0},
      {kFlac, ".flac", "REPLAYGAIN_TRACK_GAIN", 1.0},
      {kOpus, ".opus", "R128_TRACK_GAIN", 1.0 / 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string out = dir / (std::string("out") + c.extension);
    FakeHost host;
    host.settings.format = c.format;
    // The output folder is named after the extension, as "out.mp3", so each case has its own
    // folder.
    host.settings.outputFolder = out;
    host.settings.replayGain = true;
    ConversionRun run(host);
    ASSERT_EQ(run.Run({Row(source, "Noise")}), std::vector<RowOutcome>{RowOutcome::kConverted});
    const std::string output = out + "/noise" + c.extension;
    // The output is the only name in its folder, so no temporary file is left beside it.
    EXPECT_EQ(Names(out), std::vector<std::string>{std::string("noise") + c.extension});

    const std::string theirs = dir / (std::string("loudgain") + c.extension);
    std::filesystem::copy_file(output, theirs, std::filesystem::copy_options::overwrite_existing);
    // loudgain tags a copy, so its scan and the run's tags describe the same bytes.
    ASSERT_EQ(testsupport::Run("loudgain -q -s e " + testsupport::Quote(theirs)).exitCode, 0);
    auto mine = ReplayGainOf(output), ref = ReplayGainOf(theirs);
    ASSERT_TRUE(mine.count(c.gainKey)) << output;
    ASSERT_TRUE(ref.count(c.gainKey)) << theirs;
    // Both gains must agree within 0.1 dB.
    EXPECT_NEAR(Number(mine[c.gainKey]) * c.step, Number(ref[c.gainKey]) * c.step, 0.1);
    // The source's album gain was not copied.
    EXPECT_EQ(mine.count("REPLAYGAIN_ALBUM_GAIN"), 0u);
    AudioInformation info;
    ASSERT_EQ(info.GetAudioInformation(output), 0);
    EXPECT_EQ(info.infoTitle, "Noise");

    FakeHost plain;
    plain.settings.format = c.format;
    plain.settings.outputFolder = dir / (std::string("plain") + c.extension);
    ConversionRun untagged(plain);
    ASSERT_EQ(untagged.Run({Row(tone)}), std::vector<RowOutcome>{RowOutcome::kConverted});
    // Without the setting the output carries no ReplayGain tags.
    EXPECT_TRUE(ReplayGainOf(plain.settings.outputFolder + "/tone" + c.extension).empty());
  }

  // Silence has no gain: it is converted and goes out without tags.
  ASSERT_TRUE(testsupport::Run("sox -n -r 44100 -c 2 " + testsupport::Quote(dir / "silence.wav") + " trim 0 1")
                      .exitCode == 0);
  FakeHost host;
  host.settings = Mp3Into(dir / "quiet");
  host.settings.replayGain = true;
  // An empty source gives an MP3 that cannot take tags: kept without them, as
  // without the setting.
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 " + testsupport::Quote(dir / "empty.wav") + " trim 0 0")
                .exitCode,
            0);
  ConversionRun run(host);
  EXPECT_EQ(run.Run({Row(dir / "silence.wav"), Row(dir / "empty.wav")}),
            (std::vector<RowOutcome>{RowOutcome::kConverted, RowOutcome::kConverted}));
  // Neither the silent nor the empty source is an error.
  EXPECT_TRUE(host.errors.empty());
  // Silence has no gain, so no tags are written.
  EXPECT_TRUE(ReplayGainOf(dir / "quiet/silence.mp3").empty());
  // The empty source still gives an output file.
  EXPECT_TRUE(std::filesystem::exists(dir / "quiet/empty.mp3"));
}
