// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../../kit/tests/TestSupport.h"
#include "TempArea.h"

using namespace tessaline;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A run in another process: it makes its folder and a file in it, reports the
// folder's path, and lives until it is killed.
struct OtherRun {
  pid_t pid = -1;
  std::string folder;

  explicit OtherRun(const std::string& root) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string error;
      auto area = TempArea::Create(root, "mix", error);
      std::string path = area ? area->Path() : std::string();
      if (area) {
        fs::create_directories(area->File("deep/er"));
        testsupport::WriteAll(area->File("deep/er/2.wav"), "audio");
      }
      path += "\n";
      (void)!::write(fds[1], path.data(), path.size());
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    if (n > 1) folder.assign(buffer, size_t(n - 1));
  }
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherRun() { Kill(); }
};

}  // namespace

TEST(TempArea, ARunsFolderGoesWithItWhateverItHolds) {
  TempDir dir;
  const std::string root = dir / "temp";  // made when missing
  std::string path;
  {
    std::string error;
    auto area = TempArea::Create(root, "burn", error);
    ASSERT_TRUE(area) << error;
    path = area->Path();
    EXPECT_EQ(fs::path(path).parent_path(), root);
    EXPECT_EQ(fs::path(path).filename().string().rfind("burn-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(path));
    fs::create_directories(area->File("sub/sub"));
    testsupport::WriteAll(area->File("sub/sub/01 - a.wav"), "x");
    testsupport::WriteAll(area->File("2.wav"), "x");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(root));

  // No folder can be made: a clear error.
  testsupport::WriteAll(dir / "plain", "x");
  std::string error;
  EXPECT_FALSE(TempArea::Create(dir / "plain", "mix", error));
  EXPECT_NE(error.find(dir / "plain"), std::string::npos) << error;
}

TEST(TempArea, SweepTakesOnlyWhatNoLiveRunOwns) {
  TempDir dir;
  const std::string root = dir / "temp";
  std::string error;
  auto mine = TempArea::Create(root, "mix", error);
  ASSERT_TRUE(mine) << error;
  testsupport::WriteAll(mine->File("2.wav"), "mine");
  OtherRun alive(root), killed(root);
  ASSERT_FALSE(alive.folder.empty());
  ASSERT_FALSE(killed.folder.empty());
  killed.Kill();
  // What older versions and killed clean-ups left: loose files and folders
  // without a lock, subfolders and all.
  testsupport::WriteAll(root + "/2.mp3", "old");
  fs::create_directories(root + "/left/sub");
  testsupport::WriteAll(root + "/left/sub/3.mp3", "old");

  // The clean-up timer may fire any number of times while runs overlap.
  for (int sweep = 0; sweep < 3; ++sweep) {
    TempArea::Sweep(root);
    EXPECT_EQ(testsupport::ReadAll(mine->File("2.wav")), "mine");
    EXPECT_EQ(testsupport::ReadAll(alive.folder + "/deep/er/2.wav"), "audio");
    EXPECT_FALSE(fs::exists(killed.folder));
    EXPECT_FALSE(fs::exists(killed.folder + ".lock"));
    EXPECT_FALSE(fs::exists(root + "/2.mp3"));
    EXPECT_FALSE(fs::exists(root + "/left"));
  }
  // Once the other run is gone its folder goes at the next sweep.
  alive.Kill();
  TempArea::Sweep(root);
  EXPECT_FALSE(fs::exists(alive.folder));
  EXPECT_TRUE(fs::exists(mine->Path()));
  const std::string path = mine->Path();
  mine.reset();
  EXPECT_TRUE(fs::is_empty(root));
}
