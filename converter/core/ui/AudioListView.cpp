// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioListView.h"

#include "Artwork.h"
#include "AudioInformation.h"
#include "Dialogs.h"
#include "QtText.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaline {

// Only local-file URLs are kept, so links from a browser fall away. A null mime or one without
// URLs gives an empty list, which every drag handler here takes as a drag to refuse.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

namespace {

// Rows keep what sorts them by length and size: the milliseconds and bytes behind
// those texts.
constexpr int kNumberRole = Qt::UserRole;

// What a drag of a list's own rows carries: which list, and which rows.
const QString kRowsMime = QStringLiteral("application/x-tessaline-list-rows");

// Texts as people order them: runs of digits by their value ("Track 2" before
// "Track 10"), the rest without regard to case in the user's language. The C
// locale's collator knows no numbers, so the runs are split here.
int NaturalCompare(QStringView a, QStringView b) {
  // The two strings are walked separately because equal numbers can be spelt with different
  // lengths, as in "02" and "2".
  qsizetype i = 0, j = 0;
  // Returns the longest stretch starting at from whose characters are all digits, or all
  // non-digits, as asked.
  auto run = [](QStringView text, qsizetype from, bool digits) {
    qsizetype to = from;
    while (to < text.size() && text[to].isDigit() == digits) ++to;
    return text.mid(from, to - from);
  };
  while (i < a.size() && j < b.size()) {
    const bool digits = a[i].isDigit();
    // Where one side has a digit and the other does not, the digit side sorts first: "1a" comes
    // before "a1".
    if (digits != b[j].isDigit()) return a[i].isDigit() ? -1 : 1;
    const QStringView ra = run(a, i, digits), rb = run(b, j, digits);
    i += ra.size();
    j += rb.size();
    int order = 0;
    if (digits) {
      QStringView na = ra, nb = rb;
      while (na.size() > 1 && na.front() == u'0') na = na.mid(1);
      while (nb.size() > 1 && nb.front() == u'0') nb = nb.mid(1);
      order = na.size() != nb.size() ? (na.size() < nb.size() ? -1 : 1) : na.compare(nb);
    } else {
      // Text runs are case-folded and then compared by the user's locale, so "abc" and "ABC" tie
      // here.
      order = QString::localeAwareCompare(ra.toString().toCaseFolded(), rb.toString().toCaseFolded());
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  // All runs so far were equal, so the string with text left over comes after the other: "Track"
  // before "Track 2".
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Values that tie by the rules above still get a fixed order from the raw text. "Track 02" sorts
  // before "Track 2".
  return a.compare(b);
}

// A row of a list. Sorting by a column compares the numbers behind the texts where
// both rows have them, otherwise the texts in a natural order.
class ListRow : public QTreeWidgetItem {
 public:
  // sortItems calls this override to order the rows. A row not yet in a tree compares by column 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const QTreeWidget* list = treeWidget();
    const int column = list ? list->sortColumn() : 0;
    const QVariant mine = data(column, kNumberRole), theirs = other.data(column, kNumberRole);
    // Only Length and Size store numbers, so only those columns sort by milliseconds and bytes.
    // Every other column falls back to NaturalCompare.
    if (mine.isValid() && theirs.isValid()) return mine.toLongLong() < theirs.toLongLong();
    return NaturalCompare(text(column), other.text(column)) < 0;
  }
};

// The list and the drop area take the same drags: local files only.
void AcceptFileDrag(QDropEvent* event) {
  // Used on drag enter and drag move alike, so the cursor shows "no" over the list for anything
  // that is not a local file.
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
  else event->ignore();
}

// Accepts or refuses the event and hands back the paths. An empty result means the event was
// ignored.
QStringList TakeFileDrop(QDropEvent* event) {
  const QStringList paths = DroppedFiles(event->mimeData());
  if (paths.isEmpty()) event->ignore();
  else event->acceptProposedAction();
  return paths;
}

}  // namespace

// Each kind of list has one fixed layout. It gives the columns in display order with their header
// texts and first widths, and the text the Status column starts with. It also says whether rows
// added by dialog or by drop go to the top, which positions stay selected after a removal, and
// which row icon to use.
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

// shape_ refers to one of the static layouts in ShapeOf, so it stays valid for the list's whole
// life.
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
  if (kind == Kind::kMain) {
    // A click on a header sorts the rows once by that column; a second click on it
    // reverses them. New rows still go where the adding rules put them.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // Column -1 shows no sort arrow until the first header click.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // SortByColumn keeps its own column and order, so a click after rows were added or moved
    // starts again from ascending.
    connect(header(), &QHeaderView::sectionClicked, this, &AudioListView::SortByColumn);
  }
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { emit rowActivated(indexOfTopLevelItem(item) + 1); });
  QStringList headers;
  for (const auto& column : shape_.columns) headers << QString::fromUtf8(column.header);
  setHeaderLabels(headers);
  // Widths are applied by position, matching the header labels set just before.
  for (int i = 0; i < int(shape_.columns.size()); ++i) setColumnWidth(i, shape_.columns[i].width);

  // The drop box is a child of the viewport, so it sits over the empty list. Its drop, Delete key
  // and menu requests run the same handlers as the list's own, so the box and the list behave
  // alike.
  dropArea_ = new DropArea(viewport());
  dropArea_->setObjectName("picDragDrop");
  connect(dropArea_, &DropArea::filesDropped, this, &AudioListView::AddDroppedFiles);
  connect(dropArea_, &DropArea::deletePressed, this, &AudioListView::RemoveSelected);
  connect(dropArea_, &DropArea::contextMenuWanted, this, &AudioListView::contextMenuWanted);
  UpdateDropArea();
}

