// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tessaline {

class Dialogs;

// The window shown while one row of the list is converted. It opens, waits for its
// start timer, then shows what the run reports until the run closes it.
class frmProgress : public QDialog {
  Q_OBJECT
 public:
  frmProgress(Dialogs& dialogs, int startDelayMs, QWidget* parent = nullptr);

  // Called when Cancel is pressed.
  std::function<void()> onCancel;

  // Shows the window for a row in output format `format` (0 MP2 ... 5 VOX) and
  // returns once its start timer has fired or Cancel was pressed.
  void OpenForRow(int row, int format);
  // Whole label texts ("Source: ...", "Destination: ..."); no settings text keeps the last.
  void SetLabels(const QString& source, const QString& destination, const QString* settingsText);
  // `bar` 0 to 100; `caption` "Progress: P %".
  void SetProgress(double bar, const QString& caption);
  void CloseRow();

  int intIndex = 0;
  bool bConvert = true;

  QLabel* imgFormat[6];
  QLabel* lblSourceTitle;
  QLabel* lblFolder;
  QLabel* lblSettings;
  QProgressBar* prgProgress;
  QPushButton* cmdCancel;
  QLabel* lblVelmora;
  QTimer* tmrStart;

 signals:
  // The start timer fired for the row (the copy begins now).
  void rowStarted(int row);

 public slots:
  void reject() override;

 private:
  void cmdCancel_Click();

  Dialogs& dialogs_;
  QEventLoop* wait_ = nullptr;
};

}  // namespace tessaline
