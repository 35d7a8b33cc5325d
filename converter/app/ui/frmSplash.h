// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QTimer;

namespace tessaline {

// The first window: the logo and the version for a moment, then the main window.
class frmSplash : public QWidget {
  Q_OBJECT
 public:
  // `showMain` is called once when the timer fires, before the splash closes.
  frmSplash(int delayMs, std::function<void()> showMain, QWidget* parent = nullptr);

  QLabel* imgLogo;
  QLabel* lblVersion;
  QTimer* Timer1;

 private:
  void Timer1_Timer();

  std::function<void()> showMain_;
};

}  // namespace tessaline