AudioListView::~AudioListView() = default;

int AudioListView::RowCount() const { return topLevelItemCount(); }

// n is 1-based. Anything outside 1..RowCount() gives nullptr, which Text, SetText and DurationMs
// treat as "no such row".
QTreeWidgetItem* AudioListView::Row(int n) const {
  if (n < 1 || n > RowCount()) return nullptr;
  return topLevelItem(n - 1);
}

// Returns -1 when this kind of list has no column for the field. The tool lists, for example, have
// no Title column.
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

// Returns -1 when the row is missing, the list has no Length column, or the row holds no stored
// number.
qint64 AudioListView::DurationMs(int n) const {
  const QTreeWidgetItem* item = Row(n);
  const int column = ColumnOf(Length);
  if (!item || column < 0) return -1;
  const QVariant value = item->data(column, kNumberRole);
  return value.isValid() ? value.toLongLong() : -1;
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
  // NoUpdate moves the current row without touching the selection just made, so keyboard focus
  // follows the single selected row.
  selectionModel()->setCurrentIndex(indexFromItem(item), QItemSelectionModel::NoUpdate);
  scrollToItem(item);
}

// info_ must already describe path. AddFiles fills it before calling back into here, and nothing
// in this method reads the file.
void AudioListView::AddRow(const QString& path, bool atTop) {
  const std::string p = ToStd(path);
  const AudioInformation& info = *info_;
  QTreeWidgetItem* item = NewRow();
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
      // Number stays empty here and is filled in by Renumber() below, once the row has its place.
      case Number: break;  // Renumber() writes it
    }
    item->setText(i, text);
  }
  // The raw milliseconds and bytes go beside the texts. ListRow then sorts by them, and DurationMs
  // reads them back.
  if (const int column = ColumnOf(Length); column >= 0)
    item->setData(column, kNumberRole, qlonglong(info.Duration));
  if (const int column = ColumnOf(Size); column >= 0)
    item->setData(column, kNumberRole, qlonglong(info.FileBytes));
  if (atTop) insertTopLevelItem(0, item);
  else addTopLevelItem(item);
  // The list is no longer in the order its header shows.
  ForgetSortOrder();
  Renumber();
  UpdateDropArea();
  // The signal carries the row's final 1-based position, which is 1 for a row placed at the top.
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

