// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "IniFile.h"

namespace tessaline {
namespace {

// Removes every NUL character wherever it sits, then trims only spaces (not tabs) at both ends: "
// 12 " becomes "12", and a value made of spaces alone becomes "".
std::string Trim(std::string text) {
  std::erase(text, '\0');
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A whole decimal number within [lo, hi], else nothing.
std::optional<int> Number(const std::string& text, int lo, int hi) {
  // An empty value, as for a missing key, is absent rather than 0, because strtol would otherwise
  // read no digits and the end check alone would have to catch it.
  if (text.empty()) return std::nullopt;
  // strtol reports overflow only through errno, so errno is cleared first; a value beyond long,
  // such as "99999999999999999999", sets ERANGE and is rejected.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be consumed after an optional sign: "12" passes, "12a" fails on *end, and
  // "+3" reads as 3.
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  // The range is checked on the long before narrowing, so nothing outside [lo, hi] is truncated
  // into an int; with hi below lo, as 0 and -1, every value is rejected.
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<bool> Check(const std::string& text) {
  // Only "0" and "1" count: "1" is true, "0" is false, and "2" or "yes" are absent.
  auto n = Number(text, 0, 1);
  if (!n) return std::nullopt;
  return *n == 1;
}

// An absent list choice becomes -1, the "no entry chosen" of QualitySettings; an absent check box
// becomes 0.
int ListValue(const std::optional<int>& v) { return v.value_or(-1); }
int CheckValue(const std::optional<bool>& v) { return v.value_or(false) ? 1 : 0; }

}  // namespace

// Each optional list choice becomes its position or -1, so a key missing from settings.ini reads
// as no entry chosen for that format.
QualitySettings Settings::Quality() const {
  QualitySettings q;
  q.mp3Quality = ListValue(cboMP3Attributes);
  q.mp3Channel = ListValue(cboMP3Channel);
  q.mp2Quality = ListValue(cboMP2Attributes);
  q.mp2Channel = ListValue(cboMP2Channel);
  q.oggQuality = ListValue(cboOGGAttributes);
  q.oggChannel = ListValue(cboOGGChannel);
  q.wavQuality = ListValue(cboWAVAttributes);
  q.wavChannel = ListValue(cboWAVChannel);
  q.voxQuality = ListValue(cboVOXAttributes);
  q.voxChannel = ListValue(cboVOXChannel);
  q.wmaProfile = ListValue(cboWMAAttributes);
  q.flacQuality = ListValue(cboFLACAttributes);
  q.flacRate = ListValue(cboFLACRate);
  q.flacBits = ListValue(cboFLACBits);
  q.flacChannel = ListValue(cboFLACChannel);
  q.opusQuality = ListValue(cboOPUSAttributes);
  q.opusChannel = ListValue(cboOPUSChannel);
  return q;
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

// Loads the file anew on every call, so a value written through another SettingsFile over the same
// path is seen at once; a file that cannot be loaded reads like a missing key.
std::string SettingsFile::ReadIni(const std::string& section, const std::string& key) const {
  IniFile ini;
  if (!ini.Load(path_)) return {};
  const char* value = ini.Get(section, key);
  return value ? Trim(value) : std::string();
}

bool SettingsFile::WriteIni(const std::string& section, const std::string& key,
                            const std::string& value) {
  IniFile ini;
  std::error_code ec;
  // exists with an error code does not throw, and an error while checking reads as a missing file;
  // a file that is there but fails to load ends the write with false, so its other lines are never
  // replaced by a one-key table. A missing file starts from an empty table and is created by Save.
  if (std::filesystem::exists(path_, ec) && !ini.Load(path_)) return false;
  ini.Set(section, key, value);
  return ini.Save(path_);
}

Settings SettingsFile::Load(int wmaProfileCount) const {
  IniFile ini;
  ini.Load(path_);  // a missing or unreadable file reads as empty
  // Every value goes through Trim before parsing, so " 7 " reads as 7 and a value of spaces alone
  // as absent.
  auto read = [&](const char* section, const char* key) {
    const char* value = ini.Get(section, key);
    return value ? Trim(value) : std::string();
  };
  Settings s;
  s.lblLocation = read("General", "lblLocation");
  s.chkOpenFolder = Check(read("General", "chkOpenFolder"));
  s.chkOverwrite = Check(read("General", "chkOverwrite"));
  s.chkSettings = Check(read("General", "chkSettings"));
  s.chkSound = Check(read("General", "chkSound"));
  s.chkReplayGain = Check(read("General", "chkReplayGain"));
  s.cboNormalization = Number(read("Visualization", "cboNormalization"), 0, 8);
  s.cboMP3Attributes = Number(read("MP3", "cboMP3Attributes"), 0, 72);
  s.cboMP3Channel = Number(read("MP3", "cboMP3Channel"), 0, 1);
  s.cboMP2Attributes = Number(read("MP2", "cboMP2Attributes"), 0, 33);
  s.cboMP2Channel = Number(read("MP2", "cboMP2Channel"), 0, 1);
  s.cboVOXAttributes = Number(read("VOX", "cboVOXAttributes"), 0, 8);
  s.cboVOXChannel = Number(read("VOX", "cboVOXChannel"), 0, 0);
  // With wmaProfileCount 3 the accepted range is 0..2; with 0 it is 0..-1, and the WMA choice is
  // then always absent.
  s.cboWMAAttributes = Number(read("WMA", "cboWMAAttributes"), 0, wmaProfileCount - 1);
  s.cboOGGAttributes = Number(read("OGG", "cboOGGAttributes"), 0, 67);
  s.cboOGGChannel = Number(read("OGG", "cboOGGChannel"), 0, 1);
  s.cboWAVAttributes = Number(read("WAV", "cboWAVAttributes"), 0, 17);
  s.cboWAVChannel = Number(read("WAV", "cboWAVChannel"), 0, 1);
  s.cboFLACAttributes = Number(read("FLAC", "cboFLACAttributes"), 0, 8);
  s.cboFLACRate = Number(read("FLAC", "cboFLACRate"), 0, 4);
  s.cboFLACBits = Number(read("FLAC", "cboFLACBits"), 0, 2);
  s.cboFLACChannel = Number(read("FLAC", "cboFLACChannel"), 0, 2);
  s.cboOPUSAttributes = Number(read("OPUS", "cboOPUSAttributes"), 0, 18);
  s.cboOPUSChannel = Number(read("OPUS", "cboOPUSChannel"), 0, 1);
  return s;
}

bool SettingsFile::Save(const Settings& s) {
  IniFile ini;
  std::error_code ec;
  if (std::filesystem::exists(path_, ec) && !ini.Load(path_)) return false;
  // A present list choice is written as its number and an absent one as "-1"; a check box is
  // written "1" only when it is present and true.
  auto list = [&](const char* section, const char* key, const std::optional<int>& v) {
    ini.Set(section, key, std::to_string(ListValue(v)));
  };
  auto check = [&](const char* key, const std::optional<bool>& v) {
    ini.Set("General", key, std::to_string(CheckValue(v)));
  };
  // The folder text is written as it stands, an empty folder as an empty value.
  ini.Set("General", "lblLocation", s.lblLocation);
  check("chkOpenFolder", s.chkOpenFolder);
  check("chkOverwrite", s.chkOverwrite);
  check("chkSettings", s.chkSettings);
  check("chkSound", s.chkSound);
  list("Visualization", "cboNormalization", s.cboNormalization);
  list("MP3", "cboMP3Attributes", s.cboMP3Attributes);
  list("MP3", "cboMP3Channel", s.cboMP3Channel);
  list("MP2", "cboMP2Attributes", s.cboMP2Attributes);
  list("MP2", "cboMP2Channel", s.cboMP2Channel);
  list("VOX", "cboVOXAttributes", s.cboVOXAttributes);
  list("VOX", "cboVOXChannel", s.cboVOXChannel);
  list("WMA", "cboWMAAttributes", s.cboWMAAttributes);
  list("OGG", "cboOGGAttributes", s.cboOGGAttributes);
  list("OGG", "cboOGGChannel", s.cboOGGChannel);
  list("WAV", "cboWAVAttributes", s.cboWAVAttributes);
  list("WAV", "cboWAVChannel", s.cboWAVChannel);
  list("FLAC", "cboFLACAttributes", s.cboFLACAttributes);
  list("FLAC", "cboFLACRate", s.cboFLACRate);
  list("FLAC", "cboFLACBits", s.cboFLACBits);
  list("FLAC", "cboFLACChannel", s.cboFLACChannel);
  list("OPUS", "cboOPUSAttributes", s.cboOPUSAttributes);
  list("OPUS", "cboOPUSChannel", s.cboOPUSChannel);
  // The ReplayGain check box is set after every list key.
  check("chkReplayGain", s.chkReplayGain);
  return ini.Save(path_);
}

// Unlike Load, a file that cannot be loaded gives no place at all rather than a partly read one.
std::optional<WindowPlace> SettingsFile::LoadWindowPlace(const std::string& window) const {
  IniFile ini;
  if (!ini.Load(path_)) return std::nullopt;
  auto number = [&](const char* key, int lo, int hi) {
    const char* value = ini.Get(window, key);
    return Number(value ? Trim(value) : std::string(), lo, hi);
  };
  // 1 << 20 is 1,048,576: positions from -1,048,576 to 1,048,576 and sizes from 1 to 1,048,576 are
  // accepted, so a width of 0 or 5000000 drops the whole place.
  constexpr int kFar = 1 << 20;
  const auto left = number("Left", -kFar, kFar), top = number("Top", -kFar, kFar);
  const auto width = number("Width", 1, kFar), height = number("Height", 1, kFar);
  if (!left || !top || !width || !height) return std::nullopt;
  // Maximized is optional: missing, malformed or out of range reads as not maximised, while the
  // four other keys must all be present.
  WindowPlace place{*left, *top, *width, *height, number("Maximized", 0, 1).value_or(0) == 1};
  return place;
}

bool SettingsFile::SaveWindowPlace(const std::string& window, const WindowPlace& place) {
  IniFile ini;
  std::error_code ec;
  // Same rule as WriteIni: an existing file that fails to load is left alone and false is
  // returned.
  if (std::filesystem::exists(path_, ec) && !ini.Load(path_)) return false;
  ini.Set(window, "Left", std::to_string(place.left));
  ini.Set(window, "Top", std::to_string(place.top));
  ini.Set(window, "Width", std::to_string(place.width));
  ini.Set(window, "Height", std::to_string(place.height));
  // Written as "1" or "0", the only values LoadWindowPlace reads back as a state.
  ini.Set(window, "Maximized", place.maximized ? "1" : "0");
  return ini.Save(path_);
}

}  // namespace tessaline
