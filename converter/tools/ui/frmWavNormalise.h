// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "Normalisation.h"
#include "ToolWindow.h"

class QAction;
class QSlider;

namespace tessaline {

// "Normalize Audio File": brings each listed file to the slider's peak level and
// writes it as NAME_normalized.EXT into the output folder.
class frmWavNormalise : public ToolWindow, private NormaliseHost {
  Q_OBJECT
 public:
  frmWavNormalise(Dialogs& dialogs, ToolHost& host, QWidget* parent = nullptr);
  ~frmWavNormalise() override;

  void AddFiles();
  void ChangeOutputFolder();
  void Normalize();
  // Stops the work and closes the window.
  void Cancel();

  bool CancelFlag() const { return cancel_; }

  QSlider* sldNormalize;
  QLabel* lblPercent;
  QAction* mnuAdd;
  QAction* mnuRemove;
  QAction* mnuRemoveAll;
  QAction* mnuOutputFolder;
  QAction* mnuQuality;
  QAction* mnuNormalize;

 private:
  void RunAll();
  void SetControlsEnabled(bool enabled);
  void CancelWork() override;
  // NormaliseHost.
  void BadInput(int row, const std::string& path) override;
  void Started(int row) override;
  void Writing(int row, const std::string& outputPath) override;
  void Progress(int percent) override;
  void Completed(int row) override;
  void Failed(int row, const std::string& message) override;
  void Skipped(int row, const std::string& outputPath, bool ownOutput) override;
  void Pump() override;

  std::unique_ptr<Normalisation> normalise_;
  bool cancel_ = false;
};

}  // namespace tessaline
