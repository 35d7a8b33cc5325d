// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixChain.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "AppFolders.h"
#include "AudioFile.h"
#include "AudioTransform.h"
#include "FileFormats.h"
#include "WriterSetup.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// Elements read from each input per block.
constexpr int64_t kBlock = 5000;

}  // namespace

// State is shared by Run, MixPair and the progress callback. Cancel only sets the flag, which the
// block loop reads after each write.
struct MixChain::State {
  explicit State(MixHost& h) : host(h) {}
  MixHost& host;
  bool cancelled = false;
  std::string error;
  AudioTransform transform;
};

MixChain::MixChain(MixHost& host) : state_(std::make_unique<State>(host)) {
  // Transform progress goes straight to the host. The lambda reaches the transform through state_,
  // which owns it, so the two have the same lifetime.
  state_->transform.TransformBlock = [this](int percent) { state_->host.Progress(percent); };
}

MixChain::~MixChain() = default;

void MixChain::Cancel() { state_->cancelled = true; }
bool MixChain::Cancelled() const { return state_->cancelled; }
std::string MixChain::LastError() const { return state_->error; }

std::string MixChain::DefaultOutputPath(const std::string& outputFolder) {
  return AppFolders::JoinPath(outputFolder, "mix.mp3");
}

// A format with no extension leaves the path unchanged. Otherwise, for mp3: "mix.flac" becomes
// "mix.mp3", and "take.xyz" becomes "take.mp3" because the extension's leading dot is dropped and
// the last three letters are replaced. Names shorter than three characters are returned as they
// are.
std::string MixChain::WithFormat(const std::string& path, int format) {
  const std::string extension = Presets::Extension(format);
  if (extension.empty()) return path;
  // A name ending in an output format's extension has it replaced whole
  // ("mix.flac" becomes "mix.mp3"); any other name has its last three letters.
  for (const FileFormat& f : FileFormats()) {
    const size_t n = std::strlen(f.extension);
    // Only output formats are considered, and the size check keeps the substr below from going out
    // of range.
    if (f.outputFormat < 0 || path.size() < n) continue;
    // The match compares against this table entry itself, so the replaced length n is that of the
    // extension actually found.
    if (FindFileFormat(path) == &f) return path.substr(0, path.size() - n) + extension;
  }
  if (path.size() < 3) return path;
  return path.substr(0, path.size() - 3) + extension.substr(1);
}

// The extension is appended without removing anything already on the name.
std::string MixChain::SaveAsPath(const std::string& chosen, int format) {
  return chosen + Presets::Extension(format);
}

std::string MixChain::TempPath(const std::string& tempFolder, int k) {
  return AppFolders::JoinPath(tempFolder, std::to_string(k) + ".wav");
}

// Rows run from 2 to n. For four inputs, row 2 mixes inputs 0 and 1 into temp 2.wav, row 3 mixes
// 2.wav and input 2 into 3.wav, and row 4 mixes 3.wav and input 3 into the output path. With two
// inputs, the one step writes the output directly.
MixChain::Pair MixChain::PairFor(int row, const std::vector<std::string>& inputs,
                                 const MixSettings& s) {
  const int n = int(inputs.size());
  Pair pair;
  pair.first = row == 2 ? inputs[0] : TempPath(s.tempFolder, row - 1);
  pair.second = inputs[size_t(row - 1)];
  pair.output = row == n ? s.outputPath : TempPath(s.tempFolder, row);
  return pair;
}

MixOutcome MixChain::Run(const std::vector<std::string>& inputs, const MixSettings& s) {
  State& st = *state_;
  st.cancelled = false;
  st.error.clear();
  const int n = int(inputs.size());
  if (n < 2) {
    st.error = "Mixing needs two files or more.";
    return MixOutcome::kFailed;
  }
  // The last step would replace a file that an earlier step read.
  for (const std::string& input : inputs) {
    if (SameFile(s.outputPath, input)) {
      st.error = "The output file " + s.outputPath + " is one of the files being mixed.";
      return MixOutcome::kFailed;
    }
  }
  // The temporary folder is only needed when there are more than two inputs, since only then are
  // there intermediate steps.
  if (n > 2) {
    std::error_code ec;
    fs::create_directories(s.tempFolder, ec);
    if (ec) {
      st.error = "Cannot create the temporary folder " + s.tempFolder + ": " + ec.message();
      return MixOutcome::kFailed;
    }
  }
  for (int row = 2; row <= n; ++row) {
    if (st.cancelled) return MixOutcome::kCancelled;
    st.host.StepStarted(row);
    const Pair pair = PairFor(row, inputs, s);
    // Every step but the last writes a 16-bit WAV intermediate, and both sides are mixed at
    // amplitude 100.
    const MixOutcome outcome = MixPair(pair.first, 100.0, pair.second, 100.0, pair.output, s, row < n);
    if (outcome != MixOutcome::kDone) return outcome;
    st.host.StepDone(row);
  }
  return MixOutcome::kDone;
}

