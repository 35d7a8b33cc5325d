// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "ScriptedDialogs.h"
#include "Links.h"
#include "frmMain.h"
#include "frmProgress.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <functional>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTreeWidgetItem>

using namespace tessaline;
using namespace tessaline::test;

namespace {

class AudioList : public ::testing::Test {
 protected:
  AudioList() : main(dialogs, Timings{0, 4000, 0}) {
    music = home.root + "/music";
    QDir().mkpath(music);
  }

  QString Wav(const QString& name, double seconds = 1.0) {
    const QString path = music + "/" + name;
    WriteWav(path, seconds);
    return path;
  }
  QString Names() const {
    QStringList names;
    for (int n = 1; n <= main.lsAudio->RowCount(); ++n) names << main.lsAudio->Row(n)->text(AudioListView::FileName);
    return names.join(",");
  }
  QString Selected() const {
    QStringList rows;
    for (int n = 1; n <= main.lsAudio->RowCount(); ++n)
      if (main.lsAudio->Row(n)->isSelected()) rows << QString::number(n);
    return rows.join(",");
  }
  void Drop(QWidget* target, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  void AddFiveRows() {
    QStringList paths;
    for (const char* n : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}) paths << Wav(n);
    main.lsAudio->AddDroppedFiles(paths);
    ASSERT_EQ(Names(), "1.wav,2.wav,3.wav,4.wav,5.wav");
  }

  TempHome home;
  ScriptedDialogs dialogs;
  frmMain main;
  QString music;
};

}  // namespace

TEST_F(AudioList, DialogAddsInReverseOrderAboveTheRowsThere) {
  main.lsAudio->AddDroppedFiles({Wav("old.wav")});
  const QString gone = music + "/gone.mp3";
  dialogs.openResults.push_back(
      {Wav("a.wav"), Wav("notes.txt"), gone, Wav("b.WAV"), Wav("c.wav")});
  main.tbAdd->trigger();
  EXPECT_EQ(Names(), "c.wav,b.WAV,a.wav,old.wav");
  EXPECT_EQ(main.SBtotal->text(), "Total: 4 audio file(s)");
  EXPECT_FALSE(main.picDragDrop->isVisibleTo(&main));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "These files were not added:\n\n\u2022 " + music +
                                          "/notes.txt: is not a type Tessaline converts (.txt)\n\u2022 " +
                                          gone + ": does not exist");

  // An empty file is left out and named; the files after it are still added.
  QFile empty(music + "/empty.wav");
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  dialogs.messages.clear();
  dialogs.openResults.push_back({Wav("d.wav"), empty.fileName(), Wav("e.wav")});
  main.mnuAdd->trigger();
  EXPECT_EQ(Names(), "e.wav,d.wav,c.wav,b.WAV,a.wav,old.wav");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "This file was not added:\n\n\u2022 " + empty.fileName() + ": holds no audio");

  // Cancelling the dialog changes nothing.
  main.mnuAdd->trigger();
  EXPECT_EQ(main.lsAudio->RowCount(), 6);
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(AudioList, RowsShowTheFileInformation) {
  const QString path = Wav("tone.wav", 2.0);
  main.lsAudio->AddDroppedFiles({path});
  QTreeWidgetItem* row = main.lsAudio->Row(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(AudioListView::FileName), "tone.wav");
  EXPECT_EQ(row->text(AudioListView::Length), "00:02 Min");
  EXPECT_EQ(row->text(AudioListView::Status), "0 %");
  EXPECT_EQ(row->text(AudioListView::Size), "00:34 MB");
  EXPECT_EQ(row->text(AudioListView::Location), path);
  EXPECT_FALSE(row->icon(AudioListView::FileName).isNull());
  EXPECT_EQ(main.lsAudio->columnCount(), 14);
  EXPECT_EQ(main.lsAudio->headerItem()->text(8), "Location");
}

// Seconds that round to a whole minute carry into the minutes.
TEST_F(AudioList, LengthsCarryIntoTheMinutes) {
  const std::pair<double, const char*> cases[] = {{59.6, "01:00 Min"}, {119.7, "02:00 Min"}, {59.4, "00:59 Min"}};
  for (const auto& [seconds, text] : cases) {
    const QString path = music + QStringLiteral("/%1.wav").arg(seconds);
    WriteWav(path, seconds, 8000, 1);
    main.lsAudio->AddDroppedFiles({path});
    EXPECT_EQ(main.lsAudio->Row(main.lsAudio->RowCount())->text(AudioListView::Length), text) << seconds;
  }
}

