// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCli.h"

using testsupport::Quote;
using testsupport::TempDir;

TEST(TessalineConvertTags, ShowsTheNineFieldsOfEachFile) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "a.mp3", 0.3, 44100, 2,
                                          "-c:a libmp3lame -metadata title=Café -metadata artist=Zoë "
                                          "-metadata date=2004 -metadata track=7 -metadata comment=one"));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "b.ogg", 0.3, 44100, 2, "-c:a libvorbis -metadata title=B"));
  auto r = Convert(dir, "--show-tags a.mp3");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out,
            "title=Café\nartist=Zoë\nalbum=\ngenre=\nyear=2004\ntrack=7\nurl=\ncopyright=\ncomment=one\n");

  // Several files: each block under the file's name; a missing one fails alone.
  r = Convert(dir, "--show-tags a.mp3 gone.wav b.ogg");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("a.mp3:\ntitle=Café\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b.ogg:\ntitle=B\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("gone.wav: no such file"), std::string::npos) << r.out;
}

TEST(TessalineConvertTags, SetTagWritesTheNamedFieldsAndKeepsTheRest) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "a.mp3", 0.3, 44100, 2,
                                          "-c:a libmp3lame -metadata title=Old -metadata artist=Kept "
                                          "-metadata comment=gone"));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "b.wma", 0.3, 44100, 2, "-c:a wmav2 -metadata title=Old"));
  auto r = Convert(dir, "--set-tag " + Quote("title=New Title") + " --set-tag comment= --set-tag genre=Jazz a.mp3 b.wma");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const char* name : {"a.mp3", "b.wma"}) {
    SCOPED_TRACE(name);
    auto shown = Convert(dir, std::string("--show-tags ") + name);
    EXPECT_NE(shown.out.find("title=New Title\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("genre=Jazz\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("comment=\n"), std::string::npos) << shown.out;
  }
  EXPECT_NE(Convert(dir, "--show-tags a.mp3").out.find("artist=Kept\n"), std::string::npos);

  const struct {
    const char* args;
    int exitCode;
    const char* message;
  } bad[] = {
      {"--set-tag colour=red a.mp3", 2, "FIELD one of title"},
      {"--set-tag title a.mp3", 2, "FIELD=VALUE"},
      {"--set-tag title=x nothing.mp3", 1, "nothing.mp3: no such file"},
      {"--set-tag title=x --mix m.wav a.mp3 a.mp3", 109, "excludes"},
  };
  const std::string before = testsupport::ReadAll(dir / "a.mp3");
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args);
    r = Convert(dir, c.args);
    if (c.exitCode == 109) EXPECT_GT(r.exitCode, 2) << r.out;
    else EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  EXPECT_TRUE(testsupport::ReadAll(dir / "a.mp3") == before);

  // A file that holds no tags fails; the others are still saved.
  testsupport::WriteAll(dir / "c.vox", std::string(4000, '\x11'));
  r = Convert(dir, "--set-tag title=Again c.vox a.mp3");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("VOX"), std::string::npos) << r.out;
  EXPECT_NE(Convert(dir, "--show-tags a.mp3").out.find("title=Again\n"), std::string::npos);
}
