// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDWriterControl.h"

#include <QMetaObject>

#include "_cAudioBurner2.h"

namespace tessaline {

// Runs on the worker thread inside Burn: hands every event to the control's
// own thread.
class CDWriterControl::Relay final : public pyrelle::cAudioBurnerEvents {
 public:
  explicit Relay(CDWriterControl& owner) : owner_(owner) {}

  void BurnProgress(int16_t& Percent, int16_t& Track) override {
    KeepAborting();
    if (!owner_.reportProgress_) return;
    const int percent = Percent, track = Track;
    owner_.Post([o = &owner_, percent, track] { emit o->WriteProgress(track, percent, 100); });
  }
  void CacheProgress(int16_t& Percent, int16_t&) override {
    KeepAborting();
    if (!owner_.reportProgress_) return;
    const int percent = Percent;
    owner_.Post([o = &owner_, percent] { emit o->CachingProgress(percent); });
  }
  void ClosingSession() override {
    owner_.Post([o = &owner_] { emit o->DiscClosing(); });
  }
  void ClosingTrack(int16_t& Track) override {
    const int track = Track;
    // Judged here, on the worker, when the writer closes the track: a track
    // closed before any abort was asked for was written to its end.
    const bool whole = !owner_.abortRequested_;
    owner_.Post([o = &owner_, track, whole] {
      o->tracksClosed_ = track;
      if (whole) o->tracksWhole_ = track;
      emit o->TrackClosing(track);
    });
  }
  void StartCaching() override {
    KeepAborting();
    owner_.Post([o = &owner_] {
      ++o->cachingTrack_;
      emit o->ReadingProgress(QStringLiteral("Decoding"), 0, o->cachingTrack_);
    });
  }
  void Finished() override {
    owner_.Post([o = &owner_] { o->finished_ = true; });
  }
  void Error(int32_t& errnum, std::string& ErrDescription) override {
    const QString text = QString::fromStdString(ErrDescription);
    // A speed the drive would not take is a warning: the burn goes on.
    const bool failure = !(errnum == 0 && ErrDescription == "Error set the writing speed.");
    owner_.Post([o = &owner_, text, failure] {
      o->errors_.append(text);
      if (failure) o->failed_ = true;
    });
  }

  void StartWriting() override { KeepAborting(); }

 private:
  // The burn forgets a cancel that comes before its medium check, so an
  // abort is repeated at every event until the burn has taken it.
  void KeepAborting() {
    if (owner_.abortRequested_) owner_.control_->Cancel();
  }

  CDWriterControl& owner_;
};

CDWriterControl::CDWriterControl(QObject* parent, std::vector<std::string> fallbacks)
    : QObject(parent), fallbacks_(std::move(fallbacks)), relay_(std::make_unique<Relay>(*this)) {}

CDWriterControl::~CDWriterControl() {
  if (worker_) {
    control_->Cancel();
    WaitForWorker();
  }
  if (control_) {
    control_->Unadvise(relay_.get());
    control_->DeInit();
    control_->Release();
  }
}

void CDWriterControl::Post(std::function<void()> fn) {
  // Dropped with this object when it goes before the event is delivered.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool CDWriterControl::Ready() const { return control_ && !writing_; }

std::string CDWriterControl::Letter() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(recorders_.size())) return {};
  return recorders_[selected_].letter.toStdString();
}

bool CDWriterControl::InitDrives(bool forceOlderRoute) {
  if (writing_) return false;
  if (!control_) {
    BurnerLibrary::Loaded loaded = BurnerLibrary::CreateControl(fallbacks_);
    if (!loaded.control) {
      loadProblem_ = QString::fromStdString(loaded.problem);
      return false;
    }
    loadProblem_.clear();
    control_ = loaded.control;
    control_->Advise(relay_.get());
  }
  // Linux has no host-adapter layer: the older route cannot be forced.
  if (forceOlderRoute) return false;
  recorders_.clear();
  selected_ = -1;
  return !control_->Init().has_value();
}

QStringList CDWriterControl::DriveProblems() {
  QStringList lines;
  if (!control_ || writing_) return lines;
  for (const std::string& line : control_->DriveProblems()) lines << QString::fromStdString(line);
  return lines;
}

int CDWriterControl::DeviceCount() {
  if (!Ready()) return 0;
  recorders_.clear();
  selected_ = -1;
  const std::optional<std::vector<std::string>> entries = control_->GetCds();
  if (!entries) return 0;
  // An entry reads "D: vendor product revision" with the drive's blank-padded
  // identification fields; vendors carry no blank of their own.
  for (const std::string& entry : *entries) {
    const QString text = QString::fromStdString(entry);
    const int colon = text.indexOf(QStringLiteral(": "));
    if (colon <= 0) continue;
    const QString rest = text.mid(colon + 2).simplified();
    const int blank = rest.indexOf(QLatin1Char(' '));
    recorders_.push_back({text.left(colon), blank < 0 ? rest : rest.left(blank),
                          blank < 0 ? QString() : rest.mid(blank + 1)});
  }
  return static_cast<int>(recorders_.size());
}

bool CDWriterControl::DeviceCanWrite(int device) {
  // Pyrelle lists only drives that write CD-R or CD-RW.
  return device >= 0 && device < static_cast<int>(recorders_.size());
}

QString CDWriterControl::DeviceLetter(int device) {
  return DeviceCanWrite(device) ? recorders_[device].letter : QString();
}

QString CDWriterControl::DeviceVendor(int device) {
  return DeviceCanWrite(device) ? recorders_[device].vendor : QString();
}

QString CDWriterControl::DeviceModel(int device) {
  return DeviceCanWrite(device) ? recorders_[device].model : QString();
}

