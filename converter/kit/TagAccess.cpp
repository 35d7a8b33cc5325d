// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagAccess.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "FileFormats.h"

namespace tessaline::tags {
namespace {

TagLib::String T(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
std::string S(const TagLib::String& s) { return s.to8Bit(true); }

// Property names shared by ID3v2 (TagLib maps them onto TIT2 TPE1 TALB TCON TDRC
// TRCK COMM TCOP WXXX) and Xiph comments.
struct Field {
  const char* key;
  std::string TagValues::*member;
};
const Field kFields[] = {
    {"TITLE", &TagValues::title},         {"ARTIST", &TagValues::artist},
    {"ALBUM", &TagValues::album},         {"GENRE", &TagValues::genre},
    {"DATE", &TagValues::year},           {"TRACKNUMBER", &TagValues::track},
    {"URL", &TagValues::url},             {"COPYRIGHT", &TagValues::copyright},
    {"COMMENT", &TagValues::comment},
};

void FromProperties(const TagLib::PropertyMap& map, TagValues& out) {
  for (const Field& f : kFields) {
    auto it = map.find(f.key);
    out.*f.member = (it != map.end() && !it->second.isEmpty()) ? S(it->second.front()) : "";
  }
}

void IntoProperties(TagLib::PropertyMap& map, const TagValues& in) {
  for (const Field& f : kFields) {
    const std::string& v = in.*f.member;
    if (v.empty()) map.erase(f.key);
    else map.replace(f.key, TagLib::StringList(T(v)));
  }
}

bool HasAny(const TagValues& v) {
  for (const Field& f : kFields)
    if (!(v.*f.member).empty()) return true;
  return false;
}

// RIFF INFO chunk ids (the list ffprobe and most players read).
struct InfoField {
  const char* id;
  std::string TagValues::*member;
};
const InfoField kInfo[] = {
    {"INAM", &TagValues::title}, {"IART", &TagValues::artist},  {"IPRD", &TagValues::album},
    {"IGNR", &TagValues::genre}, {"ICRD", &TagValues::year},    {"IPRT", &TagValues::track},
    {"ICMT", &TagValues::comment}, {"ICOP", &TagValues::copyright},
};

// ASF: title, author, copyright and description live in the content description
// object; the rest are extended attributes. Text attributes must be built from
// a TagLib::String, or they become Booleans.
struct AsfField {
  const char* name;
  std::string TagValues::*member;
};
const AsfField kAsf[] = {
    {"WM/AlbumTitle", &TagValues::album}, {"WM/Genre", &TagValues::genre},
    {"WM/Year", &TagValues::year},        {"WM/TrackNumber", &TagValues::track},
    {"WM/AuthorURL", &TagValues::url},
};

std::string AsfAttribute(const TagLib::ASF::Tag* tag, const char* name) {
  if (!tag->contains(name)) return {};
  const TagLib::ASF::AttributeList& list = tag->attribute(name);
  if (list.isEmpty()) return {};
  const TagLib::ASF::Attribute& a = list.front();
  switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType: return S(a.toString());
    case TagLib::ASF::Attribute::DWordType: return std::to_string(a.toUInt());
    case TagLib::ASF::Attribute::QWordType: return std::to_string(a.toULongLong());
    case TagLib::ASF::Attribute::WordType: return std::to_string(a.toUShort());
    default: return {};
  }
}

bool ReadAsf(const std::string& path, TagValues& out, std::string& error) {
  TagLib::ASF::File file(path.c_str(), false);
  if (!file.isValid() || !file.tag()) {
    error = "Cannot read the WMA tags of " + path;
    return false;
  }
  const TagLib::ASF::Tag* tag = file.tag();
  out.title = S(tag->title());
  out.artist = S(tag->artist());
  out.copyright = S(tag->copyright());
  out.comment = S(tag->comment());
  for (const AsfField& f : kAsf) out.*f.member = AsfAttribute(tag, f.name);
  if (out.url.empty()) out.url = AsfAttribute(tag, "WM/UserWebURL");
  return true;
}

bool WriteAsf(TagLib::IOStream* stream, const std::string& path, const TagValues& in, std::string& error) {
  TagLib::ASF::File file(stream, false);
  if (!file.isValid() || !file.tag()) {
    error = "Cannot open the WMA file " + path + " for its tags";
    return false;
  }
  TagLib::ASF::Tag* tag = file.tag();
  // FFmpeg also writes its own lower-case copies ("title", "artist", ...) as
  // attributes, which readers prefer to the real fields: they would keep showing
  // the old values.
  TagLib::StringList strays;
  for (const auto& item : tag->attributeListMap()) {
    std::string name = S(item.first);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* copy : {"title", "artist", "author", "album", "genre", "date", "year", "track",
                             "comment", "description", "copyright"})
      if (name == copy) strays.append(item.first);
  }
  for (const TagLib::String& name : strays) tag->removeItem(name);
  tag->setTitle(T(in.title));
  tag->setArtist(T(in.artist));
  tag->setCopyright(T(in.copyright));
  tag->setComment(T(in.comment));
  for (const AsfField& f : kAsf) {
    const std::string& v = in.*f.member;
    if (v.empty()) tag->removeItem(f.name);
    else tag->setAttribute(f.name, TagLib::ASF::Attribute(T(v)));
  }
  if (!file.save()) {
    error = "Cannot write the WMA tags of " + path;
    return false;
  }
  return true;
}

bool ReadWav(const std::string& path, TagValues& out, std::string& error) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) {
    error = "Cannot read the tags of " + path;
    return false;
  }
  if (file.hasID3v2Tag()) FromProperties(file.ID3v2Tag()->properties(), out);
  if (!HasAny(out) && file.hasInfoTag()) {
    TagLib::RIFF::Info::Tag* info = file.InfoTag();
    for (const InfoField& f : kInfo) out.*f.member = S(info->fieldText(f.id));
  }
  return true;
}

