// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagCommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "TagEditor.h"

namespace tessaline {
namespace {

// The nine fields, in the order they are shown, by the names scripts use.
struct FieldName {
  // The name a script types before "=" in --set-tag and sees before "=" in --show-tags.
  const char* name;
  // A pointer to one string member of TagEditor::Fields, so Show and Set reach any of the nine
  // fields through one loop instead of one branch per field.
  std::string TagEditor::Fields::*member;
};
// The order here is the print order of --show-tags, and the names here are the only FIELD values
// Set accepts.
const FieldName kFields[] = {
    {"title", &TagEditor::Fields::title},   {"artist", &TagEditor::Fields::artist},
    {"album", &TagEditor::Fields::album},   {"genre", &TagEditor::Fields::genre},
    {"year", &TagEditor::Fields::year},     {"track", &TagEditor::Fields::track},
    {"url", &TagEditor::Fields::url},       {"copyright", &TagEditor::Fields::copyright},
    {"comment", &TagEditor::Fields::comment},
};

// One value on one line: a line break or a backslash in it is written as "\n",
// "\r" or "\\".
std::string OneLine(const std::string& value) {
  std::string out;
  // Escaping the backslash too keeps the output readable back: a real line break prints as \n,
  // while a value holding a backslash followed by n prints as \\n.
  for (char c : value) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Each file is read on its own. A missing or unreadable file is reported on stderr and counted,
// and the rest are still shown. Returns 0 only when no file failed, else 1.
int Show(const std::vector<std::string>& files) {
  int failed = 0;
  for (const std::string& file : files) {
    TagEditor editor;
    TagEditor::Fields fields;
    std::error_code ec;
    // The error_code overload does not throw, and the short-circuit skips Read for a path that is
    // not a regular file. That case prints "no such file" when the editor holds no error text.
    if (!std::filesystem::is_regular_file(file, ec) || !editor.Read(file, fields)) {
      std::cerr << "tessaline-convert: " << file << ": "
                << (editor.LastError().empty() ? "no such file" : editor.LastError()) << "\n";
      ++failed;
      continue;
    }
    // A header line appears only with two or more files, so a single file prints just its nine
    // lines.
    if (files.size() > 1) std::printf("%s:\n", file.c_str());
    for (const FieldName& f : kFields) std::printf("%s=%s\n", f.name, OneLine(fields.*f.member).c_str());
  }
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

// Every assignment is checked before any file is touched, so one bad FIELD returns 2 with no file
// written.
int Set(const std::vector<std::string>& assignments, const std::vector<std::string>& files) {
  std::vector<std::pair<std::string TagEditor::Fields::*, std::string>> changes;
  for (const std::string& assignment : assignments) {
    // With no "=", eq is npos and substr(0, npos) takes the whole text. A bare "title" therefore
    // matches a field and has to be rejected by the npos test below. "title=a=b" splits at the
    // first "=", giving the value "a=b".
    const size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq);
    const FieldName* field = nullptr;
    for (const FieldName& f : kFields)
      if (name == f.name) field = &f;
    if (eq == std::string::npos || !field) {
      std::cerr << "tessaline-convert: --set-tag " << assignment
                << ": FIELD=VALUE, FIELD one of title, artist, album, genre, year, track, url, copyright, comment\n";
      return 2;
    }
    // Changes keep their command-line order. When a FIELD is repeated, the later assignment is
    // applied last and wins, and an empty value stores an empty string.
    changes.emplace_back(field->member, assignment.substr(eq + 1));
  }
  int failed = 0;
  for (const std::string& file : files) {
    TagEditor editor;
    TagEditor::Fields fields;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      std::cerr << "tessaline-convert: " << file << ": no such file\n";
      ++failed;
      continue;
    }
    // Read first: the fields not named keep what the file holds, as in the editor.
    editor.Read(file, fields);
    // Every named field is applied to each file, over what Read left in the fields.
    for (const auto& [member, value] : changes) fields.*member = value;
    // The message comes from the editor alone, with no file name prefixed.
    if (!editor.Save(file, fields)) {
      std::cerr << "tessaline-convert: " << editor.LastError() << "\n";
      ++failed;
      continue;
    }
    std::printf("Saved the tags of %s\n", file.c_str());
  }
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace

// A null pointer, as before AddTagOptions runs, counts as not requested.
bool TagOptions::Requested() const {
  return (showOption && showOption->count() > 0) || (setOption && setOption->count() > 0);
}

void AddTagOptions(CLI::App& app, TagOptions& options) {
  options.showOption = app.add_flag("--show-tags", options.show,
                                    "Print the nine tags of each file, one per line (title=, artist=, album=, "
                                    "genre=, year=, track=, url=, copyright=, comment=)");
  // allow_extra_args(false) limits each --set-tag to one value, so the words after it are left for
  // the FILE arguments.
  options.setOption = app.add_option("--set-tag", options.set,
                                     "Write one tag into each file, as the tag editor saves it; repeat for more. "
                                     "An empty VALUE clears the field")
                          ->type_name("FIELD=VALUE")
                          ->allow_extra_args(false);
  // CLI11 then rejects a command line that has both options.
  options.showOption->excludes(options.setOption);
}

// --show-tags is checked first. Any other call writes options.set, which main reaches only when
// Requested() is true.
int RunTagCommand(const TagOptions& options, const std::vector<std::string>& files) {
  if (options.showOption && options.showOption->count() > 0) return Show(files);
  return Set(options.set, files);
}

}  // namespace tessaline
