// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "../../kit/tests/TestSupport.h"
#include "TagEditor.h"

#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

using namespace tessaline;
using testsupport::Probe;
using testsupport::TempDir;

// Genres has 148 entries; Years runs 1900 to 2006, 107 entries. Tracks runs 01 to 100, padded to
// two digits, so index i holds the number i + 1 (tracks[98] is "99").
TEST(TagEditor, ListsAndTexts) {
  const auto& genres = TagEditor::Genres();
  ASSERT_EQ(genres.size(), 148u);
  EXPECT_EQ(genres.front(), "A capella");
  EXPECT_EQ(genres[43], "Drum & Bass");
  EXPECT_EQ(genres.back(), "Vocal");
  const auto years = TagEditor::Years();
  ASSERT_EQ(years.size(), 107u);
  EXPECT_EQ(years.front(), "1900");
  EXPECT_EQ(years.back(), "2006");
  const auto tracks = TagEditor::Tracks();
  ASSERT_EQ(tracks.size(), 100u);
  EXPECT_EQ(tracks.front(), "01");
  EXPECT_EQ(tracks[98], "99");
  EXPECT_EQ(tracks.back(), "100");
  // DurationText rounds to whole seconds. 205000 ms is 205 s, shown as 03:25. 59600 ms rounds up
  // to 01:00, and 119700 ms rounds up to 02:00.
  EXPECT_EQ(TagEditor::DurationText(205000), "Duration: 03:25 Min");
  EXPECT_EQ(TagEditor::DurationText(59600), "Duration: 01:00 Min");
  EXPECT_EQ(TagEditor::DurationText(119700), "Duration: 02:00 Min");
  // IsWma needs a ".wma" ending in any letter case. A longer extension ("d.wmav") or a bare "wma"
  // with no dot is not WMA.
  for (auto [path, wma] : {std::pair{"a.wma", true}, {"/x/B.Wma", true}, {"c.WMA", true},
                           {"d.wmav", false}, {"wma", false}, {"e.mp3", false}})
    EXPECT_EQ(TagEditor::IsWma(path), wma) << path;
}

// What the editor saves, another reader reads back, non-ASCII text included, in
// every type it edits; a year outside the list is written as typed.
TEST(TagEditor, SavedTagsAreReadBackByAnotherReader) {
  TempDir dir;
  struct Case { const char* name; const char* args; } cases[] = {
      {"t.mp3", "-c:a libmp3lame -b:a 128k"},
      {"t.ogg", "-c:a libvorbis -b:a 96k"},
      {"T.Wma", "-c:a wmav2 -b:a 128k"},
      {"t.wav", "-c:a pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // Each file is 2.2 s of 44.1 kHz stereo, so the duration shows as 00:02.
    ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 2.2, 44100, 2, c.args));
    TagEditor editor;
    TagEditor::Fields f;
    EXPECT_TRUE(editor.Read(path, f)) << editor.LastError();
    EXPECT_EQ(f.duration, "Duration: 00:02 Min");
    // Read must put some text after the "Format: " prefix.
    EXPECT_NE(f.format, "Format: ");
    f.title = "Über die Brücke — 橋";
    f.artist = "Sigur Rós";
    f.album = "Ágætis byrjun";
    f.genre = "Post-Rock ☂";
    // 1899 is one year before the start of the Years list.
    f.year = "1899";
    f.track = "07";
    f.url = "https://example.org/ü";
    f.copyright = "© Ωmega";
    f.comment = "Grüße";
    ASSERT_TRUE(editor.Save(path, f)) << editor.LastError();

    auto p = Probe(path);
    auto get = [&](std::initializer_list<const char*> keys) {
      for (const char* k : keys)
        if (p.count(k)) return p[k];
      return std::string("<none>");
    };
    EXPECT_EQ(get({"tag:title"}), f.title);
    EXPECT_EQ(get({"tag:artist", "tag:author"}), f.artist);
    EXPECT_EQ(get({"tag:album"}), f.album);
    EXPECT_EQ(get({"tag:genre"}), f.genre);
    EXPECT_EQ(get({"tag:date", "tag:year", "tag:wm/year"}), "1899");
    EXPECT_EQ(get({"tag:track", "tag:tracknumber", "tag:wm/tracknumber"}), "07");
    EXPECT_EQ(get({"tag:copyright"}), f.copyright);
    EXPECT_EQ(get({"tag:comment", "tag:description"}), f.comment);

    // A fresh editor reads back url and genre, so no state left from the save can stand in for the
    // file's contents.
    TagEditor again;
    TagEditor::Fields back;
    again.Read(path, back);
    EXPECT_EQ(back.url, f.url);
    EXPECT_EQ(back.genre, f.genre);
  }
}

TEST(TagEditor, AFileThatCannotTakeTagsStaysAsItWas) {
  TempDir dir;
  const std::string junk = dir / "junk.mp3";
  testsupport::WriteAll(junk, "not an mp3 at all");
  TagEditor editor;
  TagEditor::Fields f;
  EXPECT_FALSE(editor.Read(junk, f));
  f.title = "x";
  // Save must refuse a file that Read could not parse, set LastError, and leave the file's bytes
  // exactly as they were.
  EXPECT_FALSE(editor.Save(junk, f));
  EXPECT_FALSE(editor.LastError().empty());
  EXPECT_EQ(testsupport::ReadAll(junk), "not an mp3 at all");
  // A path that does not exist also fails to save.
  EXPECT_FALSE(editor.Save(dir / "gone.ogg", f));
}

// What the person did not touch keeps every value it had: an Ogg file's two
// artists stay two after a title is changed; a save that changes nothing writes
// nothing.
TEST(TagEditor, SavesOnlyTheFieldsThatChanged) {
  testsupport::TempDir dir;
  const std::string ogg = dir / "two.ogg";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(ogg, 0.5, 44100, 2, "-c:a libvorbis -metadata title=Old"));
  {
    // The block closes this TagLib handle before the editor opens the file. addField with false
    // appends a second ARTIST value instead of replacing the first.
    TagLib::Ogg::Vorbis::File file(ogg.c_str());
    file.tag()->addField("ARTIST", "First", false);
    file.tag()->addField("ARTIST", "Second", false);
    ASSERT_TRUE(file.save());
  }
  TagEditor editor;
  TagEditor::Fields fields;
  ASSERT_TRUE(editor.Read(ogg, fields));
  // Read shows only the first of the two artists.
  EXPECT_EQ(fields.artist, "First");
  const std::string before = testsupport::ReadAll(ogg);
  // Saving the unchanged fields must leave every byte of the file as it was.
  ASSERT_TRUE(editor.Save(ogg, fields));
  EXPECT_TRUE(testsupport::ReadAll(ogg) == before);
  fields.title = "New";
  ASSERT_TRUE(editor.Save(ogg, fields)) << editor.LastError();
  TagLib::Ogg::Vorbis::File file(ogg.c_str());
  // After the title change, both ARTIST values must still be there, in their original order.
  EXPECT_EQ(file.tag()->fieldListMap()["ARTIST"].toString(",").to8Bit(true), "First,Second");
  EXPECT_EQ(file.tag()->title().to8Bit(true), "New");
}
