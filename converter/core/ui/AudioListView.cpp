// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"

#include "Artwork.h"
#include "AudioInformation.h"
#include "Dialogs.h"
#include "QtText.h"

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

struct AudioListView::Shape {
  struct Column {
    Field field;
    const char* header;
    int width;
  };
  std::vector<Column> columns;
  const char* startStatus;
  bool dialogAtTop;
  bool dropAtTop;
  RemovalSelection removal;
  bool burnIcon;
};

AudioListView::AudioListView(Dialogs& dialogs, Kind kind, QWidget* parent)
    : QTreeWidget(parent),
      dialogs_(dialogs),
      kind_(kind),
      shape_(ShapeOf(kind)),
      info_(std::make_unique<AudioInformation>()) {
  // The main window's list reads tags in the richer mode; every list sets the flag.
  if (kind == Kind::kMain) info_->InfoMode(2);
  info_->InfoFlag(true);

  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAlternatingRowColors(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setIconSize(QSize(16, 16));
  header()->setSectionsMovable(false);
  QStringList headers;
  for (const auto& column : shape_.columns) headers << QString::fromUtf8(column.header);
  setHeaderLabels(headers);
  for (int i = 0; i < int(shape_.columns.size()); ++i) setColumnWidth(i, shape_.columns[i].width);

  dropArea_ = new DropArea(viewport());
  dropArea_->setObjectName("picDragDrop");
  connect(dropArea_, &DropArea::filesDropped, this, &AudioListView::AddDroppedFiles);
  connect(dropArea_, &DropArea::deletePressed, this, &AudioListView::RemoveSelected);
  connect(dropArea_, &DropArea::contextMenuWanted, this, &AudioListView::contextMenuWanted);
  UpdateDropArea();
}

AudioListView::~AudioListView() = default;

int AudioListView::RowCount() const { return topLevelItemCount(); }

QTreeWidgetItem* AudioListView::Row(int n) const {
  if (n < 1 || n > RowCount()) return nullptr;
  return topLevelItem(n - 1);
}

int AudioListView::ColumnOf(Field field) const {
  for (int i = 0; i < int(shape_.columns.size()); ++i)
    if (shape_.columns[i].field == field) return i;
  return -1;
}

QString AudioListView::Text(int n, Field field) const {
  const QTreeWidgetItem* item = Row(n);
  const int column = ColumnOf(field);
  return item && column >= 0 ? item->text(column) : QString();
}

void AudioListView::SetText(int n, Field field, const QString& text) {
  QTreeWidgetItem* item = Row(n);
  const int column = ColumnOf(field);
  if (item && column >= 0) item->setText(column, text);
}

QList<int> AudioListView::SelectedRows() const {
  QList<int> rows;
  for (int n = 1; n <= RowCount(); ++n)
    if (Row(n)->isSelected()) rows << n;
  return rows;
}

void AudioListView::SelectRow(int n) {
  QTreeWidgetItem* item = Row(n);
  if (!item) return;
  clearSelection();
  item->setSelected(true);
  selectionModel()->setCurrentIndex(indexFromItem(item), QItemSelectionModel::NoUpdate);
  scrollToItem(item);
}

void AudioListView::AddRow(const QString& path, bool atTop) {
  const std::string p = ToStd(path);
  const AudioInformation& info = *info_;
  auto* item = new QTreeWidgetItem;
  item->setIcon(0, shape_.burnIcon ? Artwork::BurnRowIcon() : Artwork::RowIcon());
  for (int i = 0; i < int(shape_.columns.size()); ++i) {
    QString text;
    switch (shape_.columns[i].field) {
      case FileName: text = ToQ(trackname(p)); break;
      case Title: text = ToQ(info.infoTitle); break;
      case Length: text = ToQ(LengthText(info.Duration)); break;
      case Status: text = QString::fromUtf8(shape_.startStatus); break;
      case Artist: text = ToQ(info.infoArtist); break;
      case Album: text = ToQ(info.infoAlbum); break;
      case Genre: text = ToQ(info.infoGenreS); break;
      case Size: text = ToQ(SizeText(info.FileBytes)); break;
      case Location: text = path; break;
      case Year: text = ToQ(info.infoYear); break;
      case Track: text = ToQ(info.infoTrack); break;
      case Url: text = ToQ(info.infoURL); break;
      case Copyright: text = ToQ(info.infoCopyright); break;
      case Comment: text = ToQ(info.infoComments); break;
      case Number: break;  // Renumber() writes it
    }
    item->setText(i, text);
  }
  if (atTop) insertTopLevelItem(0, item);
  else addTopLevelItem(item);
  Renumber();
  UpdateDropArea();
  emit rowAdded(indexOfTopLevelItem(item) + 1);
}

namespace {

std::vector<std::string> ToStdList(const QStringList& paths) {
  std::vector<std::string> list;
  list.reserve(size_t(paths.size()));
  for (const QString& path : paths) list.push_back(ToStd(path));
  return list;
}

}  // namespace

void AudioListView::AddFilesByDialog() {
  const QString filter = ToQ(AddDialogFilter());
  const QStringList chosen =
      dialogs_.openFileNames(window(), QStringLiteral("Select WAV File(s)"), filter);
  AddFiles(ToStdList(chosen), AddWay::kDialog, *info_,
           [this](const std::string& path) { AddRow(ToQ(path), shape_.dialogAtTop); });
}

void AudioListView::AddDroppedFiles(const QStringList& paths) {
  const std::string refusal =
      AddFiles(ToStdList(paths), AddWay::kDrop, *info_,
               [this](const std::string& path) { AddRow(ToQ(path), shape_.dropAtTop); });
  if (!refusal.empty())
    dialogs_.messageBox(window(), QMessageBox::Information, QStringLiteral("Tessaline"),
                        ToQ(refusal));
}

void AudioListView::CopyRowsFrom(const AudioListView& source) {
  for (int n = 1; n <= source.RowCount(); ++n) {
    auto* item = new QTreeWidgetItem;
    item->setIcon(0, shape_.burnIcon ? Artwork::BurnRowIcon() : Artwork::RowIcon());
    for (int i = 0; i < int(shape_.columns.size()); ++i) {
      const Field field = shape_.columns[i].field;
      if (field == Status) item->setText(i, QString::fromUtf8(shape_.startStatus));
      else if (field != Number) item->setText(i, source.Text(n, field));
    }
    addTopLevelItem(item);
  }
  Renumber();
  UpdateDropArea();
}

void AudioListView::RemoveSelected() {
  std::vector<bool> selected;
  for (int n = 1; n <= RowCount(); ++n) selected.push_back(Row(n)->isSelected());
  const std::vector<bool> after = RemoveSelectedRows(selected, shape_.removal);
  for (int i = RowCount() - 1; i >= 0; --i)
    if (selected[size_t(i)]) delete takeTopLevelItem(i);
  clearSelection();
  QTreeWidgetItem* first = nullptr;
  for (int i = 0; i < RowCount(); ++i) {
    if (!after[size_t(i)]) continue;
    topLevelItem(i)->setSelected(true);
    if (!first) first = topLevelItem(i);
  }
  if (first) selectionModel()->setCurrentIndex(indexFromItem(first), QItemSelectionModel::NoUpdate);
  Renumber();
  UpdateDropArea();
  emit rowsRemoved();
}

void AudioListView::RemoveAll() {
  while (RowCount() > 0) delete takeTopLevelItem(0);
  UpdateDropArea();
  emit rowsRemoved();
}

void AudioListView::SelectAll() {
  for (int n = 1; n <= RowCount(); ++n) Row(n)->setSelected(true);
}

void AudioListView::SelectNone() {
  for (int n = 1; n <= RowCount(); ++n) Row(n)->setSelected(false);
}

bool AudioListView::MoveSelected(int delta) {
  const QList<int> selected = SelectedRows();
  if (selected.isEmpty()) return false;
  const int current = currentItem() ? indexOfTopLevelItem(currentItem()) + 1 : 0;
  const int from = selected.contains(current) ? current : selected.first();
  const int to = MovedPosition(RowCount(), from, delta);
  if (to == 0) return false;
  QTreeWidgetItem* item = takeTopLevelItem(from - 1);
  insertTopLevelItem(to - 1, item);
  Renumber();
  SelectRow(to);
  emit rowMoved(from, to);
  return true;
}

void AudioListView::Renumber() {
  const int column = ColumnOf(Number);
  if (column < 0) return;
  for (int n = 1; n <= RowCount(); ++n) Row(n)->setText(column, ToQ(TrackNumberText(n)));
}

void AudioListView::UpdateDropArea() {
  dropArea_->setVisible(RowCount() == 0);
  if (dropArea_->isVisibleTo(this)) PlaceDropArea();
}

void AudioListView::PlaceDropArea() {
  const QRect area = viewport()->rect();
  QSize size = dropArea_->sizeHint().expandedTo(QSize(360, 110));
  // A narrow list (the tool windows) gets a box that still fits inside it.
  if (area.width() > 40 && area.height() > 40) size = size.boundedTo(area.size() - QSize(16, 16));
  dropArea_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

bool AudioListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) PlaceDropArea();
  return QTreeWidget::viewportEvent(event);
}

