// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BurnerLibrary.h"

namespace tessaline {

// The CD-writer control under the burn windows: it drives recorders through
// Pyrelle's burner control, which it creates at run time (BurnerLibrary), so
// Tessaline runs, and says why it cannot burn, where Pyrelle is missing.
//
// Every method runs on the thread that made the object (the GUI thread).
// StartWriting runs the burn on a worker thread; its events come back as the
// signals below, on the object's own thread, in the order the burn raised
// them. While a burn runs every method except AbortWriting leaves the drive
// alone and answers as "nothing there".
class CDWriterControl : public QObject {
  Q_OBJECT
 public:
  // The dispatch identifiers the burn windows call, each beside the method
  // that serves it.
  enum DispId : int {
    kTestMode = 11,           // TestMode
    kCacheFiles = 12,         // CacheFiles
    kCloseSession = 13,       // CloseSession
    kWriteMethod = 14,        // WriteMethod
    kReportProgress = 19,     // ReportProgress
    kDeviceCount = 22,        // DeviceCount
    kDeviceLetter = 23,       // DeviceLetter
    kDeviceVendor = 24,       // DeviceVendor
    kDeviceModel = 25,        // DeviceModel
    kSelectDevice = 26,       // SelectDevice
    kAfterWrite = 27,         // AfterWrite
    kMediumValue = 29,        // MediumValue
    kStartWriting = 30,       // StartWriting
    kHighestWriteSpeed = 34,  // HighestWriteSpeed
    kAbortWriting = 35,       // AbortWriting
    kFeatureQuery = 36,       // FeatureQuery
    kCapacityValue = 37,      // CapacityValue
    kTimeText = 39,           // TimeText
    kClearTracks = 56,        // ClearTracks
    kTrackCount = 57,         // TrackCount
    kAddTrack = 60,           // AddTrack
    kBufferProtection = 63,   // BufferProtection
    kInitDrives = 65,         // InitDrives
    kDiscState = 66,          // DiscState
    kDeviceCanWrite = 70,     // DeviceCanWrite
  };

  // FeatureQuery's one feature: buffer underrun protection.
  static constexpr int kFeatureBufferProtection = 36;
  // MediumValue of the CD media (253 CD-R, 254 pressed CD, 255 CD-RW); other
  // values are DVDs by their MMC profile number, 1 another disc, 0 none.
  static constexpr int kMediumCDR = 253;
  static constexpr int kMediumPressedCD = 254;
  static constexpr int kMediumCDRW = 255;
  // WriteSpeed for the drive's highest speed.
  static constexpr int kHighestSpeed = 65535;

  // `fallbacks`: where to look for the burner library when the user's class
  // registry names none that works.
  explicit CDWriterControl(QObject* parent = nullptr,
                           std::vector<std::string> fallbacks = BurnerLibrary::FallbackPaths());
  ~CDWriterControl() override;

  // Why no burner library could be loaded, in words for a person; empty when
  // one was (or InitDrives has not been called yet).
  QString LoadProblem() const { return loadProblem_; }

  // Loads the burner library and opens the drive access; true when recorders
  // can be reached. forceOlderRoute asks for the host-adapter layer, which
  // Linux lacks; Tessaline passes false.
  bool InitDrives(bool forceOlderRoute);
  // Drives of the machine that cannot be opened, one line each with the
  // reason and the fix ("drive D (/dev/sr0): Permission denied: add yourself
  // to the group cdrom ..."); empty when all opened or no library is loaded.
  QStringList DriveProblems();
  // Recorders found, numbered from 0; the drive letter, vendor and model
  // joined as "D: vendor model" name one.
  int DeviceCount();
  bool DeviceCanWrite(int device);
  QString DeviceLetter(int device);
  QString DeviceVendor(int device);
  // Product and revision.
  QString DeviceModel(int device);
  // True when `device` names a recorder; it is then the one the other calls
  // ask about and write to. An unknown number leaves no recorder selected and
  // is set to -1.
  bool SelectDevice(int& device);
  // True when the selected recorder offers the feature (see
  // kFeatureBufferProtection).
  bool FeatureQuery(int feature);
  // What is in the selected recorder (see kMediumCDR); 0 with no disc.
  int MediumValue();
  // The recorder's highest write speed in kB/s; 0 when it reports none.
  int HighestWriteSpeed();
  // 0 when the disc can be written (a blank CD-R or CD-RW), when it is a
  // pressed CD, which MediumValue names, or when no recorder is selected; 1
  // for a recordable disc that holds data, 2 for no disc or one that cannot
  // be written.
  int DiscState();
  // The disc's capacity in sectors (75 a second); 0 when it cannot be read.
  qint64 CapacityValue();
  // "MM:SS:FF" of a count of sectors (minutes with at least two digits).
  QString TimeText(qint64 sectors) const;

  // The tracks to burn, kept here until StartWriting hands them over.
  void ClearTracks();
  // Puts the file at position `track` (from 1; anything else appends) and
  // sets `track` to the position it took.
  void AddTrack(int& track, const QString& path);
  int TrackCount() const;

