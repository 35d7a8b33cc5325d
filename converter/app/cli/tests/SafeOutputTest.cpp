// SPDX-License-Identifier: GPL-3.0-or-later
// What a run leaves behind when it is stopped from outside, and the overwrite
// rules of the mix and the normalisation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ConvertCli.h"
#include "../../../tools/tests/ToolTestSupport.h"

using testsupport::Quote;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The hidden files being written beside `name` in `folder`.
std::vector<std::string> TempFilesOf(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("." + name + ".tessaline-", 0) == 0) found.push_back(file);
  }
  return found;
}

// Starts tessaline-convert in `dir` with `args`, waits until the output `name` is
// being written into `folder` and sends `signal`. Returns the exit status as
// waitpid gives it, or -1 when the output never began.
int StopWhileWriting(const TempDir& dir, const std::string& args, const std::string& folder,
                     const std::string& name, int signal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own process group, so that nothing else hears the signal.
    ::setpgid(0, 0);
    const std::string cmd = "cd " + Quote(dir.path()) + " && exec env HOME=" + Quote(dir.path()) +
                            " XDG_DATA_HOME=" + Quote(dir / "data") + " " + TESSALINE_CONVERT + " " + args +
                            " </dev/null >/dev/null 2>&1";
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool writing = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!TempFilesOf(folder, name).empty()) {
      writing = true;
      break;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended before
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, writing ? signal : SIGKILL);
  ::waitpid(pid, &status, 0);
  return writing ? status : -1;
}

}  // namespace

TEST(TessalineConvertSafety, AStoppedRunLeavesNoFileUnderTheFinalNameAndTheEarlierOneWhole) {
  TempDir dir;
  // Long enough that each output is still being written when the signal comes.
  ASSERT_TRUE(testsupport::MakeTone(dir / "long.wav", 30.0));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 30.0));
  ASSERT_TRUE(testsupport::MakeTone(dir / "c.wav", 30.0));
  fs::create_directories(dir / "out");
  const struct {
    const char* what;
    std::string args;
    std::string name;  // the output, in out/
  } runs[] = {
      {"conversion", "--format ogg --output out --overwrite yes long.wav", "long.ogg"},
      {"normalisation", "--normalize 50 --format mp3 --output out --overwrite yes long.wav", "long_normalized.mp3"},
      // Stopped in its last step, which writes the output.
      {"mix", "--mix out/mix.mp3 --overwrite yes long.wav b.wav c.wav", "mix.mp3"},
  };
  const struct {
    const char* name;
    int signal;
  } signals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGKILL", SIGKILL}};
  for (const auto& run : runs) {
    for (const auto& sig : signals) {
      SCOPED_TRACE(std::string(run.what) + " " + sig.name);
      testsupport::WriteAll(dir / ("out/" + run.name), "the earlier file");
      const int status = StopWhileWriting(dir, run.args, dir / "out", run.name, sig.signal);
      ASSERT_NE(status, -1) << "the output was never begun";
      EXPECT_EQ(testsupport::ReadAll(dir / ("out/" + run.name)), "the earlier file");
      if (sig.signal == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status));
        // Nothing could clean up after a kill: the next run of that output does.
        EXPECT_EQ(TempFilesOf(dir / "out", run.name).size(), 1u);
      } else {
        // Taken as Ctrl-C: the run cancels, removes its part and says so.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(TempFilesOf(dir / "out", run.name).empty());
      }
    }
    // A whole run afterwards writes the output and takes what the killed one left.
    auto r = Convert(dir, run.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GT(fs::file_size(dir / ("out/" + run.name)), 10000u);
    EXPECT_TRUE(TempFilesOf(dir / "out", run.name).empty());
  }
  // Nor did any run leave anything in the working folder's temp.
  EXPECT_TRUE(fs::is_empty(dir / "data/Tessaline/temp"));
}

