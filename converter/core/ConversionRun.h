// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OverwriteDecision.h"
#include "Presets.h"
#include "TagAccess.h"

namespace tessaline {

class SettingsFile;

// One row of the file list as the run needs it: the full path (Location), the
// Length text and the nine tag columns.
struct ConversionRow {
  std::string location;
  std::string lengthText;
  std::string title, artist, album, genre, year, track, url, copyright, comment;
};

// What the windows (or the command line) hold when a row starts.
struct ConversionSettings {
  int format = kMp3;           // output format position, 0 to 5
  std::string outputFolder;    // output folder text; empty = the current folder
  QualitySettings quality;      // a list without a choice runs on its default
  std::string wmaProfilesPath; // profile file for WMA output
  bool promptOverwrite = false;   // "Prompt for overwrite existing files."
  bool promptSettings = false;    // "Prompt settings when conversion begin."
  bool openFolder = false;        // "Open folder when conversion is complete."
  bool playSound = false;         // "Play Notify sound when conversion is complete."
  // Each output, once written, is measured and takes its ReplayGain track tags
  // (album tags carried over from the source go: they describe other audio)
  // before it takes its name. A silent output takes none; VOX holds no tags.
  bool replayGain = false;
};

// Progress of the row being converted.
struct ConversionProgress {
  double bar = 0.001;   // 0 to 100; 0.001 at the start and after the end
  int percent = 0;      // bar rounded half to even
  std::string caption;  // "Progress: 42 %"
  std::string status;   // "42 %" for the row's Status column; empty: leave it as it is
};

// How a row ended.
enum class RowOutcome {
  kNotReached,  // the run ended before it
  kSkipped,     // unsupported extension, or the overwrite answer skipped it
  kConverted,
  kFailed,      // missing source, no such output format, the output is the source
                // itself, or a failure while copying (each reported)
  kCancelled,   // Cancel ended it, part-way or before its copy began
};
// A row that fails or is cancelled leaves no output: the file it was writing never
// takes its name, and an earlier file of that name stays as it was.

// The windows and the command line each implement this. Every call comes from
// the thread that runs ConversionRun::Run.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;

  // What the settings controls hold now (read at the start of every row).
  virtual ConversionSettings CurrentSettings() = 0;
  // "Prompt settings when conversion begin.": show the Settings window modally.
  virtual void ShowSettings() {}
  // The overwrite window for an existing output path; `extension` is ".mp3" etc.
  virtual OverwriteReply AskOverwrite(const std::string& existingPath,
                                      const std::string& extension) = 0;
  // An earlier row of this run wrote `path` (two rows with one output name): asked
  // even when the run does not prompt. The overwrite window unless a host knows
  // better.
  virtual OverwriteReply AskOverwriteOwnOutput(const std::string& path, const std::string& extension) {
    return AskOverwrite(path, extension);
  }
  // "Always Overwrite" was ticked: clear the prompt check box (the run has
  // written chkOverwrite=0 already when it has a settings file).
  virtual void OverwritePromptCleared() {}

  // The progress window opens for row `row` (1 based). The host may wait here
  // (the window's start timer) and may call ConversionRun::Cancel meanwhile.
  virtual void RowOpened(int row, int format) {}
  // Source and destination labels and the settings text (absent: not set).
  virtual void RowLabels(int row, const std::string& source, const std::string& destination,
                         const std::string* settingsText) {}
  virtual void RowProgress(int row, const ConversionProgress& progress) {}
  // The row's Status column when its copy did not finish: "Cancelled" or
  // "Failed: " + the reason.
  virtual void RowStatus(int row, const std::string& status) {}
  // A converted row's file lacks something the user should know of (its tags
  // could not be written): said before RowClosed.
  virtual void RowNote(int row, const std::string& note) {}
  // The progress window closes.
  virtual void RowClosed(int row, RowOutcome outcome) {}
  // Error box, critical icon ("Invalid input file name: ..." or the failure's
  // description, captioned "Tessaline").
  virtual void ShowError(int row, const std::string& message) = 0;
  // Lets the event loop run once; called once per block.
  virtual void Pump() {}

  // Completion actions, after the last row of a run that was not cancelled.
  virtual void OpenFolder(const std::string& folder) {}
  virtual void PlayNotifySound() {}
};

// The conversion run: every row, in order, into the output format.
class ConversionRun {
 public:
  explicit ConversionRun(ConversionHost& host, SettingsFile* settingsFile = nullptr);
  ~ConversionRun();

  // Converts the rows. Returns one outcome per row. With no rows, nothing
  // happens (the caller shows "Please add one or more audio files to convert!").
  // With `jobs` above 1, up to that many rows are copied at once, each on a
  // thread of its own: rows are still decided (and asked about) one at a
  // time in list order on the calling thread, and a row waits while an
  // earlier one is writing its source or its output, so every file comes out
  // as in order. The host then sees several rows open at once, still only on
  // the calling thread; it is pumped at least every 100 ms.
  std::vector<RowOutcome> Run(const std::vector<ConversionRow>& rows, int jobs = 1);

  // Clears the run's go-on flag: the copy ends after the current block, and the
  // run ends before the next row without its completion actions.
  void Cancel();
  bool Cancelled() const;
  // True when the last Run reached its completion actions.
  bool Completed() const;

  // Output path of a row: the Save As path (when given) + extension, otherwise
  // folder + '/' + file name without its extension (GetExtInt characters: the
  // last four, or five for ".flac") + extension.
  static std::string OutputPath(const std::string& outputFolder, const std::string& location,
                                int format, const std::string& saveAsPath = {});
  // The row's nine tags, which its output file takes before it takes its name.
  static tags::TagValues RowTags(const ConversionRow& row);
  // "Progress: P %" and "P %", P rounded half to even.
  static ConversionProgress MakeProgress(double bar);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline
