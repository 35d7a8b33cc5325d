// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "AudioFile.h"
#include "AudioInformation.h"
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
