// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolCommands.h"

#include <CLI/CLI.hpp>
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "AppFolders.h"
#include "ConsoleHost.h"
#include "FileFormats.h"
#include "FileList.h"
#include "LoudnessScan.h"
#include "MixChain.h"
#include "Normalisation.h"
#include "OverwriteDecision.h"
#include "SettingsFile.h"
#include "TempArea.h"
#include "WriterSetup.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// The extensions of the formats marked toolsWrite, joined by " or ", for the error that rejects a
// format.
std::string ToolFormatNames() {
  return ExtensionNames([](const FileFormat& f) { return f.toolsWrite; }, " or ");
}

// lexically_normal removes "." and ".." parts; when fs::absolute fails, the path is returned as
// given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
  return ec ? path : absolute;
}

// Ctrl-C ends the work as Cancel does in the windows.
class ConsoleMixHost : public MixHost {
 public:
  // Only a reference is kept, so the vector must outlive the host; in Mix both live in the same
  // scope.
  ConsoleMixHost(const std::vector<std::string>& inputs) : inputs_(inputs) {}
  MixChain* chain = nullptr;
  // The row is 1-based: row 2 of three inputs prints inputs_[1] as "(2 of 3)".
  void StepStarted(int row) override {
    std::printf("Mixing in %s (%d of %zu)\n", inputs_[size_t(row - 1)].c_str(), row, inputs_.size());
    std::fflush(stdout);
  }
  // Polled by the chain during its work. chain stays null until Mix assigns it after building the
  // chain, so an early poll does nothing.
  void Pump() override {
    if (ConsoleHost::interrupted && chain) chain->Cancel();
  }

 private:
  const std::vector<std::string>& inputs_;
};

class ConsoleNormaliseHost : public NormaliseHost {
 public:
  ConsoleNormaliseHost(ConsoleHost& asker, SettingsFile& settingsFile) : asker_(asker), settingsFile_(settingsFile) {}
  Normalisation* normalise = nullptr;
  // The own flag picks the prompt used when the output is one this run already wrote.
  OverwriteReply AskOverwrite(int, const std::string& output, const std::string& extension, bool own) override {
    return own ? asker_.AskOverwriteOwnOutput(output, extension) : asker_.AskOverwrite(output, extension);
  }
  // Writing chkOverwrite=0 makes later runs default to overwriting, because main maps a false
  // chkOverwrite to Overwrite::kYes.
  void OverwritePromptCleared() override {
    settingsFile_.WriteIni("General", "chkOverwrite", "0");
    asker_.OverwritePromptCleared();
  }
  void BadInput(int, const std::string& path) override {
    std::cerr << "tessaline-convert: Input file format isn't correct: " << path << "\n";
  }
  void Writing(int, const std::string& output) override {
    std::printf("Normalizing into %s\n", output.c_str());
    std::fflush(stdout);
  }
  void Failed(int, const std::string& message) override {
    std::cerr << "tessaline-convert: " << message << "\n";
  }
  // Row n maps to paths[n-1], so paths must be filled in the same order as the list passed to
  // Normalisation::Run.
  void Measured(int row, const Loudness& loudness, const LoudnessGain& gain) override {
    const std::string& path = paths[size_t(row - 1)];
    if (gain.kind == LoudnessGain::kSilent)
      std::printf("%s is silent: left as it is, nothing written\n", path.c_str());
    else
      std::printf("%s: %s, true peak %.1f dBTP: %s\n", path.c_str(), LoudnessText(loudness).c_str(),
                  loudness.TruePeakDb(), GainText(gain, target).c_str());
    std::fflush(stdout);
  }
  void Pump() override {
    if (ConsoleHost::interrupted && normalise) normalise->Cancel();
  }
  std::vector<std::string> paths;
  // A copy of the settings' target, kept so GainText can word the gain against it.
  LoudnessTarget target;

 private:
  ConsoleHost& asker_;
  SettingsFile& settingsFile_;
};

