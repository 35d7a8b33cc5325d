// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "CommandLine.h"
#include "PlayerControl.h"
#include "ScriptedDialogs.h"
#include "Visualizer.h"
#include "frmMain.h"
#include "frmSettings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWheelEvent>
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

// Every way of moving the slider seeks: a click on the groove, the arrow, Page,
// Home and End keys and the wheel at once, a drag once, when it is let go. The
// next tick then shows the new position instead of putting the slider back.
TEST_F(MainPlayer, EveryWayOfMovingTheSliderSeeks) {
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.lsAudio->AddDroppedFiles(paths);
  main.lsAudio->SelectRow(1);
  main.cmdPlay->click();
  ASSERT_TRUE(main.Player().Playing());
  PlayerControl& player = main.Player();
  QSlider* slider = main.slPosition;
  const int64_t length = player.Length();
  auto at = [&](int value) { return std::llround(value / 1000.0 * double(length)); };
  slider->setFocus();

  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_EQ(slider->value(), 50);
  EXPECT_EQ(player.PositionBase(), at(50));
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(player.PositionBase(), at(60));
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(player.PositionBase(), at(50));
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(player.PositionBase(), length);
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(player.PositionBase(), 0);

  // The wheel: a notch up moves the slider and the sound forward.
  const QPoint middle = slider->rect().center();
  QWheelEvent wheel(middle, slider->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(slider, &wheel);
  ASSERT_GT(slider->value(), 0);
  EXPECT_EQ(player.PositionBase(), at(slider->value()));

  // A click on the groove right of the handle: a page forward.
  const int before = slider->value();
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, middle.y()));
  const int clicked = slider->value();
  ASSERT_GT(clicked, before);
  EXPECT_EQ(player.PositionBase(), at(clicked));
  // The next tick shows the position from there on: it does not put the slider back.
  player.Tick();
  EXPECT_GE(slider->value(), clicked);

  // A drag seeks when it is let go, not while it moves.
  const int64_t base = player.PositionBase();
  slider->setSliderDown(true);
  slider->setSliderPosition(700);
  EXPECT_EQ(player.PositionBase(), base);
  slider->setSliderDown(false);
  EXPECT_EQ(player.PositionBase(), at(700));
  main.cmdStop->click();
}

// The "&Player" menu can be used from the keyboard: every entry has its own
// access key, and Forward is spelt so.
TEST_F(MainPlayer, PlayerMenuEntriesHaveTheirOwnAccessKeys) {
  QMenu* menu = main.findChild<QMenu*>("mnuPlayer");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "&Player");
  QStringList keys;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    const QString text = a->text();
    const int amp = text.indexOf('&');
    ASSERT_GE(amp, 0) << text.toStdString();
    keys << text.mid(amp + 1, 1).toLower();
  }
  EXPECT_EQ(keys.removeDuplicates(), 0) << keys.join(",").toStdString();
  EXPECT_EQ(main.mnuForward->text(), "&Forward");
  EXPECT_EQ(main.mnuPreviousSong->text(), "P&revious Song");

  // Alt+P, then P plays; Alt+P, then R goes back a song.
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.lsAudio->AddDroppedFiles(paths);
  main.lsAudio->SelectRow(2);
  QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_P); });
  QTest::keyClick(&main, Qt::Key_P, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.Player().Playing(); }, 5000));
  EXPECT_EQ(main.lsAudio->SelectedRows(), QList<int>{2});
  QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_R); });
  QTest::keyClick(&main, Qt::Key_P, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return main.lsAudio->SelectedRows() == QList<int>{1}; }, 5000));
  main.cmdStop->click();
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

  // The end of the list: the last row played to its end leaves the player
  // stopped, the slider and the time at the start.
  main.lsAudio->AddDroppedFiles(paths);
  main.lsAudio->SelectRow(main.lsAudio->RowCount());
  main.cmdPlay->click();
  ASSERT_TRUE(main.Player().Playing());
  EXPECT_TRUE(QTest::qWaitFor([&] { return main.Player().Stopped(); }, 10000));
  shoot(QStringLiteral("end-of-list"));
}