TEST_F(AudioList, DropsAppendAndATooSmallFileIsLeftOutAlone) {
  main.lsAudio->AddDroppedFiles({Wav("c.wav")});
  Drop(main.lsAudio->viewport(), {Wav("a.wav"), Wav("b.wav")});
  EXPECT_EQ(Names(), "c.wav,a.wav,b.wav");
  EXPECT_TRUE(dialogs.messages.empty());

  // A few hundred bytes read as 00:00 and 00:00: that file is left out and named,
  // with the other files of the drop that are no audio; the rest is added.
  main.lsAudio->RemoveAll();
  EXPECT_TRUE(main.picDragDrop->isVisibleTo(&main));
  const QString tiny = Wav("tiny.wav", 0.001);
  QFile cover(music + "/cover.jpg");
  ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
  cover.write("jpeg");
  cover.close();
  Drop(main.picDragDrop, {Wav("first.wav"), tiny, cover.fileName(), Wav("after.wav")});
  EXPECT_EQ(Names(), "first.wav,after.wav");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "These files were not added:\n\n\u2022 " + tiny + ": holds no audio\n\u2022 " +
                                          cover.fileName() + ": is not a type Tessaline converts (.jpg)");
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Information);
  EXPECT_EQ(dialogs.messages[0].caption, "Tessaline");
}

TEST_F(AudioList, DropAreaAcceptsFilesOnItsTextsToo) {
  Drop(main.picDragDrop, {Wav("x.wav")});
  EXPECT_EQ(Names(), "x.wav");
  EXPECT_FALSE(main.picDragDrop->isVisibleTo(&main));
  // A drag that carries no file is refused.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(main.lsAudio->viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(AudioList, RemovalSelectsTheVacatedRows) {
  ASSERT_NO_FATAL_FAILURE(AddFiveRows());
  main.lsAudio->Row(2)->setSelected(true);
  main.lsAudio->Row(4)->setSelected(true);
  main.tbRemove->trigger();
  EXPECT_EQ(Names(), "1.wav,3.wav,5.wav");
  EXPECT_EQ(Selected(), "2,3");
  EXPECT_EQ(main.SBtotal->text(), "Total: 3 audio file(s)");

  // The Delete key in the list does the same; the last row selects the new last.
  main.lsAudio->SelectNone();
  main.lsAudio->Row(3)->setSelected(true);
  QTest::keyClick(main.lsAudio, Qt::Key_Delete);
  EXPECT_EQ(Names(), "1.wav,3.wav");
  EXPECT_EQ(Selected(), "2");

  main.lsAudio->SelectAll();
  EXPECT_EQ(Selected(), "1,2");
  main.mnuSelectNone->trigger();
  EXPECT_EQ(Selected(), "");
  main.mnuRemove->trigger();
  EXPECT_EQ(main.lsAudio->RowCount(), 2);

  main.mnuSelectAll->trigger();
  main.mnuRemove->trigger();
  EXPECT_EQ(main.lsAudio->RowCount(), 0);
  EXPECT_TRUE(main.picDragDrop->isVisibleTo(&main));
  EXPECT_EQ(main.SBtotal->text(), "Total: 0 audio file(s)");
}

TEST_F(AudioList, RemoveAllEmptiesTheListAndShowsTheDropArea) {
  ASSERT_NO_FATAL_FAILURE(AddFiveRows());
  main.mnuPopRemoveAll->trigger();
  EXPECT_EQ(main.lsAudio->RowCount(), 0);
  EXPECT_TRUE(main.picDragDrop->isVisibleTo(&main));
  EXPECT_EQ(main.SBtotal->text(), "Total: 0 audio file(s)");
}

