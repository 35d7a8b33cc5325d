// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace tessaline {

class Dialogs;

// The Settings window. Loaded once, hidden, and kept for the whole run: its controls
// are the live settings that the other windows read.
class frmSettings : public QDialog {
  Q_OBJECT
 public:
  enum Tab { General = 0, Visualization, MP3, MP2, WAV, OGG, WMA, VOX, FLAC, OPUS };

  frmSettings(Dialogs& dialogs, QWidget* parent = nullptr);

  // The settings file that OK writes to.
  void setSettingsPath(const QString& path) { settingsPath_ = path; }
  const QString& settingsPath() const { return settingsPath_; }

  // Writes every key of the settings file from the controls. False when the file
  // cannot be written.
  bool SaveSettings();

  // What OK, Cancel and Browse do to the main window.
  std::function<void()> onOK;
  std::function<void()> onCancel;
  std::function<void(const QString&)> onFolderChosen;
  // A visualization preset (0 to 8) was chosen, by the user or by loading.
  std::function<void(int)> onPresetChosen;

  // Shows the window modally on a tab.
  int ShowTab(int tab);
  // Shows the window on a tab and returns at once (the tool windows' way).
  void ShowTabModeless(int tab);

  QTabWidget* tabSettings;
  QGroupBox* fraOutputFolder;
  QLabel* lblLocation;
  QPushButton* cmdBrowse;
  QCheckBox* chkOpenFolder;
  QCheckBox* chkOverwrite;
  QCheckBox* chkSettings;
  QCheckBox* chkSound;
  QCheckBox* chkReplayGain;  // off by default
  QComboBox* cboNormalization;
  QComboBox* cboMP3Attributes;
  QComboBox* cboMP3Channel;
  QComboBox* cboMP2Attributes;
  QComboBox* cboMP2Channel;
  QComboBox* cboWAVAttributes;
  QComboBox* cboWAVChannel;
  QComboBox* cboOGGAttributes;
  QComboBox* cboOGGChannel;
  QComboBox* cboWMAAttributes;
  QComboBox* cboVOXAttributes;
  QComboBox* cboVOXChannel;
  QComboBox* cboFLACAttributes;
  QComboBox* cboFLACRate;
  QComboBox* cboFLACBits;
  QComboBox* cboFLACChannel;
  QComboBox* cboOPUSAttributes;
  QComboBox* cboOPUSChannel;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 public slots:
  void reject() override;

 private:
  void cmdOK_Click();
  void cmdCancel_Click();
  void cmdBrowse_Click();
  QWidget* QualityTab(const QString& name, QComboBox** attributes, QComboBox** channel,
                      const QStringList& channels);
  QWidget* FlacTab();

  Dialogs& dialogs_;
  QString settingsPath_;
};

}  // namespace tessaline
