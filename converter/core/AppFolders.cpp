// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tessaline::AppFolders {
namespace {

// Falls back to "/" when HOME is unset or empty, so callers always get a folder to join onto.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string("/");
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code ec;
  // /proc/self/exe names the running binary on Linux; any error gives an empty string.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// ("/a", "x") and ("/a/", "x") both give "/a/x"; an empty folder returns name alone.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Order: the executable's folder if it holds notify.wav, then <prefix>/share/tessaline if it is a
// directory, then the executable's folder anyway; "." only when the executable cannot be found.
std::string ProgramFolder() {
  std::string exeFolder = ExecutableFolder();
  std::error_code ec;
  if (!exeFolder.empty() && fs::exists(JoinPath(exeFolder, "notify.wav"), ec)) return exeFolder;
  if (!exeFolder.empty()) {
    // Installed as <prefix>/bin/tessaline: the data lives in <prefix>/share/tessaline.
    fs::path installed = fs::path(exeFolder).parent_path() / "share" / "tessaline";
    if (fs::is_directory(installed, ec)) return installed.string();
    return exeFolder;
  }
  return ".";
}

std::string WorkingFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of $HOME/.local/share.
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg)
                                             : JoinPath(HomeFolder(), ".local/share");
  std::string folder = JoinPath(base, "Tessaline");
  std::error_code ec;
  // Errors are ignored: the path is returned even if it could not be created.
  fs::create_directories(folder, ec);
  return folder;
}

std::string TempFolder() {
  std::string folder = JoinPath(WorkingFolder(), "temp");
  std::error_code ec;
  // create_directory makes one level only; WorkingFolder has already created the parent.
  fs::create_directory(folder, ec);
  return folder;
}

// Not created here, unlike the working and temp folders.
std::string DefaultOutputFolder() { return JoinPath(HomeFolder(), "Converted Audio"); }

std::string SettingsPath() { return JoinPath(WorkingFolder(), "settings.ini"); }
std::string WmaProfilesPath() { return JoinPath(WorkingFolder(), "NCTWMAProfiles.prx"); }
std::string NotifySoundPath() { return JoinPath(ProgramFolder(), "notify.wav"); }

}  // namespace tessaline::AppFolders
