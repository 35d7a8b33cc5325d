// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <set>
#include <string>

namespace tessaline {

// The answer of the overwrite question.
struct OverwriteReply {
  enum Answer { kYes, kYesAll, kSkip, kSkipAll, kSaveAs, kAlwaysOverwrite } answer = kSkip;
  // kSaveAs: the chosen path, to which the format's extension is appended. An
  // empty path (the dialog was left) skips the row.
  std::string saveAsPath;
};

// Whether a run may write an output path: the overwrite rules of the conversion
// run, which the command line's mix and normalisation follow too.
//
// Without the prompt every output is written, over an existing file too. With it,
// an existing output raises the question, whose answer holds for the file ("Yes",
// "Skip", Save As) or for the rest of the run ("Yes All", "Skip All", "Always
// Overwrite"). An output that an earlier file of the same run wrote is asked about
// even without the prompt or after "Yes All": two files of one run never end up
// silently in one ("Skip All" still skips it).
class OverwriteDecision {
 public:
  // The question: `ownOutput` when this run wrote the path itself.
  using Ask = std::function<OverwriteReply(const std::string& path, const std::string& extension, bool ownOutput)>;

  OverwriteDecision(bool prompt, Ask ask);

  // Called on "Always Overwrite" (the run goes on without the prompt).
  std::function<void()> onAlwaysOverwrite;

  enum class Result { kWrite, kSkip };
  // `extension` is the output's (".mp3"); a Save As answer leaves the chosen path,
  // without the extension, in `saveAs` (empty otherwise).
  Result Decide(const std::string& path, const std::string& extension, std::string& saveAs);
  // The run has written `path`.
  void Written(const std::string& path);
  bool WrittenByRun(const std::string& path) const;

  bool Prompting() const { return prompt_; }

 private:
  bool prompt_;
  Ask ask_;
  bool answered_ = false;
  OverwriteReply::Answer answer_ = OverwriteReply::kSkip;
  std::set<std::string> written_;
};

// Canonical form of a path, so that two spellings of one file compare equal.
std::string PathKey(const std::string& path);

}  // namespace tessaline
