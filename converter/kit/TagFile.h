// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <memory>
#include <string>

#include "TagAccess.h"

namespace TagLib::ASF {
class Tag;
}

namespace tessaline::tags {

// One file opened through TagLib over a stream as the class its kind takes (an
// Ogg stream as Vorbis, Opus, FLAC or Speex by its first packet, ".ape" and
// ".wv" by extension). Reads and writes the nine fields with each format's own
// places, all properties, and the front cover; Save() writes into the stream.
class TagFile {
 public:
  // Null when the bytes are not a file of that kind. `forWrite` also refuses an
  // MPEG "file" without one audio frame, which TagLib would take.
  static std::unique_ptr<TagFile> Open(Kind kind, const std::string& path,
                                       TagLib::IOStream* stream, bool forWrite);
  ~TagFile();

  Kind kind() const { return kind_; }

  TagValues Nine() const;
  // An empty value removes the field; a field whose first value equals the new
  // one keeps all its values.
  void SetNine(const TagValues& values);

  TagLib::PropertyMap Properties() const;
  // Replaces the properties of the file's main tag with `map`.
  void SetProperties(const TagLib::PropertyMap& map);

  Picture Cover();
  // Replaces what Cover() finds with `cover` as the front cover, or removes it.
  void SetCover(const Picture& cover);

  bool Save();

 private:
  TagFile(Kind kind, std::unique_ptr<TagLib::File> file);
  Kind kind_;
  std::unique_ptr<TagLib::File> owned_;
  TagLib::FileRef ref_;  // holds the file of kOther, which FileRef made
  TagLib::File* file_ = nullptr;
};

// The property names of the nine fields, in TagValues order.
std::string FieldKey(std::string TagValues::*member);

// The first value of an ASF attribute as text, whatever type it was stored as.
std::string AsfAttribute(const TagLib::ASF::Tag* tag, const char* name);

}  // namespace tessaline::tags
