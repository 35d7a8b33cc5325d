// SPDX-License-Identifier: GPL-3.0-or-later
// tessaline-convert: Tessaline's conversion run on the files named on the command
// line, with whatever the command line leaves open taken from settings.ini.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "AppFolders.h"
#include "AudioInformation.h"
#include "ConsoleHost.h"
#include "ConversionRun.h"
#include "FileFormats.h"
#include "FileList.h"
#include "LoudnessCommands.h"
#include "Presets.h"
#include "SettingsFile.h"
#include "TagCommands.h"
#include "ToolCommands.h"
#include "WmaProfileFile.h"

using namespace tessaline;

namespace {

// The quality list's position and size, and the channel list's position, of a
// format inside QualitySettings.
struct FormatFields {
  // The member holding the chosen quality index for the format.
  int QualitySettings::*quality;
  // The member holding the chosen channel index, or nullptr where the format has no channel list.
  int QualitySettings::*channel;  // nullptr for WMA
  // The number of entries in the quality list, the bound for --quality.
  size_t entries;
};

// Any format outside the seven cases, WMA included, maps to the WMA profile field with no channel
// field. Its size is the number of loaded profiles.
FormatFields FieldsOf(int format, int wmaProfiles) {
  switch (format) {
    case kMp2: return {&QualitySettings::mp2Quality, &QualitySettings::mp2Channel, Presets::Mp2Entries().size()};
    case kMp3: return {&QualitySettings::mp3Quality, &QualitySettings::mp3Channel, Presets::Mp3Entries().size()};
    case kOgg: return {&QualitySettings::oggQuality, &QualitySettings::oggChannel, Presets::OggEntries().size()};
    case kWav: return {&QualitySettings::wavQuality, &QualitySettings::wavChannel, Presets::WavEntries().size()};
    case kVox: return {&QualitySettings::voxQuality, &QualitySettings::voxChannel, Presets::VoxEntries().size()};
    case kFlac: return {&QualitySettings::flacQuality, &QualitySettings::flacChannel, Presets::FlacEntries().size()};
    case kOpus: return {&QualitySettings::opusQuality, &QualitySettings::opusChannel, Presets::OpusEntries().size()};
    default: return {&QualitySettings::wmaProfile, nullptr, size_t(wmaProfiles)};
  }
}

// "mp2", ..., "vox": the --format names, in the order of the output format list.
std::vector<std::string> OutputFormatNames() {
  // Formats with a negative outputFormat are left out. extension + 1 skips the leading dot.
  std::vector<std::string> names;
  for (const FileFormat& f : FileFormats())
    if (f.outputFormat >= 0) names.emplace_back(f.extension + 1);
  return names;
}

// The row carries the path and the length and tag text read from the file, as the conversion list
// would show them.
ConversionRow RowFor(const std::string& path) {
  ConversionRow row;
  row.location = path;
  AudioInformation info;
  info.InfoMode(2);
  info.InfoFlag(true);
  info.GetAudioInformation(path);
  row.lengthText = LengthText(info.Duration);
  row.title = info.infoTitle;
  row.artist = info.infoArtist;
  row.album = info.infoAlbum;
  row.genre = info.infoGenreS;
  row.year = info.infoYear;
  row.track = info.infoTrack;
  row.url = info.infoURL;
  row.copyright = info.infoCopyright;
  row.comment = info.infoComments;
  return row;
}

}  // namespace

