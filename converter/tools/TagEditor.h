// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioInformation.h"
#include "LoudnessMeter.h"
#include "ReplayGain.h"
#include "TagAccess.h"
#include "WmaTagFile.h"

namespace tessaline {

// The tag editor's work without its window: which kit object a file takes, the
// lists its fields offer, reading a file's tags and format into the fields and
// saving the fields back.
class TagEditor {
 public:
  // What the window shows, UTF-8.
  struct Fields {
    std::string title, artist, album, genre, year, track, url, copyright, comment;
    std::string format;     // "Format: " + the file's format description
    std::string duration;   // "Duration: 03:25 Min"
  };

  // The 148 genres, "1900" to "2006", "01" to "99" then "100".
  static const std::vector<std::string>& Genres();
  static std::vector<std::string> Years();
  static std::vector<std::string> Tracks();
  static constexpr int kCommentLimit = 100;

  // WMA files (".wma" in any case) take the WMA tag object, every other file the
  // audio-information object.
  static bool IsWma(const std::string& path);
  // "Duration: " + whole minutes, ":", seconds (rounded half to even, modulo 60),
  // both with two digits, + " Min".
  static std::string DurationText(int64_t milliseconds);

  TagEditor();

  // Reads the file's tags and format into `fields`. What the file does not give
  // stays empty; false when the file could not be read.
  bool Read(const std::string& path, Fields& fields);
  // Writes into the file the tags of `fields` that differ from what Read() gave
  // for that file (all nine for a file not read last); the others keep every value
  // the file holds for them (a second artist, say). A field emptied is cleared,
  // also where the file keeps it a second time. Nothing changed, nothing written.
  // A failed write leaves the file as it was; false then, with LastError().
  bool Save(const std::string& path, const Fields& fields);
  std::string LastError() const { return lastError_; }

  // The file's front cover (else its first picture); empty when it has none or
  // cannot be read.
  tags::Picture ReadCover(const std::string& path);
  // Makes `cover` the file's front cover, or removes it when empty. A failed
  // write leaves the file as it was; false then, with LastError().
  bool SaveCover(const std::string& path, const tags::Picture& cover);
  // An image file as a cover: its bytes and its MIME type, known by its content
  // (JPEG, PNG, GIF, BMP, WebP). False with LastError() for anything else.
  bool LoadPicture(const std::string& path, tags::Picture& cover);

  // What WriteReplayGain did, and the line that tells a person.
  struct ReplayGainResult {
    enum Kind { kWritten, kSilent, kFailed, kCancelled } kind = kFailed;
    Loudness loudness;
    std::string text;
  };
  // Measures the file (EBU R128, one pass) and writes its ReplayGain track tags
  // into it, as `tessaline-convert --replaygain` does for one file, except that
  // album tags already there stay (they were measured with the album). The audio
  // and every other tag stay as they are; the file takes the change whole or not
  // at all. A silent file is left alone (kSilent). A set `cancel` ends the
  // measuring with nothing written. Touches no editor state: any thread may call it.
  static ReplayGainResult WriteReplayGain(const std::string& path, const std::atomic<bool>* cancel = nullptr);
  // "Track gain -3.52 dB, peak 0.988312" from the track tags the file holds
  // (R128_TRACK_GAIN of Opus told at the same -18 LUFS reference), or "None".
  static std::string ReplayGainText(const std::string& path);

 private:
  AudioInformation info_;
  WmaTagFile wma_;
  std::string readPath_;
  tags::TagValues read_;
  std::string lastError_;
};

}  // namespace tessaline
