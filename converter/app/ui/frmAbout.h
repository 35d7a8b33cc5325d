// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tessaline {

class Dialogs;

class frmAbout : public QDialog {
  Q_OBJECT
 public:
  frmAbout(Dialogs& dialogs, QWidget* parent = nullptr);

  QLabel* imgLogo;
  QLabel* lblVersion;
  QLabel* lblWebsite;
  QPushButton* cmdClose;

 private:
  Dialogs& dialogs_;
};

}  // namespace tessaline