void AudioListView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void AudioListView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void AudioListView::dropEvent(QDropEvent* event) {
  const QStringList paths = TakeFileDrop(event);
  if (!paths.isEmpty()) AddDroppedFiles(paths);
}

void AudioListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    RemoveSelected();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void AudioListView::contextMenuEvent(QContextMenuEvent* event) {
  emit contextMenuWanted(event->globalPos());
}

const AudioListView::Shape& AudioListView::ShapeOf(Kind kind) {
  using L = AudioListView;
  static const L::Shape main{{{L::FileName, "File Name", 170}, {L::Title, "Title", 140},
                              {L::Length, "Length", 70}, {L::Status, "Status", 55},
                              {L::Artist, "Artist", 120}, {L::Album, "Album", 120},
                              {L::Genre, "Genre", 80}, {L::Size, "Size", 65},
                              {L::Location, "Location", 260}, {L::Year, "Year", 50},
                              {L::Track, "Track", 50}, {L::Url, "Url", 120},
                              {L::Copyright, "Copyright", 120}, {L::Comment, "Comment", 160}},
                             "0 %", true, false, RemovalSelection::kEveryVacated, false};
  static const L::Shape tool{{{L::FileName, "File Name", 170}, {L::Length, "Length", 70},
                              {L::Size, "Size", 65}, {L::Status, "Status", 70},
                              {L::Location, "File Location", 300}},
                             "0%", true, true, RemovalSelection::kFirstVacated, true};
  static const L::Shape burn{{{L::Number, "Track", 50}, {L::FileName, "File Name", 190},
                              {L::Length, "Length", 70}, {L::Size, "Size", 65},
                              {L::Location, "File Location", 300}},
                             "", false, false, RemovalSelection::kFirstVacated, true};
  switch (kind) {
    case L::Kind::kTool: return tool;
    case L::Kind::kBurn: return burn;
    case L::Kind::kMain: break;
  }
  return main;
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
  lblExtensions = new QLabel(ToQ(DropAreaExtensions()), this);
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
