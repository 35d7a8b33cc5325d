// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string>

#include "TagAccess.h"

namespace tessaline {

// One row per file extension Tessaline knows: whether its file lists take such
// a file, which output format writes it, and which tag reader takes it. The
// kit's reader decodes every listed file through FFmpeg, which tells formats
// apart by their content; the extension decides what enters a list and how the
// tags are read. The lists with their Add dialogs and drop areas, the conversion
// run, the mixing and normalising tools and tessaline-convert all ask this
// table, so a new format is a new row.
struct FileFormat {
  const char* extension;   // lower case, dot included: ".mp3"
  bool listed;             // the file lists, the tools and tessaline-convert take it as input
  const char* filterName;  // its entry in the lists' Add dialog ("MP3 files"); null when not listed
  int dropAreaPlace;       // its place in the drop area's line of extensions, 1 first; 0 not shown
  int outputFormat;        // position in the output format list that writes it; -1 none
  bool toolsWrite;         // the mixing and normalising tools write it too
  tags::Kind tags;         // the tag reader that takes it
};

// Every row: the output formats in the order of their positions, then the
// extensions that are only read.
std::span<const FileFormat> FileFormats();

// The row whose extension the path ends with, in any case; null when none does.
const FileFormat* FindFileFormat(const std::string& path);

// The row that output format position `format` writes; null for other positions.
const FileFormat* OutputFileFormat(int format);

// The extensions of the rows `pick` takes, without their dots and in table
// order, joined by ", " but for the last, which `lastJoin` joins:
// "mp2, mp3, ogg, wav or wma" with " or ".
std::string ExtensionNames(bool (*pick)(const FileFormat&), const char* lastJoin = ", ");

}  // namespace tessaline
