// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <thread>

#include <QDialog>

#include "TagEditor.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessaline {

class AudioListView;
class Dialogs;
class ToolHost;

// "Audio Tag Editor": shows and edits the nine tags of one audio file, with its
// format and length. It opens on the main list's selected file and stops
// playback as it loads.
class frmID3v2 : public QDialog {
  Q_OBJECT
 public:
  frmID3v2(Dialogs& dialogs, ToolHost& host, QWidget* parent = nullptr);
  // Stops a ReplayGain measurement still running and waits for it; a tag write
  // already begun ends whole.
  ~frmID3v2() override;

  // Closing the window (Save, Cancel, the close button) ends a measurement.
  void done(int result) override;
  // True while the ReplayGain button's measurement or write runs.
  bool MeasuringReplayGain() const { return worker_.joinable(); }

  // Reads the tags of `path` into the fields and shows the path.
  void ReadTags(const QString& path);
  // After a save that succeeded: the rows of `list` that show the saved file take
  // its new tags, so that what the list shows (and a conversion copies) is what the
  // file now holds. Nothing otherwise.
  void ShowSavedTagsIn(AudioListView& list) const;

  QLineEdit* aFile;
  QLineEdit* infoTitle;
  QLineEdit* infoArtist;
  QLineEdit* infoAlbum;
  QComboBox* infoGenre;
  QComboBox* infoYear;
  QComboBox* infoTrack;
  QLineEdit* infoURL;
  QLineEdit* infoCopyright;
  QPlainTextEdit* infoComment;
  QLabel* infoFormatString;
  QLabel* infoDuration;
  QPushButton* cmdBrowse;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;
  // The cover: a picture (or "No cover"), and buttons that replace it from an
  // image file or remove it; the change is written by Save.
  QLabel* imgCover;
  QPushButton* cmdCover;
  QPushButton* cmdRemoveCover;
  // Measures the file and writes its ReplayGain track tags, off the window's
  // thread; the fields' unsaved edits stay as they are, for Save or Cancel.
  // lblReplayGain shows the file's track gain, then what was written.
  QPushButton* cmdReplayGain;
  QLabel* lblReplayGain;

 private:
  void cmdBrowse_Click();
  void cmdSave_Click();
  // The comment's limit holds for what is typed or pasted, never for text that
  // came from the file: an edit that would take the text past both the limit and
  // its length before keeps only what fits, and the cursor stays at the edit.
  void NoteCommentChange(int position, int removed, int added);
  void LimitComment();
  void cmdCover_Click();
  void ShowCover();
  void cmdReplayGain_Click();
  void ReplayGainDone(const TagEditor::ReplayGainResult& result);
  // The buttons that read or write the file, off while a measurement runs.
  void EnableFileButtons(bool on);

  Dialogs& dialogs_;
  QString lastComment_;
  int changeEnd_ = -1;    // end of the text the last edit put in
  int changeStart_ = -1;  // its start
  bool limiting_ = false;
  TagEditor editor_;
  bool saved_ = false;
  TagEditor::Fields savedFields_;
  tags::Picture cover_;
  bool coverChanged_ = false;
  std::thread worker_;
  std::atomic<bool> cancelMeasure_{false};
};

}  // namespace tessaline
