// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include "PlayerControl.h"

class QTimer;

namespace tessaline {

class frmMain;

// The main window's player controls on top of the player's logic: connects the
// buttons, the "&Player" menu, the list's "Play", the position slider and the
// visualisation type list, and shows what the player reports in the list, the
// slider, the time label and the visualisation. It ticks the player at the
// display's refresh rate while a file plays.
class PlayerPanel : public QObject, public PlayerView {
  Q_OBJECT
 public:
  explicit PlayerPanel(frmMain& main);
  ~PlayerPanel() override;

  PlayerControl& Control() { return control_; }
  // Preset n (0 to 8): its type in the type list, then its properties.
  void ApplyPreset(int n);
  // Milliseconds between ticks: one frame of the primary screen.
  int TickInterval() const;

  // PlayerView.
  int RowCount() const override;
  int SelectedRow() const override;
  void SelectRow(int row) override;
  std::string RowPath(int row) const override;
  int SliderValue() const override;
  void ShowSlider(int value) override;
  void ShowTime(const std::string& text) override;
  void VisualFormat(int rate, int channels) override;
  void VisualDraw(const std::vector<int16_t>& samples) override;
  void RefreshStatusBar() override;
  void PlayingChanged(bool playing) override;

 private:
  frmMain& main_;
  PlayerControl control_;
  QTimer* tick_;
};

}  // namespace tessaline
