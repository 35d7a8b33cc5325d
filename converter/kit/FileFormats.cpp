// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileFormats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tessaline {

namespace {

using tags::Kind;

// Output positions: 0 MP2, 1 MP3, 2 OGG, 3 WAV, 4 WMA, 5 VOX, 6 FLAC, 7 Opus.
// The rows after the output formats are only read; an .aif or .aiff is AIFF or AIFF-C, an .m4a
// holds AAC or ALAC, an .oga any Ogg stream (Vorbis, Opus, FLAC).
constexpr FileFormat kFormats[] = {
    // extension listed  filter name             drop  output  tools  tags
    {".mp2",     true,   "MP2 files",            2,    0,      true,  Kind::kId3},
    {".mp3",     true,   "MP3 files",            1,    1,      true,  Kind::kId3},
    {".ogg",     true,   "Ogg files",            5,    2,      true,  Kind::kXiph},
    {".wav",     true,   "WAV files",            4,    3,      true,  Kind::kWav},
    {".wma",     true,   "WMA files",            3,    4,      true,  Kind::kAsf},
    {".vox",     false,  nullptr,                0,    5,      false, Kind::kNone},
    {".flac",    true,   "FLAC files",           6,    6,      false, Kind::kFlac},
    {".opus",    true,   "Opus files",           7,    7,      false, Kind::kXiph},
    {".m4a",     true,   "M4A files",            8,    -1,     false, Kind::kMp4},
    {".aac",     true,   "AAC files",            9,    -1,     false, Kind::kOther},
    {".wv",      true,   "WavPack files",        10,   -1,     false, Kind::kApe},
    {".oga",     true,   "Ogg audio files",      11,   -1,     false, Kind::kXiph},
    {".aif",     true,   "AIFF files",           12,   -1,     false, Kind::kAiff},
    {".aiff",    true,   "AIFF files",           13,   -1,     false, Kind::kAiff},
    {".ape",     true,   "Monkey's Audio files", 14,   -1,     false, Kind::kApe},
    {".asf",     false,  nullptr,                0,    -1,     false, Kind::kAsf},
};

bool EndsWithFolded(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  return std::equal(text.end() - std::ptrdiff_t(n), text.end(), tail, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::span<const FileFormat> FileFormats() {
  return kFormats;
}

const FileFormat* FindFileFormat(const std::string& path) {
  for (const FileFormat& f : kFormats)
    if (EndsWithFolded(path, f.extension)) return &f;
  return nullptr;
}

const FileFormat* OutputFileFormat(int format) {
  if (format < 0) return nullptr;
  for (const FileFormat& f : kFormats)
    if (f.outputFormat == format) return &f;
  return nullptr;
}

std::string ExtensionNames(bool (*pick)(const FileFormat&), const char* lastJoin) {
  std::vector<const char*> names;
  for (const FileFormat& f : kFormats)
    if (pick(f)) names.push_back(f.extension + 1);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? lastJoin : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace tessaline
