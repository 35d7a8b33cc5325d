// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmWavNormalise.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include "../../tests/ToolTestSupport.h"
#include "AudioListView.h"
#include "LoudnessMeter.h"
#include "FakeToolHost.h"
#include "OutputFormatOptions.h"
#include "QtText.h"
#include "ScriptedDialogs.h"

using namespace tessaline;
using namespace tessaline::test;

namespace {

// Same set-up as the mix tests, but the window takes only the dialogs and the host.
class NormaliseWindow : public ::testing::Test {
 protected:
  NormaliseWindow() : host(dialogs) {
    music = home.root + "/music";
    QDir().mkpath(music);
    host.outputFolder = home.root + "/out";
  }
  // Deletes the window only if it has not deleted itself.
  ~NormaliseWindow() override {
    if (window) delete window.data();
  }

  frmWavNormalise& Open() {
    window = new frmWavNormalise(dialogs, host);
    window->show();
    return *window;
  }
  // Flushes deferred deletes so a window that closed itself shows up as a null QPointer.
  bool Closed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
  }
  // Writes a stereo tone of the given length with MakeStereoTone and returns its path. EXPECT_TRUE
  // is used because an ASSERT cannot sit in a function that returns a value.
  QString Uneven(const QString& name, double seconds = 2.0) {
    const QString path = music + "/" + name;
    EXPECT_TRUE(toolsupport::MakeStereoTone(ToStd(path), seconds, 0.05, 0.9));
    return path;
  }

  TempHome home;
  ScriptedDialogs dialogs;
  FakeToolHost host;
  QString music;
  QPointer<frmWavNormalise> window;
};

}  // namespace

TEST_F(NormaliseWindow, LoadsWithTheSliderAtAHundredAndTheMainOutputFolder) {
  host.mainList.AddDroppedFiles({Uneven("a.wav")});
  frmWavNormalise& normalise = Open();
  EXPECT_EQ(normalise.windowTitle(), "Normalize Audio File");
  EXPECT_EQ(host.playbackStops, 1);
  EXPECT_EQ(normalise.lsAudio->Text(1, AudioListView::FileName), "a.wav");
  EXPECT_EQ(normalise.lsAudio->Text(1, AudioListView::Status), "0%");
  EXPECT_FALSE(normalise.picDragDrop->isVisibleTo(&normalise));
  // The output is a folder here, the host's output folder, not a file name.
  EXPECT_EQ(normalise.lblOutput->text(), home.root + "/out");
  EXPECT_EQ(normalise.sldNormalize->value(), 100);
  EXPECT_EQ(normalise.lblPercent->text(), "100%");
  // Moving the slider rewrites the percent label at once.
  normalise.sldNormalize->setValue(85);
  EXPECT_EQ(normalise.lblPercent->text(), "85 %");
  EXPECT_TRUE(normalise.fraFormat->optMP3->isChecked());
  EXPECT_EQ(normalise.lblStatus->text(),
            "Status: Drag and drop audio files to the list. For more options, please right-click your mouse.");

  QStringList menu;
  for (QAction* a : normalise.mnuPopup->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu.join("|"), "&Add File(s)|&Remove|&Remove All|-|Change Output Folder|"
                            "&Output Quality Settings|-|&Normalize");

  dialogs.folderResults.push_back(home.root + "/elsewhere");
  // Takes the one queued folder answer.
  normalise.mnuOutputFolder->trigger();
  EXPECT_EQ(normalise.lblOutput->text(), home.root + "/elsewhere");
  normalise.mnuOutputFolder->trigger();  // cancelled: the folder stays
  EXPECT_EQ(normalise.lblOutput->text(), home.root + "/elsewhere");

  normalise.mnuRemoveAll->trigger();
  EXPECT_TRUE(normalise.picDragDrop->isVisibleTo(&normalise));
  normalise.cmdAction->click();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Please add one or more audio files!");
  // Unlike mixing, a single row is enough for the Normalize prompt.
  normalise.lsAudio->AddDroppedFiles({Uneven("b.wav")});
  EXPECT_EQ(normalise.lblStatus->text(), "Status: Click on Normalize to start the normalization...");
}

