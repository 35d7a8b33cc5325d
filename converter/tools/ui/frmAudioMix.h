// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "MixChain.h"
#include "Timings.h"
#include "ToolWindow.h"

class QAction;
class QTimer;

namespace tessaline {

// "Audio Mixing": mixes the listed files, in list order, into one output file.
// Mix waits for its start timer, then runs the chain of pairwise mixes.
class frmAudioMix : public ToolWindow, private MixHost {
  Q_OBJECT
 public:
  frmAudioMix(Dialogs& dialogs, ToolHost& host, Timings timings = {}, QWidget* parent = nullptr);
  ~frmAudioMix() override;

  void AddFiles();
  void SaveAs();
  void Mix();
  void Cancel();

  // The cancel flag; Mix clears it.
  bool CancelFlag() const { return cancel_; }
  // The row being mixed in (from 1).
  int CurrentIndex() const { return current_; }
  // The save dialog's filter text (".mp3", ...).
  QString saveFilter = QStringLiteral(".mp3");

  QTimer* tmrMix;
  QAction* mnuAdd;
  QAction* mnuRemove;
  QAction* mnuRemoveAll;
  QAction* mnuMoveUp;
  QAction* mnuMoveDown;
  QAction* mnuSaveAs;
  QAction* mnuQuality;
  QAction* mnuMix;

 private:
  void RunChain();
  // A mix that failed: the reason in the status and a message box, the controls
  // back.
  void ShowFailure(const std::string& reason);
  void SetControlsEnabled(bool enabled);
  void FormatChosen(int format);
  void ListChanged();
  void CancelWork() override;
  // MixHost.
  void StepStarted(int row) override;
  void StepDone(int row) override;
  void Progress(int percent) override;
  void Pump() override;

  Timings timings_;
  std::unique_ptr<MixChain> chain_;
  bool cancel_ = false;
  int current_ = 0;
};

}  // namespace tessaline
