// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagAccess.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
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
#include <functional>
#include <vector>

#include "AtomicFile.h"
#include "FdStream.h"

#include "FileFormats.h"
#include "TagFile.h"

namespace tessaline::tags {
namespace {

TagLib::String T(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
std::string S(const TagLib::String& s) { return s.to8Bit(true); }

// Property names shared by ID3v2 (TagLib maps them onto TIT2 TPE1 TALB TCON TDRC
// TRCK COMM TCOP WXXX), ID3v1, APE and Xiph comments.
struct FieldName {
  const char* key;
  std::string TagValues::*member;
  Field bit;
};
const FieldName kFields[] = {
    {"TITLE", &TagValues::title, kTitle},          {"ARTIST", &TagValues::artist, kArtist},
    {"ALBUM", &TagValues::album, kAlbum},          {"GENRE", &TagValues::genre, kGenre},
    {"DATE", &TagValues::year, kYear},             {"TRACKNUMBER", &TagValues::track, kTrack},
    {"URL", &TagValues::url, kUrl},                {"COPYRIGHT", &TagValues::copyright, kCopyright},
    {"COMMENT", &TagValues::comment, kComment},
};

void FromProperties(const TagLib::PropertyMap& map, TagValues& out) {
  for (const FieldName& f : kFields) {
    auto it = map.find(f.key);
    out.*f.member = (it != map.end() && !it->second.isEmpty()) ? S(it->second.front()) : "";
  }
}

void IntoProperties(TagLib::PropertyMap& map, const TagValues& in, unsigned fields) {
  for (const FieldName& f : kFields) {
    if (!(fields & f.bit)) continue;
    const std::string& v = in.*f.member;
    if (v.empty()) map.erase(f.key);
    else map.replace(f.key, TagLib::StringList(T(v)));
  }
}

template <typename Tag>
void IntoTag(Tag* tag, const TagValues& in, unsigned fields) {
  TagLib::PropertyMap map = tag->properties();
  IntoProperties(map, in, fields);
  tag->setProperties(map);
}

bool HasAny(const TagValues& v) {
  for (const FieldName& f : kFields)
    if (!(v.*f.member).empty()) return true;
  return false;
}

// RIFF INFO chunk ids (the list ffprobe and most players read).
struct InfoField {
  const char* id;
  std::string TagValues::*member;
  Field bit;
};
const InfoField kInfo[] = {
    {"INAM", &TagValues::title, kTitle},     {"IART", &TagValues::artist, kArtist},
    {"IPRD", &TagValues::album, kAlbum},     {"IGNR", &TagValues::genre, kGenre},
    {"ICRD", &TagValues::year, kYear},       {"IPRT", &TagValues::track, kTrack},
    {"ICMT", &TagValues::comment, kComment}, {"ICOP", &TagValues::copyright, kCopyright},
};

// ASF: title, author, copyright and description live in the content description
// object; the rest are extended attributes. Text attributes must be built from
// a TagLib::String, or they become Booleans.
struct AsfField {
  const char* name;
  std::string TagValues::*member;
  Field bit;
};
const AsfField kAsf[] = {
    {"WM/AlbumTitle", &TagValues::album, kAlbum}, {"WM/Genre", &TagValues::genre, kGenre},
    {"WM/Year", &TagValues::year, kYear},         {"WM/TrackNumber", &TagValues::track, kTrack},
    {"WM/AuthorURL", &TagValues::url, kUrl},
};
// Read when WM/AuthorURL is missing.
const char kAsfSecondUrl[] = "WM/UserWebURL";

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
  if (out.url.empty()) out.url = AsfAttribute(tag, kAsfSecondUrl);
  return true;
}

bool WriteAsf(TagLib::IOStream* stream, const std::string& path, const TagValues& in, unsigned fields,
              std::string& error) {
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
  if (fields & kTitle) tag->setTitle(T(in.title));
  if (fields & kArtist) tag->setArtist(T(in.artist));
  if (fields & kCopyright) tag->setCopyright(T(in.copyright));
  if (fields & kComment) tag->setComment(T(in.comment));
  for (const AsfField& f : kAsf) {
    if (!(fields & f.bit)) continue;
    const std::string& v = in.*f.member;
    if (v.empty()) tag->removeItem(f.name);
    else tag->setAttribute(f.name, TagLib::ASF::Attribute(T(v)));
  }
  if ((fields & kUrl) && tag->contains(kAsfSecondUrl)) {
    if (in.url.empty()) tag->removeItem(kAsfSecondUrl);
    else tag->setAttribute(kAsfSecondUrl, TagLib::ASF::Attribute(T(in.url)));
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

bool WriteWav(TagLib::IOStream* stream, const std::string& path, const TagValues& in, unsigned fields,
              std::string& error) {
  TagLib::RIFF::WAV::File file(stream, false);
  if (!file.isValid()) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  TagLib::RIFF::Info::Tag* info = file.InfoTag();
  for (const InfoField& f : kInfo) {
    if (!(fields & f.bit)) continue;
    const std::string& v = in.*f.member;
    if (v.empty()) info->removeField(f.id);
    else info->setFieldText(f.id, T(v));
  }
  // INFO has no URL field; the ID3v2 chunk carries all nine.
  IntoTag(file.ID3v2Tag(), in, fields);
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
  // ID3v2 first, then APE, then ID3v1, field by field.
  FromProperties(file.properties(), out);
  return true;
}

bool WriteMpeg(TagLib::IOStream* stream, const std::string& path, const TagValues& in, unsigned fields,
               std::string& error) {
  TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true);
  // TagLib takes any bytes for MPEG; a file without one audio frame is not tagged.
  if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() == 0) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  IntoTag(file.ID3v2Tag(true), in, fields);
  int kinds = TagLib::MPEG::File::ID3v2;
  // An older tag of the file is read where ID3v2 has nothing: it follows, or a
  // cleared field would come back from it.
  if (file.hasID3v1Tag()) {
    IntoTag(file.ID3v1Tag(), in, fields);
    kinds |= TagLib::MPEG::File::ID3v1;
  }
  if (file.hasAPETag()) {
    IntoTag(file.APETag(), in, fields);
    kinds |= TagLib::MPEG::File::APE;
  }
  if (!file.save(kinds, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}

// Ogg fields read when the usual one is missing.
struct XiphSecond {
  Field bit;
  const char* key;
  std::string TagValues::*member;
};
const XiphSecond kXiphSecond[] = {{kComment, "DESCRIPTION", &TagValues::comment},
                                  {kUrl, "CONTACT", &TagValues::url}};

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
  for (const FieldName& f : kFields) out.*f.member = field(f.key);
  for (const XiphSecond& second : kXiphSecond)
    if ((out.*second.member).empty()) out.*second.member = field(second.key);
  return true;
}

bool WriteXiph(TagLib::IOStream* stream, const std::string& path, const TagValues& in, unsigned fields,
               std::string& error) {
  TagLib::Ogg::Vorbis::File file(stream, false);
  if (!file.isValid() || !file.tag()) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  TagLib::Ogg::XiphComment* x = file.tag();
  for (const FieldName& f : kFields) {
    if (!(fields & f.bit)) continue;
    const std::string& v = in.*f.member;
    x->removeFields(f.key);
    if (!v.empty()) x->addField(f.key, T(v), true);
  }
  for (const XiphSecond& second : kXiphSecond) {
    if (!(fields & second.bit) || !x->contains(second.key)) continue;
    const std::string& v = in.*second.member;
    x->removeFields(second.key);
    if (!v.empty()) x->addField(second.key, T(v), true);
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

bool WriteOther(TagLib::IOStream* stream, const std::string& path, const TagValues& in, unsigned fields,
                std::string& error) {
  TagLib::FileRef ref(stream, false);
  if (ref.isNull()) {
    error = "No tags can be written to " + path;
    return false;
  }
  TagLib::PropertyMap map = ref.file()->properties();
  IntoProperties(map, in, fields);
  ref.file()->setProperties(map);
  if (!ref.save()) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  return true;
}

// True when the file behind `stream` still opens as its kind, with its audio.
bool StillWhole(TagLib::IOStream* stream, Kind kind) {
  stream->seek(0);
  switch (kind) {
    case Kind::kId3: {
      TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true);
      return file.isValid() && file.audioProperties() && file.audioProperties()->sampleRate() > 0;
    }
    case Kind::kXiph:
      if (TagLib::Ogg::Vorbis::File(stream, true).isValid()) return true;
      stream->seek(0);
      return TagFile::Open(kind, std::string(stream->name()), stream, true) != nullptr;
    case Kind::kAsf: return TagLib::ASF::File(stream, true).isValid();
    case Kind::kWav: return TagLib::RIFF::WAV::File(stream, true).isValid();
    case Kind::kOther: return !TagLib::FileRef(stream, true).isNull();
    case Kind::kFlac:
    case Kind::kMp4:
    case Kind::kApe:
    case Kind::kAiff: return TagFile::Open(kind, std::string(stream->name()), stream, true) != nullptr;
    case Kind::kNone: return false;
  }
  return false;
}

std::string Describe(int error) { return std::strerror(error ? error : EIO); }

// A copy of the file that no name shows, removed when it is closed: beside the
// file where the folder allows, else in the temporary folder.
int ScratchFile(const std::filesystem::path& beside) {
  for (const std::string& folder : {beside.parent_path().string(), std::filesystem::temp_directory_path().string()}) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  return -1;
}

// Writes `from` over `to` where they differ, then gives `to` the length of `from`.
bool WriteBackInPlace(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  const off_t size = st.st_size;
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> a(kChunk), b(kChunk);
  for (off_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(kChunk, size - at));
    FdStream source(from, {}), target(to, {});
    source.seek(static_cast<long>(at));
    const TagLib::ByteVector wanted = source.readBlock(n);
    target.seek(static_cast<long>(at));
    const TagLib::ByteVector held = target.readBlock(n);
    if (source.Failed() || wanted.size() != n) return false;
    if (held != wanted) {
      target.seek(static_cast<long>(at));
      target.writeBlock(wanted);
      if (target.Failed()) {
        errno = ENOSPC;
        return false;
      }
    }
    at += static_cast<off_t>(n);
  }
  return ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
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

Properties ToStd(const TagLib::PropertyMap& map) {
  Properties out;
  for (const auto& [key, values] : map) {
    std::vector<std::string>& list = out[S(key)];
    for (const TagLib::String& v : values) list.push_back(S(v));
  }
  return out;
}

// Opens the file for reading as its kind and hands it to `use`.
bool Inspect(const std::string& path, const std::function<void(TagFile&)>& use, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "No file " + path;
    return false;
  }
  const Kind kind = KindOf(path);
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) {
    error = "Cannot read " + path;
    return false;
  }
  std::unique_ptr<TagFile> file = TagFile::Open(kind, path, &stream, false);
  if (!file) {
    error = "Cannot read the tags of " + path;
    return false;
  }
  use(*file);
  return true;
}

// Opens the file for writing as its kind, lets `edit` change its tags and puts
// the result in its place; when `edit` says it changed nothing, the file is left
// as it was. TagLib rewrites a file in place and does not report a
// failed write, so a full disk could leave it cut in two: the tags are written
// into a copy in memory instead, and the copy replaces the file only once it is
// whole on disk.
bool Edit(const std::string& path, const std::function<bool(TagFile&)>& edit, std::string& error) {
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
  TagLib::ByteVector bytes;
  if (!ReadWhole(path, bytes, error)) return false;
  TagLib::ByteVectorStream stream(bytes);
  std::unique_ptr<TagFile> file = TagFile::Open(kind, path, &stream, true);
  if (!file) {
    error = "Cannot open " + path + " for its tags";
    return false;
  }
  if (!edit(*file)) return true;
  if (!file->Save()) {
    error = "Cannot write the tags of " + path;
    return false;
  }
  file.reset();
  return ReplaceFile(path, *stream.data(), error);
}

// True when the Ogg stream behind `stream` is Vorbis; leaves it at its start.
bool IsVorbis(TagLib::IOStream* stream) {
  stream->seek(0);
  const bool vorbis = TagLib::Ogg::Vorbis::File(stream, false).isValid();
  stream->seek(0);
  return vorbis;
}

}  // namespace

unsigned ChangedFields(const TagValues& a, const TagValues& b) {
  unsigned fields = 0;
  for (const FieldName& f : kFields)
    if (a.*f.member != b.*f.member) fields |= f.bit;
  return fields;
}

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
    // An Ogg stream other than Vorbis (Opus, FLAC, Speex) goes by its first packet.
    case Kind::kXiph: return ReadXiph(path, out, error) || Inspect(path, [&](TagFile& f) { out = f.Nine(); }, error);
    case Kind::kAsf: return ReadAsf(path, out, error);
    case Kind::kWav: return ReadWav(path, out, error);
    case Kind::kNone: return true;
    case Kind::kOther: return ReadOther(path, out, error);
    case Kind::kFlac:
    case Kind::kMp4:
    case Kind::kApe:
    case Kind::kAiff: return Inspect(path, [&](TagFile& f) { out = f.Nine(); }, error);
  }
  return false;
}

