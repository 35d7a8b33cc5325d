// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The window-free rules of the main window's file list: which paths may enter it,
// the texts its rows show and how a removal moves the selection.
namespace tessaline {

// True when the last four characters of the path, in lower case, are one of
// ".mp2", ".mp3", ".ogg", ".wav", ".wma". Nothing else about the file is tested.
bool IsValidExtension(const std::string& path);

// Length of the extension, dot included, that output naming takes off a file name.
// Every accepted extension has four characters.
int GetExtInt(const std::string& path);

// Text after the last '/' of the path; empty when the path has none.
std::string trackname(const std::string& path);

// "MM:SS" from a duration in milliseconds: whole minutes with at least two digits,
// then the duration in seconds, rounded half to even, modulo 60. With the unit the
// text ends in " Min" (225400 gives "03:45 Min").
std::string LengthText(int64_t durationMs, bool withUnit = true);

// "MM:KK" from a size in bytes: whole MiB with at least two digits, then the first
// two characters of (size in KiB, rounded half to even, modulo 1024) written with at
// least two digits. With the unit the text ends in " MB" (5000000 gives "04:78 MB").
std::string SizeText(int64_t bytes, bool withUnit = true);

// Removal of the selected rows. `selected` holds one flag per row (row 1 first).
// The rows removed are the selected ones; afterwards every vacated position that
// still exists is selected, and a vacated position past the new end selects the new
// last row. Returns the flags of the remaining rows.
std::vector<bool> RemoveSelectedRows(const std::vector<bool>& selected);

}  // namespace tessaline
