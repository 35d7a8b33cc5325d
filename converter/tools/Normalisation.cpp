// SPDX-License-Identifier: GPL-3.0-or-later
#include "Normalisation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "AppFolders.h"
#include "AudioFile.h"
#include "AudioTransform.h"
#include "FileList.h"
#include "LoudnessMeter.h"
#include "PeakLimiter.h"
#include "Presets.h"
#include "WriterSetup.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// What a gain leaves under the true-peak ceiling for the output's own rounding.
constexpr double kRoundingRoomDb = 0.01;

// Adds a stereo block to a meter as it is written: both channels, or their mix
// for a mono output.
void AddAsWritten(LoudnessMeter& meter, const FloatBlock& stereo) {
  if (meter.Channels() == 1) {
    std::vector<float> mix(size_t(stereo.frames()));
    for (size_t f = 0; f < mix.size(); ++f) mix[f] = 0.5f * (stereo.samples[2 * f] + stereo.samples[2 * f + 1]);
    meter.Add(mix.data(), mix.size());
  } else {
    meter.Add(stereo);
  }
}

// The loudness of a file as the normalisation writes it (stereo, or mono when
// the output is, at the output's rate: the reader resamples as the writer would);
// nullptr when it cannot be read or `keepGoing` said stop.
std::unique_ptr<LoudnessMeter> MeasureAsWritten(const std::string& path, bool mono, int outputRate,
                                                const std::function<bool()>& keepGoing) {
  AudioFile reader;
  if (reader.OpenForRead(path, 0, 1) < 0 || reader.FormatText().empty()) return nullptr;
  const int rate = outputRate > 0 ? outputRate : reader.FileRate();
  reader.SetReadFormat(rate, 2);
  auto meter = std::make_unique<LoudnessMeter>(mono ? 1 : 2, rate);
  for (;;) {
    const FloatBlock stereo = reader.ReadFloatSamples(int64_t(std::max(1, rate)) * 2);
    if (stereo.empty()) return reader.ReadFailed() ? nullptr : std::move(meter);
    AddAsWritten(*meter, stereo);
    if (!keepGoing()) return nullptr;
  }
}

// The loudness the file would have with `gainDb` and the limiter, measured as it
// would be written; nothing when it cannot be read or `keepGoing` said stop.
std::optional<Loudness> MeasureLimited(const std::string& path, bool mono, int rate, double gainDb,
                                       double ceilingDbtp, const std::function<bool()>& keepGoing) {
  AudioFile reader;
  if (reader.OpenForRead(path, 0, 1) < 0) return std::nullopt;
  reader.SetReadFormat(rate, 2);
  LoudnessMeter meter(mono ? 1 : 2, rate, LoudnessMeter::Scope::kIntegrated);
  PeakLimiter limiter(2, rate, std::pow(10.0, gainDb / 20.0), std::pow(10.0, ceilingDbtp / 20.0));
  FloatBlock limited;
  for (;;) {
    const FloatBlock stereo = reader.ReadFloatSamples(int64_t(std::max(1, rate)) * 2);
    limited.samples.clear();
    if (stereo.empty()) {
      if (reader.ReadFailed()) return std::nullopt;
      limiter.Finish(limited);
      AddAsWritten(meter, limited);
      return meter.Result();
    }
    limiter.Process(stereo, limited);
    AddAsWritten(meter, limited);
    if (!keepGoing()) return std::nullopt;
  }
}

// The gain that brings the file, through the limiter, to the target: from the
// gain that would reach it unlimited, by secant steps on the loudness measured
// after the limiter, at most five passes; within 0.02 LU it stops. Nothing when
// the file cannot be read or `keepGoing` said stop.
std::optional<double> CompensatedGain(const std::string& path, bool mono, int rate, double gainDb,
                                      const LoudnessTarget& target, const std::function<bool()>& keepGoing) {
  double lastGain = 0.0, lastLoudness = 0.0;
  bool first = true;
  double best = gainDb, bestMiss = INFINITY;
  for (int pass = 0; pass < 5; ++pass) {
    const std::optional<Loudness> got = MeasureLimited(path, mono, rate, gainDb, target.ceilingDbtp, keepGoing);
    if (!got) return std::nullopt;
    if (got->Silent()) return best;
    const double miss = target.lufs - got->integrated;
    if (std::fabs(miss) < bestMiss) {
      bestMiss = std::fabs(miss);
      best = gainDb;
    }
    if (std::fabs(miss) <= 0.02) break;
    // The loudness rises by at most as much as the gain (less where the limiter
    // takes more); a slope from two passes steers the next, kept within reason.
    double slope = 1.0;
    if (!first && gainDb != lastGain) slope = std::clamp((got->integrated - lastLoudness) / (gainDb - lastGain), 0.2, 1.0);
    lastGain = gainDb;
    lastLoudness = got->integrated;
    first = false;
    gainDb += std::clamp(miss / slope, -6.0, 12.0);
  }
  return best;
}

}  // namespace

struct Normalisation::State {
  explicit State(NormaliseHost& h) : host(h) {}
  NormaliseHost& host;
  bool cancelled = false;
  int row = 0;
  std::string error;
  AudioTransform transform;
  std::unique_ptr<OverwriteDecision> overwrite;
  bool prompt = false;
  // Album mode: each file's loudness (by path) and the album's, measured before
  // any file is written.
  std::map<std::string, Loudness> measured;
  std::optional<Loudness> album;

  // A new run's overwrite rules.
  void NewRun(bool promptOverwrite) {
    prompt = promptOverwrite;
    overwrite = std::make_unique<OverwriteDecision>(
        promptOverwrite, [this](const std::string& path, const std::string& extension, bool own) {
          return host.AskOverwrite(row, path, extension, own);
        });
    overwrite->onAlwaysOverwrite = [this] { host.OverwritePromptCleared(); };
  }
};

Normalisation::Normalisation(NormaliseHost& host) : state_(std::make_unique<State>(host)) {
  state_->transform.TransformBlock = [this](int percent) { state_->host.Progress(percent); };
  state_->transform.EndTransform = [this] { state_->host.Completed(state_->row); };
}

Normalisation::~Normalisation() = default;

void Normalisation::Cancel() {
  state_->cancelled = true;
  state_->transform.StopTransform();
}

bool Normalisation::Cancelled() const { return state_->cancelled; }
std::string Normalisation::LastError() const { return state_->error; }

std::string Normalisation::OutputPath(const std::string& outputFolder, const std::string& location,
                                      int format) {
  const size_t slash = location.rfind('/');
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  const size_t cut = static_cast<size_t>(GetExtInt(name));
  name = name.size() > cut ? name.substr(0, name.size() - cut) : std::string();
  return AppFolders::JoinPath(outputFolder, name + "_normalized" + Presets::Extension(format));
}

std::vector<NormaliseOutcome> Normalisation::Run(const std::vector<std::string>& paths,
                                                 const NormaliseSettings& s) {
  std::vector<NormaliseOutcome> outcomes(paths.size(), NormaliseOutcome::kCancelled);
  state_->cancelled = false;
  state_->NewRun(s.promptOverwrite);
  state_->measured.clear();
  state_->album.reset();
  if (s.loudness && s.target.album) {
    // The album's gain needs every file's loudness before the first is written.
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    const WriterCall call = OutputCall(s.format, s.quality, s.wmaProfilesPath);
    for (size_t i = 0; i < paths.size() && !state_->cancelled; ++i) {
      state_->row = int(i) + 1;
      state_->host.Started(int(i) + 1);
      auto meter = MeasureAsWritten(paths[i], call.channels == 1, call.rate, [&] {
        state_->host.Pump();
        return !state_->cancelled;
      });
      if (!meter) continue;  // the file's own turn below says what is wrong with it
      state_->measured[paths[i]] = meter->Result();
      meters.push_back(std::move(meter));
    }
    if (state_->cancelled) return outcomes;
    std::vector<const LoudnessMeter*> all;
    for (const auto& m : meters) all.push_back(m.get());
    state_->album = LoudnessMeter::Combined(all);
  }
  for (size_t i = 0; i < paths.size() && !state_->cancelled; ++i) {
    outcomes[i] = NormaliseFile(int(i) + 1, paths[i], s);
    state_->host.Pump();
    state_->host.Pump();
  }
  return outcomes;
}

