// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace tessaline {

// A run's own folder for its temporary files, under the working folder's "temp"
// (AppFolders::TempFolder()): "<kind>-XXXXXX", with a lock file "<kind>-XXXXXX.lock"
// beside it that the run holds locked while it lives. The run that made it is its
// only owner: the folder and everything in it go when the TempArea goes, however
// the run ends; what a killed run left behind goes at the next Sweep().
//
// Every window and command that needs temporary files asks for one; nothing else
// deletes anything under "temp".
class TempArea {
 public:
  // Makes a new folder under `root` (created when missing); `kind` names what the
  // run is ("mix", "burn"). Null with `error` when it cannot be made.
  static std::unique_ptr<TempArea> Create(const std::string& root, const std::string& kind, std::string& error);
  ~TempArea();
  TempArea(const TempArea&) = delete;
  TempArea& operator=(const TempArea&) = delete;

  // The folder, without a trailing '/'.
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

  // Removes from `root` what no live run owns: folders whose lock file nobody
  // holds, folders without one (left by a run killed as it cleaned up, or by
  // older versions, subfolders and all), lock files nobody holds and loose files.
  // A live run's folder and files are never touched, whichever process runs it.
  static void Sweep(const std::string& root);

 private:
  TempArea(std::string path, std::string lockPath, int lockFd);

  std::string path_;
  std::string lockPath_;
  int lockFd_;
};

}  // namespace tessaline