TEST(TessalineConvertSafety, MixAndNormalizeFollowTheOverwriteChoice) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "a.wav", 0.5));
  ASSERT_TRUE(testsupport::MakeTone(dir / "b.wav", 0.5));
  const struct {
    const char* what;
    std::string args;
    std::string output;
    std::string answers;
    bool written;
  } cases[] = {
      {"mix, skip", "--overwrite skip --mix keep.wav a.wav b.wav", "keep.wav", "", false},
      {"mix, no", "--overwrite no --mix keep.wav a.wav b.wav", "keep.wav", "", false},
      {"mix, yes", "--overwrite yes --mix keep.wav a.wav b.wav", "keep.wav", "", true},
      {"mix, ask, Skip", "--overwrite ask --mix keep.wav a.wav b.wav", "keep.wav", "k\n", false},
      {"mix, ask, no answer", "--overwrite ask --mix keep.wav a.wav b.wav", "keep.wav", "", false},
      {"mix, ask, Yes", "--overwrite ask --mix keep.wav a.wav b.wav", "keep.wav", "y\n", true},
      {"normalize, skip", "--overwrite skip --normalize 50 --format wav --output . a.wav", "a_normalized.wav", "",
       false},
      {"normalize, yes", "--overwrite yes --normalize 50 --format wav --output . a.wav", "a_normalized.wav", "",
       true},
      {"normalize, ask, Skip", "--overwrite ask --normalize 50 --format wav --output . a.wav", "a_normalized.wav",
       "k\n", false},
      {"normalize, ask, Yes", "--overwrite ask --normalize 50 --format wav --output . a.wav", "a_normalized.wav",
       "y\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteAll(dir / c.output, "keep me");
    auto r = Convert(dir, c.args, c.answers);
    EXPECT_EQ(r.exitCode, c.written ? 0 : 1) << r.out;
    EXPECT_EQ(testsupport::ReadAll(dir / c.output) == "keep me", !c.written) << r.out;
    if (c.answers == "k\n" || c.answers == "y\n")
      EXPECT_NE(r.out.find("File: " + (dir / c.output) + " Already Exists!"), std::string::npos) << r.out;
  }

  // Save As: the mix goes to the chosen name with the format's extension.
  testsupport::WriteAll(dir / "keep.wav", "keep me");
  auto r = Convert(dir, "--overwrite ask --mix keep.wav a.wav b.wav", "s\nother\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(testsupport::ReadAll(dir / "keep.wav"), "keep me");
  EXPECT_EQ(testsupport::Probe(dir / "other.wav")["codec_name"], "pcm_s16le");
}

TEST(TessalineConvertSafety, TwoFilesOfOneRunNeverEndInOneOutput) {
  TempDir dir;
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");
  ASSERT_TRUE(testsupport::MakeTone(dir / "d1/song.wav", 1.0));
  ASSERT_TRUE(testsupport::MakeTone(dir / "d2/song.wav", 0.5));
  ASSERT_TRUE(testsupport::MakeTone(dir / "long.wav", 1.0));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "long.mp2", 0.5, 44100, 2, "-c:a mp2"));
  const struct {
    const char* what;
    std::string args;
    std::string output;
    std::string summary;
  } cases[] = {
      {"normalize", "--normalize 50 --format wav --output out d1/song.wav d2/song.wav", "out/song_normalized.wav",
       "1 of 2 file(s) normalized"},
      {"convert", "--format mp3 --output out long.wav long.mp2", "out/long.mp3", "1 of 2 file(s) converted"},
      {"convert at once", "--format mp3 --output out2 --jobs 2 long.wav long.mp2", "out2/long.mp3",
       "1 of 2 file(s) converted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No settings file: existing files would be written over without a question.
    auto r = Convert(dir, c.args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped: " + (dir / c.output) + " was written from an earlier file of this run"),
              std::string::npos)
        << r.out;
    // The first file's output, whole.
    EXPECT_NEAR(std::stod(testsupport::Probe(dir / c.output)["duration"]), 1.0, 0.06);
  }
  // Asked, the second may replace the first.
  auto r = Convert(dir, "--overwrite ask --normalize 50 --format wav --output out3 d1/song.wav d2/song.wav", "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NEAR(std::stod(testsupport::Probe(dir / "out3/song_normalized.wav")["duration"]), 0.5, 0.01);
}

TEST(TessalineConvertSafety, AMixNeverReplacesOneOfItsInputs) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.wav", "mix.wav"}) ASSERT_TRUE(testsupport::MakeTone(dir / name, 0.5));
  const std::string before = testsupport::ReadAll(dir / "mix.wav");
  // Last time's mix, mixed again with more files under the default name.
  auto r = Convert(dir, "--overwrite yes --mix mix.wav mix.wav a.wav b.wav");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("is one of the files being mixed"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::ReadAll(dir / "mix.wav"), before);
}
