// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>

using namespace tessaline;
using namespace tessaline::test;

namespace {

class SharedList : public ::testing::Test {
 protected:
  SharedList() {
    music = home.root + "/music";
    QDir().mkpath(music);
  }

  QStringList Wavs(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
      paths << music + "/" + name;
      WriteWav(paths.back(), 1.0);
    }
    return paths;
  }
  static QString Column(const AudioListView& list, AudioListView::Field field) {
    QStringList texts;
    for (int n = 1; n <= list.RowCount(); ++n) texts << list.Text(n, field);
    return texts.join(",");
  }
  static QString Selected(const AudioListView& list) {
    QStringList rows;
    for (int n : list.SelectedRows()) rows << QString::number(n);
    return rows.join(",");
  }

  TempHome home;
  ScriptedDialogs dialogs;
  QString music;
};

}  // namespace

TEST_F(SharedList, EachKindHasItsColumnsAndPlacesNewRowsItsOwnWay) {
  const struct {
    AudioListView::Kind kind;
    const char* headers;
    const char* afterDialogThenDrop;  // dialog a,b then drop c,d
    const char* status;
  } cases[] = {
      {AudioListView::Kind::kMain,
       "File Name|Title|Length|Status|Artist|Album|Genre|Size|Location|Year|Track|Url|Copyright|Comment",
       "b.wav,a.wav,c.wav,d.wav", "0 %"},
      {AudioListView::Kind::kTool, "File Name|Length|Size|Status|File Location",
       "d.wav,c.wav,b.wav,a.wav", "0%"},
      {AudioListView::Kind::kBurn, "Track|File Name|Length|Size|File Location",
       "a.wav,b.wav,c.wav,d.wav", ""},
  };
  for (const auto& c : cases) {
    AudioListView list(dialogs, c.kind);
    QStringList headers;
    for (int i = 0; i < list.columnCount(); ++i) headers << list.headerItem()->text(i);
    EXPECT_EQ(headers.join("|"), c.headers);
    EXPECT_TRUE(list.dropArea()->isVisibleTo(&list));

    QSignalSpy added(&list, &AudioListView::rowAdded);
    dialogs.openResults.push_back(Wavs({"a.wav", "b.wav"}));
    list.AddFilesByDialog();
    list.AddDroppedFiles(Wavs({"c.wav", "d.wav"}));
    EXPECT_EQ(Column(list, AudioListView::FileName), c.afterDialogThenDrop);
    EXPECT_EQ(added.count(), 4);
    EXPECT_FALSE(list.dropArea()->isVisibleTo(&list));
    EXPECT_EQ(list.Text(1, AudioListView::Length), "00:01 Min");
    EXPECT_EQ(list.Text(1, AudioListView::Size), "00:17 MB");
    EXPECT_EQ(list.Text(1, AudioListView::Status), c.status);
    EXPECT_EQ(list.Text(1, AudioListView::Location), music + "/" + list.Text(1, AudioListView::FileName));
    EXPECT_FALSE(list.Row(1)->icon(0).isNull());
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(SharedList, ToolAndBurnRemovalSelectsTheFirstVacatedRowAndBurnRenumbers) {
  AudioListView burn(dialogs, AudioListView::Kind::kBurn);
  burn.AddDroppedFiles(Wavs({"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}));
  EXPECT_EQ(Column(burn, AudioListView::Number), "01,02,03,04,05");
  QSignalSpy removed(&burn, &AudioListView::rowsRemoved);
  burn.Row(2)->setSelected(true);
  burn.Row(4)->setSelected(true);
  QTest::keyClick(&burn, Qt::Key_Delete);
  EXPECT_EQ(Column(burn, AudioListView::FileName), "1.wav,3.wav,5.wav");
  EXPECT_EQ(Column(burn, AudioListView::Number), "01,02,03");
  EXPECT_EQ(Selected(burn), "2");
  EXPECT_EQ(removed.count(), 1);

  burn.SelectRow(3);
  burn.RemoveSelected();
  EXPECT_EQ(Selected(burn), "2");
  burn.RemoveAll();
  EXPECT_EQ(burn.RowCount(), 0);
  EXPECT_TRUE(burn.dropArea()->isVisibleTo(&burn));
  EXPECT_EQ(removed.count(), 3);
}

TEST_F(SharedList, MoveUpAndDownKeepTheRowWholeAndSelected) {
  AudioListView burn(dialogs, AudioListView::Kind::kBurn);
  burn.AddDroppedFiles(Wavs({"a.wav", "b.wav", "c.wav"}));
  burn.SetText(3, AudioListView::Length, "09:99 Min");

  EXPECT_FALSE(burn.MoveSelected(-1));  // nothing selected
  burn.SelectRow(3);
  EXPECT_TRUE(burn.MoveSelected(-1));
  EXPECT_EQ(Column(burn, AudioListView::FileName), "a.wav,c.wav,b.wav");
  EXPECT_EQ(Column(burn, AudioListView::Number), "01,02,03");
  EXPECT_EQ(burn.Text(2, AudioListView::Length), "09:99 Min");
  EXPECT_EQ(burn.Text(2, AudioListView::Location), music + "/c.wav");
  EXPECT_EQ(Selected(burn), "2");
  EXPECT_EQ(burn.currentItem(), burn.Row(2));
  EXPECT_TRUE(burn.MoveSelected(-1));
  EXPECT_FALSE(burn.MoveSelected(-1));  // first row up
  EXPECT_EQ(Column(burn, AudioListView::FileName), "c.wav,a.wav,b.wav");
  burn.SelectRow(3);
  EXPECT_FALSE(burn.MoveSelected(+1));  // last row down
  burn.SelectRow(1);
  EXPECT_TRUE(burn.MoveSelected(+1));
  EXPECT_EQ(Column(burn, AudioListView::FileName), "a.wav,c.wav,b.wav");

  // With several rows selected, the highlighted one moves.
  burn.SelectRow(3);
  burn.Row(1)->setSelected(true);
  EXPECT_TRUE(burn.MoveSelected(-1));
  EXPECT_EQ(Column(burn, AudioListView::FileName), "a.wav,b.wav,c.wav");

  AudioListView single(dialogs, AudioListView::Kind::kTool);
  single.AddDroppedFiles(Wavs({"x.wav"}));
  single.SelectRow(1);
  EXPECT_FALSE(single.MoveSelected(+1));
}

TEST_F(SharedList, CopiesTheMainListIntoToolAndBurnLists) {
  AudioListView main(dialogs, AudioListView::Kind::kMain);
  main.AddDroppedFiles(Wavs({"a.wav", "b.wav"}));
  main.SetText(1, AudioListView::Status, "100 %");
  main.SetText(2, AudioListView::Length, "03:45 Min");

  AudioListView tool(dialogs, AudioListView::Kind::kTool);
  QSignalSpy added(&tool, &AudioListView::rowAdded);
  tool.CopyRowsFrom(main);
  EXPECT_EQ(Column(tool, AudioListView::FileName), "a.wav,b.wav");
  EXPECT_EQ(Column(tool, AudioListView::Length), "00:01 Min,03:45 Min");
  EXPECT_EQ(Column(tool, AudioListView::Status), "0%,0%");
  EXPECT_EQ(Column(tool, AudioListView::Location), music + "/a.wav," + music + "/b.wav");
  EXPECT_FALSE(tool.dropArea()->isVisibleTo(&tool));
  EXPECT_EQ(added.count(), 0);

  AudioListView burn(dialogs, AudioListView::Kind::kBurn);
  burn.CopyRowsFrom(main);
  EXPECT_EQ(Column(burn, AudioListView::Number), "01,02");
  EXPECT_EQ(Column(burn, AudioListView::Size), "00:17 MB,00:17 MB");

  AudioListView empty(dialogs, AudioListView::Kind::kTool);
  empty.CopyRowsFrom(AudioListView(dialogs, AudioListView::Kind::kMain));
  EXPECT_TRUE(empty.dropArea()->isVisibleTo(&empty));
}

TEST_F(SharedList, DropAreaRefusesAndAsksForTheMenuLikeTheList) {
  AudioListView tool(dialogs, AudioListView::Kind::kTool);
  tool.resize(400, 200);
  QSignalSpy menu(&tool, &AudioListView::contextMenuWanted);
  QContextMenuEvent onArea(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QApplication::sendEvent(tool.dropArea(), &onArea);
  QContextMenuEvent onList(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QApplication::sendEvent(tool.viewport(), &onList);
  EXPECT_EQ(menu.count(), 2);
  // The box fits inside a narrow list.
  EXPECT_TRUE(tool.viewport()->rect().contains(tool.dropArea()->geometry()));

  const QString tiny = music + "/tiny.wav";
  WriteWav(tiny, 0.001);
  tool.AddDroppedFiles(Wavs({"a.wav"}) + QStringList{tiny} + Wavs({"b.wav"}));
  EXPECT_EQ(Column(tool, AudioListView::FileName), "a.wav");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "File Not Supported - " + tiny);
  EXPECT_EQ(dialogs.messages[0].caption, "Tessaline");
}
