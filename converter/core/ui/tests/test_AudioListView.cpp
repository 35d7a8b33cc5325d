// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"
#include "Contrast.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>
#include <memory>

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
  EXPECT_EQ(Column(tool, AudioListView::FileName), "b.wav,a.wav");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "This file was not added:\n\n\u2022 " + tiny + ": holds no audio");
  EXPECT_EQ(dialogs.messages[0].caption, "Tessaline");
}

// The drop area keeps its texts readable in a dark theme (it used to paint them
// white on a white box), and in the light theme as well.
TEST_F(SharedList, DropAreaTextsStandOutInLightAndDarkThemes) {
  for (const bool dark : {false, true}) {
    PaletteScope theme(dark ? DarkPalette() : QApplication::palette());
    AudioListView list(dialogs, AudioListView::Kind::kMain);
    list.resize(640, 360);
    list.show();
    ASSERT_TRUE(list.dropArea()->isVisible());
    EXPECT_GE(TextContrast(list.dropArea()->lblDragDrop), 120) << "dark " << dark;
    EXPECT_GE(TextContrast(list.dropArea()->lblExtensions), 60) << "dark " << dark;
  }
}

namespace {

// Sends a drag of `mime` over the list's viewport and drops it at `at`.
bool DragAndDrop(AudioListView& list, QMimeData* mime, QPoint at) {
  QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &enter);
  QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &drop);
  return drop.isAccepted();
}

}  // namespace

// Rows of the mixing and burn lists are dragged into order: dropped on the upper
// half of a row they go before it, on the lower half after it, below the last row
// at the end; they stay selected and the burn list counts its rows anew.
TEST_F(SharedList, DraggedRowsMoveWhereTheyAreDropped) {
  AudioListView list(dialogs, AudioListView::Kind::kBurn);
  list.SetRowsDraggable(true);
  list.resize(600, 300);
  list.show();
  list.AddDroppedFiles(Wavs({"1.wav", "2.wav", "3.wav", "4.wav"}));
  auto below = [&](int row) { return QPoint(20, list.visualItemRect(list.Row(row)).center().y() + 3); };
  auto above = [&](int row) { return QPoint(20, list.visualItemRect(list.Row(row)).center().y() - 3); };
  QSignalSpy moved(&list, &AudioListView::rowMoved);

  list.SelectRow(1);
  std::unique_ptr<QMimeData> mime(list.DragRows());
  EXPECT_TRUE(DragAndDrop(list, mime.get(), below(3)));
  EXPECT_EQ(Column(list, AudioListView::FileName), "2.wav,3.wav,1.wav,4.wav");
  EXPECT_EQ(Column(list, AudioListView::Number), "01,02,03,04");
  EXPECT_EQ(Selected(list), "3");

  list.SelectRow(4);
  list.Row(2)->setSelected(true);
  mime.reset(list.DragRows());
  EXPECT_TRUE(DragAndDrop(list, mime.get(), above(1)));
  EXPECT_EQ(Column(list, AudioListView::FileName), "3.wav,4.wav,2.wav,1.wav");
  EXPECT_EQ(Selected(list), "1,2");

  list.SelectRow(1);
  mime.reset(list.DragRows());
  EXPECT_TRUE(DragAndDrop(list, mime.get(), QPoint(20, list.viewport()->height() - 5)));
  EXPECT_EQ(Column(list, AudioListView::FileName), "4.wav,2.wav,1.wav,3.wav");
  EXPECT_EQ(moved.count(), 3);

  // Dropped where they are, nothing moves; rows of another list are not taken.
  list.SelectRow(2);
  mime.reset(list.DragRows());
  DragAndDrop(list, mime.get(), above(3));
  AudioListView other(dialogs, AudioListView::Kind::kBurn);
  other.SetRowsDraggable(true);
  other.AddDroppedFiles(Wavs({"x.wav"}));
  other.SelectRow(1);
  mime.reset(other.DragRows());
  EXPECT_FALSE(DragAndDrop(list, mime.get(), above(1)));
  EXPECT_EQ(Column(list, AudioListView::FileName), "4.wav,2.wav,1.wav,3.wav");
  EXPECT_EQ(moved.count(), 3);
}

// A list whose rows are not draggable takes no row drags (the main list).
TEST_F(SharedList, MainListRowsAreNotDraggedIntoOrder) {
  AudioListView list(dialogs, AudioListView::Kind::kMain);
  list.resize(600, 300);
  list.show();
  list.AddDroppedFiles(Wavs({"1.wav", "2.wav"}));
  list.SelectRow(1);
  std::unique_ptr<QMimeData> mime(list.DragRows());
  EXPECT_FALSE(DragAndDrop(list, mime.get(), QPoint(20, list.viewport()->height() - 5)));
  EXPECT_EQ(Column(list, AudioListView::FileName), "1.wav,2.wav");
}

// A click on a header sorts the main list by that column, a second click the other
// way round: sizes and lengths by their numbers, names as people read them.
TEST_F(SharedList, HeaderClickSortsByNumbersAndNaturalNames) {
  AudioListView list(dialogs, AudioListView::Kind::kMain);
  list.resize(900, 300);
  list.show();
  // 1 s, 12 s and 6 s of 8 kHz mono: 00:16, 00:18 and 00:94 MB as texts.
  const struct {
    const char* name;
    double seconds;
  } files[] = {{"track10.wav", 1.0}, {"Track2.wav", 12.0}, {"track1.wav", 6.0}};
  QStringList paths;
  for (const auto& f : files) {
    paths << music + "/" + f.name;
    WriteWav(paths.back(), f.seconds, 8000, 1);
  }
  list.AddDroppedFiles(paths);
  auto click = [&](AudioListView::Field field) {
    QHeaderView* header = list.header();
    const int column = list.ColumnOf(field);
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  click(AudioListView::Size);
  EXPECT_EQ(Column(list, AudioListView::FileName), "track10.wav,track1.wav,Track2.wav");
  click(AudioListView::Size);
  EXPECT_EQ(Column(list, AudioListView::FileName), "Track2.wav,track1.wav,track10.wav");
  click(AudioListView::Length);
  EXPECT_EQ(Column(list, AudioListView::FileName), "track10.wav,track1.wav,Track2.wav");
  click(AudioListView::FileName);
  EXPECT_EQ(Column(list, AudioListView::FileName), "track1.wav,Track2.wav,track10.wav");
  // The file a row shows is still the file it reads.
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(list.Text(n, AudioListView::Location), music + "/" + list.Text(n, AudioListView::FileName));
  // New rows go where the adding rules put them, and the header no longer claims an order.
  list.AddDroppedFiles(Wavs({"a.wav"}));
  EXPECT_EQ(list.Text(4, AudioListView::FileName), "a.wav");
  EXPECT_EQ(list.header()->sortIndicatorSection(), -1);
}
