// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <taglib/asffile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <fstream>

#include "AudioFile.h"
#include "AudioInformation.h"
#include "TagAccess.h"
#include "TestSupport.h"
#include "WmaTagFile.h"

using namespace tessaline;
using testsupport::Probe;
using testsupport::TempDir;

namespace {

const char* const kTitle = "Ça m'est égal — 東京";
const char* const kArtist = "Björk Guðmundsdóttir";
const char* const kAlbum = "Ünïcödé Album";
const char* const kGenre = "Électro";
const char* const kUrl = "https://example.org/ñ";
const char* const kCopyright = "© 2004 Ωmega";
const char* const kComment = "Grüße aus Köln";

void Fill(AudioInformation& i) {
  i.infoTitle = kTitle;
  i.infoArtist = kArtist;
  i.infoAlbum = kAlbum;
  i.infoGenreS = kGenre;
  i.infoYear = "2004";
  i.infoTrack = "7";
  i.infoURL = kUrl;
  i.infoCopyright = kCopyright;
  i.infoComments = kComment;
}

std::string Get(std::map<std::string, std::string>& p, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (p.count(k)) return p[k];
  return "<none>";
}

// The URL of the ID3v2 WXXX frame, read by mutagen (ffprobe does not show it).
std::string MutagenUrl(const std::string& path) {
  auto r = testsupport::Run(
      "/usr/bin/python3 -c 'import sys, mutagen; m = mutagen.File(sys.argv[1]); "
      "print(\"\".join(f.url for f in m.tags.getall(\"WXXX\")), end=\"\")' " +
      testsupport::Quote(path));
  return r.exitCode == 0 ? r.out : "<mutagen failed>";
}

}  // namespace

// The nine tags go into every taggable output type and come back, non-ASCII
// included, through ffprobe (an independent reader) and through the kit itself.
TEST(Tags, NineTagsRoundTripInEveryOutputType) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* args;
    bool urlViaFfprobe;  // ffprobe shows no URL for ID3v2's WXXX frame
  } cases[] = {
      {"t.mp3", "-c:a libmp3lame -b:a 128k", false},
      {"t.mp2", "-c:a mp2 -b:a 128k", false},
      {"t.ogg", "-c:a libvorbis -b:a 96k", true},
      {"t.wma", "-c:a wmav2 -b:a 128k", true},
      {"t.wav", "-c:a pcm_s16le", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 0.5, 44100, 2, c.args));
    AudioInformation info;
    info.InfoMode(2);
    info.InfoFlag(true);
    ASSERT_EQ(info.GetAudioInformation(path), 0) << info.LastError();
    Fill(info);
    ASSERT_EQ(info.SetAudioInformation(path), 0) << info.LastError();

    auto p = Probe(path);
    EXPECT_EQ(Get(p, {"tag:title"}), kTitle);
    EXPECT_EQ(Get(p, {"tag:artist", "tag:author"}), kArtist);
    EXPECT_EQ(Get(p, {"tag:album"}), kAlbum);
    EXPECT_EQ(Get(p, {"tag:genre"}), kGenre);
    EXPECT_EQ(Get(p, {"tag:date", "tag:year", "tag:wm/year"}), "2004");
    EXPECT_EQ(Get(p, {"tag:track", "tag:tracknumber", "tag:wm/tracknumber"}), "7");
    EXPECT_EQ(Get(p, {"tag:copyright"}), kCopyright);
    EXPECT_EQ(Get(p, {"tag:comment", "tag:description"}), kComment);
    if (c.urlViaFfprobe) EXPECT_EQ(Get(p, {"tag:url", "tag:wm/authorurl"}), kUrl);
    else EXPECT_EQ(MutagenUrl(path), kUrl);
    // The audio is still intact after the tags were written.
    EXPECT_NEAR(std::stod(Get(p, {"duration"})), 0.5, 0.1);

    AudioInformation back;
    ASSERT_EQ(back.GetAudioInformation(path), 0) << back.LastError();
    EXPECT_EQ(back.infoTitle, kTitle);
    EXPECT_EQ(back.infoArtist, kArtist);
    EXPECT_EQ(back.infoAlbum, kAlbum);
    EXPECT_EQ(back.infoGenreS, kGenre);
    EXPECT_EQ(back.infoYear, "2004");
    EXPECT_EQ(back.infoTrack, "7");
    EXPECT_EQ(back.infoURL, kUrl);
    EXPECT_EQ(back.infoCopyright, kCopyright);
    EXPECT_EQ(back.infoComments, kComment);
    EXPECT_NEAR(double(back.Duration), 500, 80);
    EXPECT_EQ(back.FileBytes, int64_t(std::filesystem::file_size(path)));
    EXPECT_FALSE(back.FormatString.empty());

    // Emptying a tag removes it.
    back.infoTitle.clear();
    ASSERT_EQ(back.SetAudioInformation(path), 0);
    AudioInformation again;
    again.GetAudioInformation(path);
    EXPECT_EQ(again.infoTitle, "");
    EXPECT_EQ(again.infoArtist, kArtist);
  }
}

