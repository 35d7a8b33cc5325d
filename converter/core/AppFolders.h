// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessaline {

// Where Tessaline keeps its files. Every folder path returned ends without '/'.
namespace AppFolders {

// The folder of the running executable; empty when it cannot be told.
std::string ExecutableFolder();
// The executable's folder when it holds the program's data files (notify.wav,
// build tree), else <prefix>/share/tessaline.
std::string ProgramFolder();
// $XDG_DATA_HOME/Tessaline, or ~/.local/share/Tessaline when XDG_DATA_HOME is unset
// or not absolute. Created (with its parents) when missing; the path is returned
// even when it cannot be made.
std::string WorkingFolder();
// WorkingFolder() + "/temp", created when missing: the runs' own temporary folders
// (TempArea) live there.
std::string TempFolder();
// ~/Converted Audio: the output folder when none was chosen.
std::string DefaultOutputFolder();

std::string SettingsPath();     // WorkingFolder() + "/settings.ini"
std::string WmaProfilesPath();  // WorkingFolder() + "/NCTWMAProfiles.prx"
std::string NotifySoundPath();  // ProgramFolder() + "/notify.wav"

// Joins a folder and a name with one '/' between them, unless the folder is empty
// (the bare name) or already ends in '/'.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace AppFolders
}  // namespace tessaline