// The chosen paths go through the dialog rules of AddFiles. Each accepted file becomes a row at
// the place the shape gives dialog-added rows. Every refused file is reported in one message once
// all of them are done.
void AudioListView::AddFilesByDialog() {
  const QString filter = ToQ(AddDialogFilter());
  const QStringList chosen =
      dialogs_.openFileNames(window(), QStringLiteral("Select WAV File(s)"), filter);
  ShowSkipped(AddFiles(ToStdList(chosen), AddWay::kDialog, *info_,
                       [this](const std::string& path) { AddRow(ToQ(path), shape_.dialogAtTop); }));
}

// The drop rules also refuse files too short to hold a second of sound.
void AudioListView::AddDroppedFiles(const QStringList& paths) {
  ShowSkipped(AddFiles(ToStdList(paths), AddWay::kDrop, *info_,
                       [this](const std::string& path) { AddRow(ToQ(path), shape_.dropAtTop); }));
}

// Nothing is shown when every file was added.
void AudioListView::ShowSkipped(const std::vector<SkippedFile>& skipped) {
  if (skipped.empty()) return;
  dialogs_.messageBox(window(), QMessageBox::Information, QStringLiteral("Tessaline"),
                      ToQ(SkippedFilesText(skipped)));
}

// Cells are copied by field, not by column index, because the kinds lay their columns out
// differently. A field the source lacks gets an empty text and no stored number. Status starts
// from this list's own text, and Number is rewritten. Rows are appended without rowAdded and
// without forgetting the sort order.
void AudioListView::CopyRowsFrom(const AudioListView& source) {
  for (int n = 1; n <= source.RowCount(); ++n) {
    QTreeWidgetItem* item = NewRow();
    for (int i = 0; i < int(shape_.columns.size()); ++i) {
      const Field field = shape_.columns[i].field;
      if (field == Status) {
        item->setText(i, QString::fromUtf8(shape_.startStatus));
      } else if (field != Number) {
        item->setText(i, source.Text(n, field));
        if (const int from = source.ColumnOf(field); from >= 0)
          item->setData(i, kNumberRole, source.Row(n)->data(from, kNumberRole));
      }
    }
    addTopLevelItem(item);
  }
  Renumber();
  UpdateDropArea();
}

