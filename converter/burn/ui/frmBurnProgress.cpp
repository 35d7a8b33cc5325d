// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmBurnProgress.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "AppFolders.h"
#include "Dialogs.h"
#include "ToolHost.h"

namespace tessaline {

namespace {

QProgressBar* Bar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

// A tick that shows a stage and that the user cannot change.
QCheckBox* StageBox(QWidget* parent, const char* name, const QString& text, bool checked) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setChecked(checked);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

}  // namespace

frmBurnProgress::frmBurnProgress(CDWriterControl& control, ToolHost& host, Dialogs& dialogs,
                                 const QStringList& inputs, BurnRun::Options options, BurnRun::Pauses pauses,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      run_(control, inputs, AppFolders::WorkingFolder(), options, pauses) {
  setObjectName("frmBurnProgress");
  setWindowTitle(QStringLiteral("Burning Progress"));
  setModal(true);

  chkConvert = StageBox(this, "chkConvert", QStringLiteral("Conversion to Compatible Wav -"), true);
  lblTrack = new QLabel(QStringLiteral("Track 01"), this);
  lblTrack->setObjectName("lblTrack");
  ProgressBarConvert = Bar(this, "ProgressBarConvert");
  chkBurning = StageBox(this, "chkBurning", QStringLiteral("Burning Audio CD"), false);
  lblBurnedTrack = new QLabel(this);
  lblBurnedTrack->setObjectName("lblBurnedTrack");
  prgTrackProgress = Bar(this, "prgTrackProgress");
  lblTotal = new QLabel(QStringLiteral("Total Burned:"), this);
  lblTotal->setObjectName("lblTotal");
  prgTotalProgress = Bar(this, "prgTotalProgress");
  BurnStatus = new QLabel(QStringLiteral("Status:"), this);
  BurnStatus->setObjectName("BurnStatus");
  BurnStatus->setWordWrap(true);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");

  auto* grid = new QGridLayout;
  grid->addWidget(chkConvert, 0, 0);
  grid->addWidget(lblTrack, 0, 1);
  grid->addWidget(ProgressBarConvert, 1, 0, 1, 2);
  grid->addWidget(chkBurning, 2, 0);
  grid->addWidget(lblBurnedTrack, 2, 1);
  grid->addWidget(prgTrackProgress, 3, 0, 1, 2);
  grid->addWidget(lblTotal, 4, 0, 1, 2);
  grid->addWidget(prgTotalProgress, 5, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(6);
  layout->addWidget(BurnStatus);
  layout->addWidget(cmdCancel, 0, Qt::AlignRight);
  setFixedSize(440, 270);

  connect(cmdCancel, &QPushButton::clicked, &run_, &BurnRun::Cancel);
  connect(&run_, &BurnRun::ConversionTrack, lblTrack, &QLabel::setText);
  connect(&run_, &BurnRun::ConversionBar, this,
          [this](double v) { ProgressBarConvert->setValue(static_cast<int>(std::nearbyint(v))); });
  connect(&run_, &BurnRun::WritingBegins, this, [this] { chkBurning->setChecked(true); });
  connect(&run_, &BurnRun::BurnedTrack, lblBurnedTrack, &QLabel::setText);
  connect(&run_, &BurnRun::TrackBar, prgTrackProgress, &QProgressBar::setValue);
  connect(&run_, &BurnRun::TotalBar, prgTotalProgress, &QProgressBar::setValue);
  connect(&run_, &BurnRun::Status, BurnStatus, &QLabel::setText);
  connect(&run_, &BurnRun::CancelAllowed, cmdCancel, &QPushButton::setEnabled);
  connect(&run_, &BurnRun::Message, this, [this, &dialogs](BurnRun::Box box, const QString& caption, const QString& text) {
    dialogs.messageBox(this, box == BurnRun::Box::kCritical ? QMessageBox::Critical : QMessageBox::Information,
                       caption, text);
  });
  connect(&run_, &BurnRun::CleanUpWanted, this, [&host] { host.RequestCleanUp(); });
  connect(&run_, &BurnRun::Done, this, [this] { done(QDialog::Accepted); });
  // The pauses run on the event loop, which the window's modal loop turns.
  run_.Start();
}

}  // namespace tessaline
