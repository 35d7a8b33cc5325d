// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmAudioMix.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <filesystem>

#include "AppFolders.h"
#include "AudioListView.h"
#include "Dialogs.h"
#include "OutputFormatOptions.h"
#include "QtText.h"
#include "TempArea.h"
#include "ToolHost.h"

namespace tessaline {
namespace {

// The idle prompt: the constructor shows it, and ListChanged brings it back whenever the list
// holds fewer than two rows.
const QString kDragDropStatus = QStringLiteral(
    "Status: Drag and drop audio files to the list. For more options, please right-click your mouse.");

// "3:07": a length as people say it, to the nearest second.
QString MinutesSeconds(int64_t ms) {
  // Adding 500 before the division rounds half up to whole seconds: 186,600 ms gives 187 s, shown
  // as "3:07", while 186,499 ms gives 186 s, shown as "3:06".
  const int64_t seconds = (ms + 500) / 1000;
  // Only the seconds are padded to two digits with '0'; the minutes are not, so 65 s shows as
  // "1:05" and 605 s as "10:05".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

QString MixingStatus(const QString& name) {
  return QStringLiteral("Status: Mixing - ") + name + QStringLiteral(". Please wait...");
}

}  // namespace

// chain_ is given this window as its MixHost, so the chain's StepStarted, StepDone, Progress and
// Pump calls land on this window's rows, status and progress bar while a mix runs.
frmAudioMix::frmAudioMix(Dialogs& dialogs, ToolHost& host, Timings timings, QWidget* parent)
    : ToolWindow(dialogs, host, parent), timings_(timings), chain_(std::make_unique<MixChain>(static_cast<MixHost&>(*this))) {
  setObjectName("frmAudioMix");
  setWindowTitle(QStringLiteral("Audio Mixing"));
  lblOutputCaption->setText(QStringLiteral("Output File:"));
  cmdBrowse->setToolTip(QStringLiteral("Save As..."));
  cmdAction->setText(QStringLiteral("&Mix"));
  cmdAction->setObjectName("cmdMix");

  mnuAdd = mnuPopup->addAction(QStringLiteral("&Add File(s)"));
  mnuRemove = mnuPopup->addAction(QStringLiteral("&Remove"));
  mnuRemoveAll = mnuPopup->addAction(QStringLiteral("&Remove All"));
  mnuMoveUp = mnuPopup->addAction(QStringLiteral("Move &Up"));
  mnuMoveDown = mnuPopup->addAction(QStringLiteral("Move &Down"));
  mnuPopup->addSeparator();
  mnuSaveAs = mnuPopup->addAction(QStringLiteral("Save As..."));
  mnuQuality = mnuPopup->addAction(QStringLiteral("&Output Quality Settings"));
  mnuPopup->addSeparator();
  mnuMix = mnuPopup->addAction(QStringLiteral("&Mix"));
  connect(mnuAdd, &QAction::triggered, this, &frmAudioMix::AddFiles);
  connect(mnuRemove, &QAction::triggered, lsAudio, &AudioListView::RemoveSelected);
  connect(mnuRemoveAll, &QAction::triggered, lsAudio, &AudioListView::RemoveAll);
  // Dragging rows, like Move Up and Move Down, changes the order in which RunChain reads the
  // inputs, and so the order of the mix.
  lsAudio->SetRowsDraggable(true);
  connect(mnuMoveUp, &QAction::triggered, lsAudio, [this] { lsAudio->MoveSelected(-1); });
  connect(mnuMoveDown, &QAction::triggered, lsAudio, [this] { lsAudio->MoveSelected(+1); });
  connect(mnuSaveAs, &QAction::triggered, this, &frmAudioMix::SaveAs);
  connect(mnuQuality, &QAction::triggered, this, [this] { host_.ShowSettingsTab(4); });
  connect(mnuMix, &QAction::triggered, this, &frmAudioMix::Mix);
  connect(cmdBrowse, &QToolButton::clicked, this, &frmAudioMix::SaveAs);
  connect(cmdAction, &QPushButton::clicked, this, &frmAudioMix::Mix);
  connect(cmdCancel, &QPushButton::clicked, this, &frmAudioMix::Cancel);
  connect(fraFormat, &OutputFormatOptions::formatChosen, this, &frmAudioMix::FormatChosen);
  connect(lsAudio, &AudioListView::rowAdded, this, &frmAudioMix::ListChanged);
  connect(lsAudio, &AudioListView::rowsRemoved, this, &frmAudioMix::ListChanged);

  // Mix arms this timer instead of running the chain itself, and the timeout runs RunChain through
  // RunWork. Because the timer is single-shot, one Mix gives one run, and Mix and Cancel both
  // treat an active timer as a mix already under way.
  tmrMix = new QTimer(this);
  tmrMix->setObjectName("tmrMix");
  tmrMix->setSingleShot(true);
  tmrMix->setInterval(timings_.mixStartMs);
  connect(tmrMix, &QTimer::timeout, this, [this] { RunWork([this] { RunChain(); }); });

  // The window starts with the main list's rows and a path from MixChain::DefaultOutputPath for
  // the host's output folder; FormatChosen and SaveAs rewrite that path later.
  lsAudio->CopyRowsFrom(host_.MainList());
  SetStatus(kDragDropStatus);
  lblOutput->setText(ToQ(MixChain::DefaultOutputPath(ToStd(host_.OutputFolder()))));
}

frmAudioMix::~frmAudioMix() = default;

void frmAudioMix::AddFiles() { lsAudio->AddFilesByDialog(); }

// Connected to both rowAdded and rowsRemoved. Two rows are the fewest a mix accepts, so only at
// two or more does the status invite Mix.
void frmAudioMix::ListChanged() {
  SetStatus(lsAudio->RowCount() >= 2 ? QStringLiteral("Status: Click on Mix to start audio mixing...")
                                     : kDragDropStatus);
}

// The output path is rewritten for the new format, and saveFilter takes that format's extension.
// SaveAs builds its dialog filter from it: ".mp3" gives "(*.mp3)".
void frmAudioMix::FormatChosen(int format) {
  lblOutput->setText(ToQ(MixChain::WithFormat(ToStd(lblOutput->text()), format)));
  saveFilter = ToQ(Presets::Extension(format));
}

void frmAudioMix::SaveAs() {
  const QString chosen = dialogs_.saveFileName(this, QStringLiteral("Save As..."),
                                               QStringLiteral("(*%1)").arg(saveFilter));
  // An empty name is a cancelled dialog, and the output path stays as it was.
  if (chosen.isEmpty()) return;
  lblOutput->setText(ToQ(MixChain::SaveAsPath(ToStd(chosen), fraFormat->Format())));
}

// cmdCancel is not in this set, so a running or waiting mix can always be cancelled.
void frmAudioMix::SetControlsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(lsAudio), static_cast<QWidget*>(cmdBrowse),
                           static_cast<QWidget*>(fraFormat), static_cast<QWidget*>(cmdAction)})
    control->setEnabled(enabled);
  for (QAction* action : {mnuSaveAs, mnuMix}) action->setEnabled(enabled);
}

