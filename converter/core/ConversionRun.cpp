// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConversionRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "AppFolders.h"
#include "AudioFile.h"
#include "FileList.h"
#include "LoudnessMeter.h"
#include "ReplayGain.h"
#include "SettingsFile.h"
#include "WmaProfileFile.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// True when both paths name the same file on disk.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

// Carries the reports of a row copied on a worker thread to the thread that
// runs the run, in the order they were made, so that a host only ever hears
// from that one thread.
class Relay final : public ConversionHost {
 public:
  using Report = std::function<void(ConversionHost&)>;

  ConversionSettings CurrentSettings() override { return {}; }
  OverwriteReply AskOverwrite(const std::string&, const std::string&) override { return {}; }
  void RowOpened(int row, int format) override {
    Post([=](ConversionHost& h) { h.RowOpened(row, format); });
  }
  void RowLabels(int row, const std::string& source, const std::string& destination,
                 const std::string* settingsText) override {
    std::optional<std::string> text;
    if (settingsText) text = *settingsText;
    Post([=](ConversionHost& h) { h.RowLabels(row, source, destination, text ? &*text : nullptr); });
  }
  void RowProgress(int row, const ConversionProgress& progress) override {
    Post([=](ConversionHost& h) { h.RowProgress(row, progress); });
  }
  void RowStatus(int row, const std::string& status) override {
    Post([=](ConversionHost& h) { h.RowStatus(row, status); });
  }
  void RowNote(int row, const std::string& note) override {
    Post([=](ConversionHost& h) { h.RowNote(row, note); });
  }
  void RowClosed(int row, RowOutcome outcome) override {
    Post([=](ConversionHost& h) { h.RowClosed(row, outcome); });
  }
  void ShowError(int row, const std::string& message) override {
    Post([=](ConversionHost& h) { h.ShowError(row, message); });
  }

  void Post(Report report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    posted_.notify_one();
  }
  // Hands what was posted to `host`; when nothing is waiting, waits for a
  // report first, at most `wait`.
  void Deliver(ConversionHost& host, std::chrono::milliseconds wait) {
    std::deque<Report> reports;
    {
      std::unique_lock lock(mutex_);
      posted_.wait_for(lock, wait, [&] { return !reports_.empty(); });
      reports.swap(reports_);
    }
    for (Report& report : reports) report(host);
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Report> reports_;
};

// Measures a finished output under its temporary name, so that its tags tell
// what was written rather than what was read, and writes its track tags into it.
bool TagReplayGain(int fd, const std::string& tempPath, const std::string& finalPath,
                   const std::atomic<bool>& stop, std::string& error) {
  // An output that cannot take tags at all (an MP3 without an audio frame) is
  // kept without them; the run has said so already.
  if (!tags::Taggable(fd, finalPath, tags::KindOf(finalPath))) return true;
  std::string failure;
  const std::unique_ptr<LoudnessMeter> meter = MeasureFile(tempPath, failure, &stop);
  if (!meter) {
    error = stop ? failure : "Cannot measure the loudness of " + finalPath + " for its ReplayGain tags: " + failure;
    return false;
  }
  const Loudness loudness = meter->Result();
  // Silence has no gain to give: the output goes out as it is.
  if (loudness.Silent()) return true;
  return tags::WriteReplayGainInto(fd, finalPath, ReplayGainTags(loudness, nullptr), error);
}

}  // namespace

// What the copy of one row needs, fixed when the row opened.
struct RowJob {
  int row = 0;
  std::string source;
  std::string outputPath;
  std::string outputFolder;
  int format = 0;
  WriterCall call;
  tags::TagValues tags;
  bool replayGain = false;
};

struct ConversionRun::State {
  State(ConversionHost& h, SettingsFile* file) : host(h), settingsFile(file) {}

  ConversionHost& host;
  SettingsFile* settingsFile;
  std::atomic<bool> go{true};
  std::atomic<bool> stop{false};  // !go, for the loudness measurement's cancel flag
  bool completed = false;

  // Run state of the main window: the overwrite rules with the answers given.
  std::unique_ptr<OverwriteDecision> overwrite;
  bool settingsShown = false;

  enum class Decision { kConvert, kSkip };
  Decision Decide(const std::string& path, const std::string& extension, std::string& saveAs);
  // The progress window opens, the source is checked and the labels are set.
  // False when the row ends here, with its outcome.
  bool OpenRow(int row, const ConversionRow& data, const ConversionSettings& s,
               const std::string& saveAs, RowJob& job, RowOutcome& outcome);
  // Copies the row's audio into its output, tags and all; every report goes to
  // `out`.
  RowOutcome CopyRow(const RowJob& job, ConversionHost& out);
  // The settings of the next row, with the Settings window shown first when
  // the run asks for it.
  ConversionSettings RowSettings();

