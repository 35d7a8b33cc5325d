// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csignal>
#include <cstdio>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "ConversionRun.h"

namespace tessaline {

// The conversion run behind a terminal: questions on the standard input, a
// progress line per running file and errors on the standard error.
class ConsoleHost : public ConversionHost {
 public:
  enum class Overwrite { kAsk, kYes, kSkip };

  ConsoleHost(ConversionSettings settings, Overwrite overwrite, std::istream& in, FILE* out);

  // Set by a signal handler; the next block ends the run like Cancel.
  static volatile sig_atomic_t interrupted;
  // Ctrl-C, SIGTERM and SIGHUP set `interrupted`, so that the run ends as Cancel
  // ends it and leaves no part-written file; a second one ends the program at once.
  static void CatchInterrupts();
  void Attach(ConversionRun* run) { run_ = run; }

  ConversionSettings CurrentSettings() override { return settings_; }
  OverwriteReply AskOverwrite(const std::string& existingPath, const std::string& extension) override;
  OverwriteReply AskOverwriteOwnOutput(const std::string& path, const std::string& extension) override;
  void OverwritePromptCleared() override;
  void RowOpened(int row, int format) override;
  void RowLabels(int row, const std::string& source, const std::string& destination,
                 const std::string* settingsText) override;
  void RowProgress(int row, const ConversionProgress& progress) override;
  void RowNote(int row, const std::string& note) override;
  void RowClosed(int row, RowOutcome outcome) override;
  void ShowError(int row, const std::string& message) override;
  void Pump() override;

  int Errors() const { return errors_; }

 private:
  struct RowView {
    std::string name;
    int percent = -1;  // none shown yet
  };

  static std::string BarLine(const RowView& view);
  // On a terminal the running files' lines sit at the bottom and are drawn
  // again in place; anything else is printed above them.
  void ClearLines();
  void DrawLines();

  ConversionSettings settings_;
  Overwrite overwrite_;
  std::istream& in_;
  FILE* out_;
  ConversionRun* run_ = nullptr;
  std::map<int, RowView> rows_;  // open rows, by row number
  int linesShown_ = 0;
  bool tty_ = false;
  int errors_ = 0;
};

}  // namespace tessaline