void AudioListView::RemoveSelected() {
  std::vector<bool> selected;
  for (int n = 1; n <= RowCount(); ++n) selected.push_back(Row(n)->isSelected());
  // The new selection is worked out from the flags of the rows as they stand before any are
  // deleted.
  const std::vector<bool> after = RemoveSelectedRows(selected, shape_.removal);
  // Deleting from the back keeps the indexes of the rows still to check valid.
  for (int i = RowCount() - 1; i >= 0; --i)
    if (selected[size_t(i)]) delete takeTopLevelItem(i);
  clearSelection();
  QTreeWidgetItem* first = nullptr;
  // after holds one flag for each remaining row, so it lines up with the shortened list.
  for (int i = 0; i < RowCount(); ++i) {
    if (!after[size_t(i)]) continue;
    topLevelItem(i)->setSelected(true);
    if (!first) first = topLevelItem(i);
  }
  if (first) selectionModel()->setCurrentIndex(indexFromItem(first), QItemSelectionModel::NoUpdate);
  Renumber();
  UpdateDropArea();
  // Emitted even when no row was selected and nothing went.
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

// Moves one row by delta: the current row if it is selected, otherwise the first selected row.
// MovedPosition returns 0 for a refused move. Pressing +1 on row 3 of 3 returns false and changes
// nothing.
bool AudioListView::MoveSelected(int delta) {
  const QList<int> selected = SelectedRows();
  if (selected.isEmpty()) return false;
  const int current = currentItem() ? indexOfTopLevelItem(currentItem()) + 1 : 0;
  const int from = selected.contains(current) ? current : selected.first();
  const int to = MovedPosition(RowCount(), from, delta);
  if (to == 0) return false;
  QTreeWidgetItem* item = takeTopLevelItem(from - 1);
  // Once the row is taken out, inserting at to - 1 puts it at 1-based position to in the final
  // list.
  insertTopLevelItem(to - 1, item);
  ForgetSortOrder();
  Renumber();
  // Afterwards only the moved row is selected.
  SelectRow(to);
  emit rowMoved(from, to);
  return true;
}

// rows are 1-based and may come in any order or repeat. before is the row to insert ahead of, and
// count + 1 means the end.
bool AudioListView::MoveRows(QList<int> rows, int before) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const int count = RowCount();
  if (rows.isEmpty() || rows.front() < 1 || rows.back() > count || before < 1 || before > count + 1)
    return false;
  // Rows already together at that place stay where they are.
  if (rows.back() - rows.front() + 1 == rows.size() && before >= rows.front() && before <= rows.back() + 1)
    return false;
  // Each moving row above before shifts the target up by one. With five rows, moving {1,3} before
  // 5 gives at = 4 - 2 = 2. Rows 2, 4 and 5 remain, and inserting at index 2 gives 2, 4, 1, 3, 5.
  int at = before - 1;  // from 0, once the moving rows are out
  for (int row : rows)
    if (row < before) --at;
  QList<QTreeWidgetItem*> moving;
  // Taking from the last row back keeps the earlier indexes valid, and prepending keeps the moved
  // rows in their old order.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) moving.prepend(takeTopLevelItem(*it - 1));
  insertTopLevelItems(at, moving);
  clearSelection();
  for (QTreeWidgetItem* item : moving) item->setSelected(true);
  selectionModel()->setCurrentIndex(indexFromItem(moving.front()), QItemSelectionModel::NoUpdate);
  ForgetSortOrder();
  Renumber();
  // Reports the block's first old row and the new 1-based position of its first row.
  emit rowMoved(rows.front(), at + 1);
  return true;
}

void AudioListView::SetRowsDraggable(bool draggable) {
  rowsDraggable_ = draggable;
  setDragEnabled(draggable);
  // Without dragging the list takes only drops, which here means file drops.
  setDragDropMode(draggable ? QAbstractItemView::DragDrop : QAbstractItemView::DropOnly);
  setDropIndicatorShown(draggable);
}

// The payload is "address;1,3,4": this list's address, then the selected rows. Another list reads
// a different address and treats the drag as foreign.
QMimeData* AudioListView::DragRows() const {
  QStringList rows;
  for (int n : SelectedRows()) rows << QString::number(n);
  auto* mime = new QMimeData;
  mime->setData(kRowsMime, QStringLiteral("%1;%2")
                               .arg(reinterpret_cast<quintptr>(this))
                               .arg(rows.join(','))
                               .toLatin1());
  return mime;
}

// The base class's drag handling knows only the row format. File URLs are accepted in the
// overridden drag events before the base is asked.
QStringList AudioListView::mimeTypes() const { return {kRowsMime}; }

// Returns empty unless rows are draggable, the format is present and the address is this list's
// own. Numbers that do not parse, or that fall outside the current row count, are dropped. An
// empty result sends the event down the file-drop path.
QList<int> AudioListView::DraggedRows(const QMimeData* mime) const {
  if (!rowsDraggable_ || !mime || !mime->hasFormat(kRowsMime)) return {};
  const QList<QByteArray> parts = mime->data(kRowsMime).split(';');
  if (parts.size() != 2 || parts[0].toULongLong() != reinterpret_cast<quintptr>(this)) return {};
  QList<int> rows;
  for (const QByteArray& row : parts[1].split(',')) {
    bool ok = false;
    const int n = row.toInt(&ok);
    if (ok && n >= 1 && n <= RowCount()) rows << n;
  }
  return rows;
}

