// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "AudioInformation.h"
#include "FileFormats.h"
#include "Presets.h"

namespace tessaline {

namespace {

// Round half to even, as the list's texts have always been computed.
int64_t RoundEven(double v) {
  // std::nearbyint rounds in the current floating-point mode, which by default sends halves to the
  // even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(v));
}

std::string TwoDigits(int64_t v) {
  char buf[32];
  // Pads to at least two digits but never cuts: 5 gives "05" and 123 gives "123".
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

bool IsValidExtension(const std::string& path) {
  // An unknown extension gives no format, and a known but unlisted one is refused as well.
  const FileFormat* format = FindFileFormat(path);
  return format && format->listed;
}

bool IsWmaFile(const std::string& path) {
  const FileFormat* format = FindFileFormat(path);
  return format && format->outputFormat == kWma;
}

std::string AddDialogFilter() {
  // Rows of one name (".aif" and ".aiff") share an entry.
  std::vector<std::pair<std::string, std::string>> entries;
  // Entries keep the table's first-seen order, giving e.g. "All files (*.*);;Name (*.aif *.aiff)".
  for (const FileFormat& f : FileFormats()) {
    if (!f.listed) continue;
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == f.filterName; });
    if (same == entries.end()) entries.emplace_back(f.filterName, std::string("*") + f.extension);
    else same->second += std::string(" *") + f.extension;
  }
  std::string filter = "All files (*.*)";
  for (const auto& [name, patterns] : entries) filter += ";;" + name + " (" + patterns + ")";
  return filter;
}

std::string DropAreaExtensions() {
  std::vector<const FileFormat*> shown;
  for (const FileFormat& f : FileFormats())
    if (f.dropAreaPlace > 0) shown.push_back(&f);
  // Only places above 0 are shown. std::sort is not stable, so two formats with the same place may
  // come out in either order.
  std::sort(shown.begin(), shown.end(), [](const FileFormat* a, const FileFormat* b) {
    return a->dropAreaPlace < b->dropAreaPlace;
  });
  std::string text;
  for (const FileFormat* f : shown) text += (text.empty() ? "" : " ") + std::string(f->extension);
  return text;
}

int GetExtInt(const std::string& path) {
  const FileFormat* format = FindFileFormat(path);
  // The width includes the dot, so ".flac" gives 5. An unknown or unlisted path falls back to 4, a
  // three-letter extension with its dot.
  return format && format->listed ? static_cast<int>(std::strlen(format->extension)) : 4;
}

std::string trackname(const std::string& path) {
  const auto slash = path.rfind('/');
  // A bare name without '/' yields an empty string, not the name, which is why callers fall back
  // to the whole path.
  if (slash == std::string::npos) return {};
  return path.substr(slash + 1);
}

std::string LengthText(int64_t durationMs, bool withUnit) {
  if (durationMs < 0) durationMs = 0;
  // Seconds that round up to a whole minute carry into the minutes: 59.6 s is
  // "01:00", not "00:00".
  const int64_t seconds = RoundEven(static_cast<double>(durationMs) / 1000.0);
  // 125400 ms rounds to 125 s and gives "02:05". Minutes past 99 keep all their digits.
  std::string text = TwoDigits(seconds / 60) + ":" + TwoDigits(seconds % 60);
  if (withUnit) text += " Min";
  return text;
}

std::string SizeText(int64_t bytes, bool withUnit) {
  if (bytes < 0) bytes = 0;
  const int64_t mib = bytes / 1048576;
  // A 5120-byte file gives 0 MiB and 5 KiB, so "00:05".
  const int64_t kib = RoundEven(static_cast<double>(bytes) / 1024.0) % 1024;
  std::string text = TwoDigits(mib) + ":" + TwoDigits(kib).substr(0, 2);
  if (withUnit) text += " MB";
  return text;
}

std::vector<bool> RemoveSelectedRows(const std::vector<bool>& selected, RemovalSelection rule) {
  // Every removal happens first; then, last removal first, the position each one
  // vacated is selected (or the new last row when that position is past the end).
  std::vector<bool> rows = selected;
  std::vector<size_t> vacated;
  for (;;) {
    const auto it = std::find(rows.begin(), rows.end(), true);
    if (it == rows.end()) break;
    const auto i = static_cast<size_t>(it - rows.begin());
    rows.erase(it);
    vacated.push_back(i);
  }
  // With kFirstVacated only the first removal's position is reselected.
  if (rule == RemovalSelection::kFirstVacated && vacated.size() > 1) vacated.resize(1);
  // Continuing the example, index 2 is past the end, so row 1 is selected, and index 1 selects it
  // again, giving [F,T].
  for (auto it = vacated.rbegin(); it != vacated.rend(); ++it) {
    if (rows.empty()) break;
    const size_t i = *it;
    if (i < rows.size()) rows[i] = true;
    else if (i != 0 && i - 1 < rows.size()) rows[i - 1] = true;
  }
  return rows;
}

int MovedPosition(int count, int row, int delta) {
  // Only the sign of delta counts, so a row moves one step at most. With count 3, row 3 and delta
  // +5 the target is 4, which returns 0.
  if (count < 2 || row < 1 || row > count) return 0;
  const int to = row + (delta < 0 ? -1 : 1);
  return to >= 1 && to <= count ? to : 0;
}

std::string TrackNumberText(int row) {
  // A 1-based row number, so 7 gives "07".
  return TwoDigits(row);
}

namespace {

// Why a path may not enter a list before its audio is looked at; empty when it may.
std::string RefusalBeforeReading(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A status error counts the same as a missing file.
  if (error || !fs::exists(status)) return "does not exist";
  if (fs::is_directory(status)) return "is a folder";
  if (!IsValidExtension(path)) {
    const std::string name = trackname(path).empty() ? path : trackname(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0
               ? "is not a type Tessaline converts"
               : "is not a type Tessaline converts (" + name.substr(dot) + ")";
  }
  // Opening a stream is the read test; it closes again at the end of the statement.
  if (std::ifstream(path, std::ios::binary).fail()) return "cannot be read";
  const auto bytes = fs::file_size(path, error);
  // A failed size query is not a refusal; only a known size of zero is.
  if (!error && bytes == 0) return "holds no audio";
  return {};
}

}  // namespace

std::vector<SkippedFile> AddFiles(const std::vector<std::string>& paths, AddWay way,
                                  AudioInformation& info,
                                  const std::function<void(const std::string& path)>& add) {
  std::vector<SkippedFile> skipped;
  for (const std::string& path : paths) {
    if (std::string reason = RefusalBeforeReading(path); !reason.empty()) {
      skipped.push_back({path, std::move(reason)});
      continue;
    }
    // Duration and FileBytes are read from info after this call. For dropped files only, a length
    // of at most 500 ms whose size text is also "00:00" (for example 512 bytes or fewer) is
    // refused.
    info.GetAudioInformation(path);
    if (way == AddWay::kDrop && LengthText(info.Duration, false) == "00:00" &&
        SizeText(info.FileBytes, false) == "00:00") {
      skipped.push_back({path, "holds no audio"});
      continue;
    }
    add(path);
  }
  return skipped;
}

std::string SkippedFilesText(const std::vector<SkippedFile>& skipped) {
  if (skipped.empty()) return {};
  // A message box grows with its text: past this many lines the rest are counted.
  constexpr size_t kNamed = 15;
  // The heading switches between singular and plural on the count.
  std::string text = skipped.size() == 1 ? "This file was not added:\n" : "These files were not added:\n";
  for (size_t i = 0; i < skipped.size() && i < kNamed; ++i)
    text += "\n\u2022 " + skipped[i].path + ": " + skipped[i].reason;
  // With 20 skipped files, 15 are named and the text ends "... and 5 more."
  if (skipped.size() > kNamed) text += "\n... and " + std::to_string(skipped.size() - kNamed) + " more.";
  return text;
}

}  // namespace tessaline
