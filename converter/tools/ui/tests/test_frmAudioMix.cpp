// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmAudioMix.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include "../../tests/ToolTestSupport.h"
#include "AudioListView.h"
#include "FakeToolHost.h"
#include "OutputFormatOptions.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "TempArea.h"

using namespace tessaline;
using namespace tessaline::test;

namespace {

// Each test gets a fresh TempHome with a music folder, ScriptedDialogs that answer from queues the
// test fills, and a FakeToolHost whose output folder is home/out. The window sits in a QPointer
// because several tests expect it to delete itself after closing.
class MixWindow : public ::testing::Test {
 protected:
  // host takes dialogs in its constructor. The fields are built in declaration order (home,
  // dialogs, host), so dialogs exists first and the body can already use home.root.
  MixWindow() : host(dialogs) {
    music = home.root + "/music";
    QDir().mkpath(music);
    host.outputFolder = home.root + "/out";
  }
  // A window that closed and was deleted has nulled the QPointer, so this delete runs only for one
  // still alive.
  ~MixWindow() override {
    if (window) delete window.data();
  }

  // Writes each name as a WAV of the given length in the music folder and returns the full paths
  // in order. For example, Wavs({"a.wav", "b.wav"}) gives music/a.wav and music/b.wav, one second
  // each.
  QStringList Wavs(const QStringList& names, double seconds = 1.0) {
    QStringList paths;
    for (const QString& name : names) {
      paths << music + "/" + name;
      WriteWav(paths.back(), seconds);
    }
    return paths;
  }
  // All four delays are zero, so the splash, the clean-up request, the progress start and the mix
  // start follow at once; a test that needs a wait widens tmrMix itself. A second Open just
  // repoints window.
  frmAudioMix& Open() {
    window = new frmAudioMix(dialogs, host, Timings{.splashMs = 0, .cleanUpMs = 0, .progressStartMs = 0, .mixStartMs = 0});
    window->show();
    return *window;
  }
  // Rows are counted from 1; two fresh rows give "0%,0%".
  QString Statuses() const {
    QStringList texts;
    for (int n = 1; n <= window->lsAudio->RowCount(); ++n)
      texts << window->lsAudio->Text(n, AudioListView::Status);
    return texts.join(",");
  }
  // Windows that call deleteLater on themselves only go once deferred deletes are delivered;
  // flushing them here lets the QPointer show whether the window is gone.
  bool Closed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
  }

  TempHome home;
  ScriptedDialogs dialogs;
  FakeToolHost host;
  QString music;
  QPointer<frmAudioMix> window;
};

}  // namespace

TEST_F(MixWindow, LoadsACopyOfTheMainList) {
  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}));
  // A status set in the main list is not carried over: the copy shows "0%" for both rows.
  host.mainList.SetText(1, AudioListView::Status, "100 %");
  frmAudioMix& mix = Open();
  EXPECT_EQ(mix.windowTitle(), "Audio Mixing");
  // Opening the window stops the host's playback once.
  EXPECT_EQ(host.playbackStops, 1);
  EXPECT_EQ(mix.lsAudio->RowCount(), 2);
  EXPECT_EQ(mix.lsAudio->Text(1, AudioListView::FileName), "a.wav");
  EXPECT_EQ(mix.lsAudio->Text(2, AudioListView::Location), music + "/b.wav");
  EXPECT_EQ(Statuses(), "0%,0%");
  EXPECT_FALSE(mix.picDragDrop->isVisibleTo(&mix));
  EXPECT_EQ(mix.lblStatus->text(),
            "Status: Drag and drop audio files to the list. For more options, please right-click your mouse.");
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/out/mix.mp3");
  EXPECT_TRUE(mix.fraFormat->optMP3->isChecked());
  EXPECT_EQ(mix.ProgressBar1->value(), 0);
  EXPECT_FALSE(mix.CancelFlag());
  // The default start delay is checked here because Open zeroes it.
  EXPECT_EQ(Timings{}.mixStartMs, 1500);

  QStringList menu;
  // Separators become "-" so the order of actions and separators is compared as one string.
  for (QAction* a : mix.mnuPopup->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu.join("|"), "&Add File(s)|&Remove|&Remove All|Move &Up|Move &Down|-|Save As...|"
                            "&Output Quality Settings|-|&Mix");
  // The quality item opens the host's settings on tab 4.
  mix.mnuQuality->trigger();
  EXPECT_EQ(host.settingsTabs, QList<int>{4});
}

