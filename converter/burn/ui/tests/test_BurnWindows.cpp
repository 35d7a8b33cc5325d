// SPDX-License-Identifier: GPL-3.0-or-later
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "AudioFile.h"
#include "AudioInformation.h"
#include "AudioListView.h"
#include "CDWriterControl.h"
#include "Dialogs.h"
#include "ScriptedDialogs.h"
#include "TempArea.h"
#include "TimeLine.h"
#include "ToolHost.h"
#include "VirtualDisc.h"
#include "frmBurn.h"
#include "frmBurnProgress.h"

using namespace tessaline;
using namespace tessaline::test;

namespace {

// The main window as the burn window sees it: a list to copy and the
// clean-up and player hooks, counted.
class MainWindowStandIn : public ToolHost {
 public:
  // The list is built as the main kind and uses the fixture's scripted dialogs, so the burn window
  // copies rows from a list shaped like the real main one.
  explicit MainWindowStandIn(Dialogs& dialogs) : list(dialogs, AudioListView::Kind::kMain) {}

  // Only the list, the clean-up request and the playback stop matter to these tests; the folder,
  // quality and settings-tab hooks return empty values or do nothing.
  const AudioListView& MainList() const override { return list; }
  QString OutputFolder() const override { return {}; }
  QualitySettings Quality() const override { return {}; }
  void ShowSettingsTab(int) override {}
  // Counted so tests can check that Cancel, a finished burn or a cancelled one asked for clean-up,
  // and that opening the window stopped playback once.
  void RequestCleanUp() override { ++cleanUps; }
  void StopPlayback() override { ++playbackStops; }

  AudioListView list;
  int cleanUps = 0;
  int playbackStops = 0;
};

// Each test gets a temporary home, a music folder for generated WAVs and a disc folder backing the
// virtual recorder V. Members are built in declaration order, so dialogs exists before host takes
// a reference to it.
class BurnWindow : public ::testing::Test {
 protected:
  BurnWindow() : host(dialogs) {
    music = home.root + "/music";
    disc = home.root + "/disc";
    QDir().mkpath(music);
    QDir().mkpath(disc);
    // One drive, letter V, backed by the disc folder; tests that need no drive or a missing one
    // overwrite the variable themselves before calling Open.
    setenv("PYRELLE_DRIVES", ("V=virtual:" + disc).toLocal8Bit().constData(), 1);
    // Both timings at 1 ms keep the run's timed steps short, so a whole burn ends well inside the
    // 60-second limit of BurnAndWait.
    timings.burnConversionMs = 1;
    timings.burnWritingMs = 1;
  }
  // Unset so the drive list of one test does not stay in the process environment for the next.
  ~BurnWindow() override { unsetenv("PYRELLE_DRIVES"); }

  // Writes a WAV of the given length, rate and channel count into the music folder and returns its
  // full path; the defaults are 44.1 kHz stereo.
  QString Wav(const QString& name, double seconds, int rate = 44100, int channels = 2) {
    const QString path = music + "/" + name;
    WriteWav(path, seconds, rate, channels);
    return path;
  }
  // Goes through the drop path, so any file a drop refuses never reaches the main list.
  void MainListHolds(const QStringList& paths) { host.list.AddDroppedFiles(paths); }

  // A key of the recorder's disc.ini, written before the window opens.
  void DiscKey(const char* section, const char* key, const QString& value) {
    // Several calls build up one disc.ini, as the pressed-CD case does with its image and media
    // keys.
    pyrelle::test::SetDiscKey(disc.toStdString(), section, key, value.toStdString());
  }

  // Each call builds a fresh window over the same host and dialogs; free space is fixed at 4 GiB
  // (4 << 30 bytes) before Load, so the disk-space check passes unless a test replaces the query.
  std::unique_ptr<frmBurn> Open() {
    auto window = std::make_unique<frmBurn>(host, dialogs, timings);
    window->SetFreeSpaceQuery([](const std::string&) { return std::optional<uint64_t>(uint64_t{4} << 30); });
    window->Load();
    return window;
  }

