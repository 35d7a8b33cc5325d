// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

#include "ConversionRun.h"
#include "Timings.h"
#include "ToolHost.h"
#include "WmaProfileFile.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace tessaline {

class AudioListView;
class Dialogs;
class DropArea;
class frmAudioMix;
class frmOverwrite;
class frmProgress;
class frmSettings;
class PlayerControl;
class PlayerPanel;
class Visualizer;
class frmWavNormalise;

// The main window: the file list, the output format and folder, the command map,
// the status bar, the host of the conversion run and of the tool windows.
class frmMain : public QMainWindow, public ConversionHost, public ToolHost {
  Q_OBJECT
 public:
  frmMain(Dialogs& dialogs, Timings timings = {}, QWidget* parent = nullptr);
  ~frmMain() override;

  // Reads settings.ini into the Settings window's controls and the output folder.
  void LoadSettings();
  // "Total: N audio file(s)".
  QString CountTFiles() const;
  // "Quality: ..." of the chosen output format.
  QString GetOutputQuality() const;
  void UpdateStatusBar(const QString& total, const QString& quality, const QString& third);
  void RefreshStatusBar();

  void Convert();
  void ShowSettings(int tab);
  void LaunchFileManager();
  // Removes from the working folder's "temp" what no live run owns (TempArea).
  void DeleteTempDirectory();

  // Whether a sound output was found at start-up (the player needs one).
  bool PlayerAvailable() const { return playerAvailable_; }

  frmSettings* SettingsWindow() const { return settings_; }
  frmProgress* ProgressWindow() const { return progress_; }
  QString strLogFolder;
  QString strProgramFolder;
  bool isOverwrite = false;

  // Controls.
  QToolBar* tbMain;
  QComboBox* cboOutputFormat;
  QLineEdit* txtOutputFolder;
  QToolButton* cmdBrowseFolder;
  QTabWidget* tabSongList;
  AudioListView* lsAudio;
  DropArea* picDragDrop;
  QToolButton* cmdPlay;
  QToolButton* cmdPause;
  QToolButton* cmdStop;
  QToolButton* cmdForward;
  QToolButton* cmdBackward;
  QSlider* slPosition;
  QLabel* Label1;
  QComboBox* cboVisual;
  Visualizer* AV;
  QStatusBar* StatusBar1;
  QLabel* SBtotal;
  QLabel* SBquality;
  QLabel* tbVelmora;
  QTimer* Timer1;
  QMenu* mnuPopup;       // the list's menu with rows
  QMenu* mnuPopupEmpty;  // the list's menu without rows

  // ConversionHost.
  ConversionSettings CurrentSettings() override;
  void ShowSettings() override;
  OverwriteReply AskOverwrite(const std::string& existingPath,
                              const std::string& extension) override;
  void OverwritePromptCleared() override;
  void RowOpened(int row, int format) override;
  void RowLabels(int row, const std::string& source, const std::string& destination,
                 const std::string* settingsText) override;
  void RowProgress(int row, const ConversionProgress& progress) override;
  void RowStatus(int row, const std::string& status) override;
  void RowNote(int row, const std::string& note) override;
  void RowClosed(int row, RowOutcome outcome) override;
  void ShowError(int row, const std::string& message) override;
  void Pump() override;
  void OpenFolder(const std::string& folder) override;
  void PlayNotifySound() override;

  // ToolHost.
  const AudioListView& MainList() const override { return *lsAudio; }
  QString OutputFolder() const override;
  QualitySettings Quality() const override;
  void ShowSettingsTab(int tab) override;
  void RequestCleanUp() override;
  void StopPlayback() override;

  // The player behind the player controls.
  PlayerControl& Player();
  // Files handed over by a later start of the program: the window comes to the
  // front and adds them as dropped files.
  void ShowWithFiles(const QStringList& files);

  // "Audio Tag Editor" over this window, on the selected file.
  void ShowTagEditor();

  // "Audio Mixing" and "Normalize Audio File", not modal.
  void ShowMixWindow();
  void ShowNormaliseWindow();
  // The open tool windows; nullptr when closed.
  frmAudioMix* MixWindow() const;
  frmWavNormalise* NormaliseWindow() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Size and place at start: the saved ones when they fit a screen, else the
  // design size (at most the screen's) centred on the screen.
  void PlaceWindow();
  // Writes the place of the window, as last shown not maximised, to settings.ini.
  void SaveWindowPlace();
  void BuildMenus();
  void BuildToolbar();
  void BuildCentre();
  void Form_Load();
  void ShowContextMenu(const QPoint& globalPos);
  void BrowseOutputFolder();
  void ShowToolWindow(QWidget* window);
  void OpenHelp();
  void ShowAbout();
  QAction* Action(const char* name, const QString& text, const QKeySequence& shortcut = {});

  Dialogs& dialogs_;
  Timings timings_;
  frmSettings* settings_ = nullptr;
  frmProgress* progress_ = nullptr;
  WmaProfileFile wmafile;
  ConversionRun* run_ = nullptr;
  QPointer<frmAudioMix> mixWindow_;
  QPointer<frmWavNormalise> normaliseWindow_;
  bool playerAvailable_ = false;
  PlayerPanel* player_ = nullptr;
  QRect normalPlace_;

 public:
  // Commands, named after their menu entries.
  QAction* mnuAdd;
  QAction* mnuRemove;
  QAction* mnuRemoveAll;
  QAction* mnuExit;
  QAction* mnuSelectAll;
  QAction* mnuSelectNone;
  QAction* mnuConvert;
  QAction* mnuTagEditor;
  QAction* mnuMix;
  QAction* mnuBurn;
  QAction* mnuNormalize;
  QAction* mnuExplorer;
  QAction* mnuPlay;
  QAction* mnuStop;
  QAction* mnuPause;
  QAction* mnuForward;
  QAction* mnuBackward;
  QAction* mnuNextSong;
  QAction* mnuPreviousSong;
  QAction* mnuGeneralSettings;
  QAction* mnuVisualizationSettings;
  QAction* mnuMP2Settings;
  QAction* mnuMP3Settings;
  QAction* mnuOGGSettings;
  QAction* mnuWAVSettings;
  QAction* mnuWMASettings;
  QAction* mnuVOXSettings;
  QAction* mnuFLACSettings;
  QAction* mnuOPUSSettings;
  QAction* mnuContents;
  QAction* mnuTutorial;
  QAction* mnuNewVersion;
  QAction* mnuAbout;
  QAction* tbAdd;
  QAction* tbRemove;
  QAction* tbConvert;
  QAction* tbTagEditor;
  QAction* tbMix;
  QAction* tbBurn;
  QAction* tbNormalize;
  QAction* tbSettings;
  QAction* tbHelp;
  QAction* mnuPopConvert;
  QAction* mnuPopPlay;
  QAction* mnuPopSelectAll;
  QAction* mnuPopSelectNone;
  QAction* mnuPopRemoveAll;
  QAction* mnuPopEditInfo;
  QAction* mnuPopExplorer;
  QAction* mnuPopSetting;
  QAction* mnuPopAdd;
  QAction* mnuPopEmptyExplorer;
};

}  // namespace tessaline