// Checks everything before writing: at least two files, each listed and existing, then the
// overwrite decision on OUT. Returns 2 for fewer than two files and 1 for any other failure,
// cancelling included.
int Mix(const std::string& outputPath, const std::vector<std::string>& files, const ConversionSettings& s,
        ConsoleHost::Overwrite overwrite, SettingsFile& settingsFile) {
  // The count is tested before the files, so one file gives 2 even when it does not exist.
  if (files.size() < 2) {
    std::cerr << "tessaline-convert: --mix needs two files or more\n";
    return 2;
  }
  std::vector<std::string> inputs;
  for (const std::string& file : files) {
    // A mix of what remains would not be the mix asked for: nothing is written.
    std::error_code ec;
    // A single unlisted or missing input stops the whole mix with nothing written.
    if (!IsValidExtension(file)) {
      std::cerr << "tessaline-convert: " << NotListedMessage(file) << "\n";
      return 1;
    }
    if (!fs::is_regular_file(file, ec)) {
      std::cerr << "tessaline-convert: " << file << ": no such file\n";
      return 1;
    }
    inputs.push_back(Absolute(file));
  }
  std::string output = Absolute(outputPath);
  // The conversion's overwrite rules, asked before any work.
  ConsoleHost asker(s, overwrite, std::cin, stdout);
  // Prompting is on unless the rule is kYes; the lambda ignores the third argument and always uses
  // the plain overwrite question.
  OverwriteDecision decision(overwrite != ConsoleHost::Overwrite::kYes,
                             [&asker](const std::string& path, const std::string& extension, bool) {
                               return asker.AskOverwrite(path, extension);
                             });
  decision.onAlwaysOverwrite = [&] {
    settingsFile.WriteIni("General", "chkOverwrite", "0");
    asker.OverwritePromptCleared();
  };
  // saveAs comes back without an extension, so the format's extension is appended when the user
  // picked another name.
  const std::string extension = Presets::Extension(s.format);
  std::string saveAs;
  if (decision.Decide(output, extension, saveAs) == OverwriteDecision::Result::kSkip) {
    std::cerr << "tessaline-convert: " << output << " was not written\n";
    return 1;
  }
  if (!saveAs.empty()) output = saveAs + extension;

  MixSettings m;
  m.format = s.format;
  m.quality = s.quality;
  m.wmaProfilesPath = s.wmaProfilesPath;
  m.outputPath = output;
  // A folder of its own, so that a mix in the window meanwhile keeps its files,
  // and what killed runs left goes.
  std::unique_ptr<TempArea> temp;
  // Only mixes of three or more files get a temporary folder; with two, m.tempFolder is left as
  // MixSettings sets it.
  if (inputs.size() > 2) {
    const std::string root = AppFolders::TempFolder();
    // Sweep runs before Create, clearing what earlier killed runs left under the same root.
    TempArea::Sweep(root);
    std::string error;
    temp = TempArea::Create(root, "mix", error);
    if (!temp) {
      std::cerr << "tessaline-convert: " << error << "\n";
      return 1;
    }
    m.tempFolder = temp->Path();
  }
  ConsoleMixHost host(inputs);
  MixChain chain(host);
  // The host needs the chain to cancel it, but the chain is built from the host, so the link is
  // set after construction.
  host.chain = &chain;
  const MixOutcome outcome = chain.Run(inputs, m);
  // The TempArea is destroyed before any message or exit code, whatever the outcome.
  temp.reset();
  switch (outcome) {
    case MixOutcome::kDone:
      std::printf("Mixed %zu file(s) into %s\n", inputs.size(), m.outputPath.c_str());
      return 0;
    case MixOutcome::kCancelled:
      std::cerr << "tessaline-convert: mixing cancelled; " << m.outputPath << " was not written\n";
      return 1;
    case MixOutcome::kFailed:
      std::cerr << "tessaline-convert: " << chain.LastError() << "\n";
      return 1;
  }
  // Reached only for a MixOutcome value outside the three cases.
  return 1;
}

// Returns 2 for a bad LEVEL or for --album or --limit-peaks without a loudness. Otherwise it
// returns 0 when every named file was written or found silent, else 1.
int Normalize(const ToolOptions& options, const std::vector<std::string>& files, const ConversionSettings& s,
              ConsoleHost::Overwrite overwrite, SettingsFile& settingsFile) {
  NormalizeLevel level;
  if (!ParseNormalizeLevel(options.normalizeLevel, level)) {
    std::cerr << "tessaline-convert: --normalize takes a peak level in percent (0 to 100) or a loudness "
                 "such as -16LUFS\n";
    return 2;
  }
  if (!level.loudness && options.album) {
    std::cerr << "tessaline-convert: --album goes with a loudness (--normalize -16LUFS) or --replaygain\n";
    return 2;
  }
  if (!level.loudness && options.limitPeaks) {
    std::cerr << "tessaline-convert: --limit-peaks goes with a loudness (--normalize -16LUFS)\n";
    return 2;
  }
  NormaliseSettings n;
  n.format = s.format;
  n.quality = s.quality;
  n.wmaProfilesPath = s.wmaProfilesPath;
  n.outputFolder = s.outputFolder;
  if (level.loudness) {
    n.loudness = true;
    n.target.lufs = level.value;
    // The default ceiling is -1 dBTP; the option's range check keeps a given value between -20 and
    // 0.
    n.target.ceilingDbtp = options.truePeak;
    n.target.album = options.album;
    n.target.limitPeaks = options.limitPeaks;
  } else {
    // Peak mode uses only n.level and leaves n.target at its defaults.
    n.level = float(level.value);
  }
  // Any rule other than kYes, kSkip included, turns on the prompt, and the ConsoleHost answers it
  // according to that rule.
  n.promptOverwrite = overwrite != ConsoleHost::Overwrite::kYes;
  ConsoleHost asker(s, overwrite, std::cin, stdout);
  ConsoleNormaliseHost host(asker, settingsFile);
  host.target = n.target;
  Normalisation normalise(host);
  host.normalise = &normalise;
  // An unlisted file is reported and skipped, yet it still counts in files.size() below. With
  // a.mp3, b.mp3 and c.txt, two are written, the line reads "2 of 3" and the exit code is 1.
  for (const std::string& file : files) {
    if (!IsValidExtension(file)) {
      std::cerr << "tessaline-convert: " << NotListedMessage(file) << "\n";
      continue;
    }
    host.paths.push_back(Absolute(file));
  }
  // One run: an album is measured whole before its first file is written.
  const std::vector<NormaliseOutcome> outcomes = normalise.Run(host.paths, n);
  size_t written = 0, silent = 0;
  for (NormaliseOutcome o : outcomes) {
    if (o == NormaliseOutcome::kWritten) ++written;
    if (o == NormaliseOutcome::kSilent) ++silent;
  }
  if (normalise.Cancelled()) std::cerr << "tessaline-convert: normalizing cancelled\n";
  std::printf("%zu of %zu file(s) normalized\n", written, files.size());
  if (silent) std::printf("%zu silent file(s) left as they are\n", silent);
  // Silent files count as success although nothing is written for them.
  return written + silent == files.size() ? 0 : 1;
}

}  // namespace

// Names the formats marked listed, the same list the FILE help shows.
std::string NotListedMessage(const std::string& path) {
  return path + ": not an " + ExtensionNames([](const FileFormat& f) { return f.listed; }, " or ") +
         " file";
}

bool ToolOptions::Requested() const {
  return (mix && mix->count() > 0) || (normalize && normalize->count() > 0);
}

