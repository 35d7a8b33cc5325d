// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessaline::tags {

// The nine tags the program moves between files, as UTF-8 text.
struct TagValues {
  std::string title, artist, album, genre, year, track, url, copyright, comment;
};

// Which tag flavour a path takes, by its extension in any case.
enum class Kind { kId3, kXiph, kAsf, kWav, kNone, kOther };
Kind KindOf(const std::string& path);

// Read the tags; false with `error` when the file cannot be read as its kind.
bool Read(const std::string& path, TagValues& out, std::string& error);
// Write the tags, replacing those nine and keeping every other tag of the file;
// an empty value removes that tag. False with `error` on failure.
bool Write(const std::string& path, const TagValues& in, std::string& error);

}  // namespace tessaline::tags
