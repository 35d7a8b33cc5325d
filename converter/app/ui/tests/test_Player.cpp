// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "CommandLine.h"
#include "PlayerControl.h"
#include "ScriptedDialogs.h"
#include "Visualizer.h"
#include "frmMain.h"
#include "frmSettings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidgetItem>

using namespace tessaline;
using namespace tessaline::test;

namespace {

class MainPlayer : public ::testing::Test {
 protected:
  MainPlayer() : main(dialogs, Timings{0, 4000, 0}) {
    for (const char* name : {"a.wav", "b.wav"}) {
      const QString path = home.root + "/" + name;
      WriteWav(path, 2.0);
      paths << path;
    }
  }
  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main;
  QStringList paths;
};

}  // namespace

// The buttons and the "&Player" menu drive the player; the time label and the
// slider follow it on each tick; Stop puts the slider back.
TEST_F(MainPlayer, ControlsDriveThePlayer) {
  ASSERT_TRUE(main.PlayerAvailable());
  for (QWidget* w : std::initializer_list<QWidget*>{main.cmdPlay, main.cmdPause, main.cmdStop,
                                                    main.cmdForward, main.cmdBackward, main.slPosition})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  main.cmdPlay->click();  // an empty list: nothing
  EXPECT_TRUE(main.Player().Stopped());

  main.lsAudio->AddDroppedFiles(paths);
  main.lsAudio->SelectRow(1);
  main.cmdPlay->click();
  ASSERT_TRUE(main.Player().Playing());
  // Waiting for the device to take some sound, not for a timer of the window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.Player().Player().PlayedCount() > 2000; }, 10000));
  main.Player().Tick();
  EXPECT_NE(main.Label1->text(), "0:00.000");
  EXPECT_TRUE(main.Label1->text().startsWith("0:00."));
  main.cmdForward->click();
  EXPECT_GE(main.slPosition->value(), 50);
  main.mnuNextSong->trigger();
  EXPECT_EQ(main.lsAudio->SelectedRows(), QList<int>{2});
  EXPECT_TRUE(main.Player().Playing());
  main.mnuPreviousSong->trigger();
  EXPECT_EQ(main.lsAudio->SelectedRows(), QList<int>{1});
  main.cmdPause->click();
  EXPECT_TRUE(main.Player().Paused());
  main.mnuPause->trigger();
  EXPECT_FALSE(main.Player().Paused());
  main.cmdStop->click();
  EXPECT_TRUE(main.Player().Stopped());
  EXPECT_EQ(main.slPosition->value(), 0);
  EXPECT_EQ(main.lsAudio->RowCount(), 2);
}

// When playback ends, by Stop or at the end of the last file, the time goes back
// to the start with the slider.
TEST_F(MainPlayer, StoppingPutsTheTimeBackWithTheSlider) {
  main.lsAudio->AddDroppedFiles({paths[0]});
  main.lsAudio->SelectRow(1);
  for (const bool byStop : {true, false}) {
    main.cmdPlay->click();
    ASSERT_TRUE(main.Player().Playing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.Player().Player().PlayedCount() > 2000; }, 10000));
    main.Player().Tick();
    ASSERT_NE(main.Label1->text(), "0:00.000");
    if (byStop) main.cmdStop->click();
    else ASSERT_TRUE(QTest::qWaitFor([&] { main.Player().Tick(); return main.Player().Stopped(); }, 20000));
    EXPECT_EQ(main.slPosition->value(), 0) << byStop;
    EXPECT_EQ(main.Label1->text(), "0:00.000") << byStop;
  }
}