TEST(Tags, WmaTagObjectUsesTheGenreMember) {
  TempDir dir;
  std::string path = dir / "t.wma";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 0.5, 44100, 2, "-c:a wmav2 -b:a 128k"));
  WmaTagFile wma;
  ASSERT_EQ(wma.GetAudioInformation(path), 0) << wma.LastError();
  wma.infoTitle = kTitle;
  wma.infoGenre = kGenre;
  wma.infoURL = kUrl;
  wma.infoTrack = "12";
  ASSERT_EQ(wma.SetAudioInformation(path), 0) << wma.LastError();
  auto p = Probe(path);
  EXPECT_EQ(Get(p, {"tag:genre"}), kGenre);
  EXPECT_EQ(Get(p, {"tag:title"}), kTitle);
  EXPECT_EQ(Get(p, {"tag:wm/authorurl"}), kUrl);
  WmaTagFile back;
  ASSERT_EQ(back.GetAudioInformation(path), 0);
  EXPECT_EQ(back.infoGenre, kGenre);
  EXPECT_EQ(back.infoTrack, "12");
}

TEST(Tags, FilesWithoutTagsAreHandledWithoutHarm) {
  TempDir dir;
  // VOX holds no tags: writing reports so and leaves the file as it was.
  std::string vox = dir / "t.vox";
  testsupport::WriteAll(vox, std::string(4000, '\x11'));
  AudioInformation info;
  Fill(info);
  EXPECT_EQ(info.SetAudioInformation(vox), AudioInformation::kNoTags);
  EXPECT_EQ(testsupport::ReadAll(vox), std::string(4000, '\x11'));

  // A missing file and a corrupt file fail with a description and empty members.
  for (std::string path : {dir / "missing.mp3", dir / "junk.ogg"}) {
    SCOPED_TRACE(path);
    if (path.ends_with(".ogg")) testsupport::WriteAll(path, "not an ogg file at all");
    AudioInformation i;
    Fill(i);
    EXPECT_LT(i.GetAudioInformation(path), 0);
    EXPECT_FALSE(i.LastError().empty());
    EXPECT_EQ(i.infoTitle, "");
    EXPECT_EQ(i.Duration, 0);
    Fill(i);
    EXPECT_LT(i.SetAudioInformation(path), 0);
  }
  EXPECT_EQ(testsupport::ReadAll(dir / "junk.ogg"), "not an ogg file at all");
}