NormaliseOutcome Normalisation::NormaliseFile(int row, const std::string& path,
                                              const NormaliseSettings& s) {
  State& st = *state_;
  st.error.clear();
  st.row = row;
  if (!st.overwrite || st.prompt != s.promptOverwrite) st.NewRun(s.promptOverwrite);
  AudioFile reader, writer;
  reader.InitFlag(true);
  writer.InitFlag(true);
  std::string output;
  // A half-written file would pass for a normalised one: it never takes its name.
  auto discard = [&] {
    writer.DiscardFile();
    reader.CloseFile();
  };
  auto fail = [&](const std::string& message) {
    st.error = message;
    discard();
    st.host.Failed(row, message);
    return NormaliseOutcome::kFailed;
  };

  reader.OpenForRead(path, 0, 1);
  if (st.cancelled) return NormaliseOutcome::kCancelled;
  if (reader.FormatText().empty()) {
    st.error = "Input file format isn't correct: " + path;
    st.host.BadInput(row, path);
    return NormaliseOutcome::kBadInput;
  }

  // Whether the output may be written is settled before any work is done.
  output = OutputPath(s.outputFolder, path, s.format);
  std::string saveAs;
  const bool own = st.overwrite->WrittenByRun(output);
  if (st.overwrite->Decide(output, Presets::Extension(s.format), saveAs) == OverwriteDecision::Result::kSkip) {
    st.error = own ? "Not written: " + output + " was written from another file of this run."
                   : "Skipped: " + output + " exists.";
    st.host.Skipped(row, output, own);
    return NormaliseOutcome::kSkipped;
  }
  if (!saveAs.empty()) output = saveAs + Presets::Extension(s.format);

  const int sourceRate = reader.FileRate();
  const int64_t length = reader.LengthFrames();
  // Loudness is measured and the gain applied at the output's rate and channel
  // count: the reader resamples as the writer would, so what is measured is what
  // is written (a resampler's filter moves the loudness and the true peaks).
  // Peak levels stay measured at the source's own rate, as they always were.
  const WriterCall call = OutputCall(s.format, s.quality, s.wmaProfilesPath);
  const bool monoOutput = call.channels == 1;
  const int rate = s.loudness && call.rate > 0 ? call.rate : sourceRate;
  const int64_t frames = sourceRate > 0 ? length * rate / sourceRate : length;
  st.transform.SetRate(rate);
  st.transform.SetPercentBase(100);
  st.transform.FlagA(true);
  st.transform.FlagB(true);
  // Both channels are measured and then scaled: four samples of work per frame.
  st.transform.SetWorkLength(std::max<int64_t>(1, 4 * frames));
  st.host.Started(row);
  auto keepGoing = [&] {
    st.host.Pump();
    return !st.cancelled;
  };

  // First pass: each channel's peak at the file's own precision. Every file is
  // worked on as stereo; a mono file's two channels are the same.
  const int64_t block = int64_t(std::max(1, rate)) * 2;
  reader.SetReadFormat(rate, 2);
  std::vector<float> peaks(2, 0.0f);
  // Loudness is measured on what is written: both channels, or their mix when
  // the output is mono.
  LoudnessMeter meter(monoOutput ? 1 : 2, rate);
  const auto premeasured = st.measured.find(path);
  const bool measure = s.loudness && premeasured == st.measured.end();
  for (;;) {
    if (s.loudness && !measure) break;
    const FloatBlock stereo = reader.ReadFloatSamples(block);
    if (stereo.empty()) {
      if (reader.ReadFailed()) return fail(path + ": " + reader.LastError());
      break;
    }
    const std::vector<float> blockPeaks = st.transform.ChannelPeaks(stereo);
    for (size_t c = 0; c < peaks.size() && c < blockPeaks.size(); ++c) peaks[c] = std::max(peaks[c], blockPeaks[c]);
    if (measure) AddAsWritten(meter, stereo);
    if (st.cancelled) {
      reader.CloseFile();
      return NormaliseOutcome::kCancelled;
    }
    st.host.Pump();
  }
  reader.CloseFile();
  std::vector<double> gains = {st.transform.FloatGainFor(s.level, peaks[0]),
                               st.transform.FloatGainFor(s.level, peaks[1])};
  bool limit = false;
  if (s.loudness) {
    const Loudness loudness = measure ? meter.Result() : premeasured->second;
    LoudnessGain gain = GainFor(loudness, st.album ? &*st.album : nullptr, s.target);
    if (gain.kind == LoudnessGain::kSilent) {
      st.host.Measured(row, loudness, gain);
      st.error = "Silent: " + path + " was left as it is.";
      // Its work is over: the file is done with, as a written one is.
      st.transform.EndWork();
      return NormaliseOutcome::kSilent;
    }
    limit = gain.kind == LoudnessGain::kLimiter;
    if (!limit) {
      // The output rounds its samples once more (a WAV to 16 bits): a true peak
      // put exactly on the ceiling would pass it by that rounding.
      const double peakDb = (st.album ? *st.album : loudness).TruePeakDb() + gain.gainDb;
      const double room = s.target.ceilingDbtp - kRoundingRoomDb - peakDb;
      if (room < 0) gain.gainDb += room;
    }
    if (limit) {
      // What the limiter takes off the peaks lowers the loudness a little: the
      // gain is raised until the limited file reaches the target. In album mode
      // the one gain stays, so that the files keep their differences.
      if (!st.album) {
        std::optional<double> gainDb = CompensatedGain(path, monoOutput, rate, gain.gainDb, s.target, keepGoing);
        if (st.cancelled) return NormaliseOutcome::kCancelled;
        if (!gainDb) return fail(path + ": " + "cannot be read again");
        gain.gainDb = *gainDb;
      } else if (loudness.TruePeakDb() + gain.gainDb <= s.target.ceilingDbtp) {
        // Another file of the album has the peaks: this one's stay under the
        // ceiling, and its status says it was not limited.
        gain.kind = LoudnessGain::kReached;
      }
    }
    st.host.Measured(row, loudness, gain);
    const double linear = std::pow(10.0, gain.gainDb / 20.0);
    gains = {linear, linear};
  }

  // Second pass: scale each channel by its own gain and write.
  if (SameFile(output, path)) return fail("The output file " + output + " is the source file itself.");
  st.host.Writing(row, output);
  std::error_code ec;
  // One level only, as the conversion does: a missing parent is a failure to see.
  if (!s.outputFolder.empty() && !fs::is_directory(s.outputFolder, ec)) {
    fs::create_directory(s.outputFolder, ec);
    if (ec) return fail("Cannot create the output folder " + s.outputFolder + ": " + ec.message());
  }
  if (reader.OpenForRead(path, 0, 1) < 0) return fail("Cannot open " + path + ": " + reader.LastError());
  reader.SetReadFormat(rate, 2);
  if (std::string error = SetOutputFormat(writer, s.format, s.quality, s.wmaProfilesPath); !error.empty())
    return fail(error);
  writer.SetReadFormat(rate, 2);
  if (writer.CreateForWrite(output, 0) < 0) return fail(writer.LastError());
  // WAV holds integer samples: rounded here as they always were. The codecs take
  // the float samples as they are.
  const bool integerOutput = s.format == kWav;
  std::optional<PeakLimiter> limiter;
  if (limit) limiter.emplace(2, rate, gains[0], std::pow(10.0, s.target.ceilingDbtp / 20.0));
  const std::vector<double> unity = {1.0, 1.0};
  // The limiter hands back its frames a little late: the last come with Finish.
  auto write = [&](FloatBlock& stereo) {
    if (limiter) {
      FloatBlock limited;
      if (stereo.empty()) limiter->Finish(limited);
      else limiter->Process(stereo, limited);
      if (limited.empty()) return 0;
      stereo = std::move(limited);
    }
    const std::vector<double>& g = limiter ? unity : gains;
    if (integerOutput) return writer.WriteSamples(st.transform.ScaleToSamples(stereo, g));
    st.transform.ScaleChannels(stereo, g);
    return writer.WriteFloatSamples(stereo);
  };
  for (;;) {
    FloatBlock stereo = reader.ReadFloatSamples(block);
    if (stereo.empty()) {
      if (reader.ReadFailed()) return fail(path + ": " + reader.LastError());
      if (write(stereo) < 0) return fail(output + ": " + writer.LastError());
      break;
    }
    if (write(stereo) < 0) return fail(output + ": " + writer.LastError());
    if (st.cancelled) break;
    st.host.Pump();
  }
  if (st.cancelled) {
    discard();
    return NormaliseOutcome::kCancelled;
  }
  if (writer.CloseFile() < 0) return fail(output + ": " + writer.LastError());
  reader.CloseFile();
  st.overwrite->Written(output);
  st.transform.EndWork();
  return NormaliseOutcome::kWritten;
}

}  // namespace tessaline
