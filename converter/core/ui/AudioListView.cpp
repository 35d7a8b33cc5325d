// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaline {

QStringList DroppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

namespace {

// The list and the drop area take the same drags: local files only.
void AcceptFileDrag(QDropEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
  else event->ignore();
}

QStringList TakeFileDrop(QDropEvent* event) {
  const QStringList paths = DroppedFiles(event->mimeData());
  if (paths.isEmpty()) event->ignore();
  else event->acceptProposedAction();
  return paths;
}

}  // namespace

AudioListView::AudioListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAlternatingRowColors(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  header()->setSectionsMovable(false);
}

void AudioListView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void AudioListView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void AudioListView::dropEvent(QDropEvent* event) {
  const QStringList paths = TakeFileDrop(event);
  if (!paths.isEmpty()) emit filesDropped(paths);
}

void AudioListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    emit deletePressed();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void AudioListView::contextMenuEvent(QContextMenuEvent* event) {
  emit contextMenuWanted(event->globalPos());
}

DropArea::DropArea(QWidget* parent) : QFrame(parent) {
  setAcceptDrops(true);
  setFocusPolicy(Qt::ClickFocus);
  setAutoFillBackground(true);
  setFrameShape(QFrame::Box);
  setStyleSheet("tessaline--DropArea { background: white; border: 2px dashed #8db3e0;"
                " border-radius: 8px; }");
  lblDragDrop = new QLabel(QStringLiteral("Drag And Drop Audio File(s) Here"), this);
  lblDragDrop->setObjectName("lblDragDrop");
  QFont bold = lblDragDrop->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  lblDragDrop->setFont(bold);
  lblDragDrop->setAlignment(Qt::AlignCenter);
  lblExtensions = new QLabel(QStringLiteral(".mp3 .mp2 .wma .wav .ogg"), this);
  lblExtensions->setObjectName("lblExtensions");
  lblExtensions->setAlignment(Qt::AlignCenter);
  lblExtensions->setStyleSheet("color: #556070;");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->addWidget(lblDragDrop);
  layout->addWidget(lblExtensions);
  // The labels pass drops and clicks on to the box, so all three behave alike.
  lblDragDrop->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblExtensions->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DropArea::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void DropArea::dropEvent(QDropEvent* event) {
  const QStringList paths = TakeFileDrop(event);
  if (!paths.isEmpty()) emit filesDropped(paths);
}

void DropArea::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    emit deletePressed();
    return;
  }
  QFrame::keyPressEvent(event);
}

void DropArea::contextMenuEvent(QContextMenuEvent* event) {
  emit contextMenuWanted(event->globalPos());
}

}  // namespace tessaline