// A save that cannot finish (the file may not grow: a full disk, a quota) fails and
// leaves every byte of the file as it was; a read-only file is refused untouched; a
// link keeps pointing at the file, which keeps its permissions.
TEST(Tags, AFailedSaveLeavesTheFileAsItWas) {
  TempDir dir;
  for (const char* name : {"t.mp3", "t.ogg", "t.wma", "t.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 0.5, 44100, 2, "-metadata title=Old"));
    const std::string before = testsupport::ReadAll(path);

    // A child process whose files may not grow past the file's own size.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{before.size(), before.size()};
      setrlimit(RLIMIT_FSIZE, &limit);
      AudioInformation info;
      info.GetAudioInformation(path);
      info.infoTitle = "New";
      info.infoComments = std::string(20000, 'x');
      _exit(info.SetAudioInformation(path) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(testsupport::ReadAll(path) == before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file was left behind";

    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    AudioInformation info;
    info.GetAudioInformation(path);
    info.infoTitle = "New";
    if (geteuid() != 0) {  // root writes read-only files anyway
      EXPECT_LT(info.SetAudioInformation(path), 0);
      EXPECT_TRUE(testsupport::ReadAll(path) == before);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    const std::string link = dir / (std::string("link-") + name);
    std::filesystem::create_symlink(path, link);
    ASSERT_EQ(info.SetAudioInformation(link), 0) << info.LastError();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Probe(path)["tag:title"], "New");
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::filesystem::remove(link);
    std::filesystem::remove(path);
  }
}

namespace {

// Adds the Xiph comment fields to an Ogg file, several values to one name
// included, the way other taggers leave them.
void AddXiphFields(const std::string& path, const std::vector<std::pair<const char*, const char*>>& fields) {
  TagLib::Ogg::Vorbis::File file(path.c_str());
  ASSERT_TRUE(file.isValid());
  for (const auto& [name, value] : fields) file.tag()->addField(name, TagLib::String(value, TagLib::String::UTF8), false);
  ASSERT_TRUE(file.save());
}

}  // namespace

// A save changes what it was asked to change: other fields keep every value, and
// a field cleared reads back empty even where the file keeps it a second time.
TEST(Tags, ASaveKeepsWhatItDidNotChangeAndClearingSticks) {
  TempDir dir;
  const std::string ogg = dir / "t.ogg";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(ogg, 0.5, 44100, 2, "-c:a libvorbis"));
  AddXiphFields(ogg, {{"ARTIST", "First"}, {"ARTIST", "Second"}, {"TITLE", "Old"},
                      {"DESCRIPTION", "a description"}, {"CONTACT", "https://old.example"}});
  AudioInformation info;
  ASSERT_EQ(info.GetAudioInformation(ogg), 0);
  EXPECT_EQ(info.infoArtist, "First");
  EXPECT_EQ(info.infoComments, "a description");  // read from DESCRIPTION
  EXPECT_EQ(info.infoURL, "https://old.example");  // and from CONTACT
  info.infoTitle = "New";
  info.infoComments.clear();
  info.infoURL.clear();
  ASSERT_EQ(info.SetAudioInformation(ogg, tags::kTitle | tags::kComment | tags::kUrl), 0) << info.LastError();
  {
    TagLib::Ogg::Vorbis::File file(ogg.c_str());
    const auto& fields = file.tag()->fieldListMap();
    EXPECT_EQ(fields["ARTIST"].toString(",").to8Bit(true), "First,Second");
    EXPECT_EQ(fields["TITLE"].toString(",").to8Bit(true), "New");
    EXPECT_FALSE(fields.contains("DESCRIPTION"));
    EXPECT_FALSE(fields.contains("CONTACT"));
  }
  AudioInformation back;
  ASSERT_EQ(back.GetAudioInformation(ogg), 0);
  EXPECT_EQ(back.infoComments, "");
  EXPECT_EQ(back.infoURL, "");

  // An MP3 with an ID3v1 tag beside its ID3v2 tag: a cleared title stays cleared.
  const std::string mp3 = dir / "t.mp3";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(mp3, 0.5, 44100, 2,
                                          "-c:a libmp3lame -write_id3v1 1 -metadata title=Old -metadata artist=Kept"));
  AudioInformation id3;
  ASSERT_EQ(id3.GetAudioInformation(mp3), 0);
  ASSERT_EQ(id3.infoTitle, "Old");
  id3.infoTitle.clear();
  ASSERT_EQ(id3.SetAudioInformation(mp3, tags::kTitle), 0) << id3.LastError();
  ASSERT_EQ(id3.GetAudioInformation(mp3), 0);
  EXPECT_EQ(id3.infoTitle, "");
  EXPECT_EQ(id3.infoArtist, "Kept");
  EXPECT_EQ(Probe(mp3)["tag:title"], "");

  // A WMA file whose link is in WM/UserWebURL only.
  const std::string wma = dir / "t.wma";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(wma, 0.5, 44100, 2, "-c:a wmav2"));
  {
    TagLib::ASF::File file(wma.c_str());
    file.tag()->setAttribute("WM/UserWebURL", TagLib::ASF::Attribute(TagLib::String("https://old.example")));
    ASSERT_TRUE(file.save());
  }
  WmaTagFile tag;
  ASSERT_EQ(tag.GetAudioInformation(wma), 0);
  EXPECT_EQ(tag.infoURL, "https://old.example");
  tag.infoURL.clear();
  ASSERT_EQ(tag.SetAudioInformation(wma, tags::kUrl), 0) << tag.LastError();
  ASSERT_EQ(tag.GetAudioInformation(wma), 0);
  EXPECT_EQ(tag.infoURL, "");
}