void frmAudioMix::Mix() {
  // A second Mix while one runs or waits on the timer does nothing, so no two chains overlap.
  if (Running() || tmrMix->isActive()) return;
  if (lsAudio->RowCount() < 2) {
    dialogs_.messageBox(this, QMessageBox::Information, QStringLiteral("Tessaline"),
                        QStringLiteral("Please add one or more audio files!"));
    return;
  }
  // Durations are collected by row, from row 1, so index i of the vector is row i + 1. If
  // ShortestWhenUneven returns 1 for lengths 180000, 150000 and 200000 ms, the message names row 2
  // and shows "2:30". The message only informs: the mix goes on after it.
  std::vector<int64_t> durations;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) durations.push_back(lsAudio->DurationMs(n));
  if (const int shortest = MixChain::ShortestWhenUneven(durations); shortest >= 0)
    dialogs_.messageBox(
        this, QMessageBox::Information, QStringLiteral("Tessaline"),
        QStringLiteral("The files differ in length. The mix is as long as the shortest of them, "
                       "%1 (%2).")
            .arg(lsAudio->Text(shortest + 1, AudioListView::FileName),
                 MinutesSeconds(durations[size_t(shortest)])));
  // With an error_code, a folder that already exists or cannot be made throws nothing.
  // create_directory makes only the last level of the path.
  if (const std::string folder = ToStd(host_.OutputFolder()); !folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
  }
  SetControlsEnabled(false);
  // Cleared here so that a Cancel from an earlier mix does not stop this one; RunChain checks the
  // flag first.
  cancel_ = false;
  SetStatus(QStringLiteral("Status: Start Mixing. Please wait..."));
  // Row 1 gets no step of its own: it is shown as done, and row 2, the first row mixed in, becomes
  // current_. A failure before the first StepStarted therefore marks row 2.
  current_ = 2;
  lsAudio->SelectRow(2);
  lsAudio->SetText(2, AudioListView::Status, QStringLiteral("mixing..."));
  lsAudio->SetText(1, AudioListView::Status, QStringLiteral("done..."));
  SetStatus(MixingStatus(lsAudio->Text(2, AudioListView::FileName)));
  tmrMix->start();
}