TEST_F(NormaliseWindow, NormalisesEveryRowAndReportsABadOneOnTheWay) {
  // 4096 bytes of 'x' under an .mp3 name make a row that cannot be read as audio.
  QFile text(music + "/text.mp3");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(QByteArray(4096, 'x'));
  text.close();
  host.mainList.AddDroppedFiles({Uneven("a.wav"), music + "/text.mp3", Uneven("b.wav", 1.0)});
  ASSERT_EQ(host.mainList.RowCount(), 3);
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  normalise.sldNormalize->setValue(85);
  // The run finishes inside the click, so every check below follows it without waiting.
  normalise.cmdAction->click();

  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
  // The bad row gets one critical message naming it and keeps its "0%"; the rows around it are
  // still normalised.
  EXPECT_EQ(dialogs.messages[0].text, "Input file format isn't correct: " + music + "/text.mp3");
  EXPECT_EQ(normalise.lsAudio->Text(1, AudioListView::Status), "done...");
  EXPECT_EQ(normalise.lsAudio->Text(2, AudioListView::Status), "0%");
  EXPECT_EQ(normalise.lsAudio->Text(3, AudioListView::Status), "done...");
  EXPECT_EQ(normalise.lblStatus->text(), "Status: Normalization - completed!");
  EXPECT_EQ(normalise.ProgressBar1->value(), 100);
  EXPECT_TRUE(normalise.lsAudio->isEnabled());

  for (const char* name : {"a_normalized.wav", "b_normalized.wav"}) {
    const auto result = toolsupport::Decode(ToStd(home.root + "/out/" + name));
    // 85 % of the 16-bit full scale of 32767 is 27851.95, so both channels are expected to peak at
    // 27852, give or take 1.
    EXPECT_NEAR(toolsupport::ChannelPeak(result, 0), 27852, 1) << name;
    EXPECT_NEAR(toolsupport::ChannelPeak(result, 1), 27852, 1) << name;
  }
  EXPECT_FALSE(QFile::exists(home.root + "/out/text_normalized.wav"));
}

TEST_F(NormaliseWindow, CancelStopsTheRunAndClosesTheWindow) {
  // The 20-second first row takes the progress past 60 while it is still being written.
  host.mainList.AddDroppedFiles({Uneven("a.wav", 20.0), Uneven("b.wav", 1.0)});
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  QObject::connect(normalise.ProgressBar1, &QProgressBar::valueChanged, &normalise, [&](int value) {
    if (value >= 60) normalise.cmdCancel->click();
  });
  // Connected second, so for each update it runs after the Cancel handler; a value above 60 would
  // mean work went on.
  QObject::connect(normalise.ProgressBar1, &QProgressBar::valueChanged, &normalise, [&](int value) {
    EXPECT_LE(value, 60) << "work went on after Cancel";
  });
  normalise.cmdAction->click();
  // Here a single Cancel during a run both stops it and closes the window, and no check waits:
  // both happen inside the click.
  EXPECT_TRUE(Closed());
  // Neither the interrupted output nor the one never started is left behind.
  EXPECT_FALSE(QFile::exists(home.root + "/out/a_normalized.wav"));
  EXPECT_FALSE(QFile::exists(home.root + "/out/b_normalized.wav"));
}

TEST_F(NormaliseWindow, CancelWhenIdleCloses) {
  Open().cmdCancel->click();
  EXPECT_TRUE(Closed());
}

TEST_F(NormaliseWindow, FailuresAndFilesOfOneNameAreShownAndTheRunGoesOn) {
  QDir().mkpath(music + "/d1");
  QDir().mkpath(music + "/d2");
  // Both song.wav rows map to the output name song_normalized.wav.
  host.mainList.AddDroppedFiles({Uneven("d1/song.wav"), Uneven("d2/song.wav", 1.0), Uneven("full.wav", 1.0)});
  // A full disk behind the third file's output name.
  QDir().mkpath(home.root + "/out");
  // Writes to /dev/full fail with "No space left on device", so full.wav's row fails.
  ASSERT_TRUE(QFile::link("/dev/full", home.root + "/out/full_normalized.wav"));
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  normalise.cmdAction->click();

  // A warning for the skipped duplicate comes first, then a critical message for the failed write,
  // in row order.
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Warning);
  EXPECT_EQ(dialogs.messages[0].text, "Not normalized: " + music + "/d2/song.wav\nIts output " + home.root +
                                          "/out/song_normalized.wav was written from another file of the list.");
  EXPECT_EQ(dialogs.messages[1].icon, QMessageBox::Critical);
  EXPECT_NE(dialogs.messages[1].text.indexOf("No space left on device"), -1) << dialogs.messages[1].text.toStdString();
  EXPECT_EQ(normalise.lsAudio->Text(1, AudioListView::Status), "done...");
  EXPECT_EQ(normalise.lsAudio->Text(2, AudioListView::Status), "skipped...");
  EXPECT_EQ(normalise.lsAudio->Text(3, AudioListView::Status), "failed...");
  EXPECT_TRUE(normalise.lblStatus->text().startsWith("Status: Normalization failed - "));
  EXPECT_TRUE(normalise.cmdAction->isEnabled());
  EXPECT_TRUE(normalise.lsAudio->isEnabled());
  // The file that was written is the first one's (two seconds long), whole.
  EXPECT_NEAR(toolsupport::Decode(ToStd(home.root + "/out/song_normalized.wav")).Seconds(), 2.0, 0.01);
}