bool CDWriterControl::SelectDevice(int& device) {
  if (writing_ || !DeviceCanWrite(device)) {
    if (!writing_) selected_ = -1;
    device = -1;
    return false;
  }
  selected_ = device;
  return true;
}

bool CDWriterControl::FeatureQuery(int feature) {
  if (!Ready() || Letter().empty() || feature != kFeatureBufferProtection) return false;
  return control_->HasUnderrunProtection(Letter());
}

int CDWriterControl::MediumValue() {
  if (!Ready() || Letter().empty()) return 0;
  return control_->MediumValue(Letter());
}

int CDWriterControl::HighestWriteSpeed() {
  if (!Ready() || Letter().empty()) return 0;
  return control_->HighestWriteSpeed(Letter());
}

int CDWriterControl::DiscState() {
  // Without a recorder there is no disc to judge; the device check speaks.
  if (!Ready() || Letter().empty()) return 0;
  const std::string reason = control_->IsLegalMedia(Letter());
  if (reason.empty()) return 0;
  if (control_->MediumValue(Letter()) == kMediumPressedCD) return 0;
  return reason == "Disk isn't empty." ? 1 : 2;
}

qint64 CDWriterControl::CapacityValue() {
  if (!Ready() || Letter().empty()) return 0;
  const int32_t bytes = control_->DiskCapacity(Letter());
  return bytes > 0 ? bytes / 2048 : 0;
}

QString CDWriterControl::TimeText(qint64 sectors) const {
  if (sectors < 0) sectors = 0;
  const qint64 seconds = sectors / 75;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
      .arg(sectors % 75, 2, 10, QLatin1Char('0'));
}

void CDWriterControl::ClearTracks() {
  if (!writing_) tracks_.clear();
}

void CDWriterControl::AddTrack(int& track, const QString& path) {
  if (writing_) {
    track = 0;
    return;
  }
  if (track < 1 || track > tracks_.size() + 1) track = static_cast<int>(tracks_.size()) + 1;
  tracks_.insert(track - 1, path);
}

int CDWriterControl::TrackCount() const { return static_cast<int>(tracks_.size()); }

bool CDWriterControl::StartWriting() {
  if (!Ready() || Letter().empty() || tracks_.isEmpty()) return false;
  WaitForWorker();
  if (control_->ClearTracks() != 0) return false;
  for (const QString& path : tracks_)
    if (!control_->AddFile(path.toStdString())) return false;
  control_->Decode(true);
  control_->EjectAfterWrite(false);
  control_->TestMode(testMode_);
  if (writeMethod_ == pyrelle::_cAudioBurner2::kSessionAtOnce) {
    control_->WriteMethod(pyrelle::_cAudioBurner2::kSessionAtOnce);
    control_->CDText(cdText_);
    if (cdText_) {
      control_->SetCDText(0, pyrelle::_cAudioBurner2::kTextTitle, albumTitle_.toStdString());
      control_->SetCDText(0, pyrelle::_cAudioBurner2::kTextPerformer, albumPerformer_.toStdString());
      for (int n = 1; n <= trackTexts_.size() && n <= tracks_.size(); ++n) {
        control_->SetCDText(static_cast<int16_t>(n), pyrelle::_cAudioBurner2::kTextTitle,
                            trackTexts_[n - 1].first.toStdString());
        control_->SetCDText(static_cast<int16_t>(n), pyrelle::_cAudioBurner2::kTextPerformer,
                            trackTexts_[n - 1].second.toStdString());
      }
    }
  }
  control_->UnderrunProtection(bufferProtection_);

  finished_ = false;
  failed_ = false;
  tracksClosed_ = tracksWhole_ = 0;
  errors_.clear();
  cachingTrack_ = 0;
  abortRequested_ = false;
  writing_ = true;
  emit WriteStarted();
  const std::string letter = Letter();
  const int speed = writeSpeed_ > 0 ? writeSpeed_ : kHighestSpeed;
  worker_.reset(QThread::create([this, letter, speed] {
    control_->Burn(letter, speed);
    Post([this] { BurnEnded(); });
  }));
  worker_->start();
  return true;
}

bool CDWriterControl::OffersDiscAtOnce() {
  if (!Ready() || Letter().empty() || writing_) return false;
  return control_->OffersSessionAtOnce(Letter());
}

void CDWriterControl::AbortWriting() {
  if (!writing_) return;
  abortRequested_ = true;
  control_->Cancel();
}

void CDWriterControl::WaitForWorker() {
  if (!worker_) return;
  worker_->wait();
  worker_.reset();
}

void CDWriterControl::BurnEnded() {
  WaitForWorker();
  writing_ = false;
  // Fresh objects for the next burn; the track list stays here.
  control_->ReleaseCD();
  // A Cancel that came once the last track was written changed nothing: the
  // disc holds every track and is closed, and says so. A failure after a
  // Cancel is that failure, not a cancel.
  if (finished_ && tracksWhole_ >= TrackCount()) {
    emit WriteCompleted();
  } else if (abortRequested_ && !failed_) {
    emit WriteCancelled();
  } else {
    const QString text = errors_.isEmpty() ? QStringLiteral("The burn did not finish.")
                                            : errors_.join(QLatin1Char('\n'));
    emit WriteEnded(QStringLiteral("Burning Failed"), text);
  }
}

void CDWriterControl::AfterWrite(bool closeTray) {
  if (!Ready() || Letter().empty()) return;
  if (closeTray)
    control_->CloseDrive(Letter());
  else
    control_->OpenDrive(Letter());
}

}  // namespace tessaline