bool WriteWav(TagLib::IOStream* stream, const std::string& path, const TagValues& in, std::string& error) {
  TagLib::RIFF::WAV::File file(stream, false);
  if (!file.isValid()) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  TagLib::RIFF::Info::Tag* info = file.InfoTag();
  for (const InfoField& f : kInfo) {
    const std::string& v = in.*f.member;
    if (v.empty()) info->removeField(f.id);
    else info->setFieldText(f.id, T(v));
  }
  // INFO has no URL field; the ID3v2 chunk carries all nine.
  TagLib::ID3v2::Tag* id3 = file.ID3v2Tag();
  TagLib::PropertyMap map = id3->properties();
  IntoProperties(map, in);
  id3->setProperties(map);
  if (!file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone)) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}

bool ReadMpeg(const std::string& path, TagValues& out, std::string& error) {
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) {
    error = "Cannot read the tags of " + path;
    return false;
  }
  FromProperties(file.properties(), out);
  return true;
}

bool WriteMpeg(TagLib::IOStream* stream, const std::string& path, const TagValues& in, std::string& error) {
  TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true);
  // TagLib takes any bytes for MPEG; a file without one audio frame is not tagged.
  if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() == 0) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(true);
  TagLib::PropertyMap map = id3->properties();
  IntoProperties(map, in);
  id3->setProperties(map);
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                 TagLib::File::DoNotDuplicate)) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}

bool ReadXiph(const std::string& path, TagValues& out, std::string& error) {
  TagLib::Ogg::Vorbis::File file(path.c_str(), false);
  if (!file.isValid() || !file.tag()) {
    error = "Cannot read the tags of " + path;
    return false;
  }
  const TagLib::Ogg::XiphComment* x = file.tag();
  auto field = [&](const char* key) {
    const auto& map = x->fieldListMap();
    auto it = map.find(key);
    return (it != map.end() && !it->second.isEmpty()) ? S(it->second.front()) : std::string();
  };
  for (const Field& f : kFields) out.*f.member = field(f.key);
  if (out.comment.empty()) out.comment = field("DESCRIPTION");
  if (out.url.empty()) out.url = field("CONTACT");
  return true;
}

bool WriteXiph(TagLib::IOStream* stream, const std::string& path, const TagValues& in, std::string& error) {
  TagLib::Ogg::Vorbis::File file(stream, false);
  if (!file.isValid() || !file.tag()) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  TagLib::Ogg::XiphComment* x = file.tag();
  for (const Field& f : kFields) {
    const std::string& v = in.*f.member;
    x->removeFields(f.key);
    if (!v.empty()) x->addField(f.key, T(v), true);
  }
  if (!file.save()) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}

bool ReadOther(const std::string& path, TagValues& out, std::string& error) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull()) {
    error = "No tags can be read from " + path;
    return false;
  }
  FromProperties(ref.file()->properties(), out);
  return true;
}

bool WriteOther(TagLib::IOStream* stream, const std::string& path, const TagValues& in, std::string& error) {
  TagLib::FileRef ref(stream, false);
  if (ref.isNull()) {
    error = "No tags can be written to " + path;
    return false;
  }
  TagLib::PropertyMap map = ref.file()->properties();
  IntoProperties(map, in);
  ref.file()->setProperties(map);
  if (!ref.save()) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}


bool ReadWhole(const std::string& path, TagLib::ByteVector& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = "Cannot read " + path;
    return false;
  }
  out = TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size()));
  return true;
}

bool WriteAll(int fd, const TagLib::ByteVector& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Puts `data` in place of the file at `path` (of the file a link points to): a
// temporary file beside it is written, flushed and renamed over it, so the file is
// either as it was or wholly new. A file the user may not write stays refused; in a
// folder where no temporary file can be made the file is rewritten in place.
bool ReplaceFile(const std::string& path, const TagLib::ByteVector& data, std::string& error) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  struct stat st {};
  if (ec || ::stat(target.c_str(), &st) != 0 || ::access(target.c_str(), W_OK) != 0) {
    error = "Cannot write the tags of " + path + ": " + std::strerror(errno ? errno : EACCES);
    return false;
  }
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = out >= 0 && WriteAll(out, data) &&
                    ::ftruncate(out, static_cast<off_t>(data.size())) == 0 && ::fsync(out) == 0;
    const int saved = errno;
    if (out >= 0 && ::close(out) != 0 && ok) {
      error = "Cannot write the tags of " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!ok) error = "Cannot write the tags of " + path + ": " + std::strerror(saved);
    return ok;
  }
  bool ok = WriteAll(fd, data) && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = "Cannot write the tags of " + path + ": " + std::strerror(saved);
  }
  return ok;
}

}  // namespace

Kind KindOf(const std::string& path) {
  // The extension proper, so that a file named only ".mp3" is no MP3.
  const FileFormat* format = FindFileFormat(std::filesystem::path(path).extension().string());
  return format ? format->tags : Kind::kOther;
}

bool Read(const std::string& path, TagValues& out, std::string& error) {
  out = TagValues{};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "No file " + path;
    return false;
  }
  switch (KindOf(path)) {
    case Kind::kId3: return ReadMpeg(path, out, error);
    case Kind::kXiph: return ReadXiph(path, out, error);
    case Kind::kAsf: return ReadAsf(path, out, error);
    case Kind::kWav: return ReadWav(path, out, error);
    case Kind::kNone: return true;
    case Kind::kOther: return ReadOther(path, out, error);
  }
  return false;
}

bool Write(const std::string& path, const TagValues& in, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "No file " + path;
    return false;
  }
  const Kind kind = KindOf(path);
  if (kind == Kind::kNone) {
    error = "A VOX file holds no tags";
    return false;
  }
  // TagLib rewrites a file in place and does not report a failed write, so a full
  // disk could leave it cut in two. The tags are written into a copy in memory
  // instead, and the copy replaces the file only once it is whole on disk.
  TagLib::ByteVector bytes;
  if (!ReadWhole(path, bytes, error)) return false;
  TagLib::ByteVectorStream stream(bytes);
  bool ok = false;
  switch (kind) {
    case Kind::kId3: ok = WriteMpeg(&stream, path, in, error); break;
    case Kind::kXiph: ok = WriteXiph(&stream, path, in, error); break;
    case Kind::kAsf: ok = WriteAsf(&stream, path, in, error); break;
    case Kind::kWav: ok = WriteWav(&stream, path, in, error); break;
    case Kind::kOther: ok = WriteOther(&stream, path, in, error); break;
    case Kind::kNone: break;
  }
  return ok && ReplaceFile(path, *stream.data(), error);
}

}  // namespace tessaline::tags