  std::vector<RowOutcome> RunInOrder(const std::vector<ConversionRow>& rows);
  std::vector<RowOutcome> RunAtOnce(const std::vector<ConversionRow>& rows, int jobs);
  void Complete(const ConversionSettings& s);
};

ConversionRun::State::Decision ConversionRun::State::Decide(const std::string& path,
                                                            const std::string& extension,
                                                            std::string& saveAs) {
  return overwrite->Decide(path, extension, saveAs) == OverwriteDecision::Result::kWrite ? Decision::kConvert
                                                                                          : Decision::kSkip;
}

bool ConversionRun::State::OpenRow(int row, const ConversionRow& data, const ConversionSettings& s,
                                   const std::string& saveAs, RowJob& job, RowOutcome& outcome) {
  const std::string& source = data.location;
  host.RowOpened(row, s.format);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    const std::string message = "Invalid input file name: " + source;
    host.ShowError(row, message);
    host.RowStatus(row, "Failed: " + message);
    host.RowClosed(row, outcome = RowOutcome::kFailed);
    return false;
  }
  if (!go) {
    host.RowStatus(row, "Cancelled");
    host.RowClosed(row, outcome = RowOutcome::kCancelled);
    return false;
  }

  WmaProfileFile profiles;
  if (s.format == kWma) profiles.LoadProfileFile(s.wmaProfilesPath);
  QualitySettings quality = s.quality;
  const bool defaulted = Presets::FillDefaultQuality(s.format, quality);
  job.row = row;
  job.source = source;
  job.outputPath = OutputPath(s.outputFolder, source, s.format, saveAs);
  job.outputFolder = s.outputFolder;
  job.format = s.format;
  job.call = Presets::WriterCallFor(s.format, quality, &profiles);
  job.tags = RowTags(data);
  job.replayGain = s.replayGain && tags::KindOf(job.outputPath) != tags::Kind::kNone;
  std::optional<std::string> settingsText =
      Presets::SettingsText(s.format, quality, &profiles, data.lengthText);
  if (settingsText && defaulted) *settingsText += Presets::kDefaultQualityNote;

  host.RowLabels(row, "Source: " + source, "Destination: " + s.outputFolder,
                 settingsText ? &*settingsText : nullptr);
  return true;
}

RowOutcome ConversionRun::State::CopyRow(const RowJob& job, ConversionHost& out) {
  const int row = job.row;
  const std::string& source = job.source;
  const std::string& outputPath = job.outputPath;
  AudioFile reader, writer;
  reader.InitFlag(true);
  writer.InitFlag(true);
  const int formatResult = Presets::ApplyWriterCall(writer, job.call);

  auto fail = [&](const std::string& message) {
    writer.DiscardFile();
    out.ShowError(row, message);
    out.RowStatus(row, "Failed: " + message);
    out.RowClosed(row, RowOutcome::kFailed);
    reader.CloseFile();
    return RowOutcome::kFailed;
  };

  // One level only: a missing parent is a failure the user must see.
  std::error_code ec;
  if (!job.outputFolder.empty() && !fs::is_directory(job.outputFolder, ec)) {
    fs::create_directory(job.outputFolder, ec);
    if (ec) return fail("Cannot create the output folder " + job.outputFolder + ": " + ec.message());
  }

  out.RowProgress(row, MakeProgress(0.001));

  if (job.call.kind == WriterCall::kNone)
    return fail("There is no output format " + std::to_string(job.format) + ".");
  if (formatResult < 0) return fail(writer.LastError());
  if (reader.OpenForRead(source, 0, 1) < 0 || reader.OpenError() < 0)
    return fail(reader.LastError());
  // Converting a file onto itself would destroy the source while it is read.
  if (SameFile(source, outputPath))
    return fail("The output file " + outputPath + " is the source file itself.");
  writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
  writer.SetSourceBits(reader.SourceBits());
  if (writer.CreateForWrite(outputPath, 0) < 0) return fail(writer.LastError());
  // An output wider than 16 bits takes the source at its own precision.
  const bool wide = writer.OutputBits() > 16;
  // The tags go in before the file takes its name, so it never shows without them.
  writer.SetTags(job.tags);
  writer.SetTagSource(source);
  if (job.replayGain)
    writer.SetFinishStep([this, &outputPath](int fd, const std::string& tempPath, std::string& error) {
      return TagReplayGain(fd, tempPath, outputPath, stop, error);
    });

  const int64_t readSize = int64_t(reader.BlockChannels()) * reader.BlockRate();
  const int64_t length = reader.LengthFrames();
  int64_t position = 0;
  do {
    int64_t frames = 0;
    int rate = 0, written = 0;
    if (wide) {
      const FloatBlock block = reader.ReadFloatSamples(readSize);
      frames = block.frames();
      rate = block.rate;
      if (!block.empty()) written = writer.WriteFloatSamples(block);
    } else {
      const SampleBlock block = reader.ReadSamples(readSize);
      frames = block.frames();
      rate = block.rate;
      if (!block.empty()) written = writer.WriteSamples(block);
    }
    if (frames == 0) {
      if (reader.ReadFailed()) return fail(reader.LastError());
      break;
    }
    if (written < 0) return fail(writer.LastError());
    // The position counts the file's frames, as the length does.
    position += frames * reader.FileRate() / std::max(1, rate);
    if (position > length) position = length;
    double bar = length > 0 ? 100.0 * static_cast<double>(position) / static_cast<double>(length)
                            : 0.0;
    out.RowProgress(row, MakeProgress(bar));
    out.Pump();
  } while (go);

  auto cancelled = [&] {
    // A cut-off file would pass for a converted one: it never takes its name.
    writer.DiscardFile();
    reader.CloseFile();
    ConversionProgress reset = MakeProgress(0.001);
    reset.status.clear();
    out.RowProgress(row, reset);
    out.RowStatus(row, "Cancelled");
    out.RowClosed(row, RowOutcome::kCancelled);
    return RowOutcome::kCancelled;
  };
  if (!go) return cancelled();
  out.RowProgress(row, MakeProgress(100));
  // Cancel may come while the output is measured for its ReplayGain tags.
  if (writer.CloseFile() < 0) return go ? fail(writer.LastError()) : cancelled();
  reader.CloseFile();
  ConversionProgress reset = MakeProgress(0.001);
  reset.status.clear();  // the row keeps its "100 %"
  out.RowProgress(row, reset);
  if (!writer.Notice().empty()) out.RowNote(row, writer.Notice());
  out.RowClosed(row, RowOutcome::kConverted);
  return RowOutcome::kConverted;
}

