// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "Normalisation.h"
#include "ToolWindow.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QRadioButton;
class QSlider;

namespace tessaline {

// "Normalize Audio File": brings each listed file to the slider's peak level, or
// (Loudness) to a target loudness under a true-peak ceiling, and writes it as
// NAME_normalized.EXT into the output folder. In loudness mode the list shows each
// file's measured loudness; "Limit peaks" keeps a file's full gain and holds its
// peaks with a limiter instead of lowering the gain.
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
  // Measures the listed files that show no loudness yet (loudness mode does it
  // by itself when chosen and when files are added).
  void MeasureListed();
  // The target of cboTarget in LUFS; false when it holds no loudness below 0.
  bool TargetLufs(double& lufs) const;

  QRadioButton* optPeak;
  QRadioButton* optLoudness;
  QSlider* sldNormalize;
  QLabel* lblPercent;
  QComboBox* cboTarget;
  QDoubleSpinBox* txtCeiling;
  QCheckBox* chkAlbum;
  QCheckBox* chkLimitPeaks;
  QAction* mnuAdd;
  QAction* mnuRemove;
  QAction* mnuRemoveAll;
  QAction* mnuOutputFolder;
  QAction* mnuQuality;
  QAction* mnuNormalize;

 private:
  void RunAll();
  void SetControlsEnabled(bool enabled);
  void ShowMode();
  void CancelWork() override;
  // NormaliseHost.
  void BadInput(int row, const std::string& path) override;
  void Started(int row) override;
  void Writing(int row, const std::string& outputPath) override;
  void Progress(int percent) override;
  void Completed(int row) override;
  void Measured(int row, const Loudness& loudness, const LoudnessGain& gain) override;
  void Failed(int row, const std::string& message) override;
  void Skipped(int row, const std::string& outputPath, bool ownOutput) override;
  void Pump() override;

  std::unique_ptr<Normalisation> normalise_;
  bool cancel_ = false;
  bool measuring_ = false;
  std::atomic<bool> measureCancel_{false};
  bool normalizeWanted_ = false;
  LoudnessTarget target_;
  std::map<int, std::string> gainTexts_;
  std::set<int> silentRows_;
};

}  // namespace tessaline
