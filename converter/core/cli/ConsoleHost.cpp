// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleHost.h"

#include <unistd.h>

#include <filesystem>

namespace tessaline {

// Read by Pump: nonzero cancels the attached run.
volatile int ConsoleHost::interrupted = 0;

ConsoleHost::ConsoleHost(ConversionSettings settings, Overwrite overwrite, std::istream& in,
                         FILE* out)
    : settings_(std::move(settings)), overwrite_(overwrite), in_(in), out_(out) {
  // Decides whether the progress bar redraws in place or prints whole lines.
  tty_ = isatty(fileno(out_)) != 0;
  // With kYes the run never asks; with kSkip it still asks, so AskOverwrite can answer with a skip
  // and report the file.
  settings_.promptOverwrite = overwrite_ != Overwrite::kYes;
  // A console run never asks for the Settings window.
  settings_.promptSettings = false;
}

OverwriteReply ConsoleHost::AskOverwrite(const std::string& existingPath,
                                         const std::string& extension) {
  // No input is read: kSkipAll stops further questions for the run.
  if (overwrite_ == Overwrite::kSkip) {
    std::fprintf(out_, "Skipped: %s exists\n", existingPath.c_str());
    return {OverwriteReply::kSkipAll, {}};
  }
  // Any other answer, an empty line or "Y" included, repeats the question.
  for (;;) {
    std::fprintf(out_,
                 "File: %s Already Exists! Do you like to overwrite this file?\n"
                 "[y] Yes  [a] Yes to All  [s] Save As  [k] Skip  [l] Skip All  "
                 "[w] Always Overwrite: ",
                 existingPath.c_str());
    std::fflush(out_);
    std::string line;
    if (!std::getline(in_, line)) {
      std::fprintf(out_, "\n");
      return {OverwriteReply::kSkip, {}};  // no answer is no consent
    }
    if (line == "y") return {OverwriteReply::kYes, {}};
    if (line == "a") return {OverwriteReply::kYesAll, {}};
    if (line == "k") return {OverwriteReply::kSkip, {}};
    if (line == "l") return {OverwriteReply::kSkipAll, {}};
    if (line == "w") return {OverwriteReply::kAlwaysOverwrite, {}};
    if (line == "s") {
      std::fprintf(out_, "Save as (%s is added): ", extension.c_str());
      std::fflush(out_);
      std::string path;
      // End of input or an empty name gives kSaveAs with no path, which the "Save As left" test
      // shows ends the row as skipped.
      if (!std::getline(in_, path) || path.empty()) return {OverwriteReply::kSaveAs, {}};
      std::error_code ec;
      // A relative name is made absolute from the working folder; if that fails the name goes back
      // as typed.
      std::string absolute = std::filesystem::absolute(path, ec).string();
      return {OverwriteReply::kSaveAs, ec ? path : absolute};
    }
  }
}

void ConsoleHost::OverwritePromptCleared() {
  // The run's settings stop prompting for the rest of this host's life.
  settings_.promptOverwrite = false;
  std::fprintf(out_, "Existing files will be overwritten from now on.\n");
}

// lastPercent_ is reset to -1 so the first progress of each row is always drawn.
void ConsoleHost::RowOpened(int, int) {
  name_.clear();
  lastPercent_ = -1;
  barShown_ = false;
}

void ConsoleHost::RowLabels(int, const std::string& source, const std::string&,
                            const std::string* settingsText) {
  // "Source: /music/a.wav" -> "a.wav"
  std::string path = source.substr(source.find(' ') + 1);
  name_ = std::filesystem::path(path).filename().string();
  if (settingsText) std::fprintf(out_, "%s (%s)\n", path.c_str(), settingsText->c_str());
  else std::fprintf(out_, "%s\n", path.c_str());
}

// Off a terminal a line prints only when the tens digit changes; -1 / 10 is 0 in C++, so the
// lastPercent_ < 0 test is what lets a first percent under 10 print. Steps 0, 5, 12, 19, 23 print
// 0, 12 and 23.
void ConsoleHost::DrawBar(int percent) {
  constexpr int kWidth = 30;
  // Bar of 30 characters: 50 % gives 15 '#' and 15 '-', 100 % all 30 '#'.
  int filled = percent * kWidth / 100;
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '-');
  // On a terminal the bar redraws in place; elsewhere only every tenth step shows.
  if (tty_) std::fprintf(out_, "\r[%s] %3d %% %s", bar.c_str(), percent, name_.c_str());
  else if (percent / 10 != lastPercent_ / 10 || lastPercent_ < 0)
    std::fprintf(out_, "[%s] %3d %% %s\n", bar.c_str(), percent, name_.c_str());
  std::fflush(out_);
  barShown_ = true;
  lastPercent_ = percent;
}

void ConsoleHost::EndBar() {
  // A terminal bar ends with '\r', not a newline, so the line is closed before any other output.
  if (barShown_ && tty_) std::fprintf(out_, "\n");
  barShown_ = false;
}

void ConsoleHost::RowProgress(int, const ConversionProgress& progress) {
  // Progress without a status text (the reset a row gets after 100 %) and a repeat of the drawn
  // percent are dropped, so the bar is left at its last shown value.
  if (progress.status.empty() || progress.percent == lastPercent_) return;
  DrawBar(progress.percent);
}

void ConsoleHost::RowClosed(int, RowOutcome outcome) {
  EndBar();
  if (outcome == RowOutcome::kCancelled) std::fprintf(out_, "Cancelled.\n");
}

void ConsoleHost::ShowError(int, const std::string& message) {
  EndBar();
  ++errors_;
  // Errors go to stderr, apart from the progress on out_; errors_ counts them.
  std::fprintf(stderr, "tessaline-convert: %s\n", message.c_str());
}

void ConsoleHost::Pump() {
  // Cancels only when a run is attached; the flag is polled, so the cancel lands at the next pump.
  if (interrupted && run_) run_->Cancel();
}

}  // namespace tessaline
