// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnRun.h"

#include <QCoreApplication>
#include <cmath>

#include "AppFolders.h"
#include "BurnConversion.h"
#include "BurnRules.h"
#include "CDWriterControl.h"
#include "TempArea.h"

namespace tessaline {

namespace {

// Pads to two digits with zeros: 5 gives "05" and 12 gives "12"; a number of three or more digits
// keeps all of them.
QString TwoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The caption of every message box this run asks for.
const QString kAppTitle = QStringLiteral("Tessaline");

}  // namespace

// Only wires the control's signals; nothing runs until Start. The control is held by reference, so
// it must outlive the run.
BurnRun::BurnRun(CDWriterControl& control, QStringList inputs, std::string workingFolder, Options options,
                 Pauses pauses, QObject* parent)
    : QObject(parent),
      control_(control),
      inputs_(std::move(inputs)),
      workingFolder_(std::move(workingFolder)),
      options_(options),
      pauses_(pauses) {
  // Each pause fires its slot once; Start and ConvertAll reconnect timeout before every start.
  timer_.setSingleShot(true);
  connect(&control_, &CDWriterControl::WriteStarted, this, [this] {
    emit Status(QStringLiteral("Burning Audio CD..."));
    emit TrackBar(0);
    emit TotalBar(0);
  });
  connect(&control_, &CDWriterControl::WriteProgress, this, &BurnRun::OnWriteProgress);
  // Once the last track is written the recorder closes it and then the disc,
  // which a drive cannot be stopped from: Cancel would change nothing.
  connect(&control_, &CDWriterControl::TrackClosing, this, [this](int k) {
    // With three tracks only TrackClosing(3) locks Cancel; while tracks 1 and 2 close, an abort
    // can still cut the rest.
    if (k >= trackCount_) Closing();
    emit Status(QStringLiteral("Closing Track....#") + TwoDigits(k));
  });
  connect(&control_, &CDWriterControl::DiscClosing, this, [this] {
    // The disc closing locks Cancel as well; Closing does its work only on its first call.
    Closing();
    emit Status(QStringLiteral("Closing Disc..This may take a few minutes, please Wait!"));
  });
  connect(&control_, &CDWriterControl::CachingProgress, this,
          [this](int x) { emit Status(QStringLiteral("Caching") + QStringLiteral(" - %") + TwoDigits(x)); });
  connect(&control_, &CDWriterControl::ReadingProgress, this, [this](const QString& text, int a, int k) {
    emit Status(QStringLiteral("Track: ") + TwoDigits(k) + QStringLiteral(" - Reading...") + QString::number(a) +
                QStringLiteral(" - ") + text);
    emit BurnedTrack(QStringLiteral("Track: ") + TwoDigits(k));
  });
  connect(&control_, &CDWriterControl::WriteCompleted, this, [this] {
    emit Status(QStringLiteral("Audio CD Burning Completed."));
    emit Message(Box::kInformation, kAppTitle, QStringLiteral("Writing is complete!"));
    // A test write leaves the disc blank: nothing to take out.
    if (!control_.TestMode()) control_.AfterWrite(false);
    Finish();
  });
  connect(&control_, &CDWriterControl::WriteCancelled, this, [this] {
    emit Status(QStringLiteral("Writing Cancelled......"));
    // Sent from the control once its burn has ended, so the track counts CancelledText reads are
    // final.
    emit Message(Box::kInformation, kAppTitle, CancelledText());
    // Unlike a completed burn, a cancelled one opens the tray even in test mode.
    control_.AfterWrite(false);
    Finish();
  });
  // A failed burn says what failed instead of calling the writing complete.
  connect(&control_, &CDWriterControl::WriteEnded, this, [this](const QString&, const QString& text) {
    // The caption the control sends is not used; the box shows the control's error text under the
    // app's own caption.
    control_.AfterWrite(false);
    emit Status(QStringLiteral("Writing failed."));
    emit Message(Box::kCritical, kAppTitle, text);
    Finish();
  });
}

BurnRun::~BurnRun() = default;

// Each path comes from the temporary area, the track number from 1 and that track's input name.
// The list is empty while no temporary area exists, before ConvertAll makes one and after Finish
// drops it.
QStringList BurnRun::TempFiles() const {
  QStringList files;
  if (!temp_) return files;
  for (int r = 1; r <= inputs_.size(); ++r)
    files << QString::fromStdString(BurnRules::TempWavPath(temp_->Path(), r, inputs_[r - 1].toStdString()));
  return files;
}

void BurnRun::Start() {
  // Cancel clears go_; the conversion's callback and each stage check it.
  go_ = true;
  // Drops every earlier timeout connection, so only ConvertAll runs when this pause ends.
  timer_.disconnect();
  connect(&timer_, &QTimer::timeout, this, &BurnRun::ConvertAll);
  timer_.start(pauses_.beforeConversionMs);
}

void BurnRun::ConvertAll() {
  std::string error;
  // A failure fills `error`, which is shown before the run ends.
  temp_ = TempArea::Create(AppFolders::JoinPath(workingFolder_, "temp"), "burn", error);
  if (!temp_) {
    emit Message(Box::kCritical, kAppTitle, QString::fromStdString(error));
    Finish();
    return;
  }
  // Worked out once, so each track goes to the very path StartWriting later lists.
  const QStringList temps = TempFiles();
  // A cleared go_ ends the loop before the next track; the running conversion stops through its
  // own go_ callback.
  for (int r = 1; r <= inputs_.size() && go_; ++r) {
    stage_ = Stage::kConversion;
    const QString& input = inputs_[r - 1];
    emit ConversionTrack(QStringLiteral("Track ") + TwoDigits(r));
    if (!BurnConversion::ValidInput(input.toStdString())) {
      emit Message(Box::kCritical, kAppTitle, QStringLiteral("Invalid input file name: ") + input);
      Finish();
      return;
    }
    // processEvents keeps the window live during a conversion and lets Cancel run in it; any
    // outcome but kFailed goes on to the next track or the go_ check.
    const BurnConversion::Result result = BurnConversion::ConvertTrack(
        input.toStdString(), temps[r - 1].toStdString(), [this](double bar) { emit ConversionBar(bar); },
        [] { QCoreApplication::processEvents(); }, [this] { return go_; });
    // A track that failed to convert would go to the disc short or broken:
    // the run stops there.
    if (result.outcome == BurnConversion::Outcome::kFailed) {
      emit Message(Box::kCritical, kAppTitle, QString::fromStdString(result.error));
      Finish();
      return;
    }
  }
  if (!go_) {
    Finish();
    return;
  }
  // Back to kWaiting for the pause, so a Cancel now finds the timer active and ends the run at
  // once.
  stage_ = Stage::kWaiting;
  timer_.disconnect();
  connect(&timer_, &QTimer::timeout, this, &BurnRun::StartWriting);
  timer_.start(pauses_.beforeWritingMs);
}

void BurnRun::StartWriting() {
  if (!go_) {
    Finish();
    return;
  }
  emit WritingBegins();
  control_.ClearTracks();
  const QStringList temps = TempFiles();
  // Each i equals the list's size plus one, so every track is appended in input order; `track` is
  // a copy because AddTrack may rewrite it.
  for (int i = 1; i <= temps.size(); ++i) {
    int track = i;
    control_.AddTrack(track, temps[i - 1]);
  }
  // Used by the total bar, by the last-track check that locks Cancel and by CancelledText.
  trackCount_ = control_.TrackCount();
  stage_ = Stage::kBurning;
  control_.CacheFiles(options_.cacheFiles);
  // Disc at once is method 1, track at once 0; CD-Text goes only with disc at once.
  control_.WriteMethod(options_.discAtOnce ? 1 : 0);
  control_.CdText(options_.discAtOnce && options_.cdText);
  control_.AlbumText(options_.albumTitle, options_.albumPerformer);
  control_.TrackTexts(options_.trackTexts);
  control_.TestMode(options_.testMode);
  control_.CloseSession(true);
  control_.ReportProgress(true);
  control_.BufferProtection(options_.bufferProtection);
  control_.WriteSpeed(options_.speedKBps);
  // If the burn cannot start, no control event will end the run, so it ends here.
  if (!control_.StartWriting()) {
    emit Message(Box::kCritical, kAppTitle, QStringLiteral("Disc Write could not be started."));
    Finish();
  }
}

// Track 2 of 4 with w 50 of n 100 gives p 50 and total (1 + 0.5) / 4 * 100 = 37.5, which rounds to
// 38; n of 0 gives 0.
void BurnRun::OnWriteProgress(int k, qint64 w, qint64 n) {
  const int p = n > 0 ? static_cast<int>(std::nearbyint(100.0 * static_cast<double>(w) / static_cast<double>(n))) : 0;
  const int total =
      trackCount_ > 0 ? static_cast<int>(std::nearbyint((k - 1 + p / 100.0) / trackCount_ * 100.0)) : 0;
  emit TrackBar(p);
  emit TotalBar(total);
  emit BurnedTrack(QStringLiteral("Track: ") + TwoDigits(k));
  emit Status(QStringLiteral("Writing Track #") + TwoDigits(k) + QStringLiteral("... "));
}

void BurnRun::Closing() {
  // Locks Cancel once; later closing events change nothing.
  if (closing_) return;
  closing_ = true;
  emit CancelAllowed(false);
}

// With 5 tracks, 2 whole, 3 closed and the disc closed: "The disc holds 2 of the 5 tracks, and
// track 3 cut short; it is closed and plays in CD players."
QString BurnRun::CancelledText() const {
  const int whole = control_.TracksWhole(), closed = control_.TracksClosed();
  QString text = QStringLiteral("Writing was cancelled.");
  if (options_.testMode) return text + QStringLiteral(" This was a test: the disc is as it was.");
  // No track closed and no disc closed means the burn never reached the disc.
  if (closed == 0 && !control_.DiscClosed()) return text + QStringLiteral(" Nothing was written to the disc.");
  text += QStringLiteral(" The disc holds %1 of the %2 tracks").arg(whole).arg(trackCount_);
  if (closed > whole) text += QStringLiteral(", and track %1 cut short").arg(closed);
  text += control_.DiscClosed() ? QStringLiteral("; it is closed and plays in CD players.")
                                : QStringLiteral("; it was not closed.");
  return text;
}

void BurnRun::Cancel() {
  // Once the last track or the disc is closing, Cancel does nothing.
  if (closing_) return;
  go_ = false;
  emit CancelAllowed(false);
  // While burning, the control's own end signal finishes the run. During a conversion the timer is
  // idle: only go_ is cleared and ConvertAll ends the run.
  if (stage_ == Stage::kBurning) {
    emit Status(QStringLiteral("Aborting Write...Please Wait!"));
    control_.AbortWriting();
  } else if (timer_.isActive()) {
    // Nothing runs yet: the window goes at once.
    timer_.stop();
    Finish();
    return;
  }
  emit CleanUpWanted();
}

void BurnRun::Finish() {
  // Several paths can end a run; only the first one counts.
  if (stage_ == Stage::kDone) return;
  stage_ = Stage::kDone;
  timer_.stop();
  // The recorder has stopped reading them: the burn's files go with it.
  temp_.reset();
  emit CancelAllowed(false);
  emit CleanUpWanted();
  // Done comes last, after the clean-up request.
  emit Done();
}

}  // namespace tessaline
