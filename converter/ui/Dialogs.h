// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

namespace tessaline {

// Every message box, file or folder dialog, modal window and desktop action of the
// windows goes through one object of this interface, so that tests can answer
// them without a person and without touching the desktop.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows a message box with one OK button.
  virtual void messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                          const QString& text) = 0;

  // Asks a question with Yes and No; true for Yes.
  virtual bool askYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;

  // Open-file dialog allowing several files. `filter` uses Qt's ";;" form. Returns the
  // chosen paths in the order the dialog gives them; empty when cancelled.
  virtual QStringList openFileNames(QWidget* parent, const QString& title,
                                    const QString& filter) = 0;

  // Save-file dialog; empty when cancelled.
  virtual QString saveFileName(QWidget* parent, const QString& title,
                               const QString& filter) = 0;

  // Folder picker limited to file-system folders; empty when nothing was chosen.
  virtual QString browseForFolder(QWidget* parent, const QString& title) = 0;

  // Runs a modal window and returns its result code.
  virtual int execModal(QDialog* dialog) = 0;

  // The desktop's "open" action for a file, folder or web address. False when it
  // could not be done: a local path that does not exist, or no program found to
  // open it (no opener installed).
  virtual bool openUrl(const QUrl& url) = 0;

  // Plays a WAV file and returns once it has played (or could not be played).
  virtual void playSound(const QString& path) = 0;
};

// The real dialogs of the desktop.
class QtDialogs : public Dialogs {
 public:
  void messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                  const QString& text) override;
  bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
  QStringList openFileNames(QWidget* parent, const QString& title,
                            const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& title,
                       const QString& filter) override;
  QString browseForFolder(QWidget* parent, const QString& title) override;
  int execModal(QDialog* dialog) override;
  bool openUrl(const QUrl& url) override;
  void playSound(const QString& path) override;
};

// Opens `url` through `dialogs`; when that fails, says so in a message box over
// `parent` that shows the address (or the local path) so that it can be copied.
// False when it failed.
bool OpenOrShowAddress(Dialogs& dialogs, QWidget* parent, const QUrl& url);

}  // namespace tessaline