// Loudness mode: the list shows each file's measured loudness as soon as the mode
// is chosen, the run brings the files to the target and says what each got, and a
// silent file is left alone with a status saying so.
TEST_F(NormaliseWindow, LoudnessModeMeasuresTheListAndReachesTheTarget) {
  const QString silent = music + "/silent.wav";
  // Sox's null input -n with trim 0 1 gives one second of 44.1 kHz, two-channel, 16-bit silence.
  ASSERT_TRUE(toolsupport::Sox("-D -n -r 44100 -c 2 -b 16 " + testsupport::Quote(ToStd(silent)) + " trim 0 1"));
  host.mainList.AddDroppedFiles({Uneven("a.wav"), silent});
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  // The target box and the slider swap enabled states with the mode.
  EXPECT_FALSE(normalise.cboTarget->isEnabled());
  normalise.optLoudness->click();
  EXPECT_TRUE(normalise.cboTarget->isEnabled());
  EXPECT_FALSE(normalise.sldNormalize->isEnabled());
  // The measuring starts from the event loop once the mode is chosen.
  QCoreApplication::processEvents();
  // MeasureListed is then called directly so the Loudness column is filled before it is read.
  normalise.MeasureListed();
  EXPECT_EQ(normalise.lsAudio->Text(2, AudioListView::Loudness), "silent");
  EXPECT_TRUE(normalise.lsAudio->Text(1, AudioListView::Loudness).endsWith(" LUFS"));

  // The target box takes typed text; "-20" is read as -20 LUFS.
  normalise.cboTarget->setCurrentText("-20");
  normalise.cmdAction->click();
  EXPECT_TRUE(normalise.lsAudio->Text(1, AudioListView::Status).startsWith("done: ")) << ToStd(normalise.lsAudio->Text(1, AudioListView::Status));
  EXPECT_EQ(normalise.lsAudio->Text(2, AudioListView::Status), "silent: left as it is");
  EXPECT_FALSE(QFile::exists(home.root + "/out/silent_normalized.wav"));
  std::string error;
  auto meter = MeasureFile(ToStd(home.root + "/out/a_normalized.wav"), error);
  ASSERT_TRUE(meter) << error;
  // The output is measured again: it must land within 0.1 LU of the target with its true peak at
  // or below -1 dBTP.
  EXPECT_NEAR(meter->Result().integrated, -20.0, 0.1);
  EXPECT_LE(meter->Result().TruePeakDb(), -1.0);

  // A non-numeric target is answered with this message.
  normalise.cboTarget->setCurrentText("loud");
  normalise.cmdAction->click();
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.messages.back().text, "Please enter a target loudness below 0 LUFS, for example -16.");
}

namespace {

// A failed ASSERT here returns only from this helper, so the calling test goes on and fails later.
void Silence(const QString& path, double seconds = 1.0) {
  ASSERT_TRUE(toolsupport::Sox("-n -r 44100 -c 2 -b 16 " + testsupport::Quote(ToStd(path)) + " trim 0 " +
                               std::to_string(seconds)));
}

}  // namespace

