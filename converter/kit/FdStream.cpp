// SPDX-License-Identifier: GPL-3.0-or-later
#include "FdStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tessaline {
namespace {

// Bytes moved at a time when the tail of a file shifts.
constexpr int64_t kChunk = 1 << 20;

}  // namespace

FdStream::FdStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

std::string FdStream::Error() const { return errno_ ? std::strerror(errno_) : std::string(); }

void FdStream::Note(int error) {
  if (errno_ == 0) errno_ = error ? error : EIO;
}

bool FdStream::ReadAt(char* data, size_t size, int64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd_, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) Note(errno);
      return false;
    }
    data += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FdStream::WriteAt(const char* data, size_t size, int64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Note(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
  const int64_t size = this->length();
  const int64_t want = std::clamp<int64_t>(size - position_, 0, static_cast<int64_t>(length));
  if (want <= 0) return {};
  TagLib::ByteVector data(static_cast<unsigned int>(want), 0);
  ssize_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, data.data() + got, static_cast<size_t>(want - got), position_ + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) Note(errno);
      break;
    }
    got += n;
  }
  data.resize(static_cast<unsigned int>(got));
  position_ += got;
  return data;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
  if (WriteAt(data.data(), data.size(), position_)) position_ += data.size();
}

void FdStream::MoveTail(int64_t from, int64_t by) {
  const int64_t end = length();
  if (by == 0 || from >= end) return;
  std::vector<char> buffer(static_cast<size_t>(std::min(kChunk, end - from)));
  if (by > 0) {
    // Growing: from the end backwards, so nothing is overwritten before it moved.
    for (int64_t pos = end; pos > from && !Failed();) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), pos - from);
      pos -= n;
      if (ReadAt(buffer.data(), static_cast<size_t>(n), pos)) WriteAt(buffer.data(), static_cast<size_t>(n), pos + by);
      else Note(EIO);
    }
  } else {
    for (int64_t pos = from; pos < end && !Failed();) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), end - pos);
      if (ReadAt(buffer.data(), static_cast<size_t>(n), pos)) WriteAt(buffer.data(), static_cast<size_t>(n), pos + by);
      else Note(EIO);
      pos += n;
    }
    if (!Failed() && ::ftruncate(fd_, end + by) != 0) Note(errno);
  }
}

void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const int64_t at = static_cast<int64_t>(start);
  const int64_t grow = static_cast<int64_t>(data.size()) - static_cast<int64_t>(replace);
  MoveTail(at + static_cast<int64_t>(replace), grow);
  if (!Failed()) WriteAt(data.data(), data.size(), at);
  position_ = at + data.size();
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
  const int64_t at = static_cast<int64_t>(start);
  const int64_t size = this->length();
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(length), std::max<int64_t>(0, size - at));
  MoveTail(at + n, -n);
  position_ = at;
}

void FdStream::seek(long offset, Position p) {
  int64_t base = 0;
  if (p == Current) base = position_;
  else if (p == End) base = length();
  position_ = std::max<int64_t>(0, base + offset);
}

long FdStream::length() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Note(errno);
    return 0;
  }
  return static_cast<long>(st.st_size);
}

void FdStream::truncate(long length) {
  if (::ftruncate(fd_, length) != 0) Note(errno);
}

bool CopyFileData(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  const off_t size = st.st_size;
  std::vector<char> buffer;
  bool inKernel = true;
  off_t pos = 0;
  while (pos < size) {
    // Only the parts that hold data are copied; the holes between stay holes.
    off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole to the end
      data = pos;                 // a file system that cannot tell: copy it all
    }
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t at = data; at < hole;) {
      if (inKernel) {
        off_t in = at, out = at;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(hole - at), 0);
        if (n > 0) {
          at += n;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        inKernel = false;
      }
      // No copy in the kernel between these two: through a buffer.
      if (buffer.empty()) buffer.resize(static_cast<size_t>(kChunk));
      const ssize_t r = ::pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(hole - at)), at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0) errno = EIO;
        return false;
      }
      for (ssize_t done = 0; done < r;) {
        const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(r - done), at + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          if (w == 0) errno = ENOSPC;
          return false;
        }
        done += w;
      }
      at += r;
    }
    pos = hole;
  }
  return ::ftruncate(to, size) == 0;
}

}  // namespace tessaline
