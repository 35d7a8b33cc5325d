// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConversionRun.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "AppFolders.h"
#include "AudioFile.h"
#include "AudioInformation.h"
#include "SettingsFile.h"
#include "WmaProfileFile.h"
#include "WmaTagFile.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string LastFour(const std::string& s) { return s.size() >= 4 ? s.substr(s.size() - 4) : s; }

bool ConvertibleSource(const std::string& location) {
  static const char* const accepted[] = {".MP2", ".MP3", ".OGG", ".WAV", ".WMA"};
  std::string ext = Upper(LastFour(location));
  return std::any_of(std::begin(accepted), std::end(accepted),
                     [&](const char* a) { return ext == a; });
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// True when both paths name the same file on disk.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

struct ConversionRun::State {
  ConversionHost& host;
  SettingsFile* settingsFile;
  bool go = true;
  bool completed = false;

  // Run state of the main window.
  bool isOverwrite = false;
  OverwriteReply::Answer answer = OverwriteReply::kSkip;
  bool answered = false;
  bool settingsShown = false;

  enum class Decision { kConvert, kSkip };
  Decision Decide(const std::string& path, const std::string& extension, std::string& saveAs);
  RowOutcome ConvertRow(int row, const ConversionRow& data, const ConversionSettings& s,
                        const std::string& saveAs, std::string& written);
};

ConversionRun::State::Decision ConversionRun::State::Decide(const std::string& path,
                                                            const std::string& extension,
                                                            std::string& saveAs) {
  saveAs.clear();
  if (!isOverwrite) return Decision::kConvert;
  if (answered && answer == OverwriteReply::kYesAll) return Decision::kConvert;
  if (!Exists(path)) return Decision::kConvert;
  if (answered && answer == OverwriteReply::kSkipAll) return Decision::kSkip;

  OverwriteReply reply = host.AskOverwrite(path, extension);
  answered = true;
  switch (reply.answer) {
    case OverwriteReply::kYes:
    case OverwriteReply::kYesAll:
    case OverwriteReply::kSkip:
    case OverwriteReply::kSkipAll:
      answer = reply.answer;
      break;
    case OverwriteReply::kSaveAs:
      answer = OverwriteReply::kYes;
      // A dialog left without a name gives no consent to write over anything.
      if (reply.saveAsPath.empty()) return Decision::kSkip;
      saveAs = reply.saveAsPath;
      break;
    case OverwriteReply::kAlwaysOverwrite:
      answer = OverwriteReply::kYesAll;
      if (settingsFile) settingsFile->WriteIni("General", "chkOverwrite", "0");
      host.OverwritePromptCleared();
      break;
  }
  return (answer == OverwriteReply::kYes || answer == OverwriteReply::kYesAll) ? Decision::kConvert
                                                                               : Decision::kSkip;
}

RowOutcome ConversionRun::State::ConvertRow(int row, const ConversionRow& data,
                                            const ConversionSettings& s,
                                            const std::string& saveAs, std::string& written) {
  const std::string& source = data.location;
  host.RowOpened(row, s.format);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    host.ShowError(row, "Invalid input file name: " + source);
    host.RowClosed(row, RowOutcome::kFailed);
    return RowOutcome::kFailed;
  }
  if (!go) {
    host.RowClosed(row, RowOutcome::kCancelled);
    return RowOutcome::kCancelled;
  }

  const std::string outputPath = OutputPath(s.outputFolder, source, s.format, saveAs);

  AudioFile reader, writer;
  reader.InitFlag(true);
  writer.InitFlag(true);
  WmaProfileFile profiles;
  if (s.format == kWma) profiles.LoadProfileFile(s.wmaProfilesPath);
  QualitySettings quality = s.quality;
  const bool defaulted = Presets::FillDefaultQuality(s.format, quality);
  WriterCall call = Presets::WriterCallFor(s.format, quality, &profiles);
  std::optional<std::string> settingsText =
      Presets::SettingsText(s.format, quality, &profiles, data.lengthText);
  if (settingsText && defaulted) *settingsText += Presets::kDefaultQualityNote;
  int formatResult = Presets::ApplyWriterCall(writer, call);

  host.RowLabels(row, "Source: " + source, "Destination: " + s.outputFolder,
                 settingsText ? &*settingsText : nullptr);

  auto fail = [&](const std::string& message) {
    writer.CloseFile();
    host.ShowError(row, message);
    host.RowClosed(row, RowOutcome::kFailed);
    reader.CloseFile();
    return RowOutcome::kFailed;
  };

  // One level only: a missing parent is a failure the user must see.
  if (!s.outputFolder.empty() && !fs::is_directory(s.outputFolder, ec)) {
    fs::create_directory(s.outputFolder, ec);
    if (ec) return fail("Cannot create the output folder " + s.outputFolder + ": " + ec.message());
  }

  host.RowProgress(row, MakeProgress(0.001));

  if (call.kind == WriterCall::kNone)
    return fail("There is no output format " + std::to_string(s.format) + ".");
  if (formatResult < 0) return fail(writer.LastError());
  if (reader.OpenForRead(source, 0, 1) < 0 || reader.OpenError() < 0)
    return fail(reader.LastError());
  // Converting a file onto itself would destroy the source while it is read.
  if (SameFile(source, outputPath))
    return fail("The output file " + outputPath + " is the source file itself.");
  writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
  if (writer.CreateForWrite(outputPath, 0) < 0) return fail(writer.LastError());
  written = outputPath;

  const int64_t readSize = int64_t(reader.BlockChannels()) * reader.BlockRate();
  const int64_t length = reader.LengthFrames();
  int64_t position = 0;
  do {
    SampleBlock block = reader.ReadSamples(readSize);
    if (block.empty()) {
      if (reader.ReadFailed()) return fail(reader.LastError());
      break;
    }
    if (writer.WriteSamples(block) < 0) return fail(writer.LastError());
    // The position counts the file's frames, as the length does.
    position += block.frames() * reader.FileRate() / std::max(1, block.rate);
    if (position > length) position = length;
    double bar = length > 0 ? 100.0 * static_cast<double>(position) / static_cast<double>(length)
                            : 0.0;
    host.RowProgress(row, MakeProgress(bar));
    host.Pump();
  } while (go);

  host.RowProgress(row, MakeProgress(100));
  if (writer.CloseFile() < 0) {
    host.ShowError(row, writer.LastError());
    host.RowClosed(row, RowOutcome::kFailed);
    reader.CloseFile();
    return RowOutcome::kFailed;
  }
  reader.CloseFile();
  ConversionProgress reset = MakeProgress(0.001);
  reset.status.clear();  // the row keeps its "100 %"
  host.RowProgress(row, reset);
  RowOutcome outcome = go ? RowOutcome::kConverted : RowOutcome::kCancelled;
  host.RowClosed(row, outcome);
  return outcome;
}