// A silent file at the end of the list, or a list of nothing else, ends the run
// as any other: every row done with or left alone, the bar full, the status of a
// finished run.
TEST_F(NormaliseWindow, ARunEndingOnASilentFileFinishes) {
  const QString silent = music + "/silent.wav", hush = music + "/hush.wav";
  Silence(silent);
  Silence(hush, 2.0);
  // Each case names a list and the prefix that each row's status must start with; "done: " is
  // followed by text that varies.
  const struct {
    const char* name;
    QStringList files;
    QStringList statuses;
  } cases[] = {
      {"silent last", {Uneven("a.wav"), silent}, {"done: ", "silent: left as it is"}},
      {"all silent", {silent, hush}, {"silent: left as it is", "silent: left as it is"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The main list is emptied first so each case's window copies only its own files.
    host.mainList.RemoveAll();
    host.mainList.AddDroppedFiles(c.files);
    frmWavNormalise& normalise = Open();
    normalise.fraFormat->optWAV->click();
    normalise.optLoudness->click();
    normalise.cmdAction->click();
    // Lets any work the run posted to the event loop finish before the statuses are read.
    QCoreApplication::processEvents();
    for (int row = 1; row <= c.statuses.size(); ++row)
      EXPECT_TRUE(normalise.lsAudio->Text(row, AudioListView::Status).startsWith(c.statuses[row - 1]))
          << ToStd(normalise.lsAudio->Text(row, AudioListView::Status));
    EXPECT_EQ(normalise.lblStatus->text(), "Status: Normalization - completed!");
    EXPECT_EQ(normalise.ProgressBar1->value(), 100);
    EXPECT_TRUE(normalise.cmdAction->isEnabled());
    // dialogs is not cleared between cases, so the second case also proves that the first raised
    // no message.
    EXPECT_TRUE(dialogs.messages.empty());
    // Deleting through the QPointer nulls it, so the next Open starts clean and the fixture's
    // destructor skips it.
    delete window.data();
  }
  EXPECT_FALSE(QFile::exists(home.root + "/out/silent_normalized.wav"));
  EXPECT_FALSE(QFile::exists(home.root + "/out/hush_normalized.wav"));
}

// "Limit peaks" is off unless chosen and only in loudness mode. Off, the peaky
// file gets less gain and says so; on, it reaches the target with its peaks held.
TEST_F(NormaliseWindow, LimitPeaksKeepsTheGainAndSaysSo) {
  const QString drums = music + "/drums.wav";
  // A three-second drum file whose peaks stop plain gain short of the target.
  ASSERT_TRUE(toolsupport::MakeDrums(ToStd(drums), 44100, 3.0));
  host.mainList.AddDroppedFiles({drums});
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  EXPECT_FALSE(normalise.chkLimitPeaks->isChecked());
  EXPECT_FALSE(normalise.chkLimitPeaks->isEnabled());
  normalise.optLoudness->click();
  EXPECT_TRUE(normalise.chkLimitPeaks->isEnabled());
  normalise.cboTarget->setCurrentIndex(2);  // -14 LUFS (streaming)
  const QString output = home.root + "/out/drums_normalized.wav";
  // Both passes write the same output name, so each measures only its own result.
  for (bool limit : {false, true}) {
    SCOPED_TRACE(limit ? "limit peaks" : "lower the gain");
    normalise.chkLimitPeaks->setChecked(limit);
    normalise.cmdAction->click();
    const QString status = normalise.lsAudio->Text(1, AudioListView::Status);
    // Either way the status starts with the gain applied, "done: +", and ends with how the peaks
    // were handled.
    EXPECT_TRUE(status.startsWith("done: +")) << ToStd(status);
    EXPECT_TRUE(status.endsWith(limit ? "peaks limited to -1.0 dBTP" : "lowered to keep peaks at -1.0 dBTP"))
        << ToStd(status);
    std::string error;
    auto meter = MeasureFile(ToStd(output), error);
    ASSERT_TRUE(meter) << error;
    EXPECT_LE(meter->Result().TruePeakDb(), -1.0);
    // With the limiter the file reaches -14 within 0.1; without it the gain stops short, leaving
    // it below -15.
    if (limit) EXPECT_NEAR(meter->Result().integrated, -14.0, 0.1);
    else EXPECT_LT(meter->Result().integrated, -15.0);
  }
}

// A picture for people, not a check: with TESSALINE_SCREENSHOTS=<folder> it saves
// the window after a loudness run whose rows carry the longest status texts.
TEST_F(NormaliseWindow, Screenshot) {
  const QString folder = qEnvironmentVariable("TESSALINE_SCREENSHOTS");
  // Skips unless the variable names a folder, so normal runs save nothing.
  if (folder.isEmpty()) GTEST_SKIP() << "set TESSALINE_SCREENSHOTS to a folder";
  const QString drums = music + "/drums.wav", silent = music + "/silent.wav";
  ASSERT_TRUE(toolsupport::MakeDrums(ToStd(drums), 44100, 3.0));
  Silence(silent);
  // Three rows, a normal tone, the drums and silence, give each kind of long status text.
  host.mainList.AddDroppedFiles({Uneven("Morning Song.wav"), drums, silent});
  frmWavNormalise& normalise = Open();
  normalise.fraFormat->optWAV->click();
  normalise.optLoudness->click();
  normalise.cboTarget->setCurrentIndex(2);
  normalise.cmdAction->click();
  QCoreApplication::processEvents();
  QDir().mkpath(folder);
  // grab() renders the window as it stands into a pixmap, which is saved as a PNG.
  normalise.grab().save(folder + "/normalize-loudness.png");
}