ConversionSettings ConversionRun::State::RowSettings() {
  ConversionSettings s = host.CurrentSettings();
  if (s.promptSettings && !settingsShown) {
    settingsShown = true;
    host.ShowSettings();
    s = host.CurrentSettings();
  }
  return s;
}

void ConversionRun::State::Complete(const ConversionSettings& s) {
  completed = true;
  if (s.openFolder) host.OpenFolder(s.outputFolder);
  if (s.playSound) host.PlayNotifySound();
}

std::vector<RowOutcome> ConversionRun::State::RunInOrder(const std::vector<ConversionRow>& rows) {
  std::vector<RowOutcome> outcomes(rows.size(), RowOutcome::kNotReached);
  const int n = static_cast<int>(rows.size());
  ConversionSettings s;
  for (int i = 1; i <= n; ++i) {
    s = RowSettings();
    if (!go) return outcomes;

    const ConversionRow& row = rows[i - 1];
    if (!IsValidExtension(row.location)) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }
    const std::string extension = Presets::Extension(s.format);
    std::string saveAs;
    if (Decide(OutputPath(s.outputFolder, row.location, s.format), extension, saveAs) ==
        Decision::kSkip) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }

    RowJob job;
    if (OpenRow(i, row, s, saveAs, job, outcomes[i - 1])) {
      outcomes[i - 1] = CopyRow(job, host);
      if (outcomes[i - 1] == RowOutcome::kConverted) overwrite->Written(job.outputPath);
    }
  }
  if (!go) return outcomes;
  Complete(s);
  return outcomes;
}