TEST_F(MixWindow, StatusFollowsTheRowCountAndTheListMovesRows) {
  frmAudioMix& mix = Open();
  EXPECT_TRUE(mix.picDragDrop->isVisibleTo(&mix));
  dialogs.openResults.push_back(Wavs({"a.wav"}));
  // One row added through the Add dialog still shows the drag-and-drop hint; only from two rows on
  // does the status ask for Mix.
  mix.mnuAdd->trigger();
  // left(30) compares just the start of the long hint.
  EXPECT_EQ(mix.lblStatus->text().left(30), "Status: Drag and drop audio fi");
  mix.lsAudio->AddDroppedFiles(Wavs({"b.wav", "c.wav"}));
  EXPECT_EQ(mix.lblStatus->text(), "Status: Click on Mix to start audio mixing...");
  // Both ways add at the top.
  EXPECT_EQ(mix.lsAudio->Text(1, AudioListView::FileName), "c.wav");

  // No re-selection happens between the two moves, so the selection follows c.wav down to row 2
  // and Move Up brings it back.
  mix.lsAudio->SelectRow(1);
  mix.mnuMoveDown->trigger();
  EXPECT_EQ(mix.lsAudio->Text(2, AudioListView::FileName), "c.wav");
  mix.mnuMoveUp->trigger();
  EXPECT_EQ(mix.lsAudio->Text(1, AudioListView::FileName), "c.wav");

  // Removing back to two rows keeps the Mix prompt; going down to one row restores the hint.
  mix.lsAudio->SelectRow(1);
  mix.mnuRemove->trigger();
  EXPECT_EQ(mix.lblStatus->text(), "Status: Click on Mix to start audio mixing...");
  mix.lsAudio->SelectRow(1);
  mix.mnuRemove->trigger();
  EXPECT_EQ(mix.lblStatus->text().left(30), "Status: Drag and drop audio fi");
  mix.mnuRemoveAll->trigger();
  EXPECT_TRUE(mix.picDragDrop->isVisibleTo(&mix));

  // Mix on an empty list only shows one message; nothing runs.
  mix.cmdAction->click();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Please add one or more audio files!");
}

TEST_F(MixWindow, FormatOptionsAndSaveAsNameTheOutput) {
  frmAudioMix& mix = Open();
  // Each format option rewrites the extension of the output name and the save dialog's filter.
  mix.fraFormat->optWAV->click();
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/out/mix.wav");
  EXPECT_EQ(mix.saveFilter, ".wav");
  mix.fraFormat->optMP3->click();
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/out/mix.mp3");

  dialogs.saveResults.push_back(home.root + "/party.mp3");
  // Save As appends the current format's extension to the chosen name as it stands, so party.mp3
  // becomes party.mp3.mp3.
  mix.cmdBrowse->click();
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/party.mp3.mp3");
  mix.mnuSaveAs->trigger();  // cancelled: nothing changes
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/party.mp3.mp3");
  // Switching format replaces only the last extension: party.mp3.mp3 becomes party.mp3.ogg.
  mix.fraFormat->optOGG->click();
  EXPECT_EQ(mix.lblOutput->text(), home.root + "/party.mp3.ogg");
}

