// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The window-free rules of the file lists (the main window's, the tool windows' and
// the burn window's): which paths may enter them, the texts their rows show, how a
// removal moves the selection and how rows move.
namespace tessaline {

class AudioInformation;

// True when the path ends, in any case, with the extension of a listed row of the
// file format table (".mp2", ".mp3", ".ogg", ".wav", ".wma", ".flac", ".opus",
// ".m4a", ".aac", ".wv", ".oga", ".aif", ".aiff", ".ape"). Nothing else about the
// file is tested.
bool IsValidExtension(const std::string& path);

// True for a file of the WMA output format (".wma" in any case), whose tags go
// through the WMA tag object rather than the tag reader of the table.
bool IsWmaFile(const std::string& path);

// The Add dialog's filter in Qt's ";;" form: "All files (*.*)", then each listed
// format in table order ("MP2 files (*.mp2)", ...); rows of one name share an
// entry ("AIFF files (*.aif *.aiff)").
std::string AddDialogFilter();

// The drop area's line of extensions, in the places the table gives them
// (".mp3 .mp2 .wma .wav .ogg").
std::string DropAreaExtensions();

// Length of the extension, dot included, that output naming takes off a file name:
// the accepted extension the path ends with (".mp3" 4, ".flac" 5, ".wv" 3), and 4
// for any other path.
int GetExtInt(const std::string& path);

// Text after the last '/' of the path; empty when the path has none.
std::string trackname(const std::string& path);

// "MM:SS" from a duration in milliseconds rounded to whole seconds (half to even):
// the minutes with at least two digits, then the seconds within the minute. With
// the unit the text ends in " Min" (225400 gives "03:45 Min", 59600 "01:00 Min").
std::string LengthText(int64_t durationMs, bool withUnit = true);

// "MM:KK" from a size in bytes: whole MiB with at least two digits, then the first
// two characters of (size in KiB, rounded half to even, modulo 1024) written with at
// least two digits. With the unit the text ends in " MB" (5000000 gives "04:78 MB").
std::string SizeText(int64_t bytes, bool withUnit = true);

// Which rows a removal leaves selected.
enum class RemovalSelection {
  kEveryVacated,  // the main list: every vacated position that still exists
  kFirstVacated,  // the tool and burn lists: only the first removed position
};

// Removal of the selected rows. `selected` holds one flag per row (row 1 first).
// The rows removed are the selected ones; afterwards the vacated positions that
// the rule names are selected, a vacated position past the new end selecting the
// new last row. Returns the flags of the remaining rows.
std::vector<bool> RemoveSelectedRows(const std::vector<bool>& selected,
                                     RemovalSelection rule = RemovalSelection::kEveryVacated);

// Move Up (delta -1) and Move Down (delta +1) of the row at `row` (from 1) in a
// list of `count` rows: the position it moves to, or 0 when it stays (fewer than
// two rows, the first row moving up, the last moving down, no row).
int MovedPosition(int count, int row, int delta);

// "01", "02", ...: a row number as the burn list's Track column shows it.
std::string TrackNumberText(int row);

// The two ways files enter a list.
enum class AddWay {
  kDialog,  // an open-file dialog's selection
  kDrop,    // a drop, or the files named on the command line
};

// A file that adding left out, and why ("does not exist", "is a folder", "cannot
// be read", "is not a type Tessaline converts (.xyz)", "holds no audio").
struct SkippedFile {
  std::string path;
  std::string reason;
};

// Runs the adding rules over `paths` in order and adds every file that passes
// them; one bad file never stops the others. Left out are paths that do not exist,
// folders, unreadable files, files without an accepted extension, empty files and,
// for a drop, files whose Length and Size texts are both "00:00". A file whose
// information cannot be read otherwise is still added. For each file that enters,
// `info` has read it (GetAudioInformation) when `add` is called. Returns the files
// left out, in order.
std::vector<SkippedFile> AddFiles(const std::vector<std::string>& paths, AddWay way,
                                  AudioInformation& info,
                                  const std::function<void(const std::string& path)>& add);

// The one message that lists the files adding left out, a line each ("• path: reason");
// empty when none was. A long list names the first ones and counts the rest.
std::string SkippedFilesText(const std::vector<SkippedFile>& skipped);

}  // namespace tessaline