// A Cancel between Mix and the timeout has set cancel_, so nothing runs. The inputs are the
// Location column in row order.
void frmAudioMix::RunChain() {
  if (cancel_) return;
  std::vector<std::string> inputs;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) inputs.push_back(ToStd(lsAudio->Text(n, AudioListView::Location)));
  MixSettings s;
  s.format = fraFormat->Format();
  s.quality = host_.Quality();
  s.wmaProfilesPath = AppFolders::WmaProfilesPath();
  s.outputPath = ToStd(lblOutput->text());
  // The steps' files are this mix's alone, and go when it ends however it ends:
  // a clean-up meanwhile, or another mix, never touches them.
  std::unique_ptr<TempArea> temp;
  // Only three or more inputs get a TempArea; with two, s.tempFolder keeps its default. A TempArea
  // that cannot be created is reported through ShowFailure before the chain starts. temp is
  // declared in this scope, so it outlives chain_->Run.
  if (inputs.size() > 2) {
    std::string error;
    temp = TempArea::Create(AppFolders::TempFolder(), "mix", error);
    if (!temp) {
      ShowFailure(error);
      return;
    }
    s.tempFolder = temp->Path();
  }
  // kCancelled changes only the status, because Cancel has already turned the controls back on.
  // Only kDone calls RequestCleanUp.
  switch (chain_->Run(inputs, s)) {
    case MixOutcome::kDone:
      SetControlsEnabled(true);
      SetStatus(QStringLiteral("Status: Mixing completed..."));
      host_.RequestCleanUp();
      break;
    case MixOutcome::kCancelled:
      SetStatus(QStringLiteral("Status: Audio mixing cancelled..."));
      break;
    case MixOutcome::kFailed:
      // The mix is over: it says why, and the controls come back so it can be
      // tried again.
      ShowFailure(chain_->LastError());
      break;
  }
}

void frmAudioMix::ShowFailure(const std::string& reason) {
  // current_ is the row last started. The range check keeps a value outside 1..RowCount, such as
  // its initial 0, from reaching SetText.
  if (current_ >= 1 && current_ <= lsAudio->RowCount())
    lsAudio->SetText(current_, AudioListView::Status, QStringLiteral("failed..."));
  SetControlsEnabled(true);
  SetStatus(QStringLiteral("Status: Audio mixing failed - ") + ToQ(reason));
  dialogs_.messageBox(this, QMessageBox::Critical, QStringLiteral("Tessaline"), ToQ(reason));
}

void frmAudioMix::Cancel() {
  // A mix waiting for its start or running is cancelled and the window stays; with
  // nothing to cancel, Cancel closes the window.
  if (!Running() && !tmrMix->isActive()) {
    close();
    return;
  }
  // The flag is set first and the timer stopped, so a mix still waiting never starts. Then the
  // chain is told to stop a mix that is running. The controls come back at once, without waiting
  // for RunChain's outcome.
  cancel_ = true;
  tmrMix->stop();
  chain_->Cancel();
  SetControlsEnabled(true);
  SetStatus(QStringLiteral("Status: Audio mixing cancelled..."));
}

// Unlike Cancel, this leaves the timer, the controls and the status alone. A timeout still pending
// finds cancel_ set and does nothing.
void frmAudioMix::CancelWork() {
  cancel_ = true;
  chain_->Cancel();
}

void frmAudioMix::StepStarted(int row) {
  // Recorded so that ShowFailure marks the row that was being mixed in when the chain failed.
  current_ = row;
  lsAudio->SelectRow(row);
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("mixing..."));
  SetStatus(MixingStatus(lsAudio->Text(row, AudioListView::FileName)));
}

// Moves the selection and the status to the next row before its StepStarted arrives. With 3 rows,
// StepDone(2) points at row 3, and StepDone(3) only marks row 3 done.
void frmAudioMix::StepDone(int row) {
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("done..."));
  if (row < lsAudio->RowCount()) {
    SetStatus(MixingStatus(lsAudio->Text(row + 1, AudioListView::FileName)));
    lsAudio->SelectRow(row + 1);
  }
}

void frmAudioMix::Progress(int percent) { ProgressBar1->setValue(percent); }

// Through MixHost the chain calls this during long work; it forwards to ToolWindow::Pump.
void frmAudioMix::Pump() { ToolWindow::Pump(); }

}  // namespace tessaline
