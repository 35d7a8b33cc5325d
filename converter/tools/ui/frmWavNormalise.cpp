// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmWavNormalise.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <filesystem>

#include "AppFolders.h"
#include "AudioListView.h"
#include "LoudnessMeter.h"
#include "Dialogs.h"
#include "OutputFormatOptions.h"
#include "QtText.h"
#include "ToolHost.h"

namespace tessaline {
namespace {

// Shown at construction, and again only when the list becomes empty.
const QString kDragDropStatus = QStringLiteral(
    "Status: Drag and drop audio files to the list. For more options, please right-click your mouse.");

}  // namespace

// The list kind kNormalise goes to ToolWindow. normalise_ gets this window as its NormaliseHost,
// so its Started, Writing, Progress, Measured, Completed, Failed, Skipped, BadInput and Pump calls
// come here. Two option rows are added: peak level and loudness.
frmWavNormalise::frmWavNormalise(Dialogs& dialogs, ToolHost& host, QWidget* parent)
    : ToolWindow(dialogs, host, parent, int(AudioListView::Kind::kNormalise)), normalise_(std::make_unique<Normalisation>(static_cast<NormaliseHost&>(*this))) {
  setObjectName("frmWavNormalise");
  setWindowTitle(QStringLiteral("Normalize Audio File"));
  lblOutputCaption->setText(QStringLiteral("Output Folder:"));
  cmdBrowse->setToolTip(QStringLiteral("Change Output Folder"));
  cmdAction->setText(QStringLiteral("&Normalize"));
  cmdAction->setObjectName("cmdNormalize");

  sldNormalize = new QSlider(Qt::Horizontal, this);
  sldNormalize->setObjectName("sldNormalize");
  // The slider's 0..100 value goes to the run as s.level.
  sldNormalize->setRange(0, 100);
  sldNormalize->setValue(100);
  lblPercent = new QLabel(QStringLiteral("100%"), this);
  lblPercent->setObjectName("lblPercent");
  lblPercent->setMinimumWidth(48);
  optPeak = new QRadioButton(QStringLiteral("Peak level"), this);
  optPeak->setObjectName("optPeak");
  optPeak->setChecked(true);
  optLoudness = new QRadioButton(QStringLiteral("Loudness"), this);
  optLoudness->setObjectName("optLoudness");
  auto* levelRow = new QHBoxLayout;
  levelRow->addWidget(new QLabel(QStringLiteral("Normalize:"), this));
  levelRow->addWidget(optPeak);
  levelRow->addWidget(sldNormalize, 1);
  levelRow->addWidget(lblPercent);
  extraRows()->addLayout(levelRow);

  // Editable: the items carry words after the number, and TargetLufs cuts the text at "LUFS", so a
  // typed "-18" works as well.
  cboTarget = new QComboBox(this);
  cboTarget->setObjectName("cboTarget");
  cboTarget->setEditable(true);
  cboTarget->addItems({QStringLiteral("-23 LUFS (broadcast)"), QStringLiteral("-16 LUFS (podcast)"),
                       QStringLiteral("-14 LUFS (streaming)")});
  cboTarget->setCurrentIndex(1);
  cboTarget->setToolTip(QStringLiteral("Integrated loudness (EBU R128) each file is brought to; any number "
                                       "below 0 can be typed"));
  txtCeiling = new QDoubleSpinBox(this);
  txtCeiling->setObjectName("txtCeiling");
  // The ceiling runs from -20.0 to 0.0 dBTP in 0.5 steps, with -1.0 as the default.
  txtCeiling->setRange(-20.0, 0.0);
  txtCeiling->setDecimals(1);
  txtCeiling->setSingleStep(0.5);
  txtCeiling->setValue(-1.0);
  txtCeiling->setSuffix(QStringLiteral(" dBTP"));
  txtCeiling->setToolTip(QStringLiteral("True peaks stay at or below this: a file that would pass it gets "
                                        "less gain (or, with Limit peaks, its peaks limited), and its status "
                                        "says so"));
  chkAlbum = new QCheckBox(QStringLiteral("Album (one gain for all)"), this);
  chkAlbum->setObjectName("chkAlbum");
  chkAlbum->setToolTip(QStringLiteral("Measures the files as one programme and gives them all the same "
                                      "gain, so that their differences stay"));
  chkLimitPeaks = new QCheckBox(QStringLiteral("Limit peaks"), this);
  chkLimitPeaks->setObjectName("chkLimitPeaks");
  chkLimitPeaks->setToolTip(QStringLiteral("Gives a file whose peaks would pass the ceiling its full gain all "
                                           "the same, and holds the peaks under the ceiling with a look-ahead "
                                           "limiter, so that it reaches the target. This changes the sound of "
                                           "the loudest moments a little."));
  auto* loudnessRow = new QHBoxLayout;
  loudnessRow->addWidget(optLoudness);
  loudnessRow->addWidget(new QLabel(QStringLiteral("Target:"), this));
  loudnessRow->addWidget(cboTarget, 1);
  loudnessRow->addWidget(new QLabel(QStringLiteral("Peak ceiling:"), this));
  loudnessRow->addWidget(txtCeiling);
  loudnessRow->addWidget(chkLimitPeaks);
  loudnessRow->addWidget(chkAlbum);
  extraRows()->addLayout(loudnessRow);
  // Switching to Loudness measures the listed files. singleShot(0) makes the measuring run from
  // the event loop after this handler returns.
  connect(optLoudness, &QRadioButton::toggled, this, [this](bool on) {
    ShowMode();
    if (on) QTimer::singleShot(0, this, &frmWavNormalise::MeasureListed);
  });
  // Peak is checked at start, so this first call disables the loudness controls.
  ShowMode();
  connect(sldNormalize, &QSlider::valueChanged, lblPercent,
          [this](int value) { lblPercent->setText(QStringLiteral("%1 %").arg(value)); });

  mnuAdd = mnuPopup->addAction(QStringLiteral("&Add File(s)"));
  mnuRemove = mnuPopup->addAction(QStringLiteral("&Remove"));
  mnuRemoveAll = mnuPopup->addAction(QStringLiteral("&Remove All"));
  mnuPopup->addSeparator();
  mnuOutputFolder = mnuPopup->addAction(QStringLiteral("Change Output Folder"));
  mnuQuality = mnuPopup->addAction(QStringLiteral("&Output Quality Settings"));
  mnuPopup->addSeparator();
  mnuNormalize = mnuPopup->addAction(QStringLiteral("&Normalize"));
  connect(mnuAdd, &QAction::triggered, this, &frmWavNormalise::AddFiles);
  connect(mnuRemove, &QAction::triggered, lsAudio, &AudioListView::RemoveSelected);
  connect(mnuRemoveAll, &QAction::triggered, lsAudio, &AudioListView::RemoveAll);
  connect(mnuOutputFolder, &QAction::triggered, this, &frmWavNormalise::ChangeOutputFolder);
  connect(mnuQuality, &QAction::triggered, this, [this] { host_.ShowSettingsTab(4); });
  connect(mnuNormalize, &QAction::triggered, this, &frmWavNormalise::Normalize);
  connect(cmdBrowse, &QToolButton::clicked, this, &frmWavNormalise::ChangeOutputFolder);
  connect(cmdAction, &QPushButton::clicked, this, &frmWavNormalise::Normalize);
  connect(cmdCancel, &QPushButton::clicked, this, &frmWavNormalise::Cancel);
  // Each added row schedules a measurement in loudness mode. MeasureListed skips rows whose
  // Loudness is already filled, so repeated calls measure only new rows, and extra calls during a
  // run return at its Running() check.
  connect(lsAudio, &AudioListView::rowAdded, this, [this] {
    SetStatus(QStringLiteral("Status: Click on Normalize to start the normalization..."));
    if (optLoudness->isChecked()) QTimer::singleShot(0, this, &frmWavNormalise::MeasureListed);
  });
  connect(lsAudio, &AudioListView::rowsRemoved, this, [this] {
    if (lsAudio->RowCount() == 0) SetStatus(kDragDropStatus);
  });

  // A file's status says what gain it got and why ("done: +4.0 dB, lowered to
  // keep peaks at -1.0 dBTP"): the column is as wide as its longest text.
  lsAudio->setColumnWidth(lsAudio->ColumnOf(AudioListView::Status),
                          lsAudio->fontMetrics().horizontalAdvance(
                              QStringLiteral("done: +10.0 dB, lowered to keep peaks at -1.0 dBTP")) +
                              2 * lsAudio->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8);

  lsAudio->CopyRowsFrom(host_.MainList());
  SetStatus(kDragDropStatus);
  // Here the output label holds a folder, not a file path.
  lblOutput->setText(host_.OutputFolder());
}

frmWavNormalise::~frmWavNormalise() = default;

void frmWavNormalise::AddFiles() { lsAudio->AddFilesByDialog(); }

void frmWavNormalise::ChangeOutputFolder() {
  const QString folder = dialogs_.browseForFolder(this, QStringLiteral("Select Output Location"));
  // An empty result is a cancelled dialog, and the folder stays.
  if (folder.isEmpty()) return;
  lblOutput->setText(folder);
}

void frmWavNormalise::ShowMode() {
  const bool loudness = optLoudness->isChecked();
  sldNormalize->setEnabled(!loudness);
  lblPercent->setEnabled(!loudness);
  for (QWidget* w : {static_cast<QWidget*>(cboTarget), static_cast<QWidget*>(txtCeiling),
                     static_cast<QWidget*>(chkAlbum), static_cast<QWidget*>(chkLimitPeaks)})
    w->setEnabled(loudness);
}

bool frmWavNormalise::TargetLufs(double& lufs) const {
  QString text = cboTarget->currentText().trimmed();
  // Everything from "LUFS" on is dropped, case-insensitively: "-16 LUFS (podcast)" parses to -16.
  // Only values in [-70, 0) pass, so "0" and "-80" are refused.
  const int unit = text.indexOf(QStringLiteral("LUFS"), 0, Qt::CaseInsensitive);
  if (unit >= 0) text = text.left(unit).trimmed();
  bool ok = false;
  lufs = text.toDouble(&ok);
  return ok && lufs < 0.0 && lufs >= -70.0;
}

void frmWavNormalise::MeasureListed() {
  // Nothing is measured while other work runs or in peak mode.
  if (Running() || !optLoudness->isChecked()) return;
  measureCancel_ = false;
  measuring_ = true;
  RunWork([this] {
    for (int n = 1; n <= lsAudio->RowCount() && !measureCancel_; ++n) {
      if (!lsAudio->Text(n, AudioListView::Loudness).isEmpty()) continue;
      const std::string path = ToStd(lsAudio->Text(n, AudioListView::Location));
      lsAudio->SetText(n, AudioListView::Loudness, QStringLiteral("measuring..."));
      std::string error;
      // The progress callback pumps events, so Cancel or Normalize can set measureCancel_ while a
      // file is being measured.
      auto meter = MeasureFile(path, error, &measureCancel_, [this](double) { Pump(); });
      // Rows may not move while this runs, but a close may have come.
      if (n > lsAudio->RowCount()) break;
      // A cancelled measurement clears the row, so a later MeasureListed tries it again.
      // "unreadable" fills the column, so that row is not retried.
      if (meter)
        lsAudio->SetText(n, AudioListView::Loudness, ToQ(LoudnessText(meter->Result())));
      else
        lsAudio->SetText(n, AudioListView::Loudness, measureCancel_ ? QString() : QStringLiteral("unreadable"));
    }
  });
  // Cleared once RunWork returns. A Normalize deferred by normalizeWanted_ is then called from the
  // event loop, after MeasureListed has returned.
  measuring_ = false;
  if (normalizeWanted_) {
    normalizeWanted_ = false;
    QTimer::singleShot(0, this, &frmWavNormalise::Normalize);
  }
}

// Unlike the mix window, no menu actions are disabled. A Normalize from the menu during a run
// stops at the Running() check.
void frmWavNormalise::SetControlsEnabled(bool enabled) {
  // Rows must stay where they are while the run walks them.
  for (QWidget* control : {static_cast<QWidget*>(lsAudio), static_cast<QWidget*>(cmdBrowse),
                           static_cast<QWidget*>(fraFormat), static_cast<QWidget*>(cmdAction)})
    control->setEnabled(enabled);
}

void frmWavNormalise::Normalize() {
  if (Running()) {
    // Measuring the list: the run measures anyway, so it stops and the run follows.
    if (measuring_) {
      normalizeWanted_ = true;
      measureCancel_ = true;
    }
    return;
  }
  if (lsAudio->RowCount() == 0) {
    dialogs_.messageBox(this, QMessageBox::Information, QStringLiteral("Tessaline"),
                        QStringLiteral("Please add one or more audio files!"));
    return;
  }
  if (const std::string folder = ToStd(host_.OutputFolder()); !folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
  }
  double lufs = 0.0;
  // The target is checked before anything runs; in peak mode lufs is unused.
  if (optLoudness->isChecked() && !TargetLufs(lufs)) {
    dialogs_.messageBox(this, QMessageBox::Information, QStringLiteral("Tessaline"),
                        QStringLiteral("Please enter a target loudness below 0 LUFS, for example -16."));
    return;
  }
  cancel_ = false;
  lsAudio->SelectRow(1);
  RunWork([this] { RunAll(); });
}

void frmWavNormalise::RunAll() {
  // Paths are taken in row order, and the settings are read from the controls as the run starts.
  std::vector<std::string> paths;
  for (int n = 1; n <= lsAudio->RowCount(); ++n) paths.push_back(ToStd(lsAudio->Text(n, AudioListView::Location)));
  NormaliseSettings s;
  s.format = fraFormat->Format();
  s.quality = host_.Quality();
  s.wmaProfilesPath = AppFolders::WmaProfilesPath();
  s.outputFolder = ToStd(lblOutput->text());
  s.level = float(sldNormalize->value());
  s.loudness = optLoudness->isChecked();
  if (s.loudness) {
    // The return value is not checked here; Normalize refused the run when it was false.
    TargetLufs(s.target.lufs);
    s.target.ceilingDbtp = txtCeiling->value();
    s.target.album = chkAlbum->isChecked();
    s.target.limitPeaks = chkLimitPeaks->isChecked();
  }
  // target_ is kept for GainText in Measured. gainTexts_ and silentRows_ are emptied so that an
  // earlier run's rows leave nothing behind.
  target_ = s.target;
  gainTexts_.clear();
  silentRows_.clear();
  SetControlsEnabled(false);
  // The controls are off for the whole of Run and come back after it returns, whatever the
  // outcome.
  normalise_->Run(paths, s);
  SetControlsEnabled(true);
}

void frmWavNormalise::Cancel() {
  // Unlike the mix window, Cancel always closes, after stopping any measurement and run.
  CancelWork();
  close();
}

void frmWavNormalise::CancelWork() {
  // Both flags are set, so a measurement and a normalisation run both stop.
  cancel_ = true;
  measureCancel_ = true;
  normalise_->Cancel();
}

void frmWavNormalise::BadInput(int, const std::string& path) {
  dialogs_.messageBox(this, QMessageBox::Critical, QStringLiteral("Tessaline"),
                      QStringLiteral("Input file format isn't correct: ") + ToQ(path));
}

void frmWavNormalise::Started(int row) {
  SetStatus(QStringLiteral("Status: Start Normalization..."));
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("normal..."));
  lsAudio->SelectRow(row);
  // The bar starts again at 0 for each file.
  ProgressBar1->setValue(0);
}

