// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <functional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tessaline {

class AudioListView;
class Dialogs;
class DropArea;
class OutputFormatOptions;
class ToolHost;

// What the mixing and normalising windows have in common: the file list copied
// from the main window with its drop area and context menu, the output field, the
// five format options, the progress bar, the status line and the two buttons. It
// is a dialog of the window that opened it, centred over that window when first
// shown; Escape presses Cancel. It deletes itself once closed (its close box
// closes it), and a close while work runs cancels the work and waits for it to
// return first.
class ToolWindow : public QWidget {
  Q_OBJECT
 public:
  // `listKind`: the columns of lsAudio (AudioListView::Kind), kTool unless given.
  ToolWindow(Dialogs& dialogs, ToolHost& host, QWidget* parent, int listKind = -1);

  bool Running() const { return running_; }

  AudioListView* lsAudio;
  DropArea* picDragDrop;
  QLabel* lblOutputCaption;
  QLineEdit* lblOutput;
  QToolButton* cmdBrowse;
  OutputFormatOptions* fraFormat;
  QProgressBar* ProgressBar1;
  QLabel* lblStatus;
  QPushButton* cmdAction;  // "&Mix" or "&Normalize"
  QPushButton* cmdCancel;
  QMenu* mnuPopup;

 protected:
  // The window's own rows go between the list and the output row.
  QBoxLayout* extraRows() const { return extraRows_; }
  void SetStatus(const QString& text);
  // Runs the window's work with the window marked busy; a close asked meanwhile
  // takes effect once the work has returned.
  void RunWork(const std::function<void()>& work);
  // A close while the work runs: stop it.
  virtual void CancelWork() = 0;
  void Pump();
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

  Dialogs& dialogs_;
  ToolHost& host_;

 private:
  QBoxLayout* extraRows_;
  bool running_ = false;
  bool closeWanted_ = false;
  bool placed_ = false;
};

}  // namespace tessaline