// A double click or Enter on a row plays that row.
TEST_F(MainPlayer, DoubleClickOrEnterOnARowPlaysIt) {
  main.lsAudio->AddDroppedFiles(paths);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QTreeWidgetItem* second = main.lsAudio->Row(2);
  const QPoint onSecond(20, main.lsAudio->visualItemRect(second).center().y());
  // A double click arrives as a click and then the second press.
  QTest::mouseClick(main.lsAudio->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
  EXPECT_FALSE(main.Player().Playing());
  QTest::mouseDClick(main.lsAudio->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
  EXPECT_TRUE(main.Player().Playing());
  EXPECT_EQ(main.lsAudio->SelectedRows(), QList<int>{2});
  main.cmdStop->click();

  main.lsAudio->SelectRow(1);
  main.lsAudio->setFocus();
  QTest::keyClick(main.lsAudio, Qt::Key_Return);
  EXPECT_TRUE(main.Player().Playing());
  EXPECT_EQ(main.lsAudio->SelectedRows(), QList<int>{1});
  main.cmdStop->click();
  main.hide();
}

// Every way to the tag editor stops playback first; "Edit Audio Information" does
// nothing on an empty list.
TEST_F(MainPlayer, TagEditorStopsPlaybackBeforeItOpens) {
  main.mnuPopEditInfo->trigger();
  EXPECT_TRUE(dialogs.modalShown.isEmpty());
  main.lsAudio->AddDroppedFiles(paths);
  main.lsAudio->SelectRow(2);
  QString shownFile;
  dialogs.beforeAnswer = [&](QDialog* dialog) {
    EXPECT_TRUE(main.Player().Stopped());
    shownFile = dialog->findChild<QLineEdit*>("aFile")->text();
  };
  for (QAction* way : {main.mnuTagEditor, main.tbTagEditor, main.mnuPopEditInfo}) {
    SCOPED_TRACE(way->objectName().toStdString());
    main.cmdPlay->click();
    ASSERT_TRUE(main.Player().Playing());
    dialogs.modalAnswers["frmID3v2"].push_back("cmdCancel");
    way->trigger();
    EXPECT_EQ(dialogs.modalShown.last(), "frmID3v2");
    EXPECT_EQ(shownFile, paths[1]);
  }
  EXPECT_EQ(main.mnuTagEditor->shortcut(), QKeySequence("Ctrl+T"));
}

// A preset chosen in the Settings window sets the type list and the control's
// numbered properties; a type chosen in the list reaches the control.
TEST_F(MainPlayer, PresetsAndTypesReachTheVisualisation) {
  QComboBox* presets = main.SettingsWindow()->cboNormalization;
  presets->setCurrentIndex(4);
  EXPECT_EQ(main.cboVisual->currentText(), "Visualization - ColorTransform Tick");
  EXPECT_EQ(main.AV->Property(Visualizer::kType), 3);
  EXPECT_EQ(main.AV->Property(Visualizer::kGain), 42);
  EXPECT_EQ(main.AV->Property(Visualizer::kPeakHold), 2000);
  presets->setCurrentIndex(8);
  EXPECT_EQ(main.cboVisual->currentText(), "Visualization - ColorTransform");
  EXPECT_EQ(main.AV->Property(Visualizer::kColorLow), 33023);
  EXPECT_EQ(main.AV->Property(Visualizer::kColorHigh), 16777215);
  presets->setCurrentIndex(6);
  EXPECT_EQ(main.cboVisual->currentText(), "Visualization - Polygon");
  EXPECT_EQ(main.AV->Property(Visualizer::kFallSpeed), 100);
  main.cboVisual->setCurrentIndex(5);
  EXPECT_EQ(main.AV->Property(Visualizer::kType), 5);
}

// `tessaline FILE...`: the files, absolute and in order, as a drop brings them.
TEST(CommandLine, NamesTheFilesToAdd) {
  const QString here = QDir::currentPath();
  EXPECT_EQ(ParseCommandLine({"tessaline", "a.mp3", "/music/b.WAV", "file:///tmp/c%20d.ogg", ""}).files,
            (QStringList{here + "/a.mp3", "/music/b.WAV", "/tmp/c d.ogg"}));
  EXPECT_TRUE(ParseCommandLine({"tessaline"}).files.isEmpty());
}

// Pictures for people, not a check: with TESSALINE_SCREENSHOTS=<folder> (and a real
// X screen, e.g. under xvfb-run with QT_QPA_PLATFORM=xcb) it plays
// TESSALINE_SCREENSHOT_SONG, or a tone, and saves the main window for each type
// and each preset.
TEST_F(MainPlayer, ScreenshotsOfEveryTypeAndPreset) {
  const QString folder = qEnvironmentVariable("TESSALINE_SCREENSHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set TESSALINE_SCREENSHOTS to a folder";
  QDir().mkpath(folder);
  const QString song = qEnvironmentVariable("TESSALINE_SCREENSHOT_SONG", paths[0]);
  main.lsAudio->AddDroppedFiles({song});
  main.lsAudio->SelectRow(main.lsAudio->RowCount());
  main.show();
  main.cmdPlay->click();
  ASSERT_TRUE(main.Player().Playing());
  auto shoot = [&](const QString& name) {
    QTest::qWait(900);  // let the picture move on with the sound
    main.screen()->grabWindow(main.winId()).save(folder + "/" + name + ".png");
  };
  for (int type = 0; type < 7; ++type) {
    main.cboVisual->setCurrentIndex(type);
    shoot(QStringLiteral("type%1").arg(type));
  }
  for (int preset = 0; preset < 9; ++preset) {
    main.SettingsWindow()->cboNormalization->setCurrentIndex(preset);
    shoot(QStringLiteral("preset%1").arg(preset + 1));
  }
  main.cmdStop->click();
}
