// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "Presets.h"

namespace tessaline {

// The values of settings.ini. A value that is absent (missing, empty, not a whole
// number, or out of its range) is std::nullopt, so that a window leaves the
// control it feeds unchanged.
struct Settings {
  // General. The output folder is never absent: missing or empty reads as "".
  std::string lblLocation;
  std::optional<bool> chkOpenFolder;
  std::optional<bool> chkOverwrite;
  std::optional<bool> chkSettings;
  std::optional<bool> chkSound;
  // Added later, written after the others: ReplayGain track tags in each output.
  std::optional<bool> chkReplayGain;
  // Visualization: 0 to 8.
  std::optional<int> cboNormalization;
  // MP3 0..72 / 0..1, MP2 0..33 / 0..1, VOX 0..8 / 0, WMA 0..profiles-1,
  // OGG 0..67 / 0..1, WAV 0..17 / 0..1.
  std::optional<int> cboMP3Attributes, cboMP3Channel;
  std::optional<int> cboMP2Attributes, cboMP2Channel;
  std::optional<int> cboVOXAttributes, cboVOXChannel;
  std::optional<int> cboWMAAttributes;
  std::optional<int> cboOGGAttributes, cboOGGChannel;
  std::optional<int> cboWAVAttributes, cboWAVChannel;
  // Keys added with the FLAC and Opus outputs, after all the others: FLAC 0..8
  // level, 0..4 rate, 0..2 bits, 0..2 channels; OPUS 0..18 / 0..1.
  std::optional<int> cboFLACAttributes, cboFLACRate, cboFLACBits, cboFLACChannel;
  std::optional<int> cboOPUSAttributes, cboOPUSChannel;

  // The quality positions, -1 where absent.
  QualitySettings Quality() const;
};

// Where a window was and how large, in screen pixels: its frame's top-left corner
// and the size of its inside, as it was last shown not maximised.
struct WindowPlace {
  int left = 0, top = 0, width = 0, height = 0;
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

// settings.ini of the working folder: plain "key=value" lines under the sections
// General, Visualization, MP3, MP2, VOX, WMA, OGG, WAV, FLAC, OPUS. Every call reads or writes
// the file itself; nothing is cached, so several objects over one file agree.
class SettingsFile {
 public:
  explicit SettingsFile(std::string path);

  const std::string& Path() const { return path_; }

  // The value with spaces at both ends and NUL characters removed; empty when the
  // file, the section or the key is missing.
  std::string ReadIni(const std::string& section, const std::string& key) const;
  // Writes one key, creating the file and section when needed and keeping every
  // other line. False when the file cannot be written.
  bool WriteIni(const std::string& section, const std::string& key, const std::string& value);

  // Reads every key of the table. `wmaProfileCount` bounds cboWMAAttributes.
  Settings Load(int wmaProfileCount) const;
  // Writes every key of the table in table order: the folder text, and each
  // present value as decimal text (check boxes 0 or 1). Absent values are written
  // as -1 for lists and 0 for check boxes, as a window without a choice would.
  // False when the file cannot be written.
  bool Save(const Settings& settings);

  // The place of window `window` (a section of its own, keys Left, Top, Width,
  // Height, Maximized); nothing when a key is missing or not a number, or the size
  // is not positive.
  std::optional<WindowPlace> LoadWindowPlace(const std::string& window) const;
  // Writes those keys, keeping every other line. False when the file cannot be
  // written.
  bool SaveWindowPlace(const std::string& window, const WindowPlace& place);

 private:
  std::string path_;
};

}  // namespace tessaline