// A file of 4 GiB or more is saved whole: its tags change, its length and every
// other byte do not. The file is sparse, so no 4 GiB are written.
TEST(Tags, AFileOverFourGibibytesIsSavedWhole) {
  TempDir dir;
  const std::string path = dir / "huge.mp3";
  // A long comment gives the ID3v2 tag room, so a shorter one fits in place.
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 1.0, 44100, 2,
                                          "-c:a libmp3lame -metadata comment=" + std::string(4000, 'c')));
  const std::string head = testsupport::ReadAll(path);
  const uintmax_t size = (uintmax_t(4) << 30) + 4096 * 25;
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  if (ec || std::filesystem::file_size(path) != size) GTEST_SKIP() << "this file system takes no sparse 4 GiB file";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (uintmax_t(st.st_blocks) * 512 > (uintmax_t(64) << 20)) GTEST_SKIP() << "this file system fills holes";

  // The tags alone: FFmpeg would take minutes to find no frames in the holes.
  AudioInformation info;
  info.infoTitle = "Huge";
  info.infoComments = "short";
  ASSERT_EQ(info.SetAudioInformation(path, tags::kTitle | tags::kComment), 0) << info.LastError();
  EXPECT_EQ(std::filesystem::file_size(path), size);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(uintmax_t(st.st_blocks) * 512, uintmax_t(64) << 20) << "the holes were written out";
  tags::TagValues back;
  std::string error;
  ASSERT_TRUE(tags::Read(path, back, error)) << error;
  EXPECT_EQ(back.title, "Huge");
  EXPECT_EQ(back.comment, "short");
  // The audio after the tag is as it was.
  std::ifstream in(path, std::ios::binary);
  std::string now(head.size(), '\0');
  in.read(now.data(), std::streamsize(now.size()));
  const size_t audio = head.find("\xff\xfb");
  ASSERT_NE(audio, std::string::npos);
  EXPECT_TRUE(now.compare(audio, std::string::npos, head, audio, std::string::npos) == 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file with several names stays one file with them all; a replaced file keeps
// its owner and group.
TEST(Tags, ASaveKeepsHardLinksOwnerAndGroup) {
  TempDir dir;
  const std::string path = dir / "t.mp3", second = dir / "second.mp3";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 0.5, 44100, 2, "-c:a libmp3lame -metadata title=Old"));
  std::filesystem::create_hard_link(path, second);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  AudioInformation info;
  info.GetAudioInformation(path);
  info.infoTitle = "New";
  ASSERT_EQ(info.SetAudioInformation(path, tags::kTitle), 0) << info.LastError();
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Probe(second)["tag:title"], "New");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  std::filesystem::remove(second);
  ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  info.infoTitle = "Newer";
  ASSERT_EQ(info.SetAudioInformation(path, tags::kTitle), 0) << info.LastError();
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // one name: replaced whole
  EXPECT_EQ(after.st_uid, 12345u);
  EXPECT_EQ(after.st_gid, 23456u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(Probe(path)["tag:title"], "Newer");
}