void frmWavNormalise::Writing(int row, const std::string&) {
  SetStatus(QStringLiteral("Status: Normalizing - ") + lsAudio->Text(row, AudioListView::FileName) +
            QStringLiteral(". Please wait..."));
}

void frmWavNormalise::Progress(int percent) { ProgressBar1->setValue(percent); }

// Silent rows are noted so that Completed keeps their status. Other rows keep a gain text by row
// number: a text of "+4.0 dB" for row 3 becomes "done: +4.0 dB".
void frmWavNormalise::Measured(int row, const Loudness& loudness, const LoudnessGain& gain) {
  lsAudio->SetText(row, AudioListView::Loudness, ToQ(LoudnessText(loudness)));
  if (gain.kind == LoudnessGain::kSilent) {
    lsAudio->SetText(row, AudioListView::Status, QStringLiteral("silent: left as it is"));
    silentRows_.insert(row);
  } else
    gainTexts_[row] = GainText(gain, target_);
}

// A silent file's work ends too, with nothing written: its row keeps saying so.
void frmWavNormalise::Completed(int row) {
  // A row without a gain text, as in peak mode, shows "done...".
  const auto gain = gainTexts_.find(row);
  if (!silentRows_.count(row))
    lsAudio->SetText(row, AudioListView::Status,
                     gain == gainTexts_.end() ? QStringLiteral("done...") : ToQ("done: " + gain->second));
  SetStatus(QStringLiteral("Status: Normalization - completed!"));
}