  // Burn pressed; the progress window runs until it closes itself. `watch`
  // is called once when it opens (to connect to its run), `during` at every
  // turn of the event loop, also inside the conversion's own turns.
  void BurnAndWait(frmBurn& window, std::function<void(frmBurnProgress&)> during = {},
                   std::function<void(frmBurnProgress&)> watch = {}) {
    // beforeAnswer runs for each dialog the scripted dialogs show; any dialog other than the
    // progress window, such as a message box, passes straight through.
    dialogs.beforeAnswer = [during, watch](QDialog* d) {
      auto* progress = qobject_cast<frmBurnProgress*>(d);
      if (!progress) return;
      if (watch) watch(*progress);
      // A 0 ms timer fires on each pass of the event loop, which is how `during` runs at every
      // turn, including turns the conversion spins itself.
      QTimer tick;
      if (during) QObject::connect(&tick, &QTimer::timeout, [&] { during(*progress); });
      tick.start(0);
      QElapsedTimer t;
      t.start();
      // Pumps events until the run reaches kDone, giving up after 60 s so a hung run fails the
      // test instead of blocking it; tick and progress live only as long as this loop.
      while (progress->Run().stage() != BurnRun::Stage::kDone && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // The click returns only after beforeAnswer's loop has ended, so the run is over when
    // BurnAndWait returns.
    QTest::mouseClick(window.cmdBurn, Qt::LeftButton);
  }
  // Every status text the run shows, in order.
  static std::function<void(frmBurnProgress&)> RecordStatus(QStringList& statuses) {
    // A status equal to the last recorded one is dropped, so repeats in a row appear once; the
    // list is captured by reference and must outlive the run.
    return [&statuses](frmBurnProgress& p) {
      QObject::connect(&p.Run(), &BurnRun::Status, &p, [&statuses](const QString& text) {
        if (statuses.isEmpty() || statuses.back() != text) statuses << text;
      });
    };
  }

  // Counts the tracks in the disc's cue sheet, passing disc.bin's size, or 0 when no image was
  // written.
  size_t ImageTracks() const {
    const std::string bin = (disc + "/disc.bin").toStdString();
    return pyrelle::test::ReadCue(disc.toStdString(), QFile::exists(QString::fromStdString(bin)) ? QFileInfo(disc + "/disc.bin").size() : 0)
        .size();
  }
  // The samples of a WAV file as the disc stores them: 16-bit little-endian.
  static std::string PcmOf(const QString& path) {
    // An unreadable file gives an empty string, which the later size checks reject.
    AudioFile wav;
    if (wav.OpenForRead(path.toStdString()) != 0) return {};
    std::string bytes;
    // Reads 65536 samples at a time until an empty block comes back, appending 2 bytes per sample.
    for (SampleBlock block = wav.ReadSamples(1 << 16); !block.empty(); block = wav.ReadSamples(1 << 16))
      bytes.append(reinterpret_cast<const char*>(block.samples.data()), block.samples.size() * 2);
    return bytes;
  }
  // The texts of every message box shown so far, in order, without captions or icons.
  QStringList Messages() const {
    QStringList texts;
    for (const auto& m : dialogs.messages) texts << m.text;
    return texts;
  }

  // home comes first; music and disc are derived from its root in the constructor.
  TempHome home;
  ScriptedDialogs dialogs;
  MainWindowStandIn host;
  Timings timings;
  QString music, disc;
};

}  // namespace

// 61 s + 30 s = 91 s shows as 01:31, and the timeline counts one whole minute; rows are addressed
// from 1.
TEST_F(BurnWindow, LoadCopiesTheMainListAndOffersTheRecorderAndItsSpeeds) {
  MainListHolds({Wav("a.wav", 61.0), Wav("b.wav", 30.0, 22050, 1)});
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Burn Audio CD"));
  ASSERT_EQ(w->lsAudio->RowCount(), 2);
  EXPECT_EQ(w->lsAudio->Text(2, AudioListView::Number), QStringLiteral("02"));
  EXPECT_EQ(w->lsAudio->Text(2, AudioListView::FileName), QStringLiteral("b.wav"));
  EXPECT_EQ(w->lsAudio->Text(1, AudioListView::Location), music + "/a.wav");
  // While rows are present the drop area stays hidden.
  EXPECT_FALSE(w->lsAudio->dropArea()->isVisibleTo(w->lsAudio));
  EXPECT_EQ(w->sbStatus->text(), QStringLiteral("Status: Ready. Click Burn to start burning..."));
  EXPECT_EQ(w->sbTracks->text(), QStringLiteral("Total Track(s): 2"));
  EXPECT_EQ(w->sbTime->text(), QStringLiteral("Total Time: 01:31 Min"));
  EXPECT_EQ(w->picTimeLine->Minutes(), 1);

  ASSERT_EQ(w->cboDevices->count(), 1);
  EXPECT_EQ(w->cboDevices->itemText(0), QStringLiteral("V: Pyrelle Virtual CD-RW 1.00"));
  EXPECT_EQ(w->SelectedDevice(), 0);
  QStringList speeds;
  for (int i = 0; i < w->cboWriteSpeed->count(); ++i) speeds << w->cboWriteSpeed->itemText(i);
  // From 40x down in steps of 4x to 4x, then 2x and 1x; the fastest is preselected.
  EXPECT_EQ(speeds.join(","), QStringLiteral("40x,36x,32x,28x,24x,20x,16x,12x,8x,4x,2x,1x"));
  EXPECT_EQ(w->cboWriteSpeed->currentIndex(), 0);
  EXPECT_TRUE(w->chkBufferProtection->isChecked());
  EXPECT_TRUE(w->chkBufferProtection->isEnabled());
  EXPECT_FALSE(w->chkTestMode->isChecked());
  // The cache-files option exists but is never shown in this window.
  EXPECT_FALSE(w->chkCacheFiles->isVisibleTo(w.get()));
  EXPECT_TRUE(dialogs.messages.empty());

  // Removing every row brings the drop area and the drag-and-drop text back.
  w->lsAudio->SelectAll();
  // Remove acts on the selection, here every row.
  w->mnuRemove->trigger();
  EXPECT_EQ(w->sbStatus->text(),
            QStringLiteral("Status: Drap & Drop Audio Files to the list. Right-click for more options."));
  EXPECT_EQ(w->sbTracks->text(), QStringLiteral("Total Track(s): 0"));
  EXPECT_EQ(w->sbTime->text(), QStringLiteral("Total Time: 00:00 Min"));
  EXPECT_TRUE(w->lsAudio->dropArea()->isVisibleTo(w->lsAudio));

  // Cancel asks the main window to clean up and closes.
  QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
  // Cancel closes with Rejected after asking for exactly one clean-up.
  EXPECT_EQ(host.cleanUps, 1);
  EXPECT_EQ(w->result(), QDialog::Rejected);
}

TEST_F(BurnWindow, ARecorderWithoutUnderrunProtectionLeavesTheOptionOff) {
  // Written before Open, so the window loads a recorder that reports no underrun protection; with
  // no files the status asks for a drop.
  pyrelle::test::WriteBytes((disc + "/disc.ini").toStdString(), "[drive]\nunderrun_protection=no\n");
  auto w = Open();
  EXPECT_FALSE(w->chkBufferProtection->isChecked());
  EXPECT_FALSE(w->chkBufferProtection->isEnabled());
  EXPECT_EQ(w->sbStatus->text(),
            QStringLiteral("Status: Drap & Drop Audio Files to the list. Right-click for more options."));
}

TEST_F(BurnWindow, AddingMovingAndRemovingKeepTheTrackNumbersAndTotals) {
  auto w = Open();
  // The open dialog is answered with two files, so Add brings a and b and the drop brings c: 2 + 3
  // + 4 = 9 s.
  dialogs.openResults.push_back({Wav("a.wav", 2.0), Wav("b.wav", 3.0)});
  w->mnuAdd->trigger();
  w->lsAudio->AddDroppedFiles({Wav("c.wav", 4.0)});
  auto column = [&](AudioListView::Field f) {
    QStringList t;
    for (int n = 1; n <= w->lsAudio->RowCount(); ++n) t << w->lsAudio->Text(n, f);
    return t.join(",");
  };
  EXPECT_EQ(column(AudioListView::FileName), QStringLiteral("a.wav,b.wav,c.wav"));
  EXPECT_EQ(column(AudioListView::Number), QStringLiteral("01,02,03"));
  EXPECT_EQ(w->sbTime->text(), QStringLiteral("Total Time: 00:09 Min"));
  // Moving row 3 up swaps c and b while the numbers stay 01 to 03.
  w->lsAudio->SelectRow(3);
  w->mnuMoveUp->trigger();
  EXPECT_EQ(column(AudioListView::FileName), QStringLiteral("a.wav,c.wav,b.wav"));
  EXPECT_EQ(column(AudioListView::Number), QStringLiteral("01,02,03"));
  w->lsAudio->SelectRow(1);
  // Delete on the list removes the selected row a, leaving 4 + 3 = 7 s.
  QTest::keyClick(w->lsAudio, Qt::Key_Delete);
  EXPECT_EQ(column(AudioListView::FileName), QStringLiteral("c.wav,b.wav"));
  EXPECT_EQ(column(AudioListView::Number), QStringLiteral("01,02"));
  EXPECT_EQ(w->sbTracks->text(), QStringLiteral("Total Track(s): 2"));
  EXPECT_EQ(w->sbTime->text(), QStringLiteral("Total Time: 00:07 Min"));
  w->mnuRemoveAll->trigger();
  EXPECT_EQ(w->lsAudio->RowCount(), 0);
}

TEST_F(BurnWindow, WithoutRecordersTheWindowSaysSoAndBurnNamesTheMissingDrive) {
  // An empty drive list; the test skips on a machine with /dev/sr0 so only the empty list is
  // exercised.
  setenv("PYRELLE_DRIVES", "", 1);
  if (QFile::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  MainListHolds({Wav("a.wav", 1.0)});
  auto w = Open();
  // Two boxes in order, the caption line and then the explanation, the second without an icon.
  EXPECT_EQ(Messages(), (QStringList{QStringLiteral("Drives Cannot be initialized!"),
                                     QStringLiteral("There are no compatible CDR drives reported.\n"
                                                    "Some older CDR drives are not currently supported.")}));
  EXPECT_EQ(dialogs.messages[1].icon, QMessageBox::NoIcon);
  // Every control that needs a drive is disabled; the widget's name is printed if one is not.
  for (QWidget* disabled : {static_cast<QWidget*>(w->lsAudio), static_cast<QWidget*>(w->cboDevices),
                            static_cast<QWidget*>(w->cmdBurn), static_cast<QWidget*>(w->cboWriteSpeed)})
    EXPECT_FALSE(disabled->isEnabled()) << disabled->objectName().toStdString();
  dialogs.messages.clear();
  // The menu's Burn still runs its first check and names the missing drive.
  w->mnuStartBurn->trigger();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("A drive is not selected or does not exist.")});
}

// A drive the user may not open is named with its reason and the fix, not
// taken for no drive at all; a drive that opens is still offered.
TEST_F(BurnWindow, DrivesThatCannotBeOpenedAreNamed) {
  MainListHolds({Wav("a.wav", 1.0)});
  // A single drive path that does not exist: Load names it by letter and path with a critical icon
  // instead of the no-drives text.
  setenv("PYRELLE_DRIVES", "D=/nonexistent/sr0", 1);
  {
    // The braces destroy this window before the second one opens.
    auto w = Open();
    ASSERT_FALSE(Messages().isEmpty());
    EXPECT_EQ(Messages().front(), QStringLiteral("Drives Cannot be initialized!\n"
                                                 "drive D (/nonexistent/sr0) does not exist"));
    EXPECT_EQ(dialogs.messages.front().icon, QMessageBox::Critical);
  }
  dialogs.messages.clear();
  // Entries are separated by ';': the bad D next to a working V gives no message and offers only
  // V.
  setenv("PYRELLE_DRIVES", ("D=/nonexistent/sr0;V=virtual:" + disc).toLocal8Bit().constData(), 1);
  auto w = Open();
  EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(w->cboDevices->count(), 1);
}

// Every check of Burn under its own condition, in the order they are made.
TEST_F(BurnWindow, EachCheckSpeaksUnderItsCondition) {
  std::ofstream((disc + "/pressed.bin").toStdString(), std::ios::binary) << std::string(2352 * 300, '\0');
  std::ofstream((disc + "/pressed.cue").toStdString())
      << "FILE \"pressed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  // The leadout is minute:second:frame, and the message shows the disc holding two seconds less,
  // so 00:02:50 leaves 0:00.7, too short for the 1-second file. 4096 MiB of free space passes the
  // disk-space check and 799 MiB fails it. Each case leaves the earlier checks satisfied so only
  // its own one speaks.
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool withFiles;
    uint64_t freeMiB;
    QString caption;
    QString text;
  } cases[] = {
      {"no disc", [&] { DiscKey("disc", "tray", "open"); }, true, 4096, "Tessaline",
       "Please insert an empty disc for recording."},
      {"pressed CD",
       [&] {
         DiscKey("disc", "image", "pressed.cue");
         DiscKey("disc", "media", "cd-rom");
       },
       true, 4096, "Tessaline", "Please load an empty disc for recording."},
      {"no files", [] {}, false, 4096, "Tessaline", "Please insert one or more audio files first!"},
      {"longer than the disc", [&] { DiscKey("disc", "leadout", "00:02:50"); }, true, 4096,
       "Insufficient Disc Space",
       "Please remove one or more audio files! \nUsed Time: 0 min \nTotal Time Available: 0 min \nWith the "
       "2-second pause before each track after the first, the tracks need 0:01.1 and the disc holds 0:00.7: the "
       "list is 0:00.4 too long."},
      {"too little disk space", [] {}, true, 799, "Insufficient Hard Disk Space",
       "Insufficient hard disk space! Free more hard disk space first!"},
  };
  const QString file = Wav("a.wav", 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh disc folder: a blank CD-R in disc.ini plus a pressed image of
    // 300 sectors of 2352 bytes, which only the pressed-CD case points the drive at.
    QDir(disc).removeRecursively();
    QDir().mkpath(disc);
    std::ofstream((disc + "/pressed.bin").toStdString(), std::ios::binary) << std::string(2352 * 300, '\0');
    std::ofstream((disc + "/pressed.cue").toStdString())
        << "FILE \"pressed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    pyrelle::test::WriteBytes((disc + "/disc.ini").toStdString(), "[disc]\nmedia=cd-r\n");
    // arrange runs before Open so the window loads the changed recorder.
    c.arrange();
    host.list.RemoveAll();
    if (c.withFiles) MainListHolds({file});
    auto w = Open();
    // MiB to bytes, e.g. 799 << 20 = 837812224.
    const uint64_t freeBytes = c.freeMiB << 20;
    // Replaces the 4 GiB answer Open set; only the Burn click below sees it.
    w->SetFreeSpaceQuery([freeBytes](const std::string&) { return std::optional<uint64_t>(freeBytes); });
    dialogs.messages.clear();
    dialogs.modalShown.clear();
    QTest::mouseClick(w->cmdBurn, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, c.caption);
    EXPECT_EQ(dialogs.messages[0].text, c.text);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Information);
    // No modal window opened: each refusal stops before the progress window.
    EXPECT_TRUE(dialogs.modalShown.isEmpty());
  }
}

