// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmID3v2.h"

#include <algorithm>

#include <QComboBox>
#include <QSignalBlocker>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "AudioListView.h"
#include "Dialogs.h"
#include "FileList.h"
#include "QtText.h"
#include "ToolHost.h"

namespace tessaline {
namespace {

// The side in pixels of the square cover label. The window's fixed width also counts it: 460 + 120
// + 20 = 600.
constexpr int kCoverSide = 120;

// Shown while no file is chosen; the field itself stays empty.
const QString kNoFile = QStringLiteral("Enter Audio File");

// The box offers items, but NoInsert keeps typed values out of the list. The index of -1 and the
// empty edit text leave the field blank until ReadTags fills it.
QComboBox* EditableList(QWidget* parent, const char* name, const std::vector<std::string>& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  for (const auto& item : items) box->addItem(ToQ(item));
  box->setCurrentIndex(-1);
  box->setEditText({});
  // The lists offer values; what is typed is what is saved ("5" must not become
  // "50" because the track list holds it).
  box->setCompleter(nullptr);
  return box;
}

QLineEdit* Text(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

}  // namespace

// The dialog has a fixed size and is modal. It builds its widgets and layouts and wires the
// buttons, then reads the tags of the main list's first selected row, if there is one, and only
// then fixes its size.
frmID3v2::frmID3v2(Dialogs& dialogs, ToolHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
  setObjectName("frmID3v2");
  setWindowTitle(QStringLiteral("Audio Tag Editor"));
  setModal(true);
  host.StopPlayback();

  aFile = Text(this, "aFile");
  // Read-only: the path changes only through Browse, which calls ReadTags, so the fields always
  // belong to the path shown.
  aFile->setReadOnly(true);
  aFile->setPlaceholderText(kNoFile);
  infoTitle = Text(this, "infoTitle");
  infoArtist = Text(this, "infoArtist");
  infoAlbum = Text(this, "infoAlbum");
  infoGenre = EditableList(this, "infoGenre", TagEditor::Genres());
  infoYear = EditableList(this, "infoYear", TagEditor::Years());
  infoTrack = EditableList(this, "infoTrack", TagEditor::Tracks());
  infoURL = Text(this, "infoURL");
  infoCopyright = Text(this, "infoCopyright");
  infoComment = new QPlainTextEdit(this);
  infoComment->setObjectName("infoComment");
  // Tab moves the focus out of the comment instead of typing a tab into it.
  infoComment->setTabChangesFocus(true);
  infoComment->setFixedHeight(64);
  // The format description can be long ("MP3 CBR; 44,100 kHz; 128 Kbps; Stereo"):
  // it wraps on its own lines instead of being cut at the window's edge.
  infoFormatString = new QLabel(this);
  infoFormatString->setObjectName("infoFormatString");
  infoFormatString->setWordWrap(true);
  infoFormatString->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // At least two line spacings tall, so a description that wraps once fits without growing the
  // fixed-size window.
  infoFormatString->setMinimumHeight(2 * infoFormatString->fontMetrics().lineSpacing());
  infoFormatString->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  infoDuration = new QLabel(this);
  infoDuration->setObjectName("infoDuration");

  cmdBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
  cmdBrowse->setObjectName("cmdBrowse");
  cmdBrowse->setToolTip(QStringLiteral("Browse for file"));
  cmdSave = new QPushButton(QStringLiteral("&Save"), this);
  cmdSave->setObjectName("cmdSave");
  cmdSave->setToolTip(QStringLiteral("Save Audio Information"));
  cmdSave->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setToolTip(QStringLiteral("Cancel"));
  imgCover = new QLabel(this);
  imgCover->setObjectName("imgCover");
  imgCover->setFixedSize(kCoverSide, kCoverSide);
  imgCover->setAlignment(Qt::AlignCenter);
  imgCover->setFrameShape(QFrame::StyledPanel);
  cmdCover = new QPushButton(QStringLiteral("C&over..."), this);
  cmdCover->setObjectName("cmdCover");
  cmdCover->setToolTip(QStringLiteral("Replace the cover with a picture file"));
  cmdRemoveCover = new QPushButton(QStringLiteral("Re&move Cover"), this);
  cmdRemoveCover->setObjectName("cmdRemoveCover");
  cmdRemoveCover->setToolTip(QStringLiteral("Remove the cover"));
  cmdReplayGain = new QPushButton(QStringLiteral("&ReplayGain"), this);
  cmdReplayGain->setObjectName("cmdReplayGain");
  cmdReplayGain->setToolTip(
      QStringLiteral("Measure the file's loudness and write its ReplayGain track tags; the audio is not touched"));
  lblReplayGain = new QLabel(this);
  lblReplayGain->setObjectName("lblReplayGain");
  lblReplayGain->setWordWrap(true);
  lblReplayGain->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cmdReplayGain->setEnabled(false);  // until a file is chosen

  auto* grid = new QGridLayout;
  int row = 0;
  // Puts a right-aligned label in column 0 and the field in column 1, then moves to the next row.
  // The file row and the year/track row hold nested layouts, so they are added by hand.
  auto add = [&](const QString& label, QWidget* field) {
    grid->addWidget(new QLabel(label, this), row, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(field, row++, 1);
  };
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(aFile, 1);
  fileRow->addWidget(cmdBrowse);
  grid->addWidget(new QLabel(QStringLiteral("Audio file:"), this), row, 0, Qt::AlignRight);
  grid->addLayout(fileRow, row++, 1);
  add(QStringLiteral("Title:"), infoTitle);
  add(QStringLiteral("Artists:"), infoArtist);
  add(QStringLiteral("Album:"), infoAlbum);
  add(QStringLiteral("Genre:"), infoGenre);
  auto* yearTrack = new QHBoxLayout;
  yearTrack->addWidget(infoYear, 1);
  yearTrack->addSpacing(12);
  yearTrack->addWidget(new QLabel(QStringLiteral("Track:"), this));
  yearTrack->addWidget(infoTrack, 1);
  grid->addWidget(new QLabel(QStringLiteral("Year:"), this), row, 0, Qt::AlignRight);
  grid->addLayout(yearTrack, row++, 1);
  add(QStringLiteral("URL:"), infoURL);
  add(QStringLiteral("Copyright:"), infoCopyright);
  add(QStringLiteral("Comment:"), infoComment);
  grid->setColumnStretch(1, 1);

  auto* info = new QVBoxLayout;
  info->setSpacing(2);
  info->addWidget(infoFormatString);
  info->addWidget(infoDuration);
  info->addWidget(lblReplayGain);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdReplayGain);
  buttons->addStretch(1);
  buttons->addWidget(cmdSave);
  buttons->addWidget(cmdCancel);
  auto* coverColumn = new QVBoxLayout;
  coverColumn->addWidget(new QLabel(QStringLiteral("Cover:"), this));
  coverColumn->addWidget(imgCover);
  coverColumn->addWidget(cmdCover);
  coverColumn->addWidget(cmdRemoveCover);
  coverColumn->addStretch(1);
  auto* fieldsAndCover = new QHBoxLayout;
  fieldsAndCover->addLayout(grid, 1);
  fieldsAndCover->addSpacing(8);
  fieldsAndCover->addLayout(coverColumn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fieldsAndCover);
  layout->addLayout(info);
  layout->addLayout(buttons);

  connect(cmdBrowse, &QPushButton::clicked, this, &frmID3v2::cmdBrowse_Click);
  connect(cmdSave, &QPushButton::clicked, this, &frmID3v2::cmdSave_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  // LimitComment needs the range of the latest edit, and NoteCommentChange records it from the
  // document's contentsChange. Each edit's range is reset at the end of LimitComment.
  connect(infoComment->document(), &QTextDocument::contentsChange, this, &frmID3v2::NoteCommentChange);
  connect(infoComment, &QPlainTextEdit::textChanged, this, &frmID3v2::LimitComment);
  connect(cmdCover, &QPushButton::clicked, this, &frmID3v2::cmdCover_Click);
  connect(cmdReplayGain, &QPushButton::clicked, this, &frmID3v2::cmdReplayGain_Click);
  // An empty cover_ with coverChanged_ set makes Save write the removal through SaveCover.
  connect(cmdRemoveCover, &QPushButton::clicked, this, [this] {
    cover_ = {};
    coverChanged_ = true;
    ShowCover();
  });
  // Called before any file is read, so the label shows "No cover". Cover is disabled because aFile
  // is still empty.
  ShowCover();

  const AudioListView& list = host.MainList();
  // Only the first selected row is read, and an empty list or no selection leaves the fields
  // blank.
  if (list.RowCount() > 0 && !list.SelectedRows().isEmpty())
    ReadTags(list.Text(list.SelectedRows().front(), AudioListView::Location));

  // Width 460 + 120 + 20 = 600 px, height from the layout's size hint; setFixedSize then locks
  // both.
  resize(460 + kCoverSide + 20, sizeHint().height());
  setFixedSize(size());
}

frmID3v2::~frmID3v2() {
  cancelMeasure_ = true;
  // joinable() is false if no measurement was started or if ReplayGainDone has already joined it.
  if (worker_.joinable()) worker_.join();
}

void frmID3v2::done(int result) {
  // Only signals the worker and does not wait. The queued ReplayGainDone, or the destructor, joins
  // it.
  cancelMeasure_ = true;
  QDialog::done(result);
}

void frmID3v2::ReadTags(const QString& path) {
  aFile->setText(path);
  TagEditor::Fields f;
  editor_.Read(ToStd(path), f);
  infoTitle->setText(ToQ(f.title));
  infoArtist->setText(ToQ(f.artist));
  infoAlbum->setText(ToQ(f.album));
  infoGenre->setEditText(ToQ(f.genre));
  infoYear->setEditText(ToQ(f.year));
  infoTrack->setEditText(ToQ(f.track));
  infoURL->setText(ToQ(f.url));
  infoCopyright->setText(ToQ(f.copyright));
  // limiting_ makes LimitComment let the file's own comment through whole, even past the limit.
  // lastComment_ then becomes the baseline length that later edits may keep.
  limiting_ = true;
  infoComment->setPlainText(ToQ(f.comment));
  limiting_ = false;
  lastComment_ = infoComment->toPlainText();
  infoFormatString->setText(ToQ(f.format));
  infoDuration->setText(ToQ(f.duration));
  // coverChanged_ is false after a read, so Save rewrites the cover only if Cover or Remove Cover
  // was used since then.
  cover_ = editor_.ReadCover(ToStd(path));
  coverChanged_ = false;
  ShowCover();
  lblReplayGain->setText(QStringLiteral("ReplayGain: ") + ToQ(TagEditor::ReplayGainText(ToStd(path))));
  cmdReplayGain->setEnabled(true);
}

void frmID3v2::EnableFileButtons(bool on) {
  // cmdCancel is left out, so the dialog can still be closed during a measurement. Remove Cover
  // also needs a cover to remove.
  for (QPushButton* button : {cmdReplayGain, cmdBrowse, cmdSave, cmdCover}) button->setEnabled(on);
  cmdRemoveCover->setEnabled(on && !cover_.empty());
}

void frmID3v2::cmdReplayGain_Click() {
  // Nothing happens without a file, or while a worker has not yet been joined, which covers a
  // measurement still running and a result not yet delivered.
  if (aFile->text().isEmpty() || worker_.joinable()) return;
  // Copied by value into the thread, so Browse cannot change which file the worker writes.
  const std::string path = ToStd(aFile->text());
  // Save and Browse wait: the tags must not be written twice at once, nor the
  // result land on another file.
  EnableFileButtons(false);
  lblReplayGain->setText(QStringLiteral("ReplayGain: measuring the loudness..."));
  cancelMeasure_ = false;
  worker_ = std::thread([this, path] {
    const TagEditor::ReplayGainResult result = TagEditor::WriteReplayGain(path, &cancelMeasure_);
    // Dropped when the window is gone; its destructor waits for this thread.
    QMetaObject::invokeMethod(this, [this, result] { ReplayGainDone(result); }, Qt::QueuedConnection);
  });
}

void frmID3v2::ReplayGainDone(const TagEditor::ReplayGainResult& result) {
  // Joining here makes worker_ non-joinable again, which lets the next click start a measurement.
  if (worker_.joinable()) worker_.join();
  EnableFileButtons(true);
  using R = TagEditor::ReplayGainResult;
  // On cancel the label goes back to what the file's tags now hold, rather than showing a result.
  if (result.kind == R::kCancelled) {
    lblReplayGain->setText(QStringLiteral("ReplayGain: ") + ToQ(TagEditor::ReplayGainText(ToStd(aFile->text()))));
    return;
  }
  lblReplayGain->setText(QStringLiteral("ReplayGain: ") + ToQ(result.text));
  if (result.kind == R::kFailed)
    dialogs_.messageBox(this, QMessageBox::Warning, QStringLiteral("Audio Tag Editor"),
                        QStringLiteral("No ReplayGain tags were written.\n") + ToQ(result.text));
}

void frmID3v2::ShowCover() {
  QPixmap picture;
  if (!cover_.empty())
    picture.loadFromData(reinterpret_cast<const uchar*>(cover_.data.data()), uint(cover_.data.size()));
  if (picture.isNull()) {
    imgCover->setPixmap({});
    imgCover->setText(cover_.empty() ? QStringLiteral("No cover") : QStringLiteral("Cover (not shown)"));
  } else {
    // Scaled into the label less 4 px each way, keeping the aspect ratio: a 400x200 picture
    // becomes 116x58.
    imgCover->setPixmap(picture.scaled(imgCover->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  cmdCover->setEnabled(!aFile->text().isEmpty());
  cmdRemoveCover->setEnabled(!cover_.empty());
}

void frmID3v2::cmdCover_Click() {
  const QStringList chosen = dialogs_.openFileNames(
      this, QStringLiteral("Choose Cover Picture"),
      QStringLiteral("Pictures (*.jpg *.jpeg *.png *.gif *.bmp *.webp);;All files (*.*)"));
  // Only the first chosen file is used. A picture that LoadPicture refuses leaves the current
  // cover as it was, and the warning gives the editor's LastError.
  if (chosen.isEmpty()) return;
  tags::Picture picture;
  if (!editor_.LoadPicture(ToStd(chosen.front()), picture)) {
    dialogs_.messageBox(this, QMessageBox::Warning, QStringLiteral("Audio Tag Editor"), ToQ(editor_.LastError()));
    return;
  }
  cover_ = std::move(picture);
  coverChanged_ = true;
  ShowCover();
}

void frmID3v2::cmdBrowse_Click() {
  const QStringList chosen = dialogs_.openFileNames(
      this, QStringLiteral("Open Audio File"),
      QStringLiteral("Wav files (*.wav);;MPEG files (*.mp3 *.mp2 *.mp1 *.mpeg);;"
                     "Ogg Vorbis files (*.ogg);;WMA files (*.wma);;") + ToQ(AddDialogFilter()));
  // A cancelled dialog keeps the file and fields already shown.
  if (!chosen.isEmpty()) ReadTags(chosen.front());
}

void frmID3v2::cmdSave_Click() {
  if (aFile->text().isEmpty()) return;
  TagEditor::Fields f;
  // currentText takes what the combo boxes show, so a typed genre, year or track is saved as
  // typed.
  f.genre = ToStd(infoGenre->currentText());
  f.title = ToStd(infoTitle->text());
  f.artist = ToStd(infoArtist->text());
  f.album = ToStd(infoAlbum->text());
  f.copyright = ToStd(infoCopyright->text());
  f.comment = ToStd(infoComment->toPlainText());
  f.year = ToStd(infoYear->currentText());
  f.track = ToStd(infoTrack->currentText());
  f.url = ToStd(infoURL->text());
  // No message: a failed save has left the file as it was.
  saved_ = editor_.Save(ToStd(aFile->text()), f);
  // The cover is written only after the tags saved and only if it changed. The dialog is accepted
  // either way, and saved_ tells ShowSavedTagsIn whether to act.
  if (saved_ && coverChanged_) editor_.SaveCover(ToStd(aFile->text()), cover_);
  savedFields_ = f;
  accept();
}

void frmID3v2::ShowSavedTagsIn(AudioListView& list) const {
  if (!saved_) return;
  const TagEditor::Fields& f = savedFields_;
  const std::pair<AudioListView::Field, const std::string*> columns[] = {
      {AudioListView::Title, &f.title},     {AudioListView::Artist, &f.artist},
      {AudioListView::Album, &f.album},     {AudioListView::Genre, &f.genre},
      {AudioListView::Year, &f.year},       {AudioListView::Track, &f.track},
      {AudioListView::Url, &f.url},         {AudioListView::Copyright, &f.copyright},
      {AudioListView::Comment, &f.comment}};
  for (int row = 1; row <= list.RowCount(); ++row) {
    // Rows match on the exact text of their Location, so every row showing this path takes all
    // nine saved values, duplicates included.
    if (list.Text(row, AudioListView::Location) != aFile->text()) continue;
    for (const auto& [field, value] : columns) list.SetText(row, field, ToQ(*value));
  }
}

// removed is not needed: [position, position + added) is the text just put in. Pasting 10
// characters at 5 records 5..15.
void frmID3v2::NoteCommentChange(int position, int, int added) {
  changeStart_ = position;
  changeEnd_ = position + added;
}

void frmID3v2::LimitComment() {
  if (limiting_) return;
  const QString text = infoComment->toPlainText();
  // Lengths are counted in code points, so a surrogate pair counts as one character. room is the
  // larger of the limit and the length before the edit: a comment loaded over the limit may keep
  // its length but not grow.
  const qsizetype now = text.toUcs4().size(), before = lastComment_.toUcs4().size();
  const qsizetype room = std::max<qsizetype>(TagEditor::kCommentLimit, before);
  // Nothing is cut without a recorded range that lies inside the text.
  if (now > room && changeStart_ >= 0 && changeEnd_ <= text.size()) {
    // Take the excess off the end of what was just put in, whole characters.
    int start = changeEnd_;
    // Walks back from the end of the insertion, one code point for each unit of excess, stepping
    // over both halves of a surrogate pair and never going before changeStart_. With "abcdefgh"
    // pasted at 10 (range 10..18) and 5 too many, start ends at 13 and "defgh" goes.
    for (qsizetype excess = now - room; excess > 0 && start > changeStart_; --excess) {
      --start;
      if (start > changeStart_ && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) --start;
    }
    // The blocker silences textChanged during the removal, and limiting_ guards as well. The
    // document's contentsChange still reaches NoteCommentChange, and the reset at the end discards
    // that range.
    const QSignalBlocker quiet(infoComment);
    limiting_ = true;
    QTextCursor cursor(infoComment->document());
    cursor.setPosition(start);
    cursor.setPosition(changeEnd_, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    limiting_ = false;
    QTextCursor at = infoComment->textCursor();
    // The cursor goes to the end of what was kept of the insertion.
    at.setPosition(start);
    infoComment->setTextCursor(at);
  }
  // The baseline follows every edit, trimmed or not.
  lastComment_ = infoComment->toPlainText();
  changeStart_ = changeEnd_ = -1;
}

}  // namespace tessaline
