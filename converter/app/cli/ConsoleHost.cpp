// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleHost.h"

#include <unistd.h>

#include <filesystem>

namespace tessaline {

// A volatile sig_atomic_t is the type a signal handler may write portably; AskOverwrite and Pump
// read it outside the handler.
volatile sig_atomic_t ConsoleHost::interrupted = 0;

namespace {

// The first signal only sets the flag. A later one, with the flag still set, restores the default
// action and raises the same signal again, so the process ends the way that signal ends it by
// default.
void OnInterrupt(int signal) {
  if (ConsoleHost::interrupted) {
    // Asked twice: the clean way is taking too long for the person waiting.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  ConsoleHost::interrupted = 1;
}

}  // namespace

void ConsoleHost::CatchInterrupts() {
  // The action starts zeroed, and its empty mask blocks no other signals while the handler runs.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting on the standard input gives up at once.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

ConsoleHost::ConsoleHost(ConversionSettings settings, Overwrite overwrite, std::istream& in,
                         FILE* out)
    : settings_(std::move(settings)), overwrite_(overwrite), in_(in), out_(out) {
  // Whether out_ is a terminal is decided once here, and that choice governs whether progress bars
  // are redrawn in place or printed as lines.
  tty_ = isatty(fileno(out_)) != 0;
  // Only Overwrite::kYes turns the overwrite question off; settings are never asked for by this
  // host.
  settings_.promptOverwrite = overwrite_ != Overwrite::kYes;
  settings_.promptSettings = false;
}

OverwriteReply ConsoleHost::AskOverwrite(const std::string& existingPath,
                                         const std::string& extension) {
  ClearLines();
  // With kSkip the answer comes without reading any input: kSkipAll, after a notice.
  if (overwrite_ == Overwrite::kSkip) {
    std::fprintf(out_, "Skipped: %s exists\n", existingPath.c_str());
    DrawLines();
    return {OverwriteReply::kSkipAll, {}};
  }
  // Any line other than the six letters, the empty line included, asks the question again.
  for (;;) {
    std::fprintf(out_,
                 "File: %s Already Exists! Do you like to overwrite this file?\n"
                 "[y] Yes  [a] Yes to All  [s] Save As  [k] Skip  [l] Skip All  "
                 "[w] Always Overwrite: ",
                 existingPath.c_str());
    std::fflush(out_);
    std::string line;
    if (interrupted || !std::getline(in_, line)) {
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
      // A failed read or an empty name returns kSaveAs with an empty path.
      if (!std::getline(in_, path) || path.empty()) return {OverwriteReply::kSaveAs, {}};
      std::error_code ec;
      // A relative name is resolved against the current directory, so "b" typed in /work becomes
      // "/work/b"; if that fails, the name is used as typed.
      std::string absolute = std::filesystem::absolute(path, ec).string();
      return {OverwriteReply::kSaveAs, ec ? path : absolute};
    }
  }
}

OverwriteReply ConsoleHost::AskOverwriteOwnOutput(const std::string& path, const std::string& extension) {
  // For kAsk and kSkip the normal question applies; only kYes refuses to let this run replace its
  // own earlier output.
  if (overwrite_ != Overwrite::kYes) return AskOverwrite(path, extension);
  // Overwriting was allowed for what was there before, not for one file of this
  // run replacing another.
  ClearLines();
  std::fprintf(out_, "Skipped: %s was written from an earlier file of this run\n", path.c_str());
  DrawLines();
  return {OverwriteReply::kSkip, {}};
}

void ConsoleHost::OverwritePromptCleared() {
  // After this, every copy that CurrentSettings returns carries promptOverwrite false.
  settings_.promptOverwrite = false;
  ClearLines();
  std::fprintf(out_, "Existing files will be overwritten from now on.\n");
  DrawLines();
}

void ConsoleHost::RowOpened(int row, int) { rows_[row] = RowView{}; }

void ConsoleHost::RowLabels(int row, const std::string& source, const std::string&,
                            const std::string* settingsText) {
  // "Source: /music/a.wav" -> "a.wav"
  std::string path = source.substr(source.find(' ') + 1);
  rows_[row].name = std::filesystem::path(path).filename().string();
  ClearLines();
  if (settingsText) std::fprintf(out_, "%s (%s)\n", path.c_str(), settingsText->c_str());
  else std::fprintf(out_, "%s\n", path.c_str());
  DrawLines();
}

std::string ConsoleHost::BarLine(const RowView& view) {
  constexpr int kWidth = 30;
  // Example: 45 percent gives 45 * 30 / 100 = 13 '#' and 17 '-'; "%3d" pads to " 45" so the bars
  // line up.
  const int filled = view.percent * kWidth / 100;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d", view.percent);
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " + percent +
         " % " + view.name;
}

void ConsoleHost::ClearLines() {
  // This moves the cursor up over the drawn lines, returns to column 0 and erases to the end of
  // the screen. linesShown_ grows only in DrawLines, which returns at once when out_ is not a
  // terminal, so elsewhere this prints nothing.
  if (linesShown_ > 0) std::fprintf(out_, "\033[%dA\r\033[J", linesShown_);
  linesShown_ = 0;
}

void ConsoleHost::DrawLines() {
  if (!tty_) return;
  ClearLines();
  for (const auto& [row, view] : rows_) {
    // A row with no progress yet (percent -1) takes no line; the map draws rows in ascending row
    // number.
    if (view.percent < 0) continue;
    std::fprintf(out_, "%s\n", BarLine(view).c_str());
    ++linesShown_;
  }
  std::fflush(out_);
}

void ConsoleHost::RowProgress(int row, const ConversionProgress& progress) {
  RowView& view = rows_[row];
  // Updates with an empty status or an unchanged percent are dropped, so nothing is redrawn for
  // them.
  if (progress.status.empty() || progress.percent == view.percent) return;
  const int last = view.percent;
  view.percent = progress.percent;
  // Elsewhere than on a terminal each file shows every tenth step on a line.
  if (tty_) {
    DrawLines();
  } else if (progress.percent / 10 != last / 10 || last < 0) {
    std::fprintf(out_, "%s\n", BarLine(view).c_str());
    std::fflush(out_);
  }
}

void ConsoleHost::RowClosed(int row, RowOutcome outcome) {
  auto it = rows_.find(row);
  // A row never opened, or already closed, is ignored.
  if (it == rows_.end()) return;
  // The finished file's last line stays above the running ones.
  ClearLines();
  if (tty_ && it->second.percent >= 0) std::fprintf(out_, "%s\n", BarLine(it->second).c_str());
  rows_.erase(it);
  if (outcome == RowOutcome::kCancelled) std::fprintf(out_, "Cancelled.\n");
  DrawLines();
}

void ConsoleHost::RowNote(int, const std::string& note) {
  ClearLines();
  // out_ is flushed before writing to stderr, so on a shared terminal the note lands after what
  // was already printed.
  std::fflush(out_);
  std::fprintf(stderr, "tessaline-convert: %s\n", note.c_str());
  std::fflush(stderr);
  DrawLines();
}

void ConsoleHost::ShowError(int, const std::string& message) {
  ClearLines();
  std::fflush(out_);
  // Only ShowError counts toward Errors(); RowNote prints the same way without counting.
  ++errors_;
  std::fprintf(stderr, "tessaline-convert: %s\n", message.c_str());
  std::fflush(stderr);
  DrawLines();
}

void ConsoleHost::Pump() {
  // Without Attach there is no run, and an interrupt is then noticed only where AskOverwrite reads
  // the flag.
  if (interrupted && run_) run_->Cancel();
}

}  // namespace tessaline
