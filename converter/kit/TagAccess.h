// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace tessaline::tags {

// The nine tags the program moves between files, as UTF-8 text.
struct TagValues {
  std::string title, artist, album, genre, year, track, url, copyright, comment;
};

// Which of the nine a write changes (bits, or'ed). The others keep every value
// the file holds for them.
enum Field : unsigned {
  kTitle = 1u << 0,
  kArtist = 1u << 1,
  kAlbum = 1u << 2,
  kGenre = 1u << 3,
  kYear = 1u << 4,
  kTrack = 1u << 5,
  kUrl = 1u << 6,
  kCopyright = 1u << 7,
  kComment = 1u << 8,
};
constexpr unsigned kAllFields = 0x1ff;

// The fields whose value differs between `a` and `b`.
unsigned ChangedFields(const TagValues& a, const TagValues& b);

// Which tag flavour a path takes, by its extension in any case.
enum class Kind { kId3, kXiph, kAsf, kWav, kNone, kOther };
Kind KindOf(const std::string& path);

// Read the tags; false with `error` when the file cannot be read as its kind.
// Where a file keeps a field in a second place (an ID3v1 or APE tag beside the
// ID3v2 tag, DESCRIPTION for COMMENT and CONTACT for URL in Ogg, WM/UserWebURL in
// WMA, RIFF INFO in WAV) that place is read when the first has nothing.
bool Read(const std::string& path, TagValues& out, std::string& error);

// Writes the chosen fields into the file and keeps every other tag as it was; an
// empty value removes that field, from the second places too, so that it reads back
// empty. False with `error` on failure, the file then as it was.
//
// The file is never held in memory: it is copied (holes of a sparse file stay
// holes), the copy takes the tags and is checked, and then the copy replaces the
// file (AtomicFile: the owner, group and mode stay). A file with several hard links
// is not replaced, which would part its names: the checked copy is written back into
// it in place, only where it differs. So is a file in a folder where no copy can be
// made.
bool Write(const std::string& path, const TagValues& in, std::string& error,
           unsigned fields = kAllFields);

// The way Write changes a file, for any change of its tags: `edit` gets a
// read-write descriptor of a whole copy of the file and changes it in place
// (false with its error stops everything); the copy then replaces the file, or is
// written back into it, exactly as Write does. The file is as it was on failure.
bool Rewrite(const std::string& path, const std::function<bool(int fd, std::string& error)>& edit,
             std::string& error);

// Writes the chosen fields into the open file `fd` in place, as `kind` takes them;
// for a file that nobody else can see yet (an output still under its temporary
// name). `name` is used in messages. False with `error` on failure.
bool WriteInto(int fd, const std::string& name, Kind kind, const TagValues& in, std::string& error,
               unsigned fields = kAllFields);

}  // namespace tessaline::tags
