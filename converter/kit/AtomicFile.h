// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessaline {

// A file that appears under its final name only when it is whole: every output the
// program writes (conversions, mixes, normalised files, tag saves) goes through it.
//
// Begin() makes a hidden temporary file beside the final name, in the same folder
// so that the rename stays on one file system: "." + the final file name +
// ".tessaline-" + six random characters. The caller writes it (through TempPath()
// or Fd()); Commit() flushes it to the disk, renames it over the final name and
// flushes the folder. Abort(), or the destructor without a Commit(), removes it:
// what the final name held before is never touched by a write that did not finish.
//
// The final name is followed through symbolic links, so a link keeps pointing at
// the new file. A final name that exists and is no regular file (a device, a pipe)
// cannot be replaced: it is written directly (Direct(), no temporary file). A file
// that is replaced keeps its permission bits, and its owner and group as far as the
// process may set them; a new file gets 0666 less the umask, as any created file.
//
// The owner holds a lock on its temporary file while it lives. Begin() removes the
// temporary files of the same final name whose owner is gone (a run that was
// killed before it could clean up); a live run's file is never touched.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Prepares the write of `finalPath`. False with the reason in `error` (the
  // system's words) when no temporary file can be made there (a missing or
  // unwritable folder) or the final file may not be written.
  bool Begin(const std::string& finalPath, std::string& error);
  // Where to write: the temporary file, or the final path itself when Direct().
  const std::string& TempPath() const { return direct_ ? finalPath_ : tempPath_; }
  // The final path, links followed.
  const std::string& FinalPath() const { return finalPath_; }
  // A read-write descriptor of the temporary file (-1 when Direct() or not begun).
  int Fd() const { return fd_; }
  bool Direct() const { return direct_; }
  bool Active() const { return active_; }

  // Puts the temporary file in place of the final name. False with `error` when
  // it could not be flushed or renamed; the temporary file is removed then and the
  // final name keeps what it had.
  bool Commit(std::string& error);
  // Removes the temporary file; nothing when there is none.
  void Abort();

  // The hidden name Begin() gives the temporary files of `finalName` (a file name
  // without folder), less its six random characters.
  static std::string TempPrefix(const std::string& finalName);

 private:
  std::string finalPath_;
  std::string tempPath_;
  int fd_ = -1;
  bool direct_ = false;
  bool active_ = false;
  bool existed_ = false;
  unsigned mode_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};

}  // namespace tessaline
