// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "TagAccess.h"

namespace tessaline {

// Tags of a WMA (ASF) file: title, artist (Author), album, genre, year, track,
// URL, copyright and comment, read and written as ASF attributes. Text is UTF-8.
class WmaTagFile {
 public:
  enum Result : int { kOk = 0, kFailed = -1 };

  // Reads the nine tags; members the file does not hold are emptied.
  int GetAudioInformation(const std::string& path);
  // Writes the nine tags (only those of `fields`, the tags::Field bits); an empty
  // member removes that attribute.
  int SetAudioInformation(const std::string& path, unsigned fields = tags::kAllFields);

  std::string infoTitle;
  std::string infoArtist;
  std::string infoAlbum;
  std::string infoGenre;
  std::string infoYear;
  std::string infoTrack;
  std::string infoURL;
  std::string infoCopyright;
  std::string infoComments;

  std::string LastError() const { return lastError_; }

 private:
  std::string lastError_;
};

}  // namespace tessaline
