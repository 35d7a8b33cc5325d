// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

namespace tessaline {

// TagLib's view of an open file descriptor, which it reads and rewrites in place
// a piece at a time (never the whole file in memory). Unlike TagLib's own file
// stream it keeps the first failed read or write: TagLib does not look, so the
// caller asks Failed() once TagLib is done. The descriptor stays the caller's.
class FdStream : public TagLib::IOStream {
 public:
  // `name` is what TagLib is told the file is called.
  FdStream(int fd, std::string name);

  bool Failed() const { return errno_ != 0; }
  // The first failure in words; empty when there was none.
  std::string Error() const;

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  void clear() override {}
  long tell() const override { return static_cast<long>(position_); }
  long length() override;
  void truncate(long length) override;

 private:
  bool ReadAt(char* data, size_t size, int64_t at);
  bool WriteAt(const char* data, size_t size, int64_t at);
  // Moves the bytes from `from` to the end by `by` bytes (either way).
  void MoveTail(int64_t from, int64_t by);
  void Note(int error);

  int fd_;
  std::string name_;
  int64_t position_ = 0;
  int errno_ = 0;
};

// Copies every byte of `from` into `to` (both open descriptors), keeping the holes
// of a sparse file as holes, and sets `to`'s length. False with errno set.
bool CopyFileData(int from, int to);

}  // namespace tessaline
