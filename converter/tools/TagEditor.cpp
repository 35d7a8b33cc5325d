// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagEditor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "FileList.h"

namespace tessaline {

const std::vector<std::string>& TagEditor::Genres() {
  static const std::vector<std::string> genres{
      "A capella", "Acid", "Acid Jazz", "Acid Punk", "Acoustic", "Alternative",
      "Alternative Rock", "Ambient", "Anime", "Avant-garde", "Ballad", "Bass", "Beat", "Bebop",
      "Big Band", "Black Metal", "Bluegrass", "Blues", "Booty Bass", "Britpop", "Cabaret",
      "Celtic", "Chamber Music", "Chanson", "Chorus", "Christian Gangsta", "Christian Rap",
      "Christian Rock", "Classic Rock", "Classical", "Club", "Club-House", "Comedy",
      "Contemporary C", "Country", "Crossover", "Cult", "Dance", "Dance Hall", "Darkwave",
      "Death Metal", "Disco", "Dream", "Drum & Bass", "Drum Solo", "Duet", "Easy Listening",
      "Electronic", "Ethnic", "Eurodance", "Euro-House", "Euro-Techno", "Fast Fusion", "Folk",
      "Folklore", "Folk-Rock", "Freestyle", "Funk", "Fusion", "Game", "Gangsta", "Goa",
      "Gospel", "Gothic", "Gothic Rock", "Grunge", "Hard Rock", "Hardcore", "Heavy Metal",
      "Hip-Hop", "House", "Humor", "Indie", "Industrial", "Instrumental", "Instrumental Pop",
      "Instrumental Rock", "Jazz", "Jazz+Funk", "Jpop", "Jungle", "Latin", "Lo-Fi",
      "Meditative", "Merengue", "Metal", "Musical", "National Folk", "Native US", "Negerpunk",
      "New Age", "New Wave", "Noise", "Oldies", "Opera", "Other", "Polka", "Polsk Punk", "Pop",
      "Pop/Funk", "Pop-Folk", "Porn Groove", "Power Ballad", "Pranks", "Primus",
      "Progressive Rock", "Psychedelic", "Psychedelic Rock", "Punk", "Punk Rock", "R&B", "Rap",
      "Rave", "Reggae", "Retro", "Revival", "Rhythmic Soul", "Rock", "Rock & Roll", "Salsa",
      "Samba", "Satire", "Showtunes", "Ska", "Slow Jam", "Slow Rock", "Sonata", "Soul",
      "Sound Clip", "Soundtrack", "Southern Rock", "Space", "Speech", "Swing",
      "Symphonic Rock", "Symphony", "SynthPop", "Tango", "Techno", "Techno-Industrial",
      "Terror", "Thrash Metal", "Top 40", "Trailer", "Trance", "Tribal", "Trip-Hop", "Vocal"};
  return genres;
}

std::vector<std::string> TagEditor::Years() {
  std::vector<std::string> years;
  for (int y = 1900; y <= 2006; ++y) years.push_back(std::to_string(y));
  return years;
}

std::vector<std::string> TagEditor::Tracks() {
  std::vector<std::string> tracks;
  char text[8];
  for (int t = 1; t <= 100; ++t) {
    std::snprintf(text, sizeof text, "%02d", t);
    tracks.emplace_back(text);
  }
  return tracks;
}

bool TagEditor::IsWma(const std::string& path) {
  return IsWmaFile(path);
}

std::string TagEditor::DurationText(int64_t milliseconds) {
  return "Duration: " + LengthText(milliseconds);
}

TagEditor::TagEditor() {
  info_.InfoMode(2);
  info_.InfoFlag(true);
}

namespace {

// The two kit objects carry the same tag members but for the genre's name.
template <typename Tags>
void Take(const Tags& tags, const std::string& genre, TagEditor::Fields& f) {
  f = {tags.infoTitle, tags.infoArtist, tags.infoAlbum,     genre,
       tags.infoYear,  tags.infoTrack,  tags.infoURL,       tags.infoCopyright,
       tags.infoComments, {}, {}};
}

template <typename Tags>
void Put(const TagEditor::Fields& f, Tags& tags, std::string& genre) {
  genre = f.genre;
  tags.infoTitle = f.title;
  tags.infoArtist = f.artist;
  tags.infoAlbum = f.album;
  tags.infoCopyright = f.copyright;
  tags.infoComments = f.comment;
  tags.infoYear = f.year;
  tags.infoTrack = f.track;
  tags.infoURL = f.url;
}

}  // namespace

bool TagEditor::Read(const std::string& path, Fields& f) {
  int result;
  if (IsWma(path)) {
    result = wma_.GetAudioInformation(path);
    Take(wma_, wma_.infoGenre, f);
    lastError_ = wma_.LastError();
    // The WMA tag object holds tags only; the format and length come from the file.
    info_.GetAudioInformation(path);
  } else {
    result = info_.GetAudioInformation(path);
    Take(info_, info_.infoGenreS, f);
    lastError_ = info_.LastError();
  }
  f.format = "Format: " + info_.FormatString;
  f.duration = DurationText(info_.Duration);
  readPath_ = path;
  read_ = {f.title, f.artist, f.album, f.genre, f.year, f.track, f.url, f.copyright, f.comment};
  return result == 0;
}

bool TagEditor::Save(const std::string& path, const Fields& f) {
  const tags::TagValues wanted{f.title, f.artist, f.album, f.genre, f.year, f.track, f.url, f.copyright, f.comment};
  const unsigned changed = path == readPath_ ? tags::ChangedFields(read_, wanted) : tags::kAllFields;
  lastError_.clear();
  if (changed == 0) return true;
  int result;
  if (IsWma(path)) {
    Put(f, wma_, wma_.infoGenre);
    result = wma_.SetAudioInformation(path, changed);
    lastError_ = wma_.LastError();
  } else {
    Put(f, info_, info_.infoGenreS);
    result = info_.SetAudioInformation(path, changed);
    lastError_ = info_.LastError();
  }
  if (result == 0) read_ = wanted;
  return result == 0;
}

tags::Picture TagEditor::ReadCover(const std::string& path) {
  tags::Picture cover;
  std::string error;
  if (!tags::ReadCover(path, cover, error)) lastError_ = error;
  return cover;
}

bool TagEditor::SaveCover(const std::string& path, const tags::Picture& cover) {
  std::string error;
  if (tags::WriteCover(path, cover, error)) return true;
  lastError_ = error;
  return false;
}

bool TagEditor::LoadPicture(const std::string& path, tags::Picture& cover) {
  std::ifstream in(path, std::ios::binary);
  std::string data(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) data.clear();
  // Players and tag readers go by the MIME type, so it must say what the bytes are.
  const struct {
    const char* magic;
    size_t at;
    const char* mime;
  } kinds[] = {{"\xFF\xD8\xFF", 0, "image/jpeg"}, {"\x89PNG\r\n\x1A\n", 0, "image/png"},
               {"GIF8", 0, "image/gif"},           {"BM", 0, "image/bmp"},
               {"WEBP", 8, "image/webp"}};
  for (const auto& k : kinds) {
    const std::string magic(k.magic);
    if (data.size() > k.at + magic.size() && data.compare(k.at, magic.size(), magic) == 0) {
      cover = {k.mime, std::move(data), {}};
      return true;
    }
  }
  lastError_ = data.empty() ? "Cannot read " + path : path + " is not a JPEG, PNG, GIF, BMP or WebP picture";
  return false;
}

namespace {

std::string GainText(double gainDb, const std::string& peak) {
  char text[96];
  std::snprintf(text, sizeof text, "Track gain %+.2f dB", gainDb);
  return peak.empty() ? text : std::string(text) + ", peak " + peak;
}

}  // namespace

TagEditor::ReplayGainResult TagEditor::WriteReplayGain(const std::string& path, const std::atomic<bool>* cancel) {
  ReplayGainResult result;
  std::string error;
  const std::unique_ptr<LoudnessMeter> meter = MeasureFile(path, error, cancel);
  if (!meter) {
    result.kind = cancel && cancel->load() ? ReplayGainResult::kCancelled : ReplayGainResult::kFailed;
    result.text = error;
    return result;
  }
  result.loudness = meter->Result();
  if (result.loudness.Silent()) {
    result.kind = ReplayGainResult::kSilent;
    result.text = path + " is silent: left as it is, no ReplayGain tags written";
    return result;
  }
  // One file says nothing of its album: album tags an album run wrote stay.
  std::vector<ReplayGainTag> values;
  for (ReplayGainTag& t : ReplayGainTags(result.loudness, nullptr))
    if (!t.value.empty()) values.push_back(std::move(t));
  if (!tags::WriteReplayGain(path, values, error)) {
    result.text = error;
    return result;
  }
  result.kind = ReplayGainResult::kWritten;
  char loudness[64];
  std::snprintf(loudness, sizeof loudness, " (%.1f LUFS)", result.loudness.integrated);
  result.text = "Written: " + GainText(ReplayGainDb(result.loudness.integrated), values[1].value) + loudness;
  return result;
}

std::string TagEditor::ReplayGainText(const std::string& path) {
  std::vector<ReplayGainTag> held;
  std::string error;
  if (!tags::ReadReplayGain(path, held, error)) return "None";
  std::string gain, peak, r128;
  for (const ReplayGainTag& t : held) {
    if (t.key == "REPLAYGAIN_TRACK_GAIN") gain = t.value;
    if (t.key == "REPLAYGAIN_TRACK_PEAK") peak = t.value;
    if (t.key == "R128_TRACK_GAIN") r128 = t.value;
  }
  // Opus gains count in 1/256 dB towards -23 LUFS.
  if (!gain.empty()) return GainText(std::strtod(gain.c_str(), nullptr), peak);
  if (!r128.empty()) return GainText(std::strtod(r128.c_str(), nullptr) / 256.0 + (-18.0 + 23.0), peak);
  return "None";
}

}  // namespace tessaline