MixOutcome MixChain::MixPair(const std::string& first, double amplitudeA,
                             const std::string& second, double amplitudeB,
                             const std::string& output, const MixSettings& s, bool intermediate) {
  State& st = *state_;
  AudioFile readerA, readerB, writer;
  for (AudioFile* file : {&readerA, &readerB, &writer}) file->InitFlag(true);
  // What a failed or cancelled pass wrote would pass for a finished mix: it never
  // takes its name.
  auto discard = [&] {
    writer.DiscardFile();
    readerA.CloseFile();
    readerB.CloseFile();
  };
  auto fail = [&](const std::string& message) {
    st.error = message;
    discard();
    return MixOutcome::kFailed;
  };

  // This check is repeated for every step, so it also covers the temporary paths.
  if (SameFile(output, first) || SameFile(output, second))
    return fail("The output file " + output + " is one of the files being mixed.");
  // The reader's words name the file already.
  if (readerA.OpenForRead(first, 0, 1) < 0) return fail(readerA.LastError());
  if (readerB.OpenForRead(second, 0, 1) < 0) return fail(readerB.LastError());
  // The output takes the first input's rate and channels, and the second input is read converted
  // to them.
  const int rate = readerA.BlockRate(), channels = readerA.BlockChannels();
  readerB.SetReadFormat(rate, channels);
  if (intermediate) {
    if (writer.SetWavFormat(rate, channels, 16) < 0) return fail(writer.LastError());
  } else if (std::string error = SetOutputFormat(writer, s.format, s.quality, s.wmaProfilesPath);
             !error.empty()) {
    return fail(error);
  }
  if (writer.CreateForWrite(output, 0) < 0) return fail(writer.LastError());

  // The shorter input, in the first one's frames, is the work to report on.
  const int64_t framesB = readerB.FileRate() > 0
                              ? readerB.LengthFrames() * rate / readerB.FileRate()
                              : readerB.LengthFrames();
  st.transform.SetWorkLength(std::max<int64_t>(1, std::min(readerA.LengthFrames(), framesB) * channels));

  // The mix lasts as long as the shorter input: the loop stops when either reader returns fewer
  // than two elements.
  for (;;) {
    const SampleBlock a = readerA.ReadSamples(kBlock);
    const SampleBlock b = readerB.ReadSamples(kBlock);
    if (a.size() < 2 || b.size() < 2) {
      // The shorter input has ended, unless it could not be read to its end.
      if (a.size() < 2 && readerA.ReadFailed()) return fail(first + ": " + readerA.LastError());
      if (b.size() < 2 && readerB.ReadFailed()) return fail(second + ": " + readerB.LastError());
      break;
    }
    const SampleBlock mixed = st.transform.MixBlocks(a, amplitudeA, b, amplitudeB);
    if (mixed.size() < 2) break;
    if (writer.WriteSamples(mixed) < 0) return fail(output + ": " + writer.LastError());
    // The cancel flag is read after each block has been written, and Pump gives the host a turn
    // once per block.
    if (st.cancelled) break;
    st.host.Pump();
  }
  if (st.cancelled) {
    discard();
    return MixOutcome::kCancelled;
  }
  if (writer.CloseFile() < 0) return fail(output + ": " + writer.LastError());
  readerA.CloseFile();
  readerB.CloseFile();
  // EndWork is reached only by a finished pass. Failed and cancelled passes return before it.
  st.transform.EndWork();
  return MixOutcome::kDone;
}

// Returns the index of the shortest duration when the longest exceeds it by a second or more. For
// example, {3000, 4200, 3500} gives 0. It returns -1 for fewer than two durations, any negative
// duration, or a spread under 1000 ms. On ties, minmax_element returns the first minimum.
int MixChain::ShortestWhenUneven(const std::vector<int64_t>& durationsMs) {
  if (durationsMs.size() < 2) return -1;
  for (const int64_t d : durationsMs)
    if (d < 0) return -1;
  const auto [shortest, longest] = std::minmax_element(durationsMs.begin(), durationsMs.end());
  // Within a second the cut is not worth a word.
  if (*longest - *shortest < 1000) return -1;
  return static_cast<int>(shortest - durationsMs.begin());
}

}  // namespace tessaline
