// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tessaline {

// tessaline-convert's --show-tags and --set-tag: the tag editor's reading and
// saving on the files of the command line, for scripts.
struct TagOptions {
  bool show = false;                 // --show-tags
  std::vector<std::string> set;      // --set-tag FIELD=VALUE, in order
  CLI::Option* showOption = nullptr;
  CLI::Option* setOption = nullptr;
  bool Requested() const;
};

void AddTagOptions(CLI::App& app, TagOptions& options);

// Shows or writes the tags of `files`. Returns the exit code: 0 when every file
// was read (--show-tags) or saved (--set-tag), 1 otherwise, 2 for a FIELD that
// is none of the nine.
int RunTagCommand(const TagOptions& options, const std::vector<std::string>& files);

}  // namespace tessaline