bool WriteInto(int fd, const std::string& name, Kind kind, const TagValues& in, std::string& error,
               unsigned fields) {
  if (kind == Kind::kNone) {
    error = "A VOX file holds no tags";
    return false;
  }
  FdStream stream(fd, name);
  bool ok = false;
  switch (kind) {
    case Kind::kId3: ok = WriteMpeg(&stream, name, in, fields, error); break;
    case Kind::kAsf: ok = WriteAsf(&stream, name, in, fields, error); break;
    case Kind::kWav: ok = WriteWav(&stream, name, in, fields, error); break;
    case Kind::kOther: ok = WriteOther(&stream, name, in, fields, error); break;
    case Kind::kXiph:
      if (IsVorbis(&stream)) {
        ok = WriteXiph(&stream, name, in, fields, error);
        break;
      }
      [[fallthrough]];
    case Kind::kFlac:
    case Kind::kMp4:
    case Kind::kApe:
    case Kind::kAiff: {
      // Fields the write leaves alone keep what the file holds.
      std::unique_ptr<TagFile> file = TagFile::Open(kind, name, &stream, true);
      if (!file) {
        error = "Cannot open " + name + " for its tags";
        break;
      }
      TagValues values = file->Nine();
      for (const FieldName& f : kFields)
        if (fields & f.bit) values.*f.member = in.*f.member;
      file->SetNine(values);
      ok = file->Save();
      if (!ok) error = "Cannot write the tags of " + name;
      break;
    }
    case Kind::kNone: break;
  }
  // TagLib does not look whether its writes went through; the stream did.
  if (ok && stream.Failed()) {
    error = "Cannot write the tags of " + name + ": " + stream.Error();
    return false;
  }
  if (ok && !StillWhole(&stream, kind)) {
    error = "Cannot write the tags of " + name + ": the file does not read back";
    return false;
  }
  return ok;
}

bool Write(const std::string& path, const TagValues& in, std::string& error, unsigned fields) {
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
  return Rewrite(
      path, [&](int fd, std::string& failure) { return WriteInto(fd, path, kind, in, failure, fields); }, error);
}

bool Rewrite(const std::string& path, const std::function<bool(int fd, std::string& error)>& edit,
             std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "No file " + path;
    return false;
  }
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  struct stat st {};
  if (ec || ::stat(target.c_str(), &st) != 0 || ::access(target.c_str(), W_OK) != 0) {
    error = "Cannot write the tags of " + path + ": " + Describe(errno ? errno : EACCES);
    return false;
  }
  const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = "Cannot read " + path + ": " + Describe(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeSource{source};

  if (st.st_nlink == 1) {
    AtomicFile copy;
    std::string ignored;
    if (copy.Begin(target.string(), ignored) && !copy.Direct()) {
      if (!CopyFileData(source, copy.Fd())) {
        error = "Cannot write the tags of " + path + ": " + Describe(errno);
        return false;
      }
      return edit(copy.Fd(), error) && copy.Commit(error);
    }
  }
  // Several names share this file (a rename would part them), or its folder takes
  // no copy: the checked copy goes back into the file itself.
  const int scratch = ScratchFile(target);
  if (scratch < 0) {
    error = "Cannot write the tags of " + path + ": no room for a copy: " + Describe(errno);
    return false;
  }
  Closer closeScratch{scratch};
  if (!CopyFileData(source, scratch)) {
    error = "Cannot write the tags of " + path + ": " + Describe(errno);
    return false;
  }
  if (!edit(scratch, error)) return false;
  const int out = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (out < 0 || !WriteBackInPlace(scratch, out)) {
    error = "Cannot write the tags of " + path + ": " + Describe(errno);
    if (out >= 0) ::close(out);
    return false;
  }
  ::close(out);
  return true;
}

bool ReadCover(const std::string& path, Picture& out, std::string& error) {
  out = Picture{};
  if (KindOf(path) == Kind::kNone) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }
  return Inspect(path, [&](TagFile& f) { out = f.Cover(); }, error);
}

bool WriteCover(const std::string& path, const Picture& cover, std::string& error) {
  return Edit(path, [&](TagFile& f) { f.SetCover(cover); return true; }, error);
}

bool ReadProperties(const std::string& path, Properties& out, std::string& error) {
  out.clear();
  return Inspect(
      path,
      [&](TagFile& f) { out = ToStd(f.Properties()); },
      error);
}

bool Transfer(const std::string& source, const std::string& target, const TagValues& nine,
              std::string& error) {
  if (KindOf(target) == Kind::kNone) return true;
  Properties properties;
  Picture cover;
  std::string ignored;
  // A source without readable tags still gives the row's nine values.
  ReadProperties(source, properties, ignored);
  ReadCover(source, cover, ignored);
  // What stands in for the nine in the source's own places (a Xiph DESCRIPTION
  // for the comment, RIFF INFO) is carried by the nine values themselves.
  return Edit(
      target,
      [&](TagFile& f) {
        const Properties before = ToStd(f.Properties());
        const TagValues nineBefore = f.Nine();
        const Picture coverBefore = f.Cover();
        TagLib::PropertyMap map = f.Properties();
        for (const auto& [key, values] : properties) {
          TagLib::StringList list;
          for (const std::string& v : values) list.append(T(v));
          map.replace(T(key), list);
        }
        f.SetProperties(map);
        f.SetNine(nine);
        if (!cover.empty() && cover != coverBefore) f.SetCover(cover);
        // Nothing new: the file is not rewritten.
        return ToStd(f.Properties()) != before || !(f.Nine() == nineBefore) || f.Cover() != coverBefore;
      },
      error);
}

bool Taggable(int fd, const std::string& name, Kind kind) {
  if (kind == Kind::kNone) return false;
  FdStream stream(fd, name);
  return TagFile::Open(kind, name, &stream, true) != nullptr;
}

bool TransferInto(int fd, const std::string& name, Kind kind, const std::string& source, const TagValues& nine,
                  std::string& error) {
  if (kind == Kind::kNone) return true;
  Properties properties;
  Picture cover;
  std::string ignored;
  ReadProperties(source, properties, ignored);
  ReadCover(source, cover, ignored);
  FdStream stream(fd, name);
  std::unique_ptr<TagFile> file = TagFile::Open(kind, name, &stream, true);
  if (!file) {
    error = "Cannot open " + name + " for its tags";
    return false;
  }
  TagLib::PropertyMap map = file->Properties();
  for (const auto& [key, values] : properties) {
    TagLib::StringList list;
    for (const std::string& v : values) list.append(T(v));
    map.replace(T(key), list);
  }
  file->SetProperties(map);
  file->SetNine(nine);
  if (!cover.empty()) file->SetCover(cover);
  if (!file->Save() || stream.Failed()) {
    error = "Cannot write the tags of " + name + (stream.Failed() ? ": " + stream.Error() : std::string());
    return false;
  }
  file.reset();
  if (!StillWhole(&stream, kind)) {
    error = "Cannot write the tags of " + name + ": the file does not read back";
    return false;
  }
  return true;
}

}  // namespace tessaline::tags
