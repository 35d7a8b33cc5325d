// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileFormats.h"

#include <gtest/gtest.h>

#include <set>

using namespace tessaline;

// A row added for a new format must not take another's output position or drop
// place, or leave the Add dialog without a name for it: every list built from
// the table would show it wrongly.
TEST(FileFormats, RowsKeepTheOutputOrderAndTheirOwnPlaces) {
  int nextOutput = 0;
  bool outputsEnded = false;
  std::set<std::string> extensions;
  std::set<int> dropPlaces;
  for (const FileFormat& f : FileFormats()) {
    SCOPED_TRACE(f.extension);
    EXPECT_TRUE(extensions.insert(f.extension).second);
    EXPECT_EQ(f.extension[0], '.');
    for (const char* c = f.extension; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z');
    if (f.outputFormat >= 0) {
      EXPECT_FALSE(outputsEnded) << "output formats come first";
      EXPECT_EQ(f.outputFormat, nextOutput++);
      EXPECT_EQ(OutputFileFormat(f.outputFormat), &f);
    } else {
      outputsEnded = true;
      EXPECT_FALSE(f.toolsWrite);
    }
    EXPECT_EQ(f.listed, f.filterName != nullptr);
    if (f.dropAreaPlace > 0) EXPECT_TRUE(dropPlaces.insert(f.dropAreaPlace).second);
    EXPECT_EQ(f.listed, f.dropAreaPlace > 0);
  }
  EXPECT_EQ(nextOutput, 8);  // MP2, MP3, OGG, WAV, WMA, VOX, FLAC, Opus
  EXPECT_EQ(OutputFileFormat(8), nullptr);
  EXPECT_EQ(OutputFileFormat(-1), nullptr);
}

TEST(FileFormats, APathFindsItsRowByTheEndOfItsNameInAnyCase) {
  const struct {
    const char* path;
    const char* extension;  // nullptr: no row
  } cases[] = {
      {"/music/song.mp3", ".mp3"}, {"/music/SONG.MP3", ".mp3"}, {"a.Wma", ".wma"},
      {"/m/x.tar.ogg", ".ogg"},    {"/m/talk.vox", ".vox"},     {"/m/v.ASF", ".asf"},
      {".wav", ".wav"},            {"/m/song.flac", ".flac"},   {"/m/song.amp3", nullptr},
      {"/m/a.AIFF", ".aiff"},      {"/m/a.aif", ".aif"},        {"/m/a.wv", ".wv"},
      {"/m/song.mp3.bak", nullptr}, {"mp3", nullptr},           {"", nullptr},
  };
  for (const auto& c : cases) {
    const FileFormat* f = FindFileFormat(c.path);
    EXPECT_STREQ(f ? f->extension : nullptr, c.extension) << c.path;
  }
}

// The tag reader goes by the extension proper: a file named only ".mp3" has none.
TEST(FileFormats, TheTagReaderFollowsTheTable) {
  using tags::Kind;
  const struct {
    const char* path;
    Kind kind;
  } cases[] = {
      {"/m/a.mp3", Kind::kId3},  {"/m/a.MP2", Kind::kId3},  {"/m/a.ogg", Kind::kXiph},
      {"/m/a.Wav", Kind::kWav},  {"/m/a.wma", Kind::kAsf},  {"/m/a.asf", Kind::kAsf},
      {"/m/a.vox", Kind::kNone}, {"/m/a.flac", Kind::kFlac}, {"/m/.mp3", Kind::kOther},
      {"/m.mp3/a", Kind::kOther}, {"/m/a.opus", Kind::kXiph}, {"/m/a.oga", Kind::kXiph},
      {"/m/a.m4a", Kind::kMp4},  {"/m/a.wv", Kind::kApe},   {"/m/a.ape", Kind::kApe},
      {"/m/a.aif", Kind::kAiff}, {"/m/a.AIFF", Kind::kAiff}, {"/m/a.aac", Kind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::KindOf(c.path), c.kind) << c.path;
}

TEST(FileFormats, ExtensionNamesJoinThePickedRowsInTableOrder) {
  EXPECT_EQ(ExtensionNames([](const FileFormat& f) { return f.listed; }, " or "),
            "mp2, mp3, ogg, wav, wma, flac, opus, m4a, aac, wv, oga, aif, aiff or ape");
  EXPECT_EQ(ExtensionNames([](const FileFormat& f) { return f.outputFormat >= 0; }),
            "mp2, mp3, ogg, wav, wma, vox, flac, opus");
  EXPECT_EQ(ExtensionNames([](const FileFormat& f) { return f.tags == tags::Kind::kAsf; }, " or "),
            "wma or asf");
  EXPECT_EQ(ExtensionNames([](const FileFormat&) { return false; }, " or "), "");
}
