// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempArea.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "AppFolders.h"

namespace fs = std::filesystem;

namespace tessaline {
namespace {

// A folder's lock file is its path plus this suffix, so Sweep finds the folder of a lock file by
// cutting the suffix off.
const std::string kLockSuffix = ".lock";

// Six characters drawn from the 62 letters and digits; sizeof kChars counts the closing NUL, so
// the last valid index is sizeof kChars - 2, that is 61. Each thread has its own generator, seeded
// once from random_device.
std::string RandomName() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kChars[pick(generator)];
  return s;
}

// Compares the open descriptor (fstat) with what the name now names (lstat): a lock file that was
// unlinked and replaced by another file, or by a symlink, has a different device or inode.
bool SameInode(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Locks the lock file at `path` when nobody holds it; -1 when its owner lives (or
// it is no lock file).
int TakeStaleLock(const std::string& path) {
  // O_NOFOLLOW makes a symlink named like a lock file fail to open, so it counts as live and is
  // left alone; O_NONBLOCK keeps the open from waiting on a special file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // LOCK_NB fails at once while the owner holds the lock. Only a regular file whose lock is free
  // and whose name still names it comes back, still locked, so no Create can take it while its
  // folder is removed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      !SameInode(fd, path)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TempArea::TempArea(std::string path, std::string lockPath, int lockFd)
    : path_(std::move(path)), lockPath_(std::move(lockPath)), lockFd_(lockFd) {}

std::unique_ptr<TempArea> TempArea::Create(const std::string& root, const std::string& kind, std::string& error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  // Up to 100 random names; a name whose lock file or folder already exists is simply tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = AppFolders::JoinPath(root, kind + "-" + RandomName());
    const std::string lockPath = path + kLockSuffix;
    // The lock comes first: a folder is never there without its held lock, so
    // that a sweep can tell a live run's folder from a dead one's.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = "Cannot create a temporary folder in " + root + ": " + std::strerror(errno);
      return nullptr;
    }
    // O_EXCL made this file, so only a sweep could be holding it; if the sweep has already
    // unlinked it, SameInode fails and the descriptor holds a deleted file, so a new name is
    // tried.
    if (::flock(fd, LOCK_EX) != 0 || !SameInode(fd, lockPath)) {
      ::close(fd);  // a sweep took it between its creation and the lock
      continue;
    }
    // The folder is made only while its lock is held; if mkdir fails the lock file is removed
    // again, so no lock is left without its folder.
    if (::mkdir(path.c_str(), 0700) != 0) {
      const int saved = errno;
      ::unlink(lockPath.c_str());
      ::close(fd);
      if (saved == EEXIST) continue;
      error = "Cannot create a temporary folder in " + root + ": " + std::strerror(saved);
      return nullptr;
    }
    // The pid line is written to the lock file; a failed write is ignored, since the held flock
    // alone marks the folder as live.
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, pid.data(), pid.size());
    return std::unique_ptr<TempArea>(new TempArea(path, lockPath, fd));
  }
  error = "Cannot create a temporary folder in " + root;
  return nullptr;
}

// The folder goes before its lock file: while the folder exists its lock is held, and a run killed
// between the two steps leaves only a lock nobody holds, which the next Sweep removes.
TempArea::~TempArea() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  ::unlink(lockPath_.c_str());
  ::close(lockFd_);
}

std::string TempArea::File(const std::string& name) const { return AppFolders::JoinPath(path_, name); }

void TempArea::Sweep(const std::string& root) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The whole listing is taken before anything is deleted, so removals never disturb the
  // iteration; a listing error ends the list early.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::set<std::string> live;  // folders whose owner holds their lock
  for (const fs::directory_entry& entry : entries) {
    const std::string path = entry.path().string();
    if (!EndsWith(path, kLockSuffix)) continue;
    const std::string folder = path.substr(0, path.size() - kLockSuffix.size());
    // A lock that is held, or that cannot be opened or locked, marks its folder as live for the
    // second pass.
    const int fd = TakeStaleLock(path);
    if (fd < 0) {
      live.insert(folder);
      continue;
    }
    // The folder is removed while the stale lock is still held, so a Create racing on the same
    // name fails its SameInode check.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    ::unlink(path.c_str());
    ::close(fd);
  }
  for (const fs::directory_entry& entry : entries) {
    const std::string path = entry.path().string();
    // live holds folder paths built from lock paths of the same listing, so they match the entry
    // paths exactly.
    if (EndsWith(path, kLockSuffix) || live.count(path)) continue;
    std::error_code ignored;
    // A folder made after the listing above has its lock and is not listed here.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      // A lock file that exists now belongs to a run created after the listing, so its folder is
      // skipped.
      if (fs::exists(path + kLockSuffix, ignored)) continue;
      fs::remove_all(path, ignored);
    } else {
      fs::remove(path, ignored);
    }
  }
}

}  // namespace tessaline