void AddToolOptions(CLI::App& app, ToolOptions& options) {
  // The option pointers are stored so Requested(), ToolFormatName and main's excludes can test or
  // link them later.
  options.mix = app.add_option("--mix", options.mixOutput,
                               "Mix the files, in order, into OUT (at least two files)")
                    ->type_name("OUT");
  options.normalize = app.add_option("--normalize", options.normalizeLevel,
                                     "Bring each channel of each file to this peak level, in percent "
                                     "of full scale (85), or each file to this loudness (-16LUFS: EBU R128, "
                                     "both channels together), as NAME_normalized.EXT in the output folder")
                          ->type_name("LEVEL");
  // CLI11 rejects values outside -20 to 0 while parsing, before Normalize runs.
  app.add_option("--true-peak", options.truePeak,
                 "With --normalize -16LUFS: the ceiling for true peaks in dBTP (default -1); a file that "
                 "would pass it gets less gain, and its line says so")
      ->check(CLI::Range(-20.0, 0.0));
  app.add_flag("--limit-peaks", options.limitPeaks,
               "With --normalize -16LUFS: give a file whose peaks would pass the ceiling its full gain "
               "all the same and hold its true peaks under the ceiling with a look-ahead limiter, so "
               "that it reaches the loudness (the loudest moments change a little)");
  // --mix and --normalize cannot be given together.
  options.mix->excludes(options.normalize);
  app.footer(
      "Mixing and normalizing, as Tessaline's windows do:\n"
      "  tessaline-convert --mix party.mp3 a.mp3 b.wav c.ogg\n"
      "  tessaline-convert --normalize 85 --format wav --output loud *.mp3\n"
      "  tessaline-convert --normalize -16LUFS --album --true-peak -1 --format wav *.flac\n"
      "  tessaline-convert --normalize -14LUFS --limit-peaks --format wav drums.wav\n"
      "--mix mixes the files pairwise in order (the first with the second, that with the\n"
      "third, ...); the mix is as long as the shortest file and takes its format from OUT's\n"
      "extension unless --format is given; OUT may not be one of the files. --normalize\n"
      "writes NAME_normalized.EXT for each file into the output folder, working at each\n"
      "file's own precision. Both write mp2, mp3, ogg, wav or wma with the quality,\n"
      "channels and --overwrite a conversion would use, and exit 0 only when everything\n"
      "was written.\n"
      "\n"
      "Tags, as Tessaline's tag editor reads and saves them:\n"
      "  tessaline-convert --show-tags song.mp3\n"
      "  tessaline-convert --set-tag \"title=New Title\" --set-tag comment= *.ogg\n"
      "\n"
      "Every output is written under a hidden name beside its own and takes its name only\n"
      "when whole: Ctrl-C, SIGTERM and SIGHUP cancel the run (a second one ends it at once)\n"
      "and leave the earlier file of that name as it was. Two files of one run never write\n"
      "one output: the second is asked about, or skipped with --overwrite yes. Decoded by\n"
      "FFmpeg, MP3, OGG and WMA outputs put every sound where the source has it; MP2 comes\n"
      "out 481 samples late, the fixed delay of its decoders.\n");
}

// For "--mix party.ogg" with no --format, ".ogg" is looked up and extension + 1 drops the dot,
// giving "ogg". An OUT extension that is unknown or not toolsWrite keeps formatName, which is
// main's "mp3" default.
std::string ToolFormatName(const ToolOptions& options, bool formatGiven, const std::string& formatName) {
  if (formatGiven || !options.mix || options.mix->count() == 0) return formatName;
  const FileFormat* mixed = FindFileFormat(fs::path(options.mixOutput).extension().string());
  if (mixed && mixed->toolsWrite) return mixed->extension + 1;
  return formatName;
}

int RunToolCommand(const ToolOptions& options, const std::vector<std::string>& files,
                   const ConversionSettings& s, ConsoleHost::Overwrite overwrite, SettingsFile& settingsFile) {
  // Checked before both commands. An unknown format arrives here as -1 from main.
  if (!IsToolFormat(s.format)) {
    std::cerr << "tessaline-convert: --mix and --normalize write " << ToolFormatNames() << "\n";
    return 2;
  }
  if (options.mix && options.mix->count() > 0) return Mix(options.mixOutput, files, s, overwrite, settingsFile);
  return Normalize(options, files, s, overwrite, settingsFile);
}

// Traces "-16 LUFS": trimmed, longer than four characters, ending in "lufs" in any case, so
// loudness is set and the text is cut to "-16 ", then trimmed to "-16". strtod reads -16 to the
// end, and -16 lies in [-70, 0), so the result is true. "85" parses as a percent.
bool ParseNormalizeLevel(const std::string& text, NormalizeLevel& out) {
  std::string t = text;
  auto trim = [&t] {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  };
  trim();
  // Requiring more than four characters makes a bare "LUFS" a percent attempt, which then fails in
  // strtod.
  out.loudness = t.size() > 4 && strcasecmp(t.c_str() + t.size() - 4, "lufs") == 0;
  if (out.loudness) t.resize(t.size() - 4);
  trim();
  char* end = nullptr;
  out.value = std::strtod(t.c_str(), &end);
  // end must reach the end of the text, so "85%" or "-16dB" fails. isfinite rejects "inf" and
  // "nan", which strtod accepts.
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(out.value)) return false;
  // Loudness must be below 0 and at least -70, so "0LUFS" fails. A percent must lie from 0 to 100
  // inclusive.
  return out.loudness ? out.value < 0.0 && out.value >= -70.0 : out.value >= 0.0 && out.value <= 100.0;
}

}  // namespace tessaline