TEST_F(MixWindow, FourRowsMixThroughTemporaryFilesIntoTheOutput) {
  host.mainList.AddDroppedFiles(Wavs({"1.wav", "2.wav", "3.wav", "4.wav"}));
  frmAudioMix& mix = Open();
  // The click already marks row 1 done and row 2 as mixing, so CurrentIndex is 2. The list, the
  // Mix button and the format frame stay locked until the run ends.
  mix.cmdAction->click();
  // Before the start timer fires.
  EXPECT_EQ(Statuses(), "done...,mixing...,0%,0%");
  EXPECT_EQ(mix.lblStatus->text(), "Status: Mixing - 2.wav. Please wait...");
  EXPECT_EQ(mix.CurrentIndex(), 2);
  EXPECT_FALSE(mix.lsAudio->isEnabled());
  EXPECT_FALSE(mix.cmdAction->isEnabled());
  EXPECT_FALSE(mix.fraFormat->isEnabled());
  EXPECT_TRUE(mix.tmrMix->isActive());

  // While the last row is mixed in, the steps' files lie in the mix's own
  // folder under the working folder's "temp".
  const QString temp = home.WorkingFolder() + "/temp";
  QStringList during;
  // Runs on every progress update; the isEmpty check keeps only the first listing taken once row 4
  // is current.
  QObject::connect(mix.ProgressBar1, &QProgressBar::valueChanged, &mix, [&] {
    if (mix.CurrentIndex() == 4 && during.isEmpty()) {
      // Only the first four characters of each subfolder name are kept, so the check does not
      // depend on the rest of the name.
      for (const QString& folder : QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& file : QDir(temp + "/" + folder).entryList(QDir::Files, QDir::Name))
          during << folder.left(4) + "/" + file;
    }
  });
  // On failure the last status text is printed to show where the run stopped.
  ASSERT_TRUE(SpinUntil([&] { return mix.lblStatus->text() == "Status: Mixing completed..."; }))
      << mix.lblStatus->text().toStdString();
  EXPECT_EQ(Statuses(), "done...,done...,done...,done...");
  EXPECT_EQ(mix.CurrentIndex(), 4);
  // While row 4 mixes in, the folder holds exactly 2.wav and 3.wav, sorted by name.
  EXPECT_EQ(during.join(","), "mix-/2.wav,mix-/3.wav");
  // The mix took its files with it.
  EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  // The default MP3 option gives an output whose codec probes as mp3.
  EXPECT_EQ(testsupport::Probe(ToStd(home.root + "/out/mix.mp3"))["codec_name"], "mp3");
  // A finished mix asks the host for one clean-up.
  EXPECT_EQ(host.cleanUps, 1);
  EXPECT_TRUE(mix.lsAudio->isEnabled());
  EXPECT_TRUE(mix.cmdAction->isEnabled());
  EXPECT_EQ(mix.ProgressBar1->value(), 100);
}

TEST_F(MixWindow, MixingAgainWhileTheCleanUpFiresKeepsTheRunningMixsFiles) {
  // Three-second rows give many progress updates, and WAV output lets the two runs be compared
  // byte for byte.
  host.mainList.AddDroppedFiles(Wavs({"1.wav", "2.wav", "3.wav", "4.wav"}, 3.0));
  frmAudioMix& mix = Open();
  mix.fraFormat->optWAV->click();
  mix.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return mix.lblStatus->text() == "Status: Mixing completed..."; }));
  const std::string first = testsupport::ReadAll(ToStd(home.root + "/out/mix.wav"));
  // Mix again at once: the clean-up the first mix asked for fires in the middle
  // of the second, as often as the main window's timer may.
  const std::string temp = ToStd(home.WorkingFolder() + "/temp");
  int sweeps = 0;
  // Sweeps the temp area on each progress update while the second mix runs. More than 10 sweeps,
  // no message and byte-identical output show that the sweeps left the running mix's files alone.
  QObject::connect(mix.ProgressBar1, &QProgressBar::valueChanged, &mix, [&] {
    if (mix.Running()) {
      TempArea::Sweep(temp);
      ++sweeps;
    }
  });
  mix.cmdAction->click();
  // Waits for the run to stop whatever its outcome, so a failure shows up as a wrong status rather
  // than a timeout.
  ASSERT_TRUE(SpinUntil([&] { return !mix.tmrMix->isActive() && !mix.Running(); }));
  EXPECT_EQ(mix.lblStatus->text(), "Status: Mixing completed...");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_GT(sweeps, 10);
  EXPECT_EQ(testsupport::ReadAll(ToStd(home.root + "/out/mix.wav")), first);
}

