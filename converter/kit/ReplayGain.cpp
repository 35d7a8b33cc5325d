// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplayGain.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "FdStream.h"
#include "TagAccess.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// Formats v with a fixed number of decimals. When every character is '-', '0' or '.', the value
// rounds to zero: -0.001 at 2 decimals prints "-0.00" and is reprinted as "0.00".
std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  // "-0.00" reads as a negative gain to a person; it is none.
  if (std::string(text).find_first_not_of("-0.") == std::string::npos) std::snprintf(text, sizeof text, "%.*f", decimals, 0.0);
  return text;
}

// Upper-cases ASCII letters. The cast to unsigned char keeps toupper defined for bytes above 127,
// which UTF-8 text holds.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Emitted with empty values when there is no album result, so the writers remove any album tags
// left from an earlier run.
const char* const kAlbumKeys[] = {"REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_ALBUM_RANGE"};

}  // namespace

// A programme louder than the reference gets a negative gain. For example, one 4 LU above the
// reference gets -4 dB.
double ReplayGainDb(double loudness) { return kReplayGainReference - loudness; }

// A silent track gives an empty list, so nothing is written or removed. Otherwise four track tags
// follow, then three album tags, either measured or empty. The peaks are linear true peaks with
// six decimals.
std::vector<ReplayGainTag> ReplayGainTags(const Loudness& track, const Loudness* album) {
  if (track.Silent()) return {};
  std::vector<ReplayGainTag> t = {
      {"REPLAYGAIN_TRACK_GAIN", Fixed(ReplayGainDb(track.integrated), 2) + " dB"},
      {"REPLAYGAIN_TRACK_PEAK", Fixed(track.truePeak, 6)},
      {"REPLAYGAIN_TRACK_RANGE", Fixed(track.range, 2) + " dB"},
      {"REPLAYGAIN_REFERENCE_LOUDNESS", Fixed(kReplayGainReference, 2) + " LUFS"},
  };
  if (album && !album->Silent()) {
    t.push_back({"REPLAYGAIN_ALBUM_GAIN", Fixed(ReplayGainDb(album->integrated), 2) + " dB"});
    t.push_back({"REPLAYGAIN_ALBUM_PEAK", Fixed(album->truePeak, 6)});
    t.push_back({"REPLAYGAIN_ALBUM_RANGE", Fixed(album->range, 2) + " dB"});
  } else {
    for (const char* key : kAlbumKeys) t.push_back({key, ""});
  }
  return t;
}

namespace tags {
namespace {

// Conversions between std::string and TagLib::String, both as UTF-8.
TagLib::String T(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
std::string S(const TagLib::String& s) { return s.to8Bit(true); }
// Matches keys case-insensitively: any REPLAYGAIN_ prefix, or either of the two R128 gain keys.
bool IsReplayGain(const std::string& key) {
  const std::string k = Upper(key);
  return k.rfind("REPLAYGAIN_", 0) == 0 || k == "R128_TRACK_GAIN" || k == "R128_ALBUM_GAIN";
}

// Opus players take only R128_TRACK_GAIN and R128_ALBUM_GAIN (RFC 7845): whole
// 1/256 dB steps towards -23 LUFS, the header's output gain applied first (it is
// left alone, so it counts in the measured loudness already). REPLAYGAIN_* tags in
// an Opus file would be taken by no player and only mislead.
std::vector<ReplayGainTag> OpusTags(const std::vector<ReplayGainTag>& values) {
  // Every input key is passed on with an empty value, so the writer removes it. The two gain keys
  // add an R128 twin.
  std::vector<ReplayGainTag> out;
  for (const ReplayGainTag& v : values) {
    out.push_back({v.key, ""});
    const char* r128 = v.key == "REPLAYGAIN_TRACK_GAIN"   ? "R128_TRACK_GAIN"
                       : v.key == "REPLAYGAIN_ALBUM_GAIN" ? "R128_ALBUM_GAIN"
                                                          : nullptr;
    if (!r128) continue;
    std::string value;
    if (!v.value.empty()) {
      // strtod reads the leading number and stops at " dB". The offset moves the gain from the
      // ReplayGain reference to -23 LUFS.
      const double db = std::strtod(v.value.c_str(), nullptr) + (-23.0 - kReplayGainReference);
      // Converts to whole 1/256 dB steps, clamped to the 16-bit range: a shifted gain of -5.5 dB
      // becomes -1408. An empty input gives an empty value, which removes the tag.
      value = std::to_string(std::clamp<long>(std::lround(db * 256.0), -32768, 32767));
    }
    out.push_back({r128, value});
  }
  return out;
}

// The prefix of MP4 freeform items. The full key is this prefix followed by the tag name.
const char kItunes[] = "----:com.apple.iTunes:";

void SetId3(TagLib::ID3v2::Tag* tag, const std::vector<ReplayGainTag>& values) {
  for (const ReplayGainTag& v : values) {
    // Players look for the upper-case name; a lower-case twin left behind would be
    // read by some of them instead.
    while (auto* old = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, T(v.key))) tag->removeFrame(old);
    // Matching frames are collected first and removed afterwards, so the frame list is not changed
    // while it is being iterated.
    TagLib::ID3v2::FrameList stale;
    for (TagLib::ID3v2::Frame* f : tag->frameList("TXXX"))
      if (auto* u = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f))
        if (Upper(S(u->description())) == v.key) stale.append(f);
    for (TagLib::ID3v2::Frame* f : stale) tag->removeFrame(f);
    // An empty value means removal only, and no new frame is added.
    if (v.value.empty()) continue;
    // addFrame hands the frame to the tag, which frees it.
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(T(v.key));
    frame->setText(T(v.value));
    tag->addFrame(frame);
  }
}

void SetXiph(TagLib::Ogg::XiphComment* x, const std::vector<ReplayGainTag>& values) {
  for (const ReplayGainTag& v : values) {
    // Every field of the key is removed before the single new value is added, so no duplicates
    // remain.
    x->removeFields(T(v.key));
    if (!v.value.empty()) x->addField(T(v.key), T(v.value), true);
  }
}

void SetApe(TagLib::APE::Tag* tag, const std::vector<ReplayGainTag>& values) {
  for (const ReplayGainTag& v : values) {
    tag->removeItem(T(v.key));
    if (!v.value.empty()) tag->addValue(T(v.key), T(v.value), true);
  }
}

// Chooses the tag format from the upper-cased extension, so ".mp3" and ".MP3" match alike. Each
// branch opens the file on the shared stream without reading audio properties, except for MPEG.
bool Apply(TagLib::IOStream* stream, const std::string& path, const std::vector<ReplayGainTag>& values,
           std::string& error) {
  std::string ext = Upper(fs::path(path).extension().string());
  auto failed = [&](const char* what) {
    error = std::string(what) + " " + path;
    return false;
  };
  if (ext == ".MP3" || ext == ".MP2" || ext == ".MPA") {
    TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true);
    // A file TagLib accepts but whose audio properties are missing or have a zero sample rate is
    // refused before its tags are changed.
    if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() == 0)
      return failed("Cannot open for its tags:");
    SetId3(file.ID3v2Tag(true), values);
    // Saves only the ID3v2 tag, as version 2.4. StripNone keeps the file's other tags.
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate) ||
           failed("Cannot write the tags of");
  }
  if (ext == ".WAV") {
    TagLib::RIFF::WAV::File file(stream, false);
    if (!file.isValid()) return failed("Cannot open for its tags:");
    SetId3(file.ID3v2Tag(), values);
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone) ||
           failed("Cannot write the tags of");
  }
  if (ext == ".OGG" || ext == ".OGA") {
    TagLib::Ogg::Vorbis::File file(stream, false);
    if (!file.isValid() || !file.tag()) return failed("Cannot open for its tags:");
    SetXiph(file.tag(), values);
    return file.save() || failed("Cannot write the tags of");
  }
  if (ext == ".OPUS") {
    TagLib::Ogg::Opus::File file(stream, false);
    if (!file.isValid() || !file.tag()) return failed("Cannot open for its tags:");
    SetXiph(file.tag(), OpusTags(values));
    return file.save() || failed("Cannot write the tags of");
  }
  if (ext == ".FLAC") {
    TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid()) return failed("Cannot open for its tags:");
    SetXiph(file.xiphComment(true), values);
    return file.save() || failed("Cannot write the tags of");
  }
  if (ext == ".APE" || ext == ".WV") {
    // The unique_ptr owns whichever file type was made. The tag stays null when the file is not
    // valid, which the check below reports.
    std::unique_ptr<TagLib::File> file;
    TagLib::APE::Tag* tag = nullptr;
    if (ext == ".APE") {
      auto* f = new TagLib::APE::File(stream, false);
      file.reset(f);
      if (f->isValid()) tag = f->APETag(true);
    } else {
      auto* f = new TagLib::WavPack::File(stream, false);
      file.reset(f);
      if (f->isValid()) tag = f->APETag(true);
    }
    if (!tag) return failed("Cannot open for its tags:");
    SetApe(tag, values);
    return file->save() || failed("Cannot write the tags of");
  }
  if (ext == ".M4A" || ext == ".MP4" || ext == ".AAC" || ext == ".M4B") {
    TagLib::MP4::File file(stream, false);
    if (!file.isValid() || !file.tag()) return failed("Cannot open for its tags:");
    TagLib::MP4::Tag* tag = file.tag();
    for (const ReplayGainTag& v : values) {
      const TagLib::String key = T(kItunes + v.key);
      tag->removeItem(key);
      if (!v.value.empty()) tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(T(v.value))));
    }
    return file.save() || failed("Cannot write the tags of");
  }
  if (ext == ".WMA" || ext == ".ASF" || ext == ".WMV") {
    TagLib::ASF::File file(stream, false);
    if (!file.isValid() || !file.tag()) return failed("Cannot open for its tags:");
    for (const ReplayGainTag& v : values) {
      file.tag()->removeItem(T(v.key));
      if (!v.value.empty()) file.tag()->setAttribute(T(v.key), TagLib::ASF::Attribute(T(v.value)));
    }
    return file.save() || failed("Cannot write the tags of");
  }
  // Any other extension is refused without touching the file.
  error = "ReplayGain tags cannot be written to " + path + ": its format keeps no such tags";
  return false;
}

}  // namespace

bool WriteReplayGainInto(int fd, const std::string& name, const std::vector<ReplayGainTag>& values,
                         std::string& error) {
  // The stream works on the caller's descriptor. The name supplies the extension for Apply and the
  // text of error messages.
  FdStream stream(fd, name);
  if (!Apply(&stream, name, values, error)) return false;
  // TagLib does not look whether its writes went through; the stream did.
  if (stream.Failed()) {
    error = "Cannot write the tags of " + name + ": " + stream.Error();
    return false;
  }
  return true;
}

// Hands WriteReplayGainInto to Rewrite as a callback that takes a descriptor and a failure string.
// Rewrite's result is returned as is.
bool WriteReplayGain(const std::string& path, const std::vector<ReplayGainTag>& values, std::string& error) {
  error.clear();
  return Rewrite(
      path, [&](int fd, std::string& failure) { return WriteReplayGainInto(fd, path, values, failure); }, error);
}

bool ReadReplayGain(const std::string& path, std::vector<ReplayGainTag>& out, std::string& error) {
  out.clear();
  // The file is opened for its tags alone, without reading audio properties.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull()) {
    error = "No tags can be read from " + path;
    return false;
  }
  auto add = [&](const std::string& key, const std::string& value) {
    if (IsReplayGain(key)) out.push_back({Upper(key), value});
  };
  // MP4 and ASF are read from their native item maps, WAV from its ID3v2 tag alone, and every
  // other type through its generic property map. Only the first value of each key is kept.
  TagLib::File* f = ref.file();
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f); mp4 && mp4->tag()) {
    for (const auto& item : mp4->tag()->itemMap()) {
      const std::string name = S(item.first);
      // sizeof kItunes - 1 is the length of the prefix without its terminating null, so the
      // substring is the bare tag name.
      if (name.rfind(kItunes, 0) == 0 && !item.second.toStringList().isEmpty())
        add(name.substr(sizeof kItunes - 1), S(item.second.toStringList().front()));
    }
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(f); asf && asf->tag()) {
    for (const auto& item : asf->tag()->attributeListMap())
      if (!item.second.isEmpty()) add(S(item.first), S(item.second.front().toString()));
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
    if (wav->hasID3v2Tag())
      for (const auto& p : wav->ID3v2Tag()->properties())
        if (!p.second.isEmpty()) add(S(p.first), S(p.second.front()));
  } else {
    for (const auto& p : f->properties())
      if (!p.second.isEmpty()) add(S(p.first), S(p.second.front()));
  }
  // Keys are upper-cased and sorted so that the result has the same order whatever the file's
  // format.
  std::sort(out.begin(), out.end(), [](const ReplayGainTag& a, const ReplayGainTag& b) { return a.key < b.key; });
  return true;
}

}  // namespace tags
}  // namespace tessaline