ConversionRun::ConversionRun(ConversionHost& host, SettingsFile* settingsFile)
    : state_(std::make_unique<State>(State{host, settingsFile})) {}
ConversionRun::~ConversionRun() = default;

std::vector<RowOutcome> ConversionRun::Run(const std::vector<ConversionRow>& rows) {
  State& st = *state_;
  std::vector<RowOutcome> outcomes(rows.size(), RowOutcome::kNotReached);
  st.completed = false;
  if (rows.empty()) return outcomes;

  st.go = true;
  st.isOverwrite = st.host.CurrentSettings().promptOverwrite;
  st.answered = false;
  st.settingsShown = false;

  const int n = static_cast<int>(rows.size());
  ConversionSettings s;
  for (int i = 1; i <= n; ++i) {
    s = st.host.CurrentSettings();
    if (s.promptSettings && !st.settingsShown) {
      st.settingsShown = true;
      st.host.ShowSettings();
      s = st.host.CurrentSettings();
    }
    if (!st.go) return outcomes;

    const ConversionRow& row = rows[i - 1];
    if (!ConvertibleSource(row.location)) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }
    const std::string extension = Presets::Extension(s.format);
    std::string saveAs;
    if (st.Decide(OutputPath(s.outputFolder, row.location, s.format), extension, saveAs) ==
        State::Decision::kSkip) {
      outcomes[i - 1] = RowOutcome::kSkipped;
      continue;
    }

    std::string written;
    outcomes[i - 1] = st.ConvertRow(i, row, s, saveAs, written);
    // Tags follow whatever this row wrote, a cancelled row's partial file
    // included; a row that wrote nothing touches no file.
    if (!written.empty()) CopyTags(written, row);
  }
  if (!st.go) return outcomes;

  st.completed = true;
  if (s.openFolder) st.host.OpenFolder(s.outputFolder);
  if (s.playSound) st.host.PlayNotifySound();
  return outcomes;
}

void ConversionRun::Cancel() { state_->go = false; }
bool ConversionRun::Cancelled() const { return !state_->go; }
bool ConversionRun::Completed() const { return state_->completed; }

std::string ConversionRun::OutputPath(const std::string& outputFolder, const std::string& location,
                                      int format, const std::string& saveAsPath) {
  std::string ext = Presets::Extension(format);
  if (!saveAsPath.empty()) return saveAsPath + ext;
  size_t slash = location.rfind('/');
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  name = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
  return AppFolders::JoinPath(outputFolder, name + ext);
}

void ConversionRun::CopyTags(const std::string& outputPath, const ConversionRow& row) {
  if (Upper(LastFour(outputPath)) == ".WMA") {
    WmaTagFile wma;
    wma.GetAudioInformation(outputPath);
    if (wma.infoGenre == row.genre && wma.infoTitle == row.title && wma.infoArtist == row.artist &&
        wma.infoAlbum == row.album && wma.infoCopyright == row.copyright &&
        wma.infoComments == row.comment && wma.infoYear == row.year &&
        wma.infoTrack == row.track && wma.infoURL == row.url)
      return;  // nothing would change: the file is not rewritten
    wma.infoGenre = row.genre;
    wma.infoTitle = row.title;
    wma.infoArtist = row.artist;
    wma.infoAlbum = row.album;
    wma.infoCopyright = row.copyright;
    wma.infoComments = row.comment;
    wma.infoYear = row.year;
    wma.infoTrack = row.track;
    wma.infoURL = row.url;
    wma.SetAudioInformation(outputPath);
    return;
  }
  AudioInformation info;
  info.GetAudioInformation(outputPath);
  if (info.infoGenreS == row.genre && info.infoTitle == row.title &&
      info.infoArtist == row.artist && info.infoAlbum == row.album &&
      info.infoCopyright == row.copyright && info.infoComments == row.comment &&
      info.infoYear == row.year && info.infoTrack == row.track && info.infoURL == row.url)
    return;
  info.infoGenreS = row.genre;
  info.infoTitle = row.title;
  info.infoArtist = row.artist;
  info.infoAlbum = row.album;
  info.infoCopyright = row.copyright;
  info.infoComments = row.comment;
  info.infoYear = row.year;
  info.infoTrack = row.track;
  info.infoURL = row.url;
  info.SetAudioInformation(outputPath);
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