// Order matters here. Parsing comes first, then the interrupt handler. The tag and ReplayGain
// commands run before settings.ini is read, so --format, --quality and --output do not affect
// them. Only after that are the format, the stored settings and the overrides resolved for the
// tools or the conversion.
int main(int argc, char** argv) {
  CLI::App app{"Converts audio files to MP2, MP3, OGG, WAV, WMA, Dialogic VOX, FLAC or Opus.\n"
               "Whatever is not given here comes from Tessaline's settings.ini. A format\n"
               "whose quality is chosen in neither place is written at its default:\n"
               "MP2, MP3 and OGG 44,100 Hz 128 kbit/s stereo, WAV 44,100 Hz 16-bit stereo,\n"
               "VOX 8,000 Hz, WMA the first profile, FLAC level 5 as the source, Opus\n"
               "128 kbit/s stereo. With no output folder in either\n"
               "place the files are written into the current folder."};
  std::string formatName = "mp3";
  // -1 and 0 mean "not given"; the tests at the --quality and --channels checks rely on these
  // values.
  int quality = -1, channels = 0;
  std::string output, overwriteName;
  std::vector<std::string> files;
  app.add_option("--format", formatName, "Output format")
      ->check(CLI::IsMember(OutputFormatNames(), CLI::ignore_case))
      ->capture_default_str();
  app.add_option("--quality", quality,
                 "Position in the format's quality list, from 0 (the WMA profile list for wma, "
                 "the compression level for flac)");
  app.add_option("--channels", channels, "1 (mono) or 2 (stereo); vox is always mono")
      ->check(CLI::Range(1, 2));
  app.add_option("--output", output, "Output folder (created when missing, one level)");
  app.add_option("--overwrite", overwriteName,
                 "What to do with existing output files: ask, yes (overwrite), no or skip (keep them). "
                 "Default: ask when \"Prompt for overwrite\" is ticked in settings.ini, else yes. "
                 "Two files of one run never write one output silently: with yes the later is skipped")
      ->check(CLI::IsMember({"ask", "yes", "no", "skip"}));
  // hardware_concurrency may return 0, so at least one job is used.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int jobs = cores;
  app.add_option("--jobs", jobs,
                 "Files converted at once, each on one thread; the files come out the same "
                 "whatever the number (default: the number of cores, " +
                     std::to_string(cores) + ")")
      ->check(CLI::Range(1, 256));
  app.add_option("FILE", files,
                 "Audio files (" + ExtensionNames([](const FileFormat& f) { return f.listed; }) +
                     "), converted in this order")
      ->required();
  ToolOptions tools;
  AddToolOptions(app, tools);
  TagOptions tagOptions;
  AddTagOptions(app, tagOptions);
  // The tag, tool and ReplayGain commands exclude one another, so CLI11 rejects any mix of them
  // during parsing.
  tagOptions.showOption->excludes(tools.mix)->excludes(tools.normalize);
  tagOptions.setOption->excludes(tools.mix)->excludes(tools.normalize);
  LoudnessOptions loudness;
  AddLoudnessOptions(app, loudness);
  loudness.replayGain->excludes(tools.mix)
      ->excludes(tools.normalize)
      ->excludes(tagOptions.showOption)
      ->excludes(tagOptions.setOption);
  // On a parse error or --help, the macro prints and returns from main.
  CLI11_PARSE(app, argc, argv);
  // The interrupt handler is installed before any command runs, so every Pump can see Ctrl-C.
  ConsoleHost::CatchInterrupts();
  if (tagOptions.Requested()) return RunTagCommand(tagOptions, files);
  if (loudness.ReplayGainRequested()) {
    std::vector<std::string> paths;
    for (const std::string& file : files) {
      std::error_code ec;
      std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
      paths.push_back(ec ? file : path);
    }
    return RunReplayGain(loudness, paths, jobs);
  }
  // --album is registered by the loudness options and passed on to --normalize through tools.
  tools.album = loudness.album;
  // app.count tells an explicit --format from the "mp3" default, which only the --mix OUT
  // extension may replace.
  formatName = ToolFormatName(tools, app.count("--format") > 0, formatName);

  // The name is lowercased before the ".name" lookup, whatever case was typed.
  std::transform(formatName.begin(), formatName.end(), formatName.begin(), ::tolower);
  const FileFormat* chosen = FindFileFormat("." + formatName);
  const int format = chosen ? chosen->outputFormat : -1;

  WmaProfileFile profiles;
  const std::string profilesPath = AppFolders::WmaProfilesPath();
  profiles.LoadProfileFile(profilesPath);
  SettingsFile settingsFile(AppFolders::SettingsPath());
  const Settings stored = settingsFile.Load(profiles.ProfileCount());

  ConversionSettings s;
  s.format = format;
  s.quality = stored.Quality();
  s.wmaProfilesPath = profilesPath;
  // --output takes precedence over the stored folder; when both are empty, the folder stays empty.
  s.outputFolder = output.empty() ? stored.lblLocation : output;
  s.replayGain = stored.chkReplayGain.value_or(false);
  if (!s.outputFolder.empty()) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(s.outputFolder, ec).lexically_normal().string();
    if (!ec) s.outputFolder = absolute;
  }

  FormatFields fields = FieldsOf(format, profiles.ProfileCount());
  if (quality >= 0) {
    // The cast to size_t makes the test an upper bound only, since -1 never reaches it. With a
    // list of 5 entries, --quality 5 prints "0 to 4".
    if (size_t(quality) >= fields.entries) {
      std::cerr << "tessaline-convert: --quality for " << formatName << " is 0 to "
                << int(fields.entries) - 1 << "\n";
      return 2;
    }
    s.quality.*fields.quality = quality;
  }
  if (channels > 0) {
    // WMA has no channel field, and VOX accepts only mono.
    if (!fields.channel || (format == kVox && channels != 1)) {
      std::cerr << "tessaline-convert: --channels " << channels << " does not apply to "
                << formatName << "\n";
      return 2;
    }
    // FLAC's channel list starts with "As source".
    s.quality.*fields.channel = format == kFlac ? channels : channels - 1;
  }

  // The stored setting decides the default, and an explicit --overwrite replaces it. "no" and
  // "skip" both keep existing files.
  ConsoleHost::Overwrite overwrite = stored.chkOverwrite.value_or(false)
                                         ? ConsoleHost::Overwrite::kAsk
                                         : ConsoleHost::Overwrite::kYes;
  if (overwriteName == "ask") overwrite = ConsoleHost::Overwrite::kAsk;
  if (overwriteName == "yes") overwrite = ConsoleHost::Overwrite::kYes;
  if (overwriteName == "skip" || overwriteName == "no") overwrite = ConsoleHost::Overwrite::kSkip;

  // The tools get the fully resolved settings and overwrite rule, the same as a conversion.
  if (tools.Requested()) return RunToolCommand(tools, files, s, overwrite, settingsFile);

  std::vector<ConversionRow> rows;
  for (const std::string& file : files) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
    rows.push_back(RowFor(ec ? file : path));
  }

  ConsoleHost host(s, overwrite, std::cin, stdout);
  ConversionRun run(host, &settingsFile);
  // The run is built from the host and the host then learns the run, so the two refer to each
  // other for the rest of main.
  host.Attach(&run);
  std::vector<RowOutcome> outcomes = run.Run(rows, jobs);

  int converted = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    switch (outcomes[i]) {
      case RowOutcome::kConverted: ++converted; break;
      // Only skipped rows with an unlisted extension get a message here; other outcomes print
      // nothing in this loop.
      case RowOutcome::kSkipped:
        if (!IsValidExtension(rows[i].location))
          std::cerr << "tessaline-convert: " << NotListedMessage(rows[i].location) << "\n";
        break;
      default: break;
    }
  }
  std::cout << converted << " of " << outcomes.size() << " file(s) converted\n";
  // Exit 0 only when every row was converted; a skipped or failed row gives 1.
  return converted == int(outcomes.size()) ? 0 : 1;
}
