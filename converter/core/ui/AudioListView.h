// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QStringList>
#include <QTreeWidget>

class QLabel;

namespace tessaline {

// Paths of the local files a drag carries; empty when it carries no file list.
QStringList DroppedFiles(const QMimeData* mime);

// The report-style file list. It takes dropped files and asks for its context menu;
// what happens then is the main window's business.
class AudioListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit AudioListView(QWidget* parent = nullptr);

 signals:
  void filesDropped(const QStringList& paths);
  void deletePressed();
  void contextMenuWanted(const QPoint& globalPos);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The white box shown in the middle of the empty list.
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
};

}  // namespace tessaline
