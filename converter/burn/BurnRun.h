// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

namespace tessaline {

class CDWriterControl;
class TempArea;

// One burn as the progress window runs it, without the window: after a
// pause it converts every track into a temporary CD-format WAV, after a
// second pause it hands those files to the CD-writer control, and it turns
// the control's events into the texts and bar values the window shows.
// Cancel works in both stages.
class BurnRun : public QObject {
  Q_OBJECT
 public:
  struct Options {
    bool testMode = false;
    bool bufferProtection = true;
    bool cacheFiles = false;
    int speedKBps = 65535;  // the drive's highest
    bool discAtOnce = false;  // gapless, the whole disc in one stream
    bool cdText = false;      // with discAtOnce
    QString albumTitle, albumPerformer;
    QList<QPair<QString, QString>> trackTexts;  // title and performer of each track
  };
  // The pauses before converting and before writing, in milliseconds.
  struct Pauses {
    int beforeConversionMs = 800;
    int beforeWritingMs = 1500;
  };
  enum class Stage { kWaiting, kConversion, kBurning, kDone };
  enum class Box { kInformation, kCritical };

  // `inputs` are the burn list's files in track order; their temporary WAVs
  // go into a folder of the burn's own in `workingFolder`'s "temp" folder,
  // which goes when the burn ends.
  BurnRun(CDWriterControl& control, QStringList inputs, std::string workingFolder, Options options, Pauses pauses,
          QObject* parent = nullptr);
  ~BurnRun() override;

  // Starts the pause before converting.
  void Start();
  // The Cancel button: stops the conversion after its current block, or
  // asks the recorder to stop writing. Nothing once the last track is being
  // closed.
  void Cancel();

  Stage stage() const { return stage_; }
  const Options& options() const { return options_; }
  // The temporary WAV of each track, in track order; empty before the
  // conversion and after the end.
  QStringList TempFiles() const;

 signals:
  void ConversionTrack(const QString& label);  // "Track 01"
  void ConversionBar(double value);            // 0.001 to 100
  void WritingBegins();                        // "Burning Audio CD" gets its tick
  void BurnedTrack(const QString& label);      // "Track: 01"
  void TrackBar(int percent);
  void TotalBar(int percent);
  void Status(const QString& text);
  void CancelAllowed(bool allowed);
  // A message box to show before going on.
  void Message(BurnRun::Box box, const QString& caption, const QString& text);
  // The main window's delayed deletion of the temporary files is due.
  void CleanUpWanted();
  // The progress window closes now.
  void Done();

 private:
  void ConvertAll();
  void StartWriting();
  void Finish();
  void OnWriteProgress(int track, qint64 written, qint64 total);
  void Closing();
  // What a cancelled burn left on the disc, for the person who cancelled it.
  QString CancelledText() const;

  CDWriterControl& control_;
  QStringList inputs_;
  std::string workingFolder_;
  Options options_;
  Pauses pauses_;
  QTimer timer_;
  std::unique_ptr<TempArea> temp_;
  bool go_ = true;
  Stage stage_ = Stage::kWaiting;
  int trackCount_ = 0;
  bool closing_ = false;
};

}  // namespace tessaline
