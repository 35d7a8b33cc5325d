// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../../kit/tests/DiskAudio.h"
#include "Dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <ostream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace tessaline::test {

// Answers every dialog from a script and records what the windows asked for.
class ScriptedDialogs : public Dialogs {
 public:
  struct Message {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
  };

  std::vector<Message> messages;
  std::deque<QStringList> openResults;
  std::deque<QString> saveResults;
  std::deque<QString> folderResults;
  std::deque<bool> yesNoAnswers;
  QStringList questions;
  // Object names of the overwrite window's buttons (or its check box) to press, in turn.
  // "key:Return" or "key:Escape" shows the window and presses that key instead.
  std::deque<QString> overwriteAnswers;
  // Object name of the Settings window's button to press when it is shown.
  QString settingsAnswer = QStringLiteral("cmdOK");
  // For any other modal window, by its object name: the buttons to press, in turn.
  std::map<QString, std::deque<QString>> modalAnswers;
  // Called for every modal window before the scripted answer, with its object name.
  std::function<void(QDialog*)> beforeAnswer;
  QStringList modalShown;
  std::vector<QString> overwriteMessages;
  QStringList saveFilters;
  QList<QUrl> opened;
  // What openUrl answers: false plays a desktop without a program to open it.
  bool openWorks = true;
  QStringList sounds;

  void messageBox(QWidget*, QMessageBox::Icon icon, const QString& caption,
                  const QString& text) override {
    messages.push_back({icon, caption, text});
  }
  bool askYesNo(QWidget*, const QString&, const QString& text) override {
    questions << text;
    if (yesNoAnswers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return false;
    }
    const bool yes = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return yes;
  }
  QStringList openFileNames(QWidget*, const QString&, const QString&) override {
    return Pop(openResults);
  }
  QString saveFileName(QWidget*, const QString&, const QString& filter) override {
    saveFilters << filter;
    return Pop(saveResults);
  }
  QString browseForFolder(QWidget*, const QString&) override { return Pop(folderResults); }
  bool openUrl(const QUrl& url) override {
    opened << url;
    return openWorks;
  }
  void playSound(const QString& path) override { sounds << path; }

  int execModal(QDialog* dialog) override {
    modalShown << dialog->objectName();
    if (beforeAnswer) beforeAnswer(dialog);
    // Windows are told apart by object name, so that this file needs none of them.
    const QString name = dialog->objectName();
    QString button;
    if (auto answers = modalAnswers.find(name); answers != modalAnswers.end() && !answers->second.empty()) {
      button = answers->second.front();
      answers->second.pop_front();
    } else if (name == "frmOverwrite") {
      const auto* label = dialog->findChild<QLabel*>("lblMsg");
      const QString text = label ? label->text() : QString();
      overwriteMessages.push_back(text);
      if (overwriteAnswers.empty()) {
        ADD_FAILURE() << "unexpected overwrite question: " << text.toStdString();
        button = QStringLiteral("cmdSkip");
      } else {
        button = overwriteAnswers.front();
        overwriteAnswers.pop_front();
      }
    } else if (name == "frmSettings") {
      button = settingsAnswer;
    } else if (name == "frmAbout") {
      button = QStringLiteral("cmdClose");
    }
    if (button.startsWith(QStringLiteral("key:"))) {
      dialog->show();
      const int key = button == QStringLiteral("key:Escape") ? Qt::Key_Escape : Qt::Key_Return;
      QTest::keyClick(dialog, Qt::Key(key));
      dialog->hide();
    } else if (auto* target = dialog->findChild<QAbstractButton*>(button)) target->click();
    else ADD_FAILURE() << "no button " << button.toStdString() << " on " << dialog->objectName().toStdString();
    return dialog->result();
  }

 private:
  template <typename T>
  static T Pop(std::deque<T>& queue) {
    if (queue.empty()) return T();
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// A private home and data folder for one test, so settings.ini and temp/ start empty.
class TempHome {
 public:
  TempHome() {
    root = dir.path();
    QDir().mkpath(root + "/home");
    QDir().mkpath(root + "/data");
    setenv("HOME", (root + "/home").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit().constData(), 1);
  }
  QString WorkingFolder() const { return root + "/data/Tessaline"; }
  QString SettingsPath() const { return WorkingFolder() + "/settings.ini"; }
  void WriteSettings(const QByteArray& text) const {
    QDir().mkpath(WorkingFolder());
    QFile file(SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QString ReadSettings() const {
    QFile file(SettingsPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir dir;
  QString root;
};

// Writes a PCM WAV file with a quiet tone.
inline void WriteWav(const QString& path, double seconds, int rate = 44100, int channels = 2) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
  for (size_t f = 0; f < frames; ++f) {
    const auto s = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * f / rate));
    for (int c = 0; c < channels; ++c) samples[f * channels + c] = s;
  }
  ASSERT_TRUE(testsupport::WriteWav(path.toStdString(), samples, rate, channels));
}

// Runs the event loop until `done` holds or a generous bound of iterations passes.
inline bool SpinUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

}  // namespace tessaline::test

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
