// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QStringList>
#include <QTreeWidget>
#include <memory>

#include "FileList.h"

class QLabel;
class QMimeData;

namespace tessaline {

class AudioInformation;
class Dialogs;
class DropArea;

// Paths of the local files a drag carries; empty when it carries no file list.
QStringList DroppedFiles(const QMimeData* mime);

// The report-style audio file list of every window that collects files (the main
// window, mixing, normalising, burning), with its drop area and its adding and
// removing rules. One kind per window shape decides the columns, where new rows go
// and how a removal leaves the selection; everything else is the same for all.
//
// Rows are counted from 1. The list reads added files through its own
// audio-information object, and shows its drop area exactly while it is empty.
class AudioListView : public QTreeWidget {
  Q_OBJECT
 public:
  // What a column shows. Number is the burn list's two-digit row number.
  enum Field { FileName, Title, Length, Status, Artist, Album, Genre, Size, Location, Year,
               Track, Url, Copyright, Comment, Number, Loudness };

  enum class Kind {
    kMain,  // File Name, Title, Length, Status, Artist, ..., Comment (14 columns); a
            // dialog adds at the top, a drop at the end; "0 %"
    kTool,  // File Name, Length, Size, Status, File Location; both ways add at the
            // top; "0%" (mixing and normalising)
    kBurn,  // Track, File Name, Length, Size, File Location; both ways add at the end
    kNormalise,  // as kTool, with the measured Loudness after Status
  };

  AudioListView(Dialogs& dialogs, Kind kind, QWidget* parent = nullptr);
  ~AudioListView() override;

  Kind kind() const { return kind_; }
  DropArea* dropArea() const { return dropArea_; }

  int RowCount() const;
  // Row n, counted from 1; nullptr when there is none.
  QTreeWidgetItem* Row(int n) const;
  // Column of a field in this kind of list; -1 when it has none.
  int ColumnOf(Field field) const;
  // Text of a field of row n; empty when the row or the field does not exist.
  QString Text(int n, Field field) const;
  void SetText(int n, Field field, const QString& text);
  // The duration (milliseconds) read when row n was added; -1 when unknown.
  qint64 DurationMs(int n) const;
  // Positions (from 1) of the selected rows, in order.
  QList<int> SelectedRows() const;
  // Selects row n alone and makes it the current (highlighted) row.
  void SelectRow(int n);

  // The open-file dialog ("Select WAV File(s)", several files) and the dialog's
  // adding rules (AddFiles): every good file is added, then one message lists the
  // files left out with their reasons.
  void AddFilesByDialog();
  // The same for dropped files and the files of the command line, with the drop
  // rules: a file that reads as 00:00 long and 00:00 MB is left out too.
  void AddDroppedFiles(const QStringList& paths);
  // Copies every row of `source` in order: the fields both lists show, Status
  // starting afresh and the row numbers counted anew.
  void CopyRowsFrom(const AudioListView& source);

  // Removes the selected rows and moves the selection as the kind's rule says.
  void RemoveSelected();
  void RemoveAll();
  void SelectAll();
  void SelectNone();
  // Move Up (-1) or Move Down (+1) of the selected row (the current one when several
  // are selected); it stays selected and highlighted. False when nothing moved.
  bool MoveSelected(int delta);
  // Moves rows (from 1, in any order) so that they stand together, in their order,
  // where row `before` stood (count + 1: at the end); they stay selected. False
  // when nothing moved.
  bool MoveRows(QList<int> rows, int before);

  // Lets the rows be dragged into another order with the mouse (the mixing and burn
  // lists); dropped files are taken as before.
  void SetRowsDraggable(bool draggable);
  // What a drag of the selected rows carries; the list takes it back as a move.
  QMimeData* DragRows() const;

 signals:
  // After every row that adding put in the list (not after CopyRowsFrom).
  void rowAdded(int row);
  // After Remove, the Delete key and Remove All.
  void rowsRemoved();
  // After a row moved.
  void rowMoved(int from, int to);
  // The right mouse button on the list or the drop area.
  void contextMenuWanted(const QPoint& globalPos);
  // A double click or Enter on row n.
  void rowActivated(int row);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  QStringList mimeTypes() const override;

 private:
  struct Shape;
  static const Shape& ShapeOf(Kind kind);
  void AddRow(const QString& path, bool atTop);
  void ShowSkipped(const std::vector<SkippedFile>& skipped);
  void Renumber();
  void UpdateDropArea();
  void PlaceDropArea();
  void SortByColumn(int column);
  void ForgetSortOrder();
  QTreeWidgetItem* NewRow() const;
  // The rows an internal drag of this list carries; empty for any other drag.
  QList<int> DraggedRows(const QMimeData* mime) const;
  // Where a drop at `pos` (viewport coordinates) puts rows: before this row (from 1).
  int DropPosition(const QPoint& pos) const;

  Dialogs& dialogs_;
  Kind kind_;
  const Shape& shape_;
  DropArea* dropArea_;
  std::unique_ptr<AudioInformation> info_;
  bool rowsDraggable_ = false;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// The white box shown in the middle of an empty list. It and its two texts take
// drops, the Delete key and the right mouse button as the list does.
class DropArea : public QFrame {
  Q_OBJECT
 public:
  explicit DropArea(QWidget* parent = nullptr);

  QLabel* lblDragDrop;
  QLabel* lblExtensions;

 signals:
  void filesDropped(const QStringList& paths);
  void deletePressed();
  void contextMenuWanted(const QPoint& globalPos);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaline
