// SPDX-License-Identifier: GPL-3.0-or-later
#include "OverwriteDecision.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tessaline {

std::string PathKey(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and normalises the rest, so
  // "a/../b.mp3" and "b.mp3" give one key; on an error the lexical form is used.
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : canonical.string();
}

OverwriteDecision::OverwriteDecision(bool prompt, Ask ask) : prompt_(prompt), ask_(std::move(ask)) {}

void OverwriteDecision::Written(const std::string& path) { written_.insert(PathKey(path)); }

bool OverwriteDecision::WrittenByRun(const std::string& path) const {
  return written_.count(PathKey(path)) > 0;
}

OverwriteDecision::Result OverwriteDecision::Decide(const std::string& path, const std::string& extension,
                                                    std::string& saveAs) {
  saveAs.clear();
  // A path that this run already wrote skips the shortcuts below and always reaches the Skip All
  // check or the question.
  const bool own = WrittenByRun(path);
  if (!own) {
    if (!prompt_) return Result::kWrite;
    if (answered_ && answer_ == OverwriteReply::kYesAll) return Result::kWrite;
    std::error_code ec;
    // symlink_status makes a dangling link count as existing; an error reading the status counts
    // as absent, so the file is written.
    if (!fs::exists(fs::symlink_status(path, ec))) return Result::kWrite;
  }
  // A Skip All stays in force for the rest of the run and wins over asking, this run's own outputs
  // included.
  if (answered_ && answer_ == OverwriteReply::kSkipAll) return Result::kSkip;

  // With no question set, the default reply (kSkip) decides.
  const OverwriteReply reply = ask_ ? ask_(path, extension, own) : OverwriteReply{};
  answered_ = true;
  switch (reply.answer) {
    case OverwriteReply::kYes:
    case OverwriteReply::kYesAll:
    case OverwriteReply::kSkip:
    case OverwriteReply::kSkipAll:
      answer_ = reply.answer;
      break;
    case OverwriteReply::kSaveAs:
      // Save As counts as a Yes for this file only: later files are checked only for kYesAll and
      // kSkipAll.
      answer_ = OverwriteReply::kYes;
      // A dialog left without a name gives no consent to write over anything.
      if (reply.saveAsPath.empty()) return Result::kSkip;
      saveAs = reply.saveAsPath;
      break;
    case OverwriteReply::kAlwaysOverwrite:
      answer_ = OverwriteReply::kYesAll;
      // With the prompt off, later files that this run did not write go straight to kWrite.
      prompt_ = false;
      if (onAlwaysOverwrite) onAlwaysOverwrite();
      break;
  }
  return (answer_ == OverwriteReply::kYes || answer_ == OverwriteReply::kYesAll) ? Result::kWrite
                                                                                 : Result::kSkip;
}

}  // namespace tessaline