// Ten tracks of 5.9 s on a 68-second blank: 59 seconds of audio, under the
// disc's one whole minute, but with the 2-second pause before each track after
// the first they need 77. Burn refuses them and says by how much they are too
// long; nothing reaches the disc. Without two of them the list is burned.
TEST_F(BurnWindow, AListThatDoesNotFitIsRefusedWithHowMuchItIsTooLong) {
  // 70 s of leadout; the message below shows the disc holding 68 s.
  DiscKey("disc", "leadout", "01:10:00");
  QStringList files;
  // Ten files, 01.wav to 10.wav, of 5.9 s each: 59 s of audio.
  for (int i = 1; i <= 10; ++i) files << Wav(QStringLiteral("%1.wav").arg(i, 2, 10, QLatin1Char('0')), 5.9);
  MainListHolds(files);
  auto w = Open();
  EXPECT_EQ(w->sbTime->text(), QStringLiteral("Total Time: 00:59 Min"));
  dialogs.messages.clear();
  QTest::mouseClick(w->cmdBurn, Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Insufficient Disc Space"));
  // Used and available time are whole minutes rounded down, 59 s to 0 and 68 s to 1, which is why
  // the exact figures follow: 59 s plus nine 2-second pauses is 77 s, shown as 1:17.1 against
  // 1:08.0, 0:09.1 too long.
  EXPECT_EQ(dialogs.messages[0].text,
            QStringLiteral("Please remove one or more audio files! \nUsed Time: 0 min \nTotal Time Available: 1 min "
                           "\nWith the 2-second pause before each track after the first, the tracks need 1:17.1 and "
                           "the disc holds 1:08.0: the list is 0:09.1 too long."));
  EXPECT_TRUE(dialogs.modalShown.isEmpty());
  // The refused burn leaves the disc state at 0.
  EXPECT_EQ(w->Control().DiscState(), 0);

  // Removing row 10 before row 9 keeps each index valid; eight tracks need 47.2 s plus seven
  // pauses, 61.2 s, under the 68 s.
  for (int row : {10, 9}) {
    w->lsAudio->SelectRow(row);
    w->mnuRemove->trigger();
  }
  dialogs.messages.clear();
  BurnAndWait(*w);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  EXPECT_EQ(ImageTracks(), 8u);
}

// The same ten tracks fit when written gapless: the burn writes no pause
// between them, so the check counts none and the whole list reaches the disc.
TEST_F(BurnWindow, AListThatFitsOnlyWithoutPausesIsBurnedGapless) {
  DiscKey("disc", "leadout", "01:10:00");
  QStringList files;
  for (int i = 1; i <= 10; ++i) files << Wav(QStringLiteral("%1.wav").arg(i, 2, 10, QLatin1Char('0')), 5.9);
  MainListHolds(files);
  auto w = Open();
  ASSERT_TRUE(w->chkGapless->isEnabled());
  // Gapless writes no pause between tracks, so the check counts 59 s against 68 s.
  w->chkGapless->setChecked(true);
  dialogs.messages.clear();
  BurnAndWait(*w);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  EXPECT_EQ(ImageTracks(), 10u);
  const std::string cue = pyrelle::test::ReadFile((disc + "/disc.cue").toStdString());
  // No INDEX 00 line means no pregap was written before any track.
  EXPECT_EQ(cue.find("INDEX 00"), std::string::npos) << cue;
}

// A picture for people, not a check: with TESSALINE_SCREENSHOTS=<folder> and a
// real X screen (xvfb-run with QT_QPA_PLATFORM=xcb) it saves the burn window
// with the desktop's own message refusing a list that does not fit.
TEST_F(BurnWindow, ScreenshotOfAListThatDoesNotFit) {
  // Skipped unless the variable names a folder; real QtDialogs are used so the desktop's own box
  // appears.
  const QString folder = qEnvironmentVariable("TESSALINE_SCREENSHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set TESSALINE_SCREENSHOTS to a folder";
  QDir().mkpath(folder);
  DiscKey("disc", "leadout", "01:10:00");
  QStringList files;
  for (int i = 1; i <= 10; ++i) files << Wav(QStringLiteral("Song %1.wav").arg(i), 5.9);
  MainListHolds(files);
  QtDialogs desktop;
  frmBurn window(host, desktop, timings);
  window.SetFreeSpaceQuery([](const std::string&) { return std::optional<uint64_t>(uint64_t{4} << 30); });
  window.Load();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  bool shot = false;
  // cmdBurn->click() blocks inside the message box; this timer fires 800 ms later, grabs the whole
  // screen (window id 0), sets shot and closes the box so the click returns.
  QTimer::singleShot(800, [&] {
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/burn-does-not-fit.png");
    shot = true;
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  window.cmdBurn->click();
  // shot is true only if the timer ran while the box was open.
  EXPECT_TRUE(shot);
}

TEST_F(BurnWindow, BurnConvertsHandsOverAndWritesTheTracksInOrder) {
  MainListHolds({Wav("one.wav", 1.5), Wav("two.wav", 1.0, 22050, 1), Wav("three.wav", 1.2, 48000, 2)});
  auto w = Open();
  // Index 2 of the list 40x, 36x, 32x.
  w->cboWriteSpeed->setCurrentIndex(2);  // 32x
  QStringList statuses, convertLabels;
  bool writingTicked = false;
  int chosenSpeed = 0;
  // The burn's temporary WAVs, as they are while the recorder writes them.
  QStringList temps;
  std::vector<std::string> tempAudio;
  BurnAndWait(
      *w,
      [&](frmBurnProgress& p) {
        if (convertLabels.isEmpty() || convertLabels.back() != p.lblTrack->text())
          convertLabels << p.lblTrack->text();
        writingTicked = writingTicked || p.chkBurning->isChecked();
        chosenSpeed = p.Run().options().speedKBps;
        // Captured once, on the first turn in the burning stage, while the temporary WAVs still
        // exist.
        if (temps.isEmpty() && p.Run().stage() == BurnRun::Stage::kBurning) {
          temps = p.Run().TempFiles();
          for (const QString& temp : temps) tempAudio.push_back(PcmOf(temp));
        }
        // The main window's clean-up may fire at any moment of a burn (a test burn
        // just before asked for it): the burn's own files stay.
        TempArea::Sweep((home.WorkingFolder() + "/temp").toStdString());
      },
      RecordStatus(statuses));
  EXPECT_EQ(dialogs.modalShown, QStringList{QStringLiteral("frmBurnProgress")});
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Tessaline"));
  // 32x as the run carries it in speedKBps.
  EXPECT_EQ(chosenSpeed, 5648);
  EXPECT_TRUE(writingTicked);
  EXPECT_EQ(convertLabels.join(","), QStringLiteral("Track 01,Track 02,Track 03"));
  EXPECT_TRUE(statuses.contains(QStringLiteral("Closing Disc..This may take a few minutes, please Wait!")));
  EXPECT_TRUE(statuses.contains(QStringLiteral("Closing Track....#03")));
  EXPECT_EQ(statuses.back(), QStringLiteral("Audio CD Burning Completed."));
  // At least one clean-up request reached the host by the end of the burn.
  EXPECT_GE(host.cleanUps, 1);

  // Three tracks, each the temporary WAV's audio; the tray was opened to
  // hand the disc out. The WAVs lay in the burn's own folder, which went with it.
  ASSERT_EQ(ImageTracks(), 3u);
  ASSERT_EQ(temps.size(), 3);
  // All temporary WAVs share one folder whose parent is the working temp folder and whose name
  // starts with burn-.
  const QString folder = QFileInfo(temps[0]).path();
  EXPECT_EQ(QFileInfo(folder).path(), home.WorkingFolder() + "/temp");
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("burn-"));
  QStringList names;
  for (const QString& temp : temps) names << QFileInfo(temp).fileName();
  // Each name is the two-digit track number, " - " and the source file name.
  EXPECT_EQ(names.join(","), QStringLiteral("01 - one.wav,02 - two.wav,03 - three.wav"));
  // Afterwards the temp folder holds nothing, hidden entries included.
  EXPECT_TRUE(QDir(home.WorkingFolder() + "/temp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  const std::string bin = pyrelle::test::ReadFile((disc + "/disc.bin").toStdString());
  const auto tracks = pyrelle::test::ReadCue(disc.toStdString(), bin.size());
  // Each track in disc.bin starts with the exact bytes of its temporary WAV; a track may be longer
  // than its audio, never shorter.
  for (size_t i = 0; i < tempAudio.size() && i < tracks.size(); ++i) {
    SCOPED_TRACE(names[int(i)].toStdString());
    const std::string& audio = tempAudio[i];
    // 44100 * 4 / 2 = 88200 bytes, so an empty or near-empty read fails here instead of matching
    // trivially.
    ASSERT_GT(audio.size(), 44100u * 4 / 2);
    ASSERT_GE(tracks[i].bytes, audio.size());
    EXPECT_TRUE(bin.compare(tracks[i].offset, audio.size(), audio) == 0);
  }
  // The first file already was CD audio: it lands unchanged.
  ASSERT_FALSE(tempAudio.empty());
  // one.wav is 44.1 kHz stereo, so its copy is byte for byte the same.
  EXPECT_TRUE(PcmOf(music + "/one.wav") == tempAudio[0]);
  // tray=open in disc.ini shows the disc was handed out.
  EXPECT_NE(pyrelle::test::ReadFile((disc + "/disc.ini").toStdString()).find("tray=open"), std::string::npos);

  // The disc is full now: the first check refuses a second burn.
  dialogs.messages.clear();
  // AfterWrite(true) on the drive control before the second click; the first check then finds no
  // empty disc.
  w->Control().AfterWrite(true);
  QTest::mouseClick(w->cmdBurn, Qt::LeftButton);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Please insert an empty disc for recording.")});
}

TEST_F(BurnWindow, TestModeRunsTheWholeBurnAndLeavesTheDiscBlankInTheDrive) {
  MainListHolds({Wav("one.wav", 1.0), Wav("two.wav", 1.0)});
  auto w = Open();
  w->chkTestMode->setChecked(true);
  BurnAndWait(*w);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  // Test mode writes no tracks, leaves disc state 0 and the tray closed, so the blank stays in the
  // drive.
  EXPECT_EQ(ImageTracks(), 0u);
  EXPECT_EQ(w->Control().DiscState(), 0);
  EXPECT_NE(pyrelle::test::ReadFile((disc + "/disc.ini").toStdString()).find("tray=closed"), std::string::npos);
}

TEST_F(BurnWindow, CancelWhileConvertingStopsBeforeAnythingIsWritten) {
  // A 30 s first track keeps the conversion going long enough for its bar to be seen above 0.
  MainListHolds({Wav("long.wav", 30.0), Wav("next.wav", 1.0)});
  auto w = Open();
  bool pressed = false;
  BurnAndWait(*w, [&](frmBurnProgress& p) {
    // pressed makes sure Cancel is clicked once; the button greys out at once.
    if (!pressed && p.ProgressBarConvert->value() > 0) {
      pressed = true;
      QTest::mouseClick(p.cmdCancel, Qt::LeftButton);
      EXPECT_FALSE(p.cmdCancel->isEnabled());
    }
  });
  EXPECT_TRUE(pressed);
  // A cancel during conversion shows no message, writes nothing, empties the temp folder and still
  // asks for clean-up.
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(ImageTracks(), 0u);
  EXPECT_EQ(w->Control().DiscState(), 0);
  EXPECT_TRUE(QDir(home.WorkingFolder() + "/temp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_GE(host.cleanUps, 1);
}

TEST_F(BurnWindow, CancelWhileWritingAbortsTheRecorder) {
  // Three 40 s tracks keep the recorder writing long after the first track's status.
  MainListHolds({Wav("a.wav", 40.0), Wav("b.wav", 40.0), Wav("c.wav", 40.0)});
  auto w = Open();
  QStringList statuses;
  bool pressed = false;
  // Cancel is pressed the moment the first track's status arrives: on a busy
  // machine one pass of the event loop can carry several statuses, so polling
  // the label may never see this one.
  BurnAndWait(*w, {}, [&](frmBurnProgress& p) {
    RecordStatus(statuses)(p);
    QObject::connect(&p.Run(), &BurnRun::Status, &p, [&](const QString& text) {
      if (!pressed && text == QStringLiteral("Writing Track #01... ")) {
        pressed = true;
        QTest::mouseClick(p.cmdCancel, Qt::LeftButton);
      }
    });
  });
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(statuses.contains(QStringLiteral("Aborting Write...Please Wait!")));
  EXPECT_EQ(statuses.back(), QStringLiteral("Writing Cancelled......"));
  // The writer may be a little ahead of the window, never a whole disc; the
  // end says what the disc holds.
  EXPECT_LT(ImageTracks(), 3u);
  // Exactly one information box, naming what the disc holds.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Information);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Writing was cancelled. The disc holds ")))
      << dialogs.messages[0].text.toStdString();
  EXPECT_TRUE(dialogs.messages[0].text.endsWith(QStringLiteral("; it is closed and plays in CD players.")));
}

// Once the last track is written the recorder closes it and then the disc,
// which a drive cannot be stopped from: Cancel goes grey, a press that gets
// through all the same changes nothing, and the end is the finished disc.
// Closing an earlier track leaves Cancel as it was.
TEST_F(BurnWindow, CancelIsOffWhileTheLastTrackAndTheDiscAreClosed) {
  MainListHolds({Wav("a.wav", 1.0), Wav("b.wav", 1.0)});
  auto w = Open();
  QStringList statuses;
  // The map is compared whole, so an extra or missing closing status fails the check.
  std::map<QString, bool> enabled;
  BurnAndWait(*w, {}, [&](frmBurnProgress& p) {
    RecordStatus(statuses)(p);
    QObject::connect(&p.Run(), &BurnRun::Status, &p, [&](const QString& text) {
      if (!text.startsWith(QStringLiteral("Closing"))) return;
      enabled[text] = p.cmdCancel->isEnabled();
      // For every closing after track 01, Run().Cancel is called directly, past the disabled
      // button; the run must still finish.
      if (text != QStringLiteral("Closing Track....#01")) p.Run().Cancel();
    });
  });
  EXPECT_EQ(enabled, (std::map<QString, bool>{{QStringLiteral("Closing Track....#01"), true},
                                              {QStringLiteral("Closing Track....#02"), false},
                                              {QStringLiteral("Closing Disc..This may take a few minutes, please Wait!"), false}}))
      << statuses.join(" | ").toStdString();
  // No abort was started, so the disc ends complete with both tracks.
  EXPECT_FALSE(statuses.contains(QStringLiteral("Aborting Write...Please Wait!")));
  EXPECT_EQ(statuses.back(), QStringLiteral("Audio CD Burning Completed."));
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  EXPECT_EQ(ImageTracks(), 2u);
}

TEST_F(BurnWindow, BadInputAndAFailingRecorderEndWithTheirMessages) {
  const QString kept = Wav("kept.wav", 1.0);
  // kept.wav's bytes before any burn, compared at the end to show the runs never alter an input
  // file.
  const QByteArray keptBytes = [&] {
    QFile f(kept);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  const QString broken = music + "/broken.mp3";
  // 5000 identical bytes under an .mp3 name, which the kit cannot read.
  pyrelle::test::WriteBytes(broken.toStdString(), std::string(5000, '\x21'));
  const QString vanishing = Wav("vanishing.wav", 1.0);
  // vanishing.wav is deleted after the window has loaded it; the recorder case injects a write
  // error at logical block 10.
  const struct {
    const char* name;
    QStringList files;
    std::function<void()> arrange;
    QString message;
  } cases[] = {
      {"vanished input", {kept, vanishing}, [&] { QFile::remove(vanishing); },
       "Invalid input file name: " + vanishing},
      {"recorder fails mid-write", {kept}, [&] { DiscKey("faults", "write_error_lba", "10"); }, "Write error..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(disc).removeRecursively();
    QDir().mkpath(disc);
    pyrelle::test::WriteBytes((disc + "/disc.ini").toStdString(), "[disc]\nmedia=cd-r\n");
    host.list.RemoveAll();
    MainListHolds(c.files);
    auto w = Open();
    // arrange runs after Open, so the window's list is built before the file goes or the fault is
    // set.
    c.arrange();
    dialogs.messages.clear();
    BurnAndWait(*w);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, c.message);
    // Both failures end with a single critical box.
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
  }

  // A file the kit cannot read fails its conversion: the run stops there.
  host.list.RemoveAll();
  QDir(disc).removeRecursively();
  QDir().mkpath(disc);
  auto w = Open();
  w->lsAudio->AddDroppedFiles({kept});
  w->lsAudio->CopyRowsFrom(host.list);
  dialogs.messages.clear();
  // Dropping refuses the broken file, so it comes in as a copied row.
  host.list.RemoveAll();
  // A row with only its Location set, added straight to the tree so no drop check sees the broken
  // file.
  auto* row = new QTreeWidgetItem;
  row->setText(w->lsAudio->ColumnOf(AudioListView::Location), broken);
  w->lsAudio->addTopLevelItem(row);
  BurnAndWait(*w);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(dialogs.messages[0].text.isEmpty());
  // The failed conversion stops the run before anything reaches the disc.
  EXPECT_EQ(ImageTracks(), 0u);

  QFile f(kept);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), keptBytes);
}

TEST_F(BurnWindow, OpeningStopsThePlayerFirst) {
  // The burn window is answered with its Cancel, so OpenBurnWindow returns at once; playback must
  // have been stopped exactly once.
  dialogs.modalAnswers["frmBurn"] = {QStringLiteral("cmdCancel")};
  OpenBurnWindow(host, dialogs, timings, nullptr);
  EXPECT_EQ(host.playbackStops, 1);
  EXPECT_EQ(dialogs.modalShown, QStringList{QStringLiteral("frmBurn")});
}


// The disc-at-once choices follow the recorder; a gapless burn with CD-Text
// takes the album texts typed and each track's title and artist from its tags.
TEST_F(BurnWindow, GaplessWithCdTextWritesTheTagsAndTheAlbumTyped) {
  const QString one = Wav("one.wav", 4.5);
  const QString two = Wav("two.wav", 4.2);
  AudioInformation tags;
  // Each file gets its own title and a shared artist and album.
  for (const auto& [path, title] : {std::pair{one, "Première"}, std::pair{two, "Deuxième"}}) {
    ASSERT_EQ(tags.GetAudioInformation(path.toStdString()), 0);
    tags.infoTitle = title;
    tags.infoArtist = "Zoë";
    tags.infoAlbum = "Été";
    // Both calls return 0 on success; LastError explains a failed write.
    ASSERT_EQ(tags.SetAudioInformation(path.toStdString()), 0) << tags.LastError();
  }
  MainListHolds({one, two});
  auto w = Open();
  EXPECT_TRUE(w->chkGapless->isEnabled());
  // CD-Text stays disabled until Gapless, a disc-at-once burn, is checked.
  EXPECT_FALSE(w->chkCdText->isEnabled()) << "CD-Text goes only with a disc at once";
  const QString before = w->sbTime->text();
  w->chkGapless->setChecked(true);
  EXPECT_NE(w->sbTime->text(), before) << "the two seconds before the first track count";
  w->chkCdText->setChecked(true);
  EXPECT_TRUE(w->txtAlbumTitle->isEnabled());
  // Album title and performer are prefilled from the tags; the typed title then replaces the tag.
  EXPECT_EQ(w->txtAlbumTitle->text(), QStringLiteral("Été"));
  EXPECT_EQ(w->txtAlbumPerformer->text(), QStringLiteral("Zoë"));
  w->txtAlbumTitle->setText(QStringLiteral("Été indien"));
  // A screenshot only when TESSALINE_SCREENSHOTS is set.
  if (const QString folder = qEnvironmentVariable("TESSALINE_SCREENSHOTS"); !folder.isEmpty()) {
    w->show();
    w->grab().save(folder + "/burn-window-disc-at-once.png");
  }
  BurnAndWait(*w);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Writing is complete!")});
  const std::string cue = pyrelle::test::ReadFile((disc + "/disc.cue").toStdString());
  // Album lines stand at column 0 and track titles are indented four spaces.
  for (const char* line : {"TITLE \"Été indien\"", "PERFORMER \"Zoë\"", "    TITLE \"Première\"", "    TITLE \"Deuxième\""})
    EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;
  // A gapless burn writes no pregap lines.
  EXPECT_EQ(cue.find("INDEX 00"), std::string::npos) << cue;
}

TEST_F(BurnWindow, ARecorderWithoutDiscAtOnceLeavesGaplessAndCdTextOff) {
  // A track-at-once-only recorder, so all three disc-at-once controls stay disabled.
  pyrelle::test::WriteBytes((disc + "/disc.ini").toStdString(), "[drive]\nwrite_modes=tao\n");
  MainListHolds({Wav("one.wav", 1.0)});
  auto w = Open();
  EXPECT_FALSE(w->chkGapless->isEnabled());
  EXPECT_FALSE(w->chkCdText->isEnabled());
  EXPECT_FALSE(w->txtAlbumTitle->isEnabled());
}

