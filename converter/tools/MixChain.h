// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Presets.h"

namespace tessaline {

// What a mix writes and where.
struct MixSettings {
  int format = kMp3;            // output format position: MP2, MP3, OGG, WAV or WMA
  QualitySettings quality;      // the Settings window's quality lists
  std::string wmaProfilesPath;  // profile file for WMA output
  std::string tempFolder;       // where the intermediate results go: the run's own (TempArea)
  std::string outputPath;       // the mixed file
};

// The mixing window and the command line each implement this. Every call comes
// from the thread that runs MixChain::Run.
class MixHost {
 public:
  virtual ~MixHost() = default;
  // Input `row` (2 to N, counted from 1) is being mixed in.
  virtual void StepStarted(int row) {}
  virtual void StepDone(int row) {}
  // Percentage of the pair being mixed.
  virtual void Progress(int percent) {}
  // Lets the event loop run once; called once per block.
  virtual void Pump() {}
};

enum class MixOutcome { kDone, kCancelled, kFailed };

// The chained pairwise mix: the first input with the second, that result with the
// third, and so on, each step a decode-mix-encode pass at unity amplitude whose
// intermediate result is temporary file k (k = the step's row) in the temporary
// folder. The intermediate files are 16-bit WAV in the first input's rate and
// channels, whatever the output format: a lossy codec at every step would add its
// loss and its delay once per input. The result is as long as the shortest input;
// the second input of every pair is delivered in the format of the first.
class MixChain {
 public:
  explicit MixChain(MixHost& host);
  ~MixChain();

  // Mixes the inputs in order into s.outputPath, creating the temporary folder
  // when missing. Fewer than two inputs, an output that is one of the inputs (the
  // same file, links followed), or a failure of any step end the chain with
  // kFailed and LastError(); the inputs are never written. The output takes its
  // name only when whole: a chain that fails or is cancelled leaves the file of
  // that name as it was.
  MixOutcome Run(const std::vector<std::string>& inputs, const MixSettings& s);
  // Ends the pair being mixed after its current block, and the chain with it.
  void Cancel();
  bool Cancelled() const;
  std::string LastError() const;

  // The mixing window's output path at load: the output folder + "/mix.mp3".
  static std::string DefaultOutputPath(const std::string& outputFolder);
  // The path with the format's extension in place of its own: an output format's
  // extension is replaced whole ("mix.flac" to "mix.mp3"), any other path has its
  // last three characters replaced by the extension's letters ("mp3", "flac").
  static std::string WithFormat(const std::string& path, int format);
  // A name chosen with Save As, with the format's extension appended even when it
  // already has one.
  static std::string SaveAsPath(const std::string& chosen, int format);

  // Temporary file k: the temporary folder + "/" + k + ".wav".
  static std::string TempPath(const std::string& tempFolder, int k);

  // Which input (from 0) the mix is cut to when the inputs differ in length by a
  // second or more: the shortest one. -1 when they do not, or when a duration
  // (milliseconds) is unknown (negative).
  static int ShortestWhenUneven(const std::vector<int64_t>& durationsMs);

  // The two inputs and the output of step `row` (2 to N).
  struct Pair {
    std::string first, second, output;
  };
  static Pair PairFor(int row, const std::vector<std::string>& inputs, const MixSettings& s);

  // One decode-mix-encode pass. The amplitudes are in percent. `intermediate`
  // writes a temporary file (16-bit WAV in the first input's format) instead of
  // the output format.
  MixOutcome MixPair(const std::string& first, double amplitudeA, const std::string& second,
                     double amplitudeB, const std::string& output, const MixSettings& s,
                     bool intermediate = false);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline
