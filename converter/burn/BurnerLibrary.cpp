// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnerLibrary.h"

#include <filesystem>
#include <system_error>

#include "AppFolders.h"
#include "ClassRegistry.h"
#include "_cAudioBurner2.h"

namespace tessaline::BurnerLibrary {

namespace {

// The file name looked for in each fallback folder.
constexpr const char* kSoname = "libpyrelle.so.0";

// A control that a library makes is of use only when it also speaks the
// second interface (test mode, underrun protection, medium): an older
// library registered long ago must not hide the one beside Tessaline.
pyrelle::_cAudioBurner2* Second(void* first) {
  // Takes over the reference in `first`: it is released whatever the query gives, and the result
  // holds the second interface or null.
  if (!first) return nullptr;
  auto* control = static_cast<pyrelle::_cAudioBurner*>(first);
  void* second = nullptr;
  control->QueryInterface(pyrelle::IID__cAudioBurner2, &second);
  control->Release();
  return static_cast<pyrelle::_cAudioBurner2*>(second);
}

}  // namespace

// In order: the install prefix's library folder (the executable folder's parent joined with
// TESSALINE_INSTALL_LIBDIR), the executable's own folder, then the build tree's copy, which is
// added even when the executable folder is unknown.
std::vector<std::string> FallbackPaths() {
  std::vector<std::string> paths;
  const std::string exe = AppFolders::ExecutableFolder();
  if (!exe.empty()) {
    const std::filesystem::path prefix = std::filesystem::path(exe).parent_path();
    paths.push_back((prefix / TESSALINE_INSTALL_LIBDIR / kSoname).string());
    paths.push_back((std::filesystem::path(exe) / kSoname).string());
  }
  paths.push_back(TESSALINE_BUILD_PYRELLE);
  return paths;
}

Loaded CreateControl(const std::vector<std::string>& fallbacks) {
  Loaded loaded;
  std::string registryProblem;
  // The first library found that makes a control without the second
  // interface: named when nothing better turns up.
  std::string tooOld;
  void* made = nullptr;
  if (pyrelle::Succeeded(pyrelle::CreateObjectFromProgID(pyrelle::kAudioBurnerProgID, pyrelle::IID__cAudioBurner,
                                                         &made, &registryProblem))) {
    const std::string registered = pyrelle::FindClass(pyrelle::kAudioBurnerProgID)->library;
    loaded.control = Second(made);
    if (loaded.control) {
      loaded.library = registered;
      return loaded;
    }
    // A registered library that made a control is no registry fault, so its creation problem is
    // dropped and it is named as too old.
    tooOld = registered;
    registryProblem.clear();
  }

  std::error_code ec;
  for (const std::string& path : fallbacks) {
    // Empty or missing paths are skipped; the error code keeps exists from throwing.
    if (path.empty() || !std::filesystem::exists(path, ec)) continue;
    made = nullptr;
    std::string why;
    if (pyrelle::Succeeded(pyrelle::CreateObjectFromLibrary(path, pyrelle::CLSID_cAudioBurner,
                                                            pyrelle::IID__cAudioBurner, &made, &why))) {
      loaded.control = Second(made);
      if (loaded.control) {
        loaded.library = path;
        return loaded;
      }
      // Only the first too-old library is named.
      if (tooOld.empty()) tooOld = path;
      continue;
    }
    // A later failure replaces an earlier reason, so only the last one is reported.
    registryProblem = why;
  }

  // A too-old library is reported in preference to one not found.
  if (!tooOld.empty()) {
    loaded.problem = "The CD burning library Pyrelle found at " + tooOld +
                     " is too old, so Tessaline cannot burn CDs: Tessaline needs Pyrelle " +
                     TESSALINE_PYRELLE_VERSION +
                     " or later. Install it, and register it with \"pyrelle register\".";
  } else {
    loaded.problem =
        "The CD burning library Pyrelle (libpyrelle.so) could not be found, so Tessaline cannot "
        "burn CDs. Install Pyrelle, or register an installed copy with \"pyrelle register\".";
  }
  // The last creation failure's reason follows on its own line, in parentheses.
  if (!registryProblem.empty()) loaded.problem += "\n(" + registryProblem + ")";
  return loaded;
}

}  // namespace tessaline::BurnerLibrary
