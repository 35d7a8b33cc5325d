// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QHash>
#include <memory>

#include "BurnRules.h"
#include "BurnRun.h"
#include "Timings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;

namespace tessaline {

class AudioInformation;
class AudioListView;
class CDWriterControl;
class Dialogs;
class TimeLine;
class ToolHost;

// "Burn Audio CD": the recorder and speed, the tracks with their total time
// against a 90-minute time line, and Burn, which checks the disc, the list
// and the free disk space before the progress window converts and writes.
class frmBurn : public QDialog {
  Q_OBJECT
 public:
  frmBurn(ToolHost& host, Dialogs& dialogs, Timings timings = {}, QWidget* parent = nullptr);
  ~frmBurn() override;

  // Copies the main list, opens the drives and fills the recorder list,
  // telling the user when either is impossible.
  void Load();
  // Burn / Start Burn: the checks, then the progress window.
  void Burn();
  // Where the free disk space comes from; tests put their own in.
  void SetFreeSpaceQuery(BurnRules::FreeSpaceQuery query) { freeSpace_ = std::move(query); }

  CDWriterControl& Control() { return *control_; }
  // The selected recorder's device number; -1 when none.
  int SelectedDevice() const { return selectedDevice_; }
  // The list's total time in milliseconds.
  qint64 TotalMs();
  // Each track's duration in milliseconds, in list order.
  std::vector<int64_t> TrackDurations();

  QComboBox* cboDevices;
  QComboBox* cboWriteSpeed;
  QPushButton* cmdBurn;
  QPushButton* cmdCancel;
  AudioListView* lsAudio;
  TimeLine* picTimeLine;
  QStatusBar* StatusBar1;
  QLabel* sbStatus;
  QLabel* sbTracks;
  QLabel* sbTime;
  QCheckBox* chkBufferProtection;
  QCheckBox* chkTestMode;
  QCheckBox* chkCacheFiles;
  QCheckBox* chkGapless = nullptr;
  QCheckBox* chkCdText = nullptr;
  QLineEdit* txtAlbumTitle = nullptr;
  QLineEdit* txtAlbumPerformer = nullptr;
  QMenu* mnuPopup;
  QAction* mnuStartBurn;
  QAction* mnuAdd;
  QAction* mnuRemove;
  QAction* mnuRemoveAll;
  QAction* mnuMoveUp;
  QAction* mnuMoveDown;
  QAction* mnuExplorer;

 protected:
  // No close box; Escape is Cancel.
  void reject() override;

 private:
  void SelectRecorder(int entry);
  void EnableDiscAtOnce(bool offered);
  void FillSpeeds();
  // The three panels; `status` empty picks the text for the list's state.
  void RefreshStatus();

  ToolHost& host_;
  Dialogs& dialogs_;
  Timings timings_;
  std::unique_ptr<CDWriterControl> control_;
  std::unique_ptr<AudioInformation> info_;
  QHash<QString, qint64> durations_;
  BurnRules::FreeSpaceQuery freeSpace_ = &BurnRules::FreeSpace;
  int selectedDevice_ = -1;
};

// What the main window's Burn command does: stops the player, then shows
// the burn window modally over `parent`.
void OpenBurnWindow(ToolHost& host, Dialogs& dialogs, const Timings& timings, QWidget* parent);

}  // namespace tessaline
