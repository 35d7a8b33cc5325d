// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace tessaline {
namespace {

constexpr size_t kRandomChars = 6;
// The longest file name Linux file systems take.
constexpr size_t kNameMax = 255;

std::string RandomChars() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s;
  for (size_t i = 0; i < kRandomChars; ++i) s += kChars[pick(generator)];
  return s;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files of one final name that nobody holds locked: their
// owner has ended without removing them.
void RemoveStale(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && SameInode(held, named))
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// The file a name finally stands for: links are followed, so that they keep
// pointing at what is written, even a link to a file that does not exist yet.
fs::path LinkTarget(const std::string& path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

std::string FolderOf(const fs::path& path) {
  const std::string folder = path.parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

}  // namespace

std::string AtomicFile::TempPrefix(const std::string& finalName) {
  static const std::string kMark = ".tessaline-";
  std::string name = finalName;
  const size_t room = kNameMax - kRandomChars - kMark.size() - 1;
  if (name.size() > room) name.resize(room);
  return "." + name + kMark;
}

AtomicFile::~AtomicFile() { Abort(); }

bool AtomicFile::Begin(const std::string& finalPath, std::string& error) {
  Abort();
  direct_ = existed_ = false;
  const fs::path target = LinkTarget(finalPath);
  finalPath_ = target.string();
  struct stat st {};
  if (::stat(finalPath_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      direct_ = active_ = true;
      return true;
    }
    // A file made read-only is kept from being written, as an open would keep it.
    if (::access(finalPath_.c_str(), W_OK) != 0) {
      error = std::strerror(errno);
      return false;
    }
    existed_ = true;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  }
  const std::string folder = FolderOf(target);
  const std::string prefix = TempPrefix(target.filename().string());
  RemoveStale(folder, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/" + prefix + RandomChars();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return false;
    }
    // Another run's clean-up may have taken the file between its creation and the
    // lock: only a file that still has its name is ours.
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        !SameInode(held, named)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    tempPath_ = path;
    active_ = true;
    return true;
  }
  error = "no free temporary name in " + folder;
  return false;
}

bool AtomicFile::Commit(std::string& error) {
  if (!active_) {
    error = "Nothing is being written";
    return false;
  }
  if (direct_) {
    active_ = false;
    return true;
  }
  auto fail = [&](const std::string& what) {
    error = what + finalPath_ + ": " + std::strerror(errno);
    Abort();
    return false;
  };
  if (::fsync(fd_) != 0) return fail("Cannot write ");
  if (existed_) {
    struct stat now {};
    if (::fstat(fd_, &now) == 0 && (now.st_uid != uid_ || now.st_gid != gid_)) {
      // Only root may give a file away; a member of the old group may keep it.
      if (::fchown(fd_, uid_, gid_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), gid_);
    }
    // After the owner: a change of owner clears the set-id bits.
    (void)::fchmod(fd_, mode_);
  }
  if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return fail("Cannot replace ");
  // The new name must outlive a power cut as the data does.
  const int dir = ::open(FolderOf(finalPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  ::close(fd_);
  fd_ = -1;
  active_ = false;
  return true;
}

void AtomicFile::Abort() {
  if (fd_ >= 0) {
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::lstat(tempPath_.c_str(), &named) == 0 && SameInode(held, named))
      ::unlink(tempPath_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
  active_ = false;
}

}  // namespace tessaline
