// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "AtomicFile.h"
#include "AudioFile.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;
namespace fs = std::filesystem;

namespace {

// pwrite at offset 0 writes through the descriptor without moving its offset. It succeeds only
// when every byte was written.
bool Write(AtomicFile& file, const std::string& text) {
  return ::pwrite(file.Fd(), text.data(), text.size(), 0) == ssize_t(text.size());
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // Sorted, so comparisons do not depend on directory order.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps the permission, setuid, setgid and sticky bits; a failed stat leaves st zeroed, giving
  // 0.
  return st.st_mode & 07777;
}

// Another process that begins writing `path` and then holds on, or is killed.
pid_t BeginElsewhere(const std::string& path) {
  int fds[2];
  // The pipe carries one byte from the child saying whether Begin succeeded, so the parent returns
  // only after the child's temporary file exists.
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    AtomicFile file;
    std::string error;
    const char ok = file.Begin(path, error) ? '1' : '0';
    (void)!::write(fds[1], &ok, 1);
    // The child never returns; its AtomicFile stays open until it is killed.
    for (;;) ::pause();
  }
  char ok = 0;
  (void)!::read(fds[0], &ok, 1);
  ::close(fds[0]);
  ::close(fds[1]);
  return ok == '1' ? pid : -1;
}

}  // namespace

TEST(AtomicFile, TheFinalNameShowsTheOldFileUntilTheNewOneIsWhole) {
  TempDir dir;
  // umask 022 makes a new file's mode predictable; it is restored at the end.
  const mode_t saved = ::umask(022);
  const std::string path = dir / "out.wav";
  // 0600 differs from the 0644 a new file would get, so the later check shows the mode carried
  // over.
  WriteAll(path, "old");
  ::chmod(path.c_str(), 0600);
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(path, error)) << error;
    EXPECT_FALSE(file.Direct());
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir.path());
    // rfind at 0 tests a prefix: the temporary name is hidden and sits beside the target.
    EXPECT_EQ(fs::path(file.TempPath()).filename().string().rfind(".out.wav.tessaline-", 0), 0u);
    ASSERT_TRUE(Write(file, "new and whole"));
    // Before Commit the final name still shows the old contents.
    EXPECT_EQ(ReadAll(path), "old");
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  EXPECT_EQ(ReadAll(path), "new and whole");
  EXPECT_EQ(Mode(path), 0600u);  // a replaced file keeps its mode
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.wav"});

  // Given up, or dropped unfinished: the old file stays, nothing beside it.
  for (bool abort : {true, false}) {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(path, error)) << error;
    ASSERT_TRUE(Write(file, "half"));
    if (abort) file.Abort();
  }
  EXPECT_EQ(ReadAll(path), "new and whole");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.wav"});

  // A new file is made as any file is: 0666 less the umask.
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(dir / "new.wav", error)) << error;
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  // 0666 & ~022 = 0644.
  EXPECT_EQ(Mode(dir / "new.wav"), 0644u);
  ::umask(saved);
}

TEST(AtomicFile, LinksDevicesAndFilesThatMayNotBeWritten) {
  TempDir dir;
  fs::create_directory(dir / "store");
  WriteAll(dir / "store/target.wav", "old");
  // A relative link, resolved from the link's own folder.
  fs::create_symlink("store/target.wav", dir / "link.wav");
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(dir / "link.wav", error)) << error;
    // The link is followed, so the commit replaces the target and the link itself stays.
    EXPECT_EQ(file.FinalPath(), dir / "store/target.wav");
    ASSERT_TRUE(Write(file, "new"));
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(ReadAll(dir / "store/target.wav"), "new");

  // A device cannot be replaced: it is written as it is.
  AtomicFile device;
  std::string error;
  ASSERT_TRUE(device.Begin("/dev/null", error)) << error;
  EXPECT_TRUE(device.Direct());
  EXPECT_EQ(device.TempPath(), "/dev/null");
  EXPECT_TRUE(device.Commit(error));

  // A missing folder, and (unless root) a read-only file, are refused.
  AtomicFile missing;
  EXPECT_FALSE(missing.Begin(dir / "no/such/out.wav", error));
  EXPECT_EQ(error, "No such file or directory");
  // Root ignores permission bits, so the refusal would not happen.
  if (::geteuid() != 0) {
    ::chmod((dir / "store/target.wav").c_str(), 0444);
    AtomicFile readOnly;
    EXPECT_FALSE(readOnly.Begin(dir / "store/target.wav", error));
    EXPECT_EQ(ReadAll(dir / "store/target.wav"), "new");
  }
}