TEST_F(AudioList, ContextMenuDependsOnWhetherTheListHasRows) {
  auto texts = [](QMenu* menu) {
    QStringList list;
    for (QAction* a : menu->actions()) list << (a->isSeparator() ? "-" : a->text());
    return list.join("|");
  };
  EXPECT_EQ(texts(main.mnuPopupEmpty), "Add Audio File(s)|-|Launch Windows Explorer");
  EXPECT_EQ(texts(main.mnuPopup),
            "Convert|Play|-|Select All|Select None|Remove All|-|Edit Audio Information|"
            "Launch Windows Explorer|-|Setting...");

  main.show();
  QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, QPoint(10, 10), main.lsAudio->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(main.lsAudio->viewport(), &onEmpty);
  EXPECT_TRUE(main.mnuPopupEmpty->isVisible());
  EXPECT_FALSE(main.mnuPopup->isVisible());
  main.mnuPopupEmpty->close();

  main.lsAudio->AddDroppedFiles({Wav("a.wav")});
  QContextMenuEvent onRows(QContextMenuEvent::Mouse, QPoint(10, 10), main.lsAudio->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(main.lsAudio->viewport(), &onRows);
  EXPECT_TRUE(main.mnuPopup->isVisible());
  main.mnuPopup->close();
  main.hide();
}

TEST_F(AudioList, FileManagerOpensTheHomeFolderWithoutAShell) {
  main.mnuExplorer->trigger();
  main.mnuPopEmptyExplorer->trigger();
  ASSERT_EQ(dialogs.opened.size(), 2);
  EXPECT_EQ(dialogs.opened[0], QUrl::fromLocalFile(home.root + "/home"));
  EXPECT_EQ(dialogs.opened[1], dialogs.opened[0]);
}

TEST_F(AudioList, CommandsCarryTheirShortcutsAndTips) {
  EXPECT_EQ(main.mnuConvert->shortcut(), QKeySequence("Ctrl+C"));
  EXPECT_EQ(main.mnuAdd->shortcut(), QKeySequence("Ctrl+D"));
  EXPECT_EQ(main.mnuContents->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(main.tbAdd->toolTip(), "Add New File(s)");
}

TEST_F(AudioList, CtrlBOpensTheBurnWindowOverTheList) {
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  main.lsAudio->setFocus();
  main.lsAudio->AddDroppedFiles({Wav("a.wav"), Wav("b.wav")});
  QStringList copied;
  dialogs.beforeAnswer = [&](QDialog* d) {
    if (auto* list = d->findChild<AudioListView*>("lsAudio"))
      for (int n = 1; n <= list->RowCount(); ++n) copied << list->Text(n, AudioListView::FileName);
  };
  dialogs.modalAnswers["frmBurn"] = {QStringLiteral("cmdCancel"), QStringLiteral("cmdCancel")};
  QTest::keyClick(main.lsAudio, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(dialogs.modalShown, QStringList{"frmBurn"});
  EXPECT_EQ(copied.join(","), "a.wav,b.wav");
  main.tbBurn->trigger();
  EXPECT_EQ(dialogs.modalShown.size(), 2);
  main.hide();
}

TEST_F(AudioList, HelpAndAboutOpenTheirPages) {
  main.tbHelp->trigger();
  ASSERT_EQ(dialogs.opened.size(), 1);
  EXPECT_TRUE(dialogs.opened[0].isLocalFile());
  EXPECT_TRUE(dialogs.opened[0].toLocalFile().endsWith("/help/index.html"));
  main.mnuAbout->trigger();
  EXPECT_EQ(dialogs.modalShown, QStringList{"frmAbout"});
}

TEST_F(AudioList, ShortcutsInTheListReachTheirCommands) {
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  main.lsAudio->setFocus();
  main.lsAudio->AddDroppedFiles({Wav("a.wav"), Wav("b.wav")});
  QTest::keyClick(main.lsAudio, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Selected(), "1,2");
  QTest::keyClick(main.lsAudio, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(Selected(), "");
  main.lsAudio->RemoveAll();
  QTest::keyClick(main.lsAudio, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Please add one or more audio files to convert!");
  main.hide();
}

// On a desktop where nothing can open them, help, the web pages, the file manager
// and the links each say so and show the address or path to copy.
TEST_F(AudioList, LinksAndHelpThatCannotOpenSaySoWithTheAddress) {
  dialogs.openWorks = false;
  const struct {
    std::function<void()> open;
    QString shown;
  } cases[] = {
      {[&] { main.mnuContents->trigger(); }, main.strProgramFolder + "/help/index.html"},
      {[&] { main.tbHelp->trigger(); }, main.strProgramFolder + "/help/index.html"},
      {[&] { main.mnuTutorial->trigger(); }, Links::kTutorial},
      {[&] { main.mnuNewVersion->trigger(); }, Links::kNewVersion},
      {[&] { main.findChild<QAction*>("mnuProductPyrelle")->trigger(); }, Links::kBurnerPage},
      {[&] { main.mnuExplorer->trigger(); }, home.root + "/home"},
      {[&] { emit main.ProgressWindow()->lblVelmora->linkActivated(Links::kProductPage); },
       Links::kProductPage},
  };
  for (const auto& c : cases) {
    dialogs.messages.clear();
    c.open();
    ASSERT_EQ(dialogs.messages.size(), 1u) << c.shown.toStdString();
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialogs.messages[0].text.endsWith("\n\n" + c.shown)) << dialogs.messages[0].text.toStdString();
  }
  // Where opening works, nothing is said.
  dialogs.openWorks = true;
  dialogs.messages.clear();
  main.mnuTutorial->trigger();
  EXPECT_TRUE(dialogs.messages.empty());
}