// Over the top half of a row the drop goes before it, and over the bottom half after it. Below the
// last row, or in empty space, it goes to the end.
int AudioListView::DropPosition(const QPoint& pos) const {
  QTreeWidgetItem* item = itemAt(pos);
  if (!item) return RowCount() + 1;
  const int row = indexOfTopLevelItem(item) + 1;
  return pos.y() < visualItemRect(item).center().y() ? row : row + 1;
}

// The actions offered by the base are ignored, and only a move is started. exec blocks until the
// drop is over.
void AudioListView::startDrag(Qt::DropActions) {
  if (!rowsDraggable_ || SelectedRows().isEmpty()) return;
  // The drop moves the rows itself: nothing is removed when the drag ends.
  auto* drag = new QDrag(this);
  drag->setMimeData(DragRows());
  drag->exec(Qt::MoveAction);
}

// Two clicks on the same column give ascending, then descending. After ForgetSortOrder has set
// sortColumn_ to -1, the next click starts again from ascending.
void AudioListView::SortByColumn(int column) {
  // The header has turned its indicator already; the order follows the list's own
  // last sort, which adding and moving rows forget.
  sortOrder_ = sortColumn_ == column && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder;
  sortColumn_ = column;
  // sortItems orders the rows with ListRow::operator<.
  sortItems(column, sortOrder_);
}

void AudioListView::ForgetSortOrder() {
  sortColumn_ = -1;
  header()->setSortIndicator(-1, Qt::AscendingOrder);
}

QTreeWidgetItem* AudioListView::NewRow() const {
  auto* item = new ListRow;
  item->setIcon(0, shape_.burnIcon ? Artwork::BurnRowIcon() : Artwork::RowIcon());
  // Rows are dropped between rows, never into one.
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
  return item;
}

// Only lists with a Number column, the burn list, carry numbers. They read 01, 02 and so on.
void AudioListView::Renumber() {
  const int column = ColumnOf(Number);
  if (column < 0) return;
  for (int n = 1; n <= RowCount(); ++n) Row(n)->setText(column, ToQ(TrackNumberText(n)));
}

void AudioListView::UpdateDropArea() {
  dropArea_->setVisible(RowCount() == 0);
  // The box is placed only while shown, because a hidden box needs no geometry.
  if (dropArea_->isVisibleTo(this)) PlaceDropArea();
}