TEST_F(MixWindow, CancelStopsTheMixAndASecondCancelCloses) {
  // Thirty-second rows keep the mix running long enough to cancel at 10 %.
  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}, 30.0));
  frmAudioMix& mix = Open();
  mix.fraFormat->optWAV->click();
  QObject::connect(mix.ProgressBar1, &QProgressBar::valueChanged, &mix, [&](int value) {
    // The CancelFlag check matters: once the flag is set, Cancel closes the window, so clicking on
    // a later update would close it mid-test.
    if (value >= 10 && !mix.CancelFlag()) mix.cmdCancel->click();
  });
  mix.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return mix.lblStatus->text() == "Status: Audio mixing cancelled..."; }));
  // Waits separately for the run to end, so the checks below see a stopped mix.
  ASSERT_TRUE(SpinUntil([&] { return !mix.Running(); }));
  EXPECT_LT(mix.ProgressBar1->value(), 100);
  EXPECT_FALSE(QFile::exists(home.root + "/out/mix.wav"));
  EXPECT_TRUE(mix.cmdAction->isEnabled());
  // A cancelled mix writes no output and asks for no clean-up.
  EXPECT_EQ(host.cleanUps, 0);

  // The flag is still set: this Cancel closes.
  mix.cmdCancel->click();
  EXPECT_TRUE(Closed());
}

// With nothing to cancel (idle, or after a finished mix) one Cancel closes the
// window and reports no cancel; so do Escape and the close box.
TEST_F(MixWindow, CancelEscapeAndTheCloseBoxCloseAnIdleWindowAtOnce) {
  frmAudioMix& idle = Open();
  idle.cmdCancel->click();
  EXPECT_NE(idle.lblStatus->text(), "Status: Audio mixing cancelled...");
  EXPECT_TRUE(Closed());

  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}));
  frmAudioMix& finished = Open();
  finished.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return finished.lblStatus->text() == "Status: Mixing completed..."; }));
  finished.cmdCancel->click();
  EXPECT_EQ(window->lblStatus->text(), "Status: Mixing completed...");
  EXPECT_TRUE(Closed());

  frmAudioMix& byKey = Open();
  // A key click only reaches an active window, so the test waits for activation before sending
  // Escape to the list.
  byKey.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&byKey));
  QTest::keyClick(byKey.lsAudio, Qt::Key_Escape);
  EXPECT_TRUE(Closed());

  // The window's own close() also ends in deletion.
  Open().close();
  EXPECT_TRUE(Closed());
}

// Escape during the wait for the start is Cancel: the mix never starts and the
// window stays with its controls.
TEST_F(MixWindow, EscapeBeforeTheStartCancelsTheMix) {
  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}));
  frmAudioMix& mix = Open();
  // Widened after Open so the start waits a minute and Escape certainly comes first.
  mix.tmrMix->setInterval(60000);
  mix.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mix));
  mix.cmdAction->click();
  ASSERT_TRUE(mix.tmrMix->isActive());
  QTest::keyClick(&mix, Qt::Key_Escape);
  EXPECT_FALSE(mix.tmrMix->isActive());
  EXPECT_EQ(mix.lblStatus->text(), "Status: Audio mixing cancelled...");
  EXPECT_TRUE(mix.cmdAction->isEnabled());
  EXPECT_FALSE(Closed());
  EXPECT_FALSE(QFile::exists(home.root + "/out/mix.mp3"));
}

TEST_F(MixWindow, AFailedMixSaysWhyAndGivesTheControlsBack) {
  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}));
  // b.wav is deleted after the main list took it, so row 2 names a missing file.
  QFile::remove(music + "/b.wav");
  frmAudioMix& mix = Open();
  mix.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return !mix.tmrMix->isActive() && !mix.Running(); }));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.indexOf(music + "/b.wav"), -1) << dialogs.messages[0].text.toStdString();
  EXPECT_TRUE(mix.lblStatus->text().startsWith("Status: Audio mixing failed - Cannot open " + music + "/b.wav"))
      << mix.lblStatus->text().toStdString();
  // Row 1 counts as done before the failure on row 2.
  EXPECT_EQ(Statuses(), "done...,failed...");
  EXPECT_TRUE(mix.cmdAction->isEnabled());
  EXPECT_TRUE(mix.lsAudio->isEnabled());
  EXPECT_FALSE(QFile::exists(home.root + "/out/mix.mp3"));

  // Mixing onto one of the rows is refused the same way, before any work.
  dialogs.messages.clear();
  host.mainList.RemoveAll();
  QStringList three = Wavs({"x.wav", "y.wav", "z.wav"});
  // A second window, never shown, with its own QPointer. The fixture's window still points at the
  // first, so this one is deleted by hand at the end.
  frmAudioMix& again = *new frmAudioMix(dialogs, host, Timings{.splashMs = 0, .cleanUpMs = 0, .progressStartMs = 0, .mixStartMs = 0});
  QPointer<frmAudioMix> guard(&again);
  again.lsAudio->AddDroppedFiles(three);
  again.fraFormat->optWAV->click();
  dialogs.saveResults.push_back(music + "/y");  // Save As y -> y.wav, the second row
  again.SaveAs();
  // The row's bytes are read first so the refusal can be shown to leave them untouched.
  const std::string before = testsupport::ReadAll(ToStd(music + "/y.wav"));
  again.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return !again.tmrMix->isActive() && !again.Running(); }));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.indexOf("is one of the files being mixed"), -1);
  EXPECT_EQ(testsupport::ReadAll(ToStd(music + "/y.wav")), before);
  EXPECT_TRUE(again.cmdAction->isEnabled());
  delete guard.data();
}

// Before mixing files of different lengths the window says that the mix is as long
// as the shortest of them; files of one length mix without a word.
TEST_F(MixWindow, UnevenLengthsAreNamedBeforeTheMix) {
  // The lengths are 3, 1.2 and 2 seconds; the shortest, short.wav at 1.2 s, is named as 0:01.
  host.mainList.AddDroppedFiles(Wavs({"long.wav"}, 3.0) + Wavs({"short.wav"}, 1.2) +
                                Wavs({"mid.wav"}, 2.0));
  frmAudioMix& mix = Open();
  mix.cmdAction->click();
  // The message comes at the click, before the mix completes.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text,
            "The files differ in length. The mix is as long as the shortest of them, short.wav (0:01).");
  ASSERT_TRUE(SpinUntil([&] { return mix.lblStatus->text() == "Status: Mixing completed..."; }));

  dialogs.messages.clear();
  mix.lsAudio->RemoveAll();
  // Two rows of 2 s each have the same length, so no message is shown.
  mix.lsAudio->AddDroppedFiles(Wavs({"x.wav", "y.wav"}, 2.0));
  mix.cmdAction->click();
  EXPECT_TRUE(dialogs.messages.empty());
  ASSERT_TRUE(SpinUntil([&] { return mix.lblStatus->text() == "Status: Mixing completed..."; }));
}

// The window is a dialog of the window that opened it, centred over it.
TEST_F(MixWindow, OpensAsADialogCentredOverItsOwner) {
  QWidget owner;
  owner.setGeometry(50, 40, 700, 520);
  owner.show();
  // Default Timings here, since no mix is started.
  window = new frmAudioMix(dialogs, host, Timings{}, &owner);
  window->show();
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->windowType(), Qt::Dialog);
  const QPoint off = window->frameGeometry().center() - owner.frameGeometry().center();
  // The centres may differ by at most 4 pixels, counting x and y together.
  EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();
}

TEST_F(MixWindow, ClosingWhileMixingWaitsForTheMixToStop) {
  host.mainList.AddDroppedFiles(Wavs({"a.wav", "b.wav"}, 30.0));
  frmAudioMix& mix = Open();
  // close() is asked for from the first update at 5 % on. The window only disappears once the mix
  // has stopped, and no output is left.
  QObject::connect(mix.ProgressBar1, &QProgressBar::valueChanged, &mix, [&](int value) {
    if (value >= 5) mix.close();
  });
  mix.cmdAction->click();
  ASSERT_TRUE(SpinUntil([&] { return Closed(); }));
  EXPECT_FALSE(QFile::exists(home.root + "/out/mix.mp3"));
}
