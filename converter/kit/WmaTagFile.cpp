// SPDX-License-Identifier: GPL-3.0-or-later
#include "WmaTagFile.h"

#include "TagAccess.h"

namespace tessaline {

int WmaTagFile::GetAudioInformation(const std::string& path) {
  lastError_.clear();
  tags::TagValues v;
  std::string error;
  bool ok = tags::Read(path, v, error);
  // The members are replaced from v whether or not Read succeeded, so old values never survive a
  // call.
  infoTitle = v.title;
  infoArtist = v.artist;
  infoAlbum = v.album;
  infoGenre = v.genre;
  infoYear = v.year;
  infoTrack = v.track;
  infoURL = v.url;
  infoCopyright = v.copyright;
  infoComments = v.comment;
  if (!ok) lastError_ = error;
  return ok ? kOk : kFailed;
}

int WmaTagFile::SetAudioInformation(const std::string& path, unsigned fields) {
  lastError_.clear();
  // Brace order must match the member order of TagValues.
  tags::TagValues v{infoTitle, infoArtist, infoAlbum,     infoGenre,   infoYear,
                    infoTrack, infoURL,    infoCopyright, infoComments};
  std::string error;
  // `fields` picks which of the nine are written.
  if (!tags::Write(path, v, error, fields)) {
    lastError_ = error;
    return kFailed;
  }
  return kOk;
}

}  // namespace tessaline