void AudioListView::PlaceDropArea() {
  const QRect area = viewport()->rect();
  // The box is at least 360 by 110. In a viewport of 300 by 200 it is bounded to 284 by 184, so it
  // ends up 284 by 110. Viewports of 40 pixels or less are left alone, because subtracting the
  // margin would leave no usable size.
  QSize size = dropArea_->sizeHint().expandedTo(QSize(360, 110));
  // A narrow list (the tool windows) gets a box that still fits inside it.
  if (area.width() > 40 && area.height() > 40) size = size.boundedTo(area.size() - QSize(16, 16));
  dropArea_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

bool AudioListView::viewportEvent(QEvent* event) {
  // The box is re-centred whenever the viewport changes size.
  if (event->type() == QEvent::Resize) PlaceDropArea();
  return QTreeWidget::viewportEvent(event);
}

void AudioListView::dragEnterEvent(QDragEnterEvent* event) {
  // Drags of this list's own rows go to the base class, which draws the drop indicator. Every
  // other drag falls under the file rule.
  if (DraggedRows(event->mimeData()).isEmpty()) return AcceptFileDrag(event);
  QTreeWidget::dragEnterEvent(event);
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void AudioListView::dragMoveEvent(QDragMoveEvent* event) {
  if (DraggedRows(event->mimeData()).isEmpty()) return AcceptFileDrag(event);
  // The base shows where the rows would go and scrolls near the edges.
  QTreeWidget::dragMoveEvent(event);
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void AudioListView::dropEvent(QDropEvent* event) {
  if (const QList<int> rows = DraggedRows(event->mimeData()); !rows.isEmpty()) {
    stopAutoScroll();
    // The base dropEvent is not called, so its drag state and indicator are cleared here by hand.
    setState(QAbstractItemView::NoState);
    viewport()->update();
    MoveRows(rows, DropPosition(event->position().toPoint()));
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  // Anything else is a file drop, and it goes through the drop rules like a drop on the box.
  const QStringList paths = TakeFileDrop(event);
  if (!paths.isEmpty()) AddDroppedFiles(paths);
}

void AudioListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    RemoveSelected();
    return;
  }
  // Return or Enter on the current row activates it, as a double-click does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
    emit rowActivated(indexOfTopLevelItem(currentItem()) + 1);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void AudioListView::contextMenuEvent(QContextMenuEvent* event) {
  // The list builds no menu itself. Whoever connects to this signal shows one at the global
  // position.
  emit contextMenuWanted(event->globalPos());
}

// The layouts are built once and handed out by reference. kMain, and any kind not named in the
// switch, gets the main layout. Main lists add by dialog at the top and by drop at the bottom.
// Tool and normalise lists differ only by the Loudness column. Burn lists append both ways and
// have no Status column, so their empty start text is never used.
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
  static const L::Shape normalise{{{L::FileName, "File Name", 170}, {L::Length, "Length", 70},
                                   {L::Size, "Size", 65}, {L::Status, "Status", 70},
                                   {L::Loudness, "Loudness", 85}, {L::Location, "File Location", 300}},
                                  "0%", true, true, RemovalSelection::kFirstVacated, true};
  static const L::Shape burn{{{L::Number, "Track", 50}, {L::FileName, "File Name", 190},
                              {L::Length, "Length", 70}, {L::Size, "Size", 65},
                              {L::Location, "File Location", 300}},
                             "", false, false, RemovalSelection::kFirstVacated, true};
  switch (kind) {
    case L::Kind::kTool: return tool;
    case L::Kind::kNormalise: return normalise;
    case L::Kind::kBurn: return burn;
    case L::Kind::kMain: break;
  }
  return main;
}

DropArea::DropArea(QWidget* parent) : QFrame(parent) {
  setAcceptDrops(true);
  setFocusPolicy(Qt::ClickFocus);
  lblDragDrop = new QLabel(QStringLiteral("Drag And Drop Audio File(s) Here"), this);
  lblDragDrop->setObjectName("lblDragDrop");
  QFont bold = lblDragDrop->font();
  bold.setBold(true);
  // The main label is drawn bold, at 1.25 times the normal size.
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  lblDragDrop->setFont(bold);
  lblDragDrop->setAlignment(Qt::AlignCenter);
  lblExtensions = new QLabel(ToQ(DropAreaExtensions()), this);
  lblExtensions->setObjectName("lblExtensions");
  lblExtensions->setAlignment(Qt::AlignCenter);
  // The box is painted in the list's own colours (white in a light theme), so its
  // texts take the roles meant for that background in any theme.
  lblDragDrop->setForegroundRole(QPalette::Text);
  lblExtensions->setForegroundRole(QPalette::PlaceholderText);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->addWidget(lblDragDrop);
  layout->addWidget(lblExtensions);
  // The labels pass drops and clicks on to the box, so all three behave alike.
  lblDragDrop->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblExtensions->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DropArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 2-pixel dashed border in the highlight colour is drawn over the list's base colour. The
  // rectangle is inset by one pixel so the pen is not clipped at the edges.
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DashLine));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

void DropArea::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void DropArea::dropEvent(QDropEvent* event) {
  const QStringList paths = TakeFileDrop(event);
  // filesDropped leads to AudioListView::AddDroppedFiles, so the box and the list apply the same
  // drop rules.
  if (!paths.isEmpty()) emit filesDropped(paths);
}

void DropArea::keyPressEvent(QKeyEvent* event) {
  // The box takes focus only on a click. Delete then reaches the list's RemoveSelected through
  // deletePressed.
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
