// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioInformation.h"

#include <filesystem>

#include "AudioFile.h"
#include "TagAccess.h"

namespace tessaline {

void AudioInformation::InfoMode(int mode) { mode_ = mode; }
void AudioInformation::InfoFlag(bool flag) { flag_ = flag; }

int AudioInformation::GetAudioInformation(const std::string& path) {
  lastError_.clear();
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable file from throwing: its size is then
  // reported as 0, and the open below records why it failed.
  auto size = std::filesystem::file_size(path, ec);
  FileBytes = ec ? 0 : static_cast<int64_t>(size);

  AudioFile file;
  bool propertiesRead = file.OpenForRead(path) == AudioFile::kOk;
  if (propertiesRead && file.FileRate() > 0) {
    // Frames are multiplied by 1000 before the division, so the fraction of a second survives. For
    // example, 66,150 frames at 44,100 Hz give 1,500 ms.
    Duration = file.LengthFrames() * 1000 / file.FileRate();
    FormatString = file.FormatText();
  } else {
    Duration = 0;
    FormatString.clear();
    // A file that opens but reports no rate also lands here, taking whatever LastError() holds.
    lastError_ = file.LastError();
  }

  tags::TagValues v;
  std::string error;
  bool tagsRead = tags::Read(path, v, error);
  // The property error wins: a tag error is reported only when the properties were read cleanly.
  if (!tagsRead && lastError_.empty()) lastError_ = error;
  infoTitle = v.title;
  infoArtist = v.artist;
  infoAlbum = v.album;
  infoGenreS = v.genre;
  infoYear = v.year;
  infoTrack = v.track;
  infoURL = v.url;
  infoCopyright = v.copyright;
  infoComments = v.comment;
  return propertiesRead && tagsRead ? kOk : kFailed;
}

int AudioInformation::SetAudioInformation(const std::string& path, unsigned fields) {
  lastError_.clear();
  if (tags::KindOf(path) == tags::Kind::kNone) {
    lastError_ = "A VOX file holds no tags";
    return kNoTags;
  }
  // The brace order must follow TagValues' member order, the same order GetAudioInformation copies
  // out.
  tags::TagValues v{infoTitle, infoArtist,    infoAlbum,   infoGenreS, infoYear,
                    infoTrack, infoURL,       infoCopyright, infoComments};
  std::string error;
  if (!tags::Write(path, v, error, fields)) {
    lastError_ = error;
    return kFailed;
  }
  return kOk;
}

}  // namespace tessaline