// The window used to go on without a word: a file that was not written must say so.
void frmWavNormalise::Failed(int row, const std::string& message) {
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("failed..."));
  SetStatus(QStringLiteral("Status: Normalization failed - ") + ToQ(message));
  dialogs_.messageBox(this, QMessageBox::Critical, QStringLiteral("Tessaline"), ToQ(message));
}

// Two files of the list with one output name: the second never replaces the first.
void frmWavNormalise::Skipped(int row, const std::string& outputPath, bool) {
  // The warning names both this row's source and the output path it would have written.
  const QString message = QStringLiteral("Not normalized: ") + lsAudio->Text(row, AudioListView::Location) +
                          QStringLiteral("\nIts output ") + ToQ(outputPath) +
                          QStringLiteral(" was written from another file of the list.");
  lsAudio->SetText(row, AudioListView::Status, QStringLiteral("skipped..."));
  SetStatus(QStringLiteral("Status: Normalization - skipped ") + lsAudio->Text(row, AudioListView::FileName));
  dialogs_.messageBox(this, QMessageBox::Warning, QStringLiteral("Tessaline"), message);
}

// The loudness meter's callback and the normaliser call this; it forwards to ToolWindow::Pump.
void frmWavNormalise::Pump() { ToolWindow::Pump(); }

}  // namespace tessaline
