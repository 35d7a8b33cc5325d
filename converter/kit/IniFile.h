// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessaline {

// A plain INI file: "[section]" lines, then "key=value" lines, kept in the order
// they were read or first set. Keys and sections are case-insensitive; text is
// UTF-8 and passed through unchanged.
class IniFile {
 public:
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Replaces the contents with the file's. False when it cannot be read or parsed
  // (the contents are then empty).
  bool Load(const std::string& path);
  // Writes "key=value" lines without spaces around '='. False on any I/O failure.
  bool Save(const std::string& path) const;

  // Value of the key, or nullptr when the section or key is missing.
  const char* Get(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);
  std::vector<std::string> Sections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaline
