// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagFile.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tessaline::tags {
namespace {

// Converts UTF-8 text to a TagLib::String; every value handed to TagLib passes through here, so
// all nine fields are taken as UTF-8.
TagLib::String T(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
// Converts back with to8Bit(true), which yields UTF-8 rather than Latin-1, so non-Latin titles
// come back unchanged.
std::string S(const TagLib::String& s) { return s.to8Bit(true); }
// Wraps raw bytes such as image data or APE binary items; the size is narrowed to the unsigned int
// that ByteVector takes.
TagLib::ByteVector Bytes(const std::string& s) {
  return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}
// Copies a ByteVector byte for byte, embedded NULs included; the APE cover layout depends on this.
std::string Str(const TagLib::ByteVector& b) { return std::string(b.data(), b.size()); }

// Property names shared by ID3v2 (TagLib maps them onto TIT2 TPE1 TALB TCON TDRC
// TRCK COMM TCOP WXXX), Xiph comments, APE, MP4 and ASF.
struct PropertyField {
  // The property name as TagLib's PropertyMap spells it.
  const char* key;
  // The TagValues member this name fills, so one loop over the table can read or write all nine.
  std::string TagValues::*member;
};
// FromProperties, IntoProperties and SetXiphNine all walk this one table, so reading and writing
// use the same name for each field.
const PropertyField kFields[] = {
    {"TITLE", &TagValues::title},         {"ARTIST", &TagValues::artist},
    {"ALBUM", &TagValues::album},         {"GENRE", &TagValues::genre},
    {"DATE", &TagValues::year},           {"TRACKNUMBER", &TagValues::track},
    {"URL", &TagValues::url},             {"COPYRIGHT", &TagValues::copyright},
    {"COMMENT", &TagValues::comment},
};

// Each of the nine takes the first value under its key. A missing key or an empty list gives "",
// and later values of a multi-valued key are not read here.
TagValues FromProperties(const TagLib::PropertyMap& map) {
  TagValues out;
  for (const PropertyField& f : kFields) {
    auto it = map.find(f.key);
    out.*f.member = (it != map.end() && !it->second.isEmpty()) ? S(it->second.front()) : "";
  }
  return out;
}

// An empty value removes the key; a list whose first value is the new one is
// kept whole, so a field nobody changed keeps its other values.
void SetValue(TagLib::PropertyMap& map, const char* key, const std::string& value) {
  if (value.empty()) {
    map.erase(key);
    return;
  }
  auto it = map.find(key);
  // Example: ARTIST holds ["A", "B"]. With value "A" the function returns here and "B" survives;
  // with value "C" the whole list becomes ["C"].
  if (it != map.end() && !it->second.isEmpty() && S(it->second.front()) == value) return;
  map.replace(key, TagLib::StringList(T(value)));
}

// Every member is applied, and an empty one removes its key, so `in` must already hold the file's
// own values for any field meant to stay.
void IntoProperties(TagLib::PropertyMap& map, const TagValues& in) {
  for (const PropertyField& f : kFields) SetValue(map, f.key, in.*f.member);
}

// RIFF INFO chunk ids (the list ffprobe and most players read).
struct InfoField {
  // Four-character INFO chunk id.
  const char* id;
  std::string TagValues::*member;
};
// There are eight entries and no URL id, so a WAV file's url lives only in its ID3v2 chunk.
const InfoField kInfo[] = {
    {"INAM", &TagValues::title}, {"IART", &TagValues::artist},  {"IPRD", &TagValues::album},
    {"IGNR", &TagValues::genre}, {"ICRD", &TagValues::year},    {"IPRT", &TagValues::track},
    {"ICMT", &TagValues::comment}, {"ICOP", &TagValues::copyright},
};

// ASF: title, author, copyright and description live in the content description
// object; the rest are extended attributes. Text attributes must be built from
// a TagLib::String, or they become Booleans.
struct AsfField {
  // Name of an ASF extended attribute.
  const char* name;
  std::string TagValues::*member;
};
const AsfField kAsf[] = {
    {"WM/AlbumTitle", &TagValues::album}, {"WM/Genre", &TagValues::genre},
    {"WM/Year", &TagValues::year},        {"WM/TrackNumber", &TagValues::track},
    {"WM/AuthorURL", &TagValues::url},
};

// MP4 has no atom for a web address; the freeform one mutagen and others read.
const char* const kMp4Url = "----:com.apple.iTunes:URL";
// APE names its front cover so.
const char* const kApeCover = "COVER ART (FRONT)";

// Reads the comment's own field map rather than properties(). Returns the first value of `key`, or
// "" when the key is absent or empty.
std::string XiphField(const TagLib::Ogg::XiphComment* x, const char* key) {
  const auto& map = x->fieldListMap();
  auto it = map.find(key);
  return (it != map.end() && !it->second.isEmpty()) ? S(it->second.front()) : std::string();
}

// DESCRIPTION fills an empty comment and CONTACT an empty url. Example: a stream with only
// DESCRIPTION=live reads back comment "live".
TagValues XiphNine(const TagLib::Ogg::XiphComment* x) {
  TagValues out;
  for (const PropertyField& f : kFields) out.*f.member = XiphField(x, f.key);
  if (out.comment.empty()) out.comment = XiphField(x, "DESCRIPTION");
  if (out.url.empty()) out.url = XiphField(x, "CONTACT");
  return out;
}

// A field whose first value already equals the new one is left alone, keeping its other values.
// Otherwise every value of the key is removed, and the new value, if non-empty, is added. An empty
// value never takes the shortcut, so its key is always cleared.
void SetXiphNine(TagLib::Ogg::XiphComment* x, const TagValues& in) {
  for (const PropertyField& f : kFields) {
    const std::string& v = in.*f.member;
    if (!v.empty() && XiphField(x, f.key) == v) continue;
    x->removeFields(f.key);
    if (!v.empty()) x->addField(f.key, T(v), true);
  }
}

// The MIME type of an image by its first bytes; what a tag states otherwise.
std::string SniffMime(const std::string& data, const std::string& stated = {}) {
  // True when `data` begins with the n given bytes; the length is passed explicitly rather than
  // taken from the C string.
  auto starts = [&](const char* magic, size_t n) { return data.size() >= n && data.compare(0, n, magic, n) == 0; };
  // The bytes win over the stated type: PNG data labelled image/jpeg in its tag comes back as
  // image/png.
  if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (starts("\x89PNG", 4)) return "image/png";
  if (starts("GIF8", 4)) return "image/gif";
  if (starts("BM", 2)) return "image/bmp";
  // WebP is a RIFF container: "RIFF", four size bytes, then "WEBP" at offset 8, hence the 12-byte
  // minimum.
  if (starts("RIFF", 4) && data.size() >= 12 && data.compare(8, 4, "WEBP") == 0) return "image/webp";
  // For an unrecognised signature, the tag's own type is used if it gave one, else image/jpeg.
  return stated.empty() ? "image/jpeg" : stated;
}

// ID3v2 APIC: the front cover, else the first picture.
TagLib::ID3v2::AttachedPictureFrame* Id3Cover(TagLib::ID3v2::Tag* tag) {
  // Null when the kind keeps no ID3v2 tag (Id3Of returned null).
  if (!tag) return nullptr;
  TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
  // Walks APIC frames in tag order. The first front cover returns at once; otherwise the earliest
  // picture of any type is kept, and null comes back when there is none.
  for (TagLib::ID3v2::Frame* f : tag->frameList("APIC")) {
    // An APIC frame that is not an AttachedPictureFrame is passed over.
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
    if (!apic) continue;
    if (apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) return apic;
    if (!first) first = apic;
  }
  return first;
}

// The MIME type is sniffed from the picture bytes; the frame's stated type counts only when the
// bytes are not recognised.
Picture Id3Picture(TagLib::ID3v2::Tag* tag) {
  Picture p;
  if (auto* apic = Id3Cover(tag)) {
    p.data = Str(apic->picture());
    p.mime = SniffMime(p.data, S(apic->mimeType()));
    p.description = S(apic->description());
  }
  return p;
}

void SetId3Picture(TagLib::ID3v2::Tag* tag, const Picture& cover) {
  // With no ID3v2 tag nothing is changed.
  if (!tag) return;
  // Every front cover goes (a tag may hold several); without one, the first
  // picture that stood in for it. The frames are gathered first: removing one
  // changes the list being walked.
  std::vector<TagLib::ID3v2::AttachedPictureFrame*> drop;
  for (TagLib::ID3v2::Frame* f : tag->frameList("APIC")) {
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
    if (apic && apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) drop.push_back(apic);
  }
  // The fallback picture is dropped only when no front cover exists, which is exactly the picture
  // Id3Picture reports.
  if (drop.empty())
    if (auto* first = Id3Cover(tag)) drop.push_back(first);
  for (TagLib::ID3v2::AttachedPictureFrame* apic : drop) tag->removeFrame(apic);
  // An empty cover only removes.
  if (cover.empty()) return;
  // addFrame below hands this frame to the tag.
  auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
  apic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  // A cover without a MIME type gets one sniffed from its bytes.
  apic->setMimeType(T(cover.mime.empty() ? SniffMime(cover.data) : cover.mime));
  apic->setDescription(T(cover.description));
  apic->setPicture(Bytes(cover.data));
  tag->addFrame(apic);
}

// FLAC PICTURE blocks, in FLAC files and (as METADATA_BLOCK_PICTURE) in Xiph comments.
TagLib::FLAC::Picture* FlacCover(const TagLib::List<TagLib::FLAC::Picture*>& list) {
  // Same choice as Id3Cover: the first front cover, else the first picture of any type, else null
  // for an empty list.
  TagLib::FLAC::Picture* first = nullptr;
  for (TagLib::FLAC::Picture* p : list) {
    if (p->type() == TagLib::FLAC::Picture::FrontCover) return p;
    if (!first) first = p;
  }
  return first;
}

// A null pointer gives an empty Picture, which is how "no cover" reaches the caller.
Picture FlacPicture(TagLib::FLAC::Picture* pic) {
  Picture p;
  if (pic) {
    p.data = Str(pic->data());
    p.mime = SniffMime(p.data, S(pic->mimeType()));
    p.description = S(pic->description());
  }
  return p;
}

// Builds a front-cover PICTURE block from `cover`, sniffing the MIME type when none is given.
TagLib::FLAC::Picture* NewFlacPicture(const Picture& cover) {
  auto* pic = new TagLib::FLAC::Picture;
  pic->setType(TagLib::FLAC::Picture::FrontCover);
  pic->setMimeType(T(cover.mime.empty() ? SniffMime(cover.data) : cover.mime));
  pic->setDescription(T(cover.description));
  pic->setData(Bytes(cover.data));
  return pic;
}

// The pictures a cover replaces: every front cover, else the first. TagLib
// hands out a shared copy of its own list, which deletes its pictures when the
// last copy goes after a removal has unshared them: the copy must be gone before
// anything is removed.
std::vector<TagLib::FLAC::Picture*> CoverPictures(TagLib::List<TagLib::FLAC::Picture*> list) {
  // Collects every front cover, not just the first, so a file holding several keeps only the one
  // SetCover adds.
  std::vector<TagLib::FLAC::Picture*> front;
  for (TagLib::FLAC::Picture* p : list)
    if (p->type() == TagLib::FLAC::Picture::FrontCover) front.push_back(p);
  // With no front cover, the picture FlacCover picks (what Cover reports) is the one replaced.
  if (front.empty())
    if (TagLib::FLAC::Picture* first = FlacCover(list)) front.push_back(first);
  return front;
}

// PNG, GIF and BMP keep their format; any other type, WebP included, is stored as JPEG.
TagLib::MP4::CoverArt::Format Mp4Format(const std::string& mime) {
  if (mime == "image/png") return TagLib::MP4::CoverArt::PNG;
  if (mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
  if (mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
  return TagLib::MP4::CoverArt::JPEG;
}

// The reverse of Mp4Format; a format outside the four named ones falls back to sniffing the bytes.
std::string Mp4Mime(TagLib::MP4::CoverArt::Format format, const std::string& data) {
  switch (format) {
    case TagLib::MP4::CoverArt::PNG: return "image/png";
    case TagLib::MP4::CoverArt::GIF: return "image/gif";
    case TagLib::MP4::CoverArt::BMP: return "image/bmp";
    case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
    default: return SniffMime(data);
  }
}

// The first byte of the first Ogg packet tells the codec: Vorbis, Opus, FLAC or Speex.
std::unique_ptr<TagLib::File> OpenOgg(TagLib::IOStream* stream) {
  // Peeks at up to 512 bytes, then rewinds so the chosen TagLib class reads the stream from its
  // start.
  stream->seek(0);
  const TagLib::ByteVector head = stream->readBlock(512);
  stream->seek(0);
  // Fewer than 28 bytes or no "OggS" capture pattern means no file is opened; Open then rejects
  // the null.
  if (head.size() < 28 || !head.startsWith("OggS")) return nullptr;
  // Byte 26 of the page header counts the lacing values that follow the 27-byte header.
  const size_t segments = static_cast<unsigned char>(head[26]);
  // The first packet starts after the header and its segment table; with one segment it starts at
  // offset 28.
  const size_t at = 27 + segments;
  // Eight packet bytes are needed to compare the longest magic.
  if (head.size() < at + 8) return nullptr;
  auto packetStarts = [&](const char* magic, size_t n) {
    return head.mid(static_cast<unsigned int>(at), static_cast<unsigned int>(n)) ==
           TagLib::ByteVector(magic, static_cast<unsigned int>(n));
  };
  // Opus, Ogg FLAC and Speex are tested in this order; a first packet matching none of them goes
  // to the Vorbis reader.
  if (packetStarts("OpusHead", 8)) return std::make_unique<TagLib::Ogg::Opus::File>(stream, true);
  if (packetStarts("\x7F" "FLAC", 5)) return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true);
  if (packetStarts("Speex   ", 8)) return std::make_unique<TagLib::Ogg::Speex::File>(stream, true);
  return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, true);
}

// The extension is lower-cased, so ".WV" counts too. It alone tells WavPack from Monkey's Audio,
// which share Kind::kApe.
bool IsWavPack(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".wv";
}

// Null when the file's tag is not a Xiph comment.
TagLib::Ogg::XiphComment* XiphOf(TagLib::File* file) {
  return dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
}

// The APE tag of a Monkey's Audio or WavPack file, created when `create` is set; null for any
// other file class.
TagLib::APE::Tag* ApeOf(TagLib::File* file, bool create) {
  if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) return ape->APETag(create);
  if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(file)) return wv->APETag(create);
  return nullptr;
}

// The ID3v2 tag a kind keeps its fields in (MP3, WAV's chunk, AIFF's chunk).
TagLib::ID3v2::Tag* Id3Of(Kind kind, TagLib::File* file, bool create) {
  // The static_casts rely on Open having built the TagLib class that matches the kind.
  switch (kind) {
    case Kind::kId3: return static_cast<TagLib::MPEG::File*>(file)->ID3v2Tag(create);
    case Kind::kWav: return static_cast<TagLib::RIFF::WAV::File*>(file)->ID3v2Tag();
    // An AIFF file's tag() is its ID3v2 tag.
    case Kind::kAiff: return static_cast<TagLib::RIFF::AIFF::File*>(file)->tag();
    default: return nullptr;
  }
}

}  // namespace

// First value of an ASF attribute as text: Unicode as it is, WORD, DWORD and QWORD in decimal. Any
// other type, or a missing attribute, gives "". Example: WM/TrackNumber stored as DWORD 7 reads
// "7".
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

// Reverse lookup in kFields: the property key for a member, or "" for a member with no entry.
std::string FieldKey(std::string TagValues::*member) {
  for (const PropertyField& f : kFields)
    if (f.member == member) return f.key;
  return {};
}

// file_ is the handle every method uses; here it points at the owned file, while the kOther path
// points it into a FileRef instead.
TagFile::TagFile(Kind kind, std::unique_ptr<TagLib::File> file)
    : kind_(kind), owned_(std::move(file)), file_(owned_.get()) {}
TagFile::~TagFile() = default;

// Builds the TagLib reader for `kind` over `stream`, which TagLib keeps reading from, so the
// stream has to outlive the TagFile. Null comes back when the kind holds no tags, the bytes do not
// parse as that kind, or there is no tag object. The false arguments skip reading audio
// properties.
std::unique_ptr<TagFile> TagFile::Open(Kind kind, const std::string& path, TagLib::IOStream* stream,
                                       bool forWrite) {
  std::unique_ptr<TagLib::File> file;
  switch (kind) {
    case Kind::kId3: {
      // Unlike the other kinds, audio properties are read (true) here, so the sample-rate test
      // below has data.
      auto mpeg = std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true);
      // TagLib takes any bytes for MPEG; a file without one audio frame is not tagged.
      if (forWrite && (!mpeg->isValid() || !mpeg->audioProperties() ||
                       mpeg->audioProperties()->sampleRate() == 0))
        return nullptr;
      file = std::move(mpeg);
      break;
    }
    // OpenOgg gives null for a stream that does not start with an Ogg page; the check at the end
    // catches it.
    case Kind::kXiph: file = OpenOgg(stream); break;
    case Kind::kAsf: file = std::make_unique<TagLib::ASF::File>(stream, false); break;
    case Kind::kWav: file = std::make_unique<TagLib::RIFF::WAV::File>(stream, false); break;
    case Kind::kFlac:
      file = std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(), false);
      break;
    case Kind::kMp4: file = std::make_unique<TagLib::MP4::File>(stream, false); break;
    case Kind::kApe:
      // The path's extension, not the stream's bytes, picks the WavPack or Monkey's Audio reader.
      if (IsWavPack(path)) file = std::make_unique<TagLib::WavPack::File>(stream, false);
      else file = std::make_unique<TagLib::APE::File>(stream, false);
      break;
    case Kind::kAiff: file = std::make_unique<TagLib::RIFF::AIFF::File>(stream, false); break;
    case Kind::kOther: {
      // Whatever else TagLib knows, by extension; FileRef keeps the file it made.
      TagLib::FileRef ref(stream, false);
      // Any failure of FileRef (an unknown type, an invalid file, no tag) gives null, as for the
      // other kinds.
      if (ref.isNull() || !ref.file()->isValid() || !ref.tag()) return nullptr;
      // owned_ stays null; the FileRef copy in ref_ keeps the file alive, and file_ points into
      // it.
      auto opened = std::unique_ptr<TagFile>(new TagFile(kind, nullptr));
      opened->ref_ = ref;
      opened->file_ = ref.file();
      return opened;
    }
    // A kind with no tags gets no TagFile.
    case Kind::kNone: return nullptr;
  }
  // A shared check for every kind built above: an invalid file, or one without a tag object, is
  // refused.
  if (!file || !file->isValid() || !file->tag()) return nullptr;
  return std::unique_ptr<TagFile>(new TagFile(kind, std::move(file)));
}

// Kinds without a case here use TagLib's merged property map.
TagValues TagFile::Nine() const {
  switch (kind_) {
    case Kind::kXiph:
      return XiphNine(XiphOf(file_));
    case Kind::kFlac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(file_);
      // A FLAC file without a Xiph comment falls back to TagLib's merged properties.
      if (auto* x = flac->xiphComment(false)) return XiphNine(x);
      return FromProperties(file_->properties());
    }
    case Kind::kAsf: {
      const auto* tag = static_cast<TagLib::ASF::File*>(file_)->tag();
      TagValues out;
      out.title = S(tag->title());
      out.artist = S(tag->artist());
      out.copyright = S(tag->copyright());
      out.comment = S(tag->comment());
      for (const AsfField& f : kAsf) out.*f.member = AsfAttribute(tag, f.name);
      // WM/UserWebURL is read only when WM/AuthorURL gave nothing.
      if (out.url.empty()) out.url = AsfAttribute(tag, "WM/UserWebURL");
      return out;
    }
    case Kind::kWav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(file_);
      TagValues out;
      // The ID3v2 chunk is read first; if any of its nine is non-empty, INFO is not consulted.
      if (wav->hasID3v2Tag()) out = FromProperties(wav->ID3v2Tag()->properties());
      bool any = false;
      for (const PropertyField& f : kFields) any = any || !(out.*f.member).empty();
      // INFO fills its eight fields only when the ID3v2 chunk gave none of the nine, and url stays
      // empty then. Example: an ID3v2 chunk with only title "x" and INFO with artist "y" gives an
      // empty artist.
      if (!any && wav->hasInfoTag()) {
        TagLib::RIFF::Info::Tag* info = wav->InfoTag();
        for (const InfoField& f : kInfo) out.*f.member = S(info->fieldText(f.id));
      }
      return out;
    }
    case Kind::kMp4: {
      auto* tag = static_cast<TagLib::MP4::File*>(file_)->tag();
      // The url taken from properties is replaced below whenever the freeform atom holds a value.
      TagValues out = FromProperties(tag->properties());
      if (tag->contains(kMp4Url)) {
        const TagLib::StringList urls = tag->item(kMp4Url).toStringList();
        if (!urls.isEmpty()) out.url = S(urls.front());
      }
      return out;
    }
    default:
      return FromProperties(file_->properties());
  }
}

// Writes all nine into the kind's main tag, so values meant to stay must already be in `in`.
void TagFile::SetNine(const TagValues& in) {
  switch (kind_) {
    case Kind::kXiph: SetXiphNine(XiphOf(file_), in); return;
    case Kind::kFlac: SetXiphNine(static_cast<TagLib::FLAC::File*>(file_)->xiphComment(true), in); return;
    case Kind::kAsf: {
      TagLib::ASF::Tag* tag = static_cast<TagLib::ASF::File*>(file_)->tag();
      // FFmpeg also writes its own lower-case copies ("title", "artist", ...) as
      // attributes, which readers prefer to the real fields: they would keep showing
      // the old values.
      TagLib::StringList strays;
      // Matches names case-insensitively. Names are collected first and removed afterwards, so the
      // map being walked is not changed mid-walk.
      for (const auto& item : tag->attributeListMap()) {
        std::string name = S(item.first);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* copy : {"title", "artist", "author", "album", "genre", "date", "year", "track",
                                 "comment", "description", "copyright"})
          if (name == copy) strays.append(item.first);
      }
      for (const TagLib::String& name : strays) tag->removeItem(name);
      // The four content description fields are set directly; an empty value leaves the field
      // empty.
      tag->setTitle(T(in.title));
      tag->setArtist(T(in.artist));
      tag->setCopyright(T(in.copyright));
      tag->setComment(T(in.comment));
      for (const AsfField& f : kAsf) {
        const std::string& v = in.*f.member;
        // An empty value removes the attribute. An unchanged value is not rewritten, so its
        // further values and its stored type stay.
        if (v.empty()) tag->removeItem(f.name);
        else if (AsfAttribute(tag, f.name) != v) tag->setAttribute(f.name, TagLib::ASF::Attribute(T(v)));
      }
      return;
    }
    case Kind::kWav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(file_);
      // INFO is written even though Nine reads it only as a fallback, so readers of either chunk
      // see the new values.
      TagLib::RIFF::Info::Tag* info = wav->InfoTag();
      for (const InfoField& f : kInfo) {
        const std::string& v = in.*f.member;
        // An empty value removes the INFO field rather than leaving the old text behind.
        if (v.empty()) info->removeField(f.id);
        else info->setFieldText(f.id, T(v));
      }
      // INFO has no URL field; the ID3v2 chunk carries all nine.
      TagLib::ID3v2::Tag* id3 = wav->ID3v2Tag();
      TagLib::PropertyMap map = id3->properties();
      // The ID3v2 chunk takes all nine, url included, through the same property mapping as MP3.
      IntoProperties(map, in);
      id3->setProperties(map);
      return;
    }
    case Kind::kMp4: {
      auto* tag = static_cast<TagLib::MP4::File*>(file_)->tag();
      // url is cleared in this copy, so IntoProperties removes any URL property; the web address
      // goes only into the freeform atom.
      TagValues noUrl = in;
      noUrl.url.clear();
      TagLib::PropertyMap map = tag->properties();
      IntoProperties(map, noUrl);
      tag->setProperties(map);
      // The atom is rewritten only when its value differs, keeping any further values. Nine() runs
      // after setProperties, so it sees the tag already updated.
      if (in.url.empty()) tag->removeItem(kMp4Url);
      else if (Nine().url != in.url) tag->setItem(kMp4Url, TagLib::MP4::Item(TagLib::StringList(T(in.url))));
      return;
    }
    case Kind::kApe: {
      // create=true: a Monkey's Audio or WavPack file without an APE tag gets one here.
      TagLib::APE::Tag* tag = ApeOf(file_, true);
      TagLib::PropertyMap map = tag->properties();
      IntoProperties(map, in);
      tag->setProperties(map);
      return;
    }
    case Kind::kId3:
    case Kind::kAiff: {
      // create=true, so an MP3 without an ID3v2 tag gets one before the properties are set.
      TagLib::ID3v2::Tag* id3 = Id3Of(kind_, file_, true);
      TagLib::PropertyMap map = id3->properties();
      IntoProperties(map, in);
      id3->setProperties(map);
      return;
    }
    // kOther uses the generic property interface of whatever file FileRef opened.
    default: {
      TagLib::PropertyMap map = file_->properties();
      IntoProperties(map, in);
      file_->setProperties(map);
      return;
    }
  }
}

// Returns the property map of the same tag SetProperties writes, so a map read here and written
// back lands in one place.
TagLib::PropertyMap TagFile::Properties() const {
  switch (kind_) {
    case Kind::kFlac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(file_);
      if (auto* x = flac->xiphComment(false)) return x->properties();
      return file_->properties();
    }
    case Kind::kWav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(file_);
      if (wav->hasID3v2Tag()) return wav->ID3v2Tag()->properties();
      // Without an ID3v2 chunk, the INFO chunk's properties are returned.
      return wav->InfoTag()->properties();
    }
    case Kind::kApe:
      if (TagLib::APE::Tag* ape = ApeOf(file_, false)) return ape->properties();
      return file_->properties();
    case Kind::kId3:
    case Kind::kAiff:
      if (TagLib::ID3v2::Tag* id3 = Id3Of(kind_, file_, false)) return id3->properties();
      return file_->properties();
    default:
      return file_->properties();
  }
}

// Replaces the whole property map of the kind's main tag, creating that tag where the kind allows;
// for WAV only the ID3v2 chunk changes.
void TagFile::SetProperties(const TagLib::PropertyMap& map) {
  switch (kind_) {
    case Kind::kFlac: static_cast<TagLib::FLAC::File*>(file_)->xiphComment(true)->setProperties(map); return;
    case Kind::kWav: static_cast<TagLib::RIFF::WAV::File*>(file_)->ID3v2Tag()->setProperties(map); return;
    case Kind::kApe: ApeOf(file_, true)->setProperties(map); return;
    case Kind::kId3:
    case Kind::kAiff: Id3Of(kind_, file_, true)->setProperties(map); return;
    default: file_->setProperties(map); return;
  }
}

// Returns the front cover, else the first picture; empty when there is none or the kind holds no
// pictures.
Picture TagFile::Cover() {
  switch (kind_) {
    case Kind::kId3:
    case Kind::kWav:
    case Kind::kAiff:
      return Id3Picture(Id3Of(kind_, file_, false));
    case Kind::kXiph:
      // Ogg streams keep pictures as METADATA_BLOCK_PICTURE comments, which TagLib presents as
      // FLAC pictures.
      return FlacPicture(FlacCover(XiphOf(file_)->pictureList()));
    case Kind::kFlac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(file_);
      Picture p = FlacPicture(FlacCover(flac->pictureList()));
      // FLAC's own PICTURE blocks come first; pictures in the Xiph comment are read only when
      // there are none.
      if (p.empty())
        if (auto* x = flac->xiphComment(false)) p = FlacPicture(FlacCover(x->pictureList()));
      return p;
    }
    case Kind::kMp4: {
      auto* tag = static_cast<TagLib::MP4::File*>(file_)->tag();
      Picture p;
      if (tag->contains("covr")) {
        const TagLib::MP4::CoverArtList list = tag->item("covr").toCoverArtList();
        if (!list.isEmpty()) {
          // MP4 has no picture types, so the first covr entry is the cover; covr carries no
          // description.
          p.data = Str(list.front().data());
          p.mime = Mp4Mime(list.front().format(), p.data);
        }
      }
      return p;
    }
    case Kind::kAsf: {
      auto* tag = static_cast<TagLib::ASF::File*>(file_)->tag();
      Picture p;
      if (!tag->contains("WM/Picture")) return p;
      const TagLib::ASF::AttributeList& list = tag->attribute("WM/Picture");
      const TagLib::ASF::Attribute* chosen = nullptr;
      // Invalid pictures are skipped. The first valid one is remembered, and the first valid front
      // cover replaces it and ends the walk.
      for (const TagLib::ASF::Attribute& a : list) {
        const TagLib::ASF::Picture pic = a.toPicture();
        if (!pic.isValid()) continue;
        if (!chosen) chosen = &a;
        if (pic.type() == TagLib::ASF::Picture::FrontCover) {
          chosen = &a;
          break;
        }
      }
      if (chosen) {
        // The chosen attribute is decoded again because only a pointer to it was kept.
        const TagLib::ASF::Picture pic = chosen->toPicture();
        p.data = Str(pic.picture());
        p.mime = SniffMime(p.data, S(pic.mimeType()));
        p.description = S(pic.description());
      }
      return p;
    }
    case Kind::kApe: {
      Picture p;
      TagLib::APE::Tag* tag = ApeOf(file_, false);
      if (!tag) return p;
      const auto& items = tag->itemListMap();
      auto it = items.find(kApeCover);
      if (it == items.end()) return p;
      // "file name", NUL, the image's bytes.
      const std::string value = Str(it->second.binaryData());
      // Example: a value of "cover.jpg", NUL, image bytes gives description "cover.jpg" and the
      // bytes after the NUL.
      const size_t nul = value.find('\0');
      // Without a NUL the value is not in this layout, and no cover is reported.
      if (nul == std::string::npos) return p;
      p.description = value.substr(0, nul);
      p.data = value.substr(nul + 1);
      // APE stores no MIME type, so it comes from the bytes alone.
      p.mime = SniffMime(p.data);
      return p;
    }
    default:
      return {};
  }
}

// Replaces the picture Cover() returns with `cover` as a front cover, or only removes it when
// `cover` is empty. Kinds without pictures are left unchanged.
void TagFile::SetCover(const Picture& cover) {
  switch (kind_) {
    case Kind::kId3:
    case Kind::kWav:
    case Kind::kAiff:
      SetId3Picture(Id3Of(kind_, file_, true), cover);
      return;
    case Kind::kXiph: {
      TagLib::Ogg::XiphComment* x = XiphOf(file_);
      // CoverPictures takes its own copy of the list and returns plain pointers, so that copy is
      // gone before removePicture(p, true) deletes anything.
      for (TagLib::FLAC::Picture* p : CoverPictures(x->pictureList())) x->removePicture(p, true);
      if (!cover.empty()) x->addPicture(NewFlacPicture(cover));
      return;
    }
    case Kind::kFlac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(file_);
      // Front covers are cleared from both the PICTURE blocks and the Xiph comment, since Cover()
      // reads the comment when no block exists. The new cover goes only into a PICTURE block.
      for (TagLib::FLAC::Picture* p : CoverPictures(flac->pictureList())) flac->removePicture(p, true);
      if (auto* x = flac->xiphComment(false))
        for (TagLib::FLAC::Picture* p : CoverPictures(x->pictureList())) x->removePicture(p, true);
      if (!cover.empty()) flac->addPicture(NewFlacPicture(cover));
      return;
    }
    case Kind::kMp4: {
      auto* tag = static_cast<TagLib::MP4::File*>(file_)->tag();
      TagLib::MP4::CoverArtList list;
      if (tag->contains("covr")) list = tag->item("covr").toCoverArtList();
      // The first entry is the one Cover() reports; it is dropped and the new one put first, and
      // later entries keep their order. Example: [A, B] with cover C gives [C, B], and with an
      // empty cover gives [B].
      if (!list.isEmpty()) list.erase(list.begin());
      if (!cover.empty())
        list.prepend(TagLib::MP4::CoverArt(Mp4Format(cover.mime.empty() ? SniffMime(cover.data) : cover.mime),
                                           Bytes(cover.data)));
      // An empty list removes the atom rather than storing an empty covr.
      if (list.isEmpty()) tag->removeItem("covr");
      else tag->setItem("covr", TagLib::MP4::Item(list));
      return;
    }
    case Kind::kAsf: {
      auto* tag = static_cast<TagLib::ASF::File*>(file_)->tag();
      TagLib::ASF::AttributeList kept;
      if (tag->contains("WM/Picture")) {
        const TagLib::ASF::AttributeList& list = tag->attribute("WM/Picture");
        // dropAt ends as the index of the first valid front cover, else of the first valid
        // picture; it stays -1 when no picture is valid.
        int dropAt = -1, firstValid = -1, i = 0;
        for (const TagLib::ASF::Attribute& a : list) {
          const TagLib::ASF::Picture pic = a.toPicture();
          if (pic.isValid() && firstValid < 0) firstValid = i;
          if (pic.isValid() && pic.type() == TagLib::ASF::Picture::FrontCover && dropAt < 0) dropAt = i;
          ++i;
        }
        if (dropAt < 0) dropAt = firstValid;
        i = 0;
        for (const TagLib::ASF::Attribute& a : list) {
          const TagLib::ASF::Picture pic = a.toPicture();
          const bool front = pic.isValid() && pic.type() == TagLib::ASF::Picture::FrontCover;
          // Drops the fallback at dropAt and every valid front cover; invalid attributes and other
          // picture types are kept in order.
          if (i != dropAt && !front) kept.append(a);
          ++i;
        }
      }
      if (!cover.empty()) {
        TagLib::ASF::Picture pic;
        pic.setType(TagLib::ASF::Picture::FrontCover);
        pic.setMimeType(T(cover.mime.empty() ? SniffMime(cover.data) : cover.mime));
        pic.setDescription(T(cover.description));
        pic.setPicture(Bytes(cover.data));
        // The new cover is placed before the kept pictures.
        kept.prepend(TagLib::ASF::Attribute(pic));
      }
      // The attribute is rebuilt from `kept`: removed whole, then each kept picture added back in
      // order.
      tag->removeItem("WM/Picture");
      for (const TagLib::ASF::Attribute& a : kept) tag->addAttribute("WM/Picture", a);
      return;
    }
    case Kind::kApe: {
      TagLib::APE::Tag* tag = ApeOf(file_, true);
      // Removed first, so an empty cover just deletes the item.
      tag->removeItem(kApeCover);
      if (cover.empty()) return;
      // The file-name part defaults to "cover", and a name without a dot gets ".png" for PNG data,
      // ".jpg" otherwise. Example: an empty description with PNG bytes stores "cover.png".
      std::string name = cover.description.empty() ? "cover" : cover.description;
      const std::string mime = cover.mime.empty() ? SniffMime(cover.data) : cover.mime;
      if (name.find('.') == std::string::npos) name += mime == "image/png" ? ".png" : ".jpg";
      // true marks the item as binary, holding the layout Cover() parses: name, NUL, image bytes.
      tag->setItem(kApeCover, TagLib::APE::Item(kApeCover, Bytes(name + '\0' + cover.data), true));
      return;
    }
    default:
      return;
  }
}

// Writes the tag changes back through the stream the file was opened on; false when TagLib's save
// fails.
bool TagFile::Save() {
  switch (kind_) {
    case Kind::kId3:
      // MP3 saves only its ID3v2 tag, as v2.4. Other tags already in the file are not stripped,
      // and frames are not duplicated into them.
      return static_cast<TagLib::MPEG::File*>(file_)->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                                                            TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
    case Kind::kWav:
      // WAV writes both its INFO and ID3v2 chunks and strips neither.
      return static_cast<TagLib::RIFF::WAV::File*>(file_)->save(TagLib::RIFF::WAV::File::AllTags,
                                                                 TagLib::File::StripNone);
    default:
      // Every other kind uses the default save of its TagLib class.
      return file_->save();
  }
}

}  // namespace tessaline::tags