TEST(AtomicFile, WhatAKilledWriterLeftGoesAndALiveOnesStays) {
  TempDir dir;
  const std::string path = dir / "out.mp3";
  WriteAll(path, "old");
  // Each child begins its own temporary file; killing one leaves its file behind with no owner.
  const pid_t killed = BeginElsewhere(path);
  const pid_t alive = BeginElsewhere(path);
  ASSERT_GT(killed, 0);
  ASSERT_GT(alive, 0);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  // out.mp3 plus the two children's temporary files.
  EXPECT_EQ(Names(dir.path()).size(), 3u);

  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(path, error)) << error;
    // The killed writer's file is gone; the live one's and this one's remain.
    EXPECT_EQ(Names(dir.path()).size(), 3u);
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  // The commit took this writer's file; out.mp3 and the live child's file remain.
  EXPECT_EQ(Names(dir.path()).size(), 2u);
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  AtomicFile next;
  std::string error;
  // Once that child is dead, Begin clears its leftover and Abort removes this writer's own file.
  ASSERT_TRUE(next.Begin(path, error));
  next.Abort();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.mp3"});
}

// The kit's writer: an output takes its name only when CloseFile finished it.
TEST(AtomicFile, AnAudioOutputAppearsOnlyWhenWhole) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 1.0));
  const std::string out = dir / "out.mp3";
  // Each pass rewrites `out`, so every way of ending starts from an earlier file.
  for (const char* end : {"discard", "failed block", "close"}) {
    SCOPED_TRACE(end);
    WriteAll(out, "the earlier file");
    AudioFile reader, writer;
    ASSERT_EQ(reader.OpenForRead(dir / "a.wav"), 0);
    ASSERT_EQ(writer.SetMp3Format(44100, 128, 2), 0);
    writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
    ASSERT_EQ(writer.CreateForWrite(out), 0) << writer.LastError();
    writer.SetTags({"Title"});
    for (SampleBlock b; !(b = reader.ReadSamples(44100)).empty();) ASSERT_EQ(writer.WriteSamples(b), 0);
    // While samples are being written, the final name keeps the earlier contents.
    EXPECT_TRUE(ReadAll(out) == "the earlier file");
    if (std::string(end) == "discard") {
      writer.DiscardFile();
      EXPECT_TRUE(ReadAll(out) == "the earlier file");
    } else if (std::string(end) == "failed block") {
      // A block that cannot be written: the file would lack it.
      SampleBlock part;
      // Three samples over two channels leave half a frame.
      part.samples = {1, 2, 3};
      part.channels = 2;
      part.rate = 44100;
      EXPECT_LT(writer.WriteSamples(part), 0);
      EXPECT_LT(writer.CloseFile(), 0);
      EXPECT_TRUE(ReadAll(out) == "the earlier file");
    } else {
      ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
      EXPECT_EQ(testsupport::Probe(out)["codec_name"], "mp3");
      EXPECT_EQ(testsupport::Probe(out)["tag:title"], "Title");
    }
    // Whatever the ending, no temporary file stays beside the two names.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.wav", "out.mp3"}));
  }
}

// One object may read a file and write another at once: starting the output
// keeps what it reads.
TEST(AtomicFile, StartingAnOutputKeepsTheFileBeingRead) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 1.0));
  AudioFile file;
  ASSERT_EQ(file.OpenForRead(dir / "a.wav"), 0);
  ASSERT_EQ(file.SetWavFormat(44100, 2, 16), 0);
  // The output is started on the object that is reading, before any block has been read.
  ASSERT_EQ(file.CreateForWrite(dir / "copy.wav"), 0) << file.LastError();
  for (SampleBlock b; !(b = file.ReadSamples(44100)).empty();) ASSERT_EQ(file.WriteSamples(b), 0);
  ASSERT_EQ(file.CloseFile(), 0) << file.LastError();
  // About one second shows the whole input was still read after the output began.
  EXPECT_NEAR(std::stod(testsupport::Probe(dir / "copy.wav")["duration"]), 1.0, 0.01);
}
