// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>

#include <SDL.h>

namespace tessaline {

void QtDialogs::messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                           const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  // Paths and addresses in messages can be selected and copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

bool QtDialogs::askYesNo(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QStringList QtDialogs::openFileNames(QWidget* parent, const QString& title,
                                     const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& title, const QString& filter) {
  // The run appends the extension itself, so the dialog must not add one.
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString QtDialogs::browseForFolder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title, QString(),
                                           QFileDialog::ShowDirsOnly);
}

int QtDialogs::execModal(QDialog* dialog) {
  return dialog->exec();
}

bool QtDialogs::openUrl(const QUrl& url) {
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) return false;
  return QDesktopServices::openUrl(url);
}

bool OpenOrShowAddress(Dialogs& dialogs, QWidget* parent, const QUrl& url) {
  if (dialogs.openUrl(url)) return true;
  QString text;
  if (!url.isLocalFile()) {
    text = QStringLiteral("Tessaline could not open this page: no web browser was found to open "
                          "it. Its address is:\n\n") +
           url.toString();
  } else {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists())
      text = QStringLiteral("Tessaline could not open this file, because it does not exist:\n\n");
    else if (info.isDir())
      text = QStringLiteral("Tessaline could not open this folder: no file manager was found to "
                            "open it. Its path is:\n\n");
    else
      text = QStringLiteral("Tessaline could not open this file: no program was found to open "
                            "it. Its path is:\n\n");
    text += path;
  }
  dialogs.messageBox(parent, QMessageBox::Warning, QStringLiteral("Tessaline"), text);
  return false;
}

void QtDialogs::playSound(const QString& path) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec spec{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV(path.toLocal8Bit().constData(), &spec, &buffer, &length) != nullptr) {
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (device != 0) {
      SDL_QueueAudio(device, buffer, length);
      SDL_PauseAudioDevice(device, 0);
      // The sound is short; the run waits for it as the completion signal.
      for (int waited = 0; SDL_GetQueuedAudioSize(device) > 0 && waited < 10000; waited += 20)
        SDL_Delay(20);
      SDL_Delay(50);
      SDL_CloseAudioDevice(device);
    }
    SDL_FreeWAV(buffer);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace tessaline
