// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LoudnessScan.h"
#include "OverwriteDecision.h"
#include "Presets.h"

namespace tessaline {

// What a normalisation writes and where.
struct NormaliseSettings {
  int format = kMp3;            // output format position: MP2, MP3, OGG, WAV or WMA
  QualitySettings quality;      // the Settings window's quality lists
  std::string wmaProfilesPath;  // profile file for WMA output
  std::string outputFolder;     // empty: the current folder
  float level = 100.0f;         // peak level, percent of full scale
  // Loudness instead of peak level: the gain brings each file, or with
  // target.album the run's files as one, to target.lufs (EBU R128) with both
  // channels together, held back where a true peak would pass the ceiling
  // (GainFor). A silent file is left alone: nothing is written for it.
  bool loudness = false;
  LoudnessTarget target;
  // Ask before writing over an existing output (OverwriteDecision); without it an
  // existing output is written over. Either way an output that an earlier file of
  // the same run wrote is asked about.
  bool promptOverwrite = false;
};

// The normalising window and the command line each implement this. Every call
// comes from the thread that runs Normalisation.
class NormaliseHost {
 public:
  virtual ~NormaliseHost() = default;
  // The file of `row` (from 1) could not be opened as audio.
  virtual void BadInput(int row, const std::string& path) {}
  // The file opened; its peaks are being measured.
  virtual void Started(int row) {}
  // Loudness mode: the file's loudness and the gain it gets. In album mode every
  // file is measured first, before any is written.
  virtual void Measured(int row, const Loudness& loudness, const LoudnessGain& gain) {}
  // Its output file is about to be created.
  virtual void Writing(int row, const std::string& outputPath) {}
  // Percentage of the file's work (both passes).
  virtual void Progress(int percent) {}
  // The file's work has ended.
  virtual void Completed(int row) {}
  // Any other failure of the file, with its description.
  virtual void Failed(int row, const std::string& message) {}
  // The overwrite question for the output of `row` (OverwriteDecision): `ownOutput`
  // when an earlier file of this run wrote it. Unless a host asks, the file is
  // skipped.
  virtual OverwriteReply AskOverwrite(int row, const std::string& outputPath, const std::string& extension,
                                      bool ownOutput) {
    return {};
  }
  // "Always Overwrite" was answered.
  virtual void OverwritePromptCleared() {}
  // The file was not normalised because of the overwrite rules.
  virtual void Skipped(int row, const std::string& outputPath, bool ownOutput) {}
  // Lets the event loop run once.
  virtual void Pump() {}
};

// kSilent: loudness mode found nothing to measure; the file was left alone.
enum class NormaliseOutcome { kWritten, kBadInput, kFailed, kCancelled, kSkipped, kSilent };

// Brings each channel of a file to a peak level, on its own, and writes the result
// as "NAME_normalized.EXT" into the output folder. Two passes over the file: the
// first finds each channel's peak, the second scales and writes, so memory stays
// flat whatever the file's length. The source is never written; the output takes
// its name only when whole.
//
// The work is done at the source's own precision: samples are read as float (a
// 24-bit or float file keeps every step, a float file beyond full scale keeps its
// shape), the peak is found there and the gain applied there, and the samples are
// rounded once, by the output. A 16-bit WAV output is rounded exactly as a 16-bit
// channel has always been scaled, so its samples do not change.
class Normalisation {
 public:
  explicit Normalisation(NormaliseHost& host);
  ~Normalisation();

  // Normalises one file. A failure ends this file only. The files normalised by
  // one object are one run for the overwrite rules.
  NormaliseOutcome NormaliseFile(int row, const std::string& path, const NormaliseSettings& s);
  // Every file in order, as a new run, letting the event loop run twice after
  // each. After a cancel the files not yet done are kCancelled.
  std::vector<NormaliseOutcome> Run(const std::vector<std::string>& paths, const NormaliseSettings& s);

  void Cancel();
  bool Cancelled() const;
  std::string LastError() const;

  // Output folder + "/" + file name without its last four characters + the
  // format's suffix ("_normalized.mp3", ...).
  static std::string OutputPath(const std::string& outputFolder, const std::string& location,
                                int format);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline
