// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessaline {

class Dialogs;

// The question asked when a row's output file exists already.
class frmOverwrite : public QDialog {
  Q_OBJECT
 public:
  // `oldFilename` is the existing output path, `filter` the output extension (".mp3").
  frmOverwrite(Dialogs& dialogs, const QString& oldFilename, const QString& filter,
               QWidget* parent = nullptr);

  QString strOldFilename;
  QString strFilter;
  // "Yes", "Yes All", "Skip", "Skip All"; empty until answered.
  QString strOverwriteRespond;
  // The path chosen with Save As; empty otherwise.
  QString strNewFileName;
  // True when the Always Overwrite check box gave the answer.
  bool alwaysOverwrite = false;

  QLabel* imgWarning;
  QLabel* lblMsg;
  QPushButton* cmdYes;
  QPushButton* cmdYesAll;
  QPushButton* cmdSaveAs;
  QPushButton* cmdSkip;
  QPushButton* cmdSkipAll;
  QCheckBox* chkAlways;

 public slots:
  // Closing without an answer skips the row.
  void reject() override;

 private:
  void Answer(const QString& respond);
  void cmdSaveAs_Click();

  Dialogs& dialogs_;
};

}  // namespace tessaline