std::vector<RowOutcome> ConversionRun::State::RunAtOnce(const std::vector<ConversionRow>& rows,
                                                        int jobs) {
  std::vector<RowOutcome> outcomes(rows.size(), RowOutcome::kNotReached);
  struct Running {
    RowJob job;
    std::string readKey, writeKey;
    std::thread thread;
    bool finished = false;  // set on the run's thread, by the worker's last report
  };
  std::list<Running> running;
  Relay relay;

  // Lets reports through, the host pump its events and finished rows go.
  auto step = [&] {
    relay.Deliver(host, std::chrono::milliseconds(100));
    host.Pump();
    for (auto it = running.begin(); it != running.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      it->thread.join();
      it = running.erase(it);
    }
  };
  // A row waits while a running row writes what it reads or writes, or reads
  // what it would write: in order, the earlier row would have finished first.
  auto clashes = [&](const std::string& readKey, const std::string& writeKey) {
    return std::any_of(running.begin(), running.end(), [&](const Running& r) {
      return writeKey == r.readKey || writeKey == r.writeKey || readKey == r.writeKey;
    });
  };

  const int n = static_cast<int>(rows.size());
  ConversionSettings s;
  for (int i = 1; i <= n && go; ++i) {
    while (go && static_cast<int>(running.size()) >= jobs) step();
    s = RowSettings();
    if (!go) break;

    const ConversionRow& row = rows[i - 1];
    if (!IsValidExtension(row.location)) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }
    const std::string extension = Presets::Extension(s.format);
    const std::string readKey = PathKey(row.location);
    const std::string path = OutputPath(s.outputFolder, row.location, s.format);
    // Whether the output exists must not depend on how far another row got.
    while (go && clashes(readKey, PathKey(path))) step();
    std::string saveAs;
    if (!go) break;
    if (Decide(path, extension, saveAs) == Decision::kSkip) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }
    const std::string writeKey = PathKey(OutputPath(s.outputFolder, row.location, s.format, saveAs));
    while (go && clashes(readKey, writeKey)) step();

    Running& r = running.emplace_back();
    if (!OpenRow(i, row, s, saveAs, r.job, outcomes[i - 1])) {
      running.pop_back();
      continue;
    }
    r.readKey = readKey;
    r.writeKey = writeKey;
    RowOutcome& outcome = outcomes[i - 1];
    auto copy = [this, &r](ConversionHost& out) {
      RowOutcome result = RowOutcome::kFailed;
      try {
        result = CopyRow(r.job, out);
      } catch (const std::exception& e) {
        // Out of memory: the row fails as any other failure does.
        out.ShowError(r.job.row, e.what());
        out.RowStatus(r.job.row, std::string("Failed: ") + e.what());
        out.RowClosed(r.job.row, result = RowOutcome::kFailed);
      }
      return result;
    };
    try {
      r.thread = std::thread([this, &r, &relay, &outcome, copy] {
        const RowOutcome result = copy(relay);
        relay.Post([this, &r, &outcome, result](ConversionHost&) {
          outcome = result;
          if (result == RowOutcome::kConverted) overwrite->Written(r.job.outputPath);
          r.finished = true;
        });
      });
    } catch (const std::system_error&) {
      // No thread to be had: this row is copied here, as in order.
      relay.Deliver(host, std::chrono::milliseconds(0));
      outcome = copy(host);
      if (outcome == RowOutcome::kConverted) overwrite->Written(r.job.outputPath);
      running.pop_back();
    }
  }
  while (!running.empty()) step();
  relay.Deliver(host, std::chrono::milliseconds(0));
  if (!go) return outcomes;
  Complete(s);
  return outcomes;
}

ConversionRun::ConversionRun(ConversionHost& host, SettingsFile* settingsFile)
    : state_(std::make_unique<State>(host, settingsFile)) {}
ConversionRun::~ConversionRun() = default;

std::vector<RowOutcome> ConversionRun::Run(const std::vector<ConversionRow>& rows, int jobs) {
  State& st = *state_;
  st.completed = false;
  if (rows.empty()) return {};

  st.go = true;
  st.stop = false;
  ConversionHost& host = st.host;
  st.overwrite = std::make_unique<OverwriteDecision>(
      host.CurrentSettings().promptOverwrite,
      [&host](const std::string& path, const std::string& extension, bool ownOutput) {
        return ownOutput ? host.AskOverwriteOwnOutput(path, extension) : host.AskOverwrite(path, extension);
      });
  st.overwrite->onAlwaysOverwrite = [&st] {
    if (st.settingsFile) st.settingsFile->WriteIni("General", "chkOverwrite", "0");
    st.host.OverwritePromptCleared();
  };
  st.settingsShown = false;
  jobs = std::min(jobs, static_cast<int>(rows.size()));
  return jobs > 1 ? st.RunAtOnce(rows, jobs) : st.RunInOrder(rows);
}

void ConversionRun::Cancel() {
  state_->stop = true;
  state_->go = false;
}
bool ConversionRun::Cancelled() const { return !state_->go; }
bool ConversionRun::Completed() const { return state_->completed; }

std::string ConversionRun::OutputPath(const std::string& outputFolder, const std::string& location,
                                      int format, const std::string& saveAsPath) {
  std::string ext = Presets::Extension(format);
  if (!saveAsPath.empty()) return saveAsPath + ext;
  size_t slash = location.rfind('/');
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  const size_t cut = static_cast<size_t>(GetExtInt(name));
  name = name.size() > cut ? name.substr(0, name.size() - cut) : std::string();
  return AppFolders::JoinPath(outputFolder, name + ext);
}

tags::TagValues ConversionRun::RowTags(const ConversionRow& row) {
  return {row.title, row.artist, row.album, row.genre, row.year, row.track, row.url, row.copyright, row.comment};
}

ConversionProgress ConversionRun::MakeProgress(double bar) {
  ConversionProgress p;
  p.bar = bar;
  p.percent = static_cast<int>(std::nearbyint(bar));  // the default rounding is half to even
  p.caption = "Progress: " + std::to_string(p.percent) + " %";
  p.status = std::to_string(p.percent) + " %";
  return p;
}

}  // namespace tessaline