  // The burn always decodes each track to a temporary file before writing it,
  // so slow decoding cannot starve the recorder; the flag is kept for asking.
  void CacheFiles(bool value) { cacheFiles_ = value; }
  bool CacheFiles() const { return cacheFiles_; }
  // 0: track at once (a two-second pause before every track); 1: the whole
  // disc at once, gapless, where the recorder offers it (OffersDiscAtOnce).
  void WriteMethod(int method) { writeMethod_ = method; }
  int WriteMethod() const { return writeMethod_; }
  bool OffersDiscAtOnce();
  // CD-Text for a disc written at once: the album's title and performer and
  // each track's, by position from 1; empty texts are left out.
  void CdText(bool value) { cdText_ = value; }
  bool CdText() const { return cdText_; }
  void AlbumText(const QString& title, const QString& performer) {
    albumTitle_ = title;
    albumPerformer_ = performer;
  }
  void TrackTexts(const QList<QPair<QString, QString>>& titleAndPerformer) { trackTexts_ = titleAndPerformer; }
  // Test mode: the recorder goes through the burn with its laser off.
  void TestMode(bool value) { testMode_ = value; }
  bool TestMode() const { return testMode_; }
  // The session is always closed after the last track so that CD players
  // read the disc; the flag is kept for asking.
  void CloseSession(bool value) { closeSession_ = value; }
  bool CloseSession() const { return closeSession_; }
  // False: no write and caching progress signals (the others still come).
  void ReportProgress(bool value) { reportProgress_ = value; }
  void BufferProtection(bool value) { bufferProtection_ = value; }
  bool BufferProtection() const { return bufferProtection_; }
  // The write speed in kB/s, kHighestSpeed for the drive's highest.
  void WriteSpeed(int kBps) { writeSpeed_ = kBps; }
  int WriteSpeed() const { return writeSpeed_; }

  // Starts burning the tracks to the selected recorder on a worker thread;
  // false when nothing could start (no library, no recorder, no tracks, a
  // track the burner does not take, or a burn already running).
  bool StartWriting();
  // Asks a running burn to stop: the track being written is closed, then
  // the disc, and WriteCancelled follows; WriteCompleted when the abort came
  // too late to cut anything (every track was written), WriteEnded when the
  // burn failed meanwhile.
  void AbortWriting();
  // After a burn: false opens the tray so the disc can be taken out, true
  // closes it.
  void AfterWrite(bool closeTray);

  bool Writing() const { return writing_; }
  // What the last burn left on the disc, once it has ended: the tracks it
  // closed (the last of them may have been cut short by an abort), those of
  // them written to their end, and whether the disc was closed after them.
  int TracksClosed() const { return tracksClosed_; }
  int TracksWhole() const { return tracksWhole_; }
  bool DiscClosed() const { return finished_; }
  // Waits for a running burn to end (its signals are still to be delivered).
  void WaitForWorker();

 signals:
  // The events of a burn, in their order.
  void WriteStarted();
  // `written` of `total` of track `track` (from 1) is on the disc.
  void WriteProgress(int track, qint64 written, qint64 total);
  void TrackClosing(int track);
  void DiscClosing();
  // Share of the current track decoded for writing, in percent.
  void CachingProgress(int percent);
  // Track `track` is being read for writing: `amount` percent so far.
  void ReadingProgress(const QString& text, int amount, int track);
  // Exactly one of the last three ends every burn.
  void WriteCompleted();
  void WriteCancelled();
  // The burn failed: a caption and what went wrong.
  void WriteEnded(const QString& caption, const QString& text);

 private:
  class Relay;
  struct Recorder {
    QString letter, vendor, model;
  };

  bool Ready() const;
  std::string Letter() const;
  void Post(std::function<void()> fn);
  void BurnEnded();

  std::vector<std::string> fallbacks_;
  pyrelle::_cAudioBurner2* control_ = nullptr;
  std::unique_ptr<Relay> relay_;
  QString loadProblem_;
  std::vector<Recorder> recorders_;
  int selected_ = -1;
  QStringList tracks_;

  bool cacheFiles_ = false;
  int writeMethod_ = 0;
  bool cdText_ = false;
  QString albumTitle_, albumPerformer_;
  QList<QPair<QString, QString>> trackTexts_;
  bool testMode_ = false;
  bool closeSession_ = true;
  std::atomic<bool> reportProgress_{true};
  bool bufferProtection_ = true;
  int writeSpeed_ = kHighestSpeed;

  // A Qt thread rather than a plain one: a foreign thread that posts events
  // gets a record inside Qt that is not always freed when the thread ends.
  std::unique_ptr<QThread> worker_;
  std::atomic<bool> writing_{false};
  std::atomic<bool> abortRequested_{false};
  // Set from the worker's events on this thread; read once the worker has
  // ended.
  bool finished_ = false;
  bool failed_ = false;  // an error other than the speed warning
  int tracksClosed_ = 0;
  int tracksWhole_ = 0;
  QStringList errors_;
  int cachingTrack_ = 0;
};

}  // namespace tessaline
