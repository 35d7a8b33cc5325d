// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "TagAccess.h"

namespace tessaline {

// The kit's audio-information object: a file's length, size, format text and its
// nine tags. Text is UTF-8. Tags go to ID3v2 (MP3, MP2), Xiph comments (OGG), ASF
// attributes (WMA) and RIFF INFO plus an ID3v2 chunk (WAV); VOX holds none.
class AudioInformation {
 public:
  // 0 on success, negative on failure (LastError() describes it).
  enum Result : int { kOk = 0, kFailed = -1, kNoTags = -2 };

  void InfoMode(int mode);
  void InfoFlag(bool flag);

  // Reads properties and tags of the file into the members; members that the file
  // does not give are emptied. The properties are read even when the tags cannot
  // be, and the other way round.
  int GetAudioInformation(const std::string& path);
  // Writes the nine tag members into the file (only those of `fields`, the
  // tags::Field bits; the others keep every value the file holds); an empty member
  // removes that tag. A VOX file holds no tags: kNoTags, the file untouched.
  int SetAudioInformation(const std::string& path, unsigned fields = tags::kAllFields);

  int64_t Duration = 0;    // milliseconds
  int64_t FileBytes = 0;   // bytes
  std::string FormatString;

  std::string infoTitle;
  std::string infoArtist;
  std::string infoAlbum;
  std::string infoGenreS;
  std::string infoYear;   // decimal text ("2004"); empty when absent
  std::string infoTrack;  // decimal text ("7"); empty when absent
  std::string infoURL;
  std::string infoCopyright;
  std::string infoComments;

  std::string LastError() const { return lastError_; }

 private:
  int mode_ = 0;
  bool flag_ = false;
  std::string lastError_;
};

}  // namespace tessaline
