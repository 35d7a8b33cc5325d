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
#include "WriterSetup.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// 1 when the output format's channel setting is mono (position 0 of its channel
// list), else 2.
int OutputChannels(int format, const QualitySettings& q) {
  int channel = 1;
  switch (format) {
    case kMp2: channel = q.mp2Channel; break;
    case kMp3: channel = q.mp3Channel; break;
    case kOgg: channel = q.oggChannel; break;
    case kWav: channel = q.wavChannel; break;
    default: break;
  }
  return channel == 0 ? 1 : 2;
}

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
// the output is); nullptr when it cannot be read or `keepGoing` said stop.
std::unique_ptr<LoudnessMeter> MeasureAsWritten(const std::string& path, bool mono,
                                                const std::function<bool()>& keepGoing) {
  AudioFile reader;
  if (reader.OpenForRead(path, 0, 1) < 0 || reader.FormatText().empty()) return nullptr;
  const int rate = reader.FileRate();
  reader.SetReadFormat(rate, 2);
  auto meter = std::make_unique<LoudnessMeter>(mono ? 1 : 2, rate);
  for (;;) {
    const FloatBlock stereo = reader.ReadFloatSamples(int64_t(std::max(1, rate)) * 2);
    if (stereo.empty()) return reader.ReadFailed() ? nullptr : std::move(meter);
    AddAsWritten(*meter, stereo);
    if (!keepGoing()) return nullptr;
  }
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
    const bool mono = OutputChannels(s.format, s.quality) == 1;
    for (size_t i = 0; i < paths.size() && !state_->cancelled; ++i) {
      state_->row = int(i) + 1;
      state_->host.Started(int(i) + 1);
      auto meter = MeasureAsWritten(paths[i], mono, [&] {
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

  const int rate = reader.FileRate();
  const int64_t length = reader.LengthFrames();
  st.transform.SetRate(rate);
  st.transform.SetPercentBase(100);
  st.transform.FlagA(true);
  st.transform.FlagB(true);
  // Both channels are measured and then scaled: four samples of work per frame.
  st.transform.SetWorkLength(std::max<int64_t>(1, 4 * length));
  st.host.Started(row);

  // First pass: each channel's peak at the file's own precision. Every file is
  // worked on as stereo; a mono file's two channels are the same.
  const int64_t block = int64_t(std::max(1, rate)) * 2;
  reader.SetReadFormat(rate, 2);
  std::vector<float> peaks(2, 0.0f);
  // Loudness is measured on what is written: both channels, or their mix when
  // the output is mono.
  const bool monoOutput = OutputChannels(s.format, s.quality) == 1;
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
  if (s.loudness) {
    const Loudness loudness = measure ? meter.Result() : premeasured->second;
    const LoudnessGain gain = GainFor(loudness, st.album ? &*st.album : nullptr, s.target);
    st.host.Measured(row, loudness, gain);
    if (gain.kind == LoudnessGain::kSilent) {
      st.error = "Silent: " + path + " was left as it is.";
      return NormaliseOutcome::kSilent;
    }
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
  for (;;) {
    FloatBlock stereo = reader.ReadFloatSamples(block);
    if (stereo.empty()) {
      if (reader.ReadFailed()) return fail(path + ": " + reader.LastError());
      break;
    }
    int written;
    if (integerOutput) {
      written = writer.WriteSamples(st.transform.ScaleToSamples(stereo, gains));
    } else {
      st.transform.ScaleChannels(stereo, gains);
      written = writer.WriteFloatSamples(stereo);
    }
    if (written < 0) return fail(output + ": " + writer.LastError());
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
