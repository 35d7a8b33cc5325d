// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessaline::tags {

// The nine tags the program moves between files, as UTF-8 text.
struct TagValues {
  std::string title, artist, album, genre, year, track, url, copyright, comment;
  bool operator==(const TagValues&) const = default;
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

// Which tag flavour a path takes, by its extension in any case: ID3v2 (MP3, MP2),
// Xiph comments in any Ogg stream (Vorbis, Opus, FLAC), ASF attributes (WMA), RIFF
// INFO plus an ID3v2 chunk (WAV), none (VOX), FLAC's own Xiph comment and pictures,
// MP4 atoms (M4A), APE tags (Monkey's Audio, WavPack), the ID3v2 chunk of AIFF, or
// whatever TagLib finds for any other file.
enum class Kind { kId3, kXiph, kAsf, kWav, kNone, kOther, kFlac, kMp4, kApe, kAiff };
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

// A picture of a file's tags: an image file's bytes and its MIME type.
struct Picture {
  std::string mime;         // "image/jpeg", "image/png", ...
  std::string data;         // the image file's bytes; empty: no picture
  std::string description;
  bool empty() const { return data.empty(); }
  bool operator==(const Picture&) const = default;
};

// The front cover (APIC type 3, FLAC or Ogg METADATA_BLOCK_PICTURE type 3, the
// first MP4 covr, WM/Picture type 3, APE "Cover Art (Front)"), or else the first
// picture of any type. An empty picture when there is none; false with `error`
// when the file cannot be read.
bool ReadCover(const std::string& path, Picture& out, std::string& error);
// Replaces the picture ReadCover finds with `cover` as the front cover; an empty
// `cover` removes it. Other pictures stay. False with `error` on failure (VOX and
// files TagLib cannot tag hold none).
bool WriteCover(const std::string& path, const Picture& cover, std::string& error);

// Every tag of a file as the format's tag library names them ("TITLE",
// "ARTIST", "ALBUMARTIST", "DISCNUMBER", ...), each with all its values.
using Properties = std::map<std::string, std::vector<std::string>>;
bool ReadProperties(const std::string& path, Properties& out, std::string& error);

// Copies the tags of `source` into `target`, of any two kinds: every property
// the target's format can hold, with all its values, then the nine values of
// `nine` over them (a field whose first value is unchanged keeps its others; an
// empty one is removed), and the source's cover as the target's front cover.
// A target that holds no tags (VOX) is left alone and counts as success.
bool Transfer(const std::string& source, const std::string& target, const TagValues& nine,
              std::string& error);

// True when the open file `fd` is one TagLib tags as `kind` (an MPEG file needs
// at least one audio frame, which an output of an empty source lacks).
bool Taggable(int fd, const std::string& name, Kind kind);

// Transfer into the open file `fd` in place, as `kind` takes its tags: for an
// output still under its temporary name. `name` is used in messages.
bool TransferInto(int fd, const std::string& name, Kind kind, const std::string& source, const TagValues& nine,
                  std::string& error);

}  // namespace tessaline::tags
