// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include "BurnRun.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tessaline {

class Dialogs;
class ToolHost;

// "Burning Progress": converts the burn list's tracks, then follows the
// recorder while it writes them. It opens modally over the burn window and
// closes itself when the burn has ended.
class frmBurnProgress : public QDialog {
  Q_OBJECT
 public:
  frmBurnProgress(CDWriterControl& control, ToolHost& host, Dialogs& dialogs, const QStringList& inputs,
                  BurnRun::Options options, BurnRun::Pauses pauses, QWidget* parent = nullptr);

  BurnRun& Run() { return run_; }

  QCheckBox* chkConvert;
  QLabel* lblTrack;
  QProgressBar* ProgressBarConvert;
  QCheckBox* chkBurning;
  QLabel* lblBurnedTrack;
  QProgressBar* prgTrackProgress;
  QLabel* lblTotal;
  QProgressBar* prgTotalProgress;
  QLabel* BurnStatus;
  QPushButton* cmdCancel;

 protected:
  // No close box, and Escape does not close it either: Cancel is the way.
  void reject() override {}

 private:
  BurnRun run_;
};

}  // namespace tessaline
