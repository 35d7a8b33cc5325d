// SPDX-License-Identifier: GPL-3.0-or-later
#include "WmaProfileFile.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "IniFile.h"

namespace tessaline {
namespace {

// These three are shared by every WmaProfileFile: LoadProfileFile publishes under the mutex and
// ActiveProfiles reads under it.
std::mutex activeMutex;
std::vector<WmaProfile> activeProfiles;
bool activeLoaded = false;

std::string RateText(int rate) {
  // A separator goes only before the last three digits: 44100 gives "44,100" and 8000 gives
  // "8,000".
  std::string digits = std::to_string(rate);
  if (digits.size() > 3) digits.insert(digits.size() - 3, ",");
  return digits;
}

WmaProfile Make(int rate, int channels, int bitrate) {
  WmaProfile p;
  p.rate = rate;
  p.channels = channels;
  p.bitrate = bitrate;
  const char* layout = channels == 1 ? "Mono" : "Stereo";
  // Whole kHz by truncation: 44100 gives "44 kHz" and 22050 gives "22 kHz".
  p.name = "WMA " + std::to_string(bitrate) + " kbps, " + std::to_string(rate / 1000) +
           " kHz, " + layout;
  p.details = RateText(rate) + " Hz; " + layout + "; " + std::to_string(bitrate) + " kbps CBR";
  return p;
}

bool ParseInt(const char* text, int lo, int hi, int& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Rejects trailing text such as "44100Hz" and values outside lo..hi. A null or empty text has
  // already failed.
  if (*end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool WriteDefaults(const std::string& path) {
  IniFile ini;
  // Sections are numbered from 1 in DefaultProfiles order.
  int n = 1;
  for (const WmaProfile& p : WmaProfileFile::DefaultProfiles()) {
    std::string section = "Profile" + std::to_string(n++);
    ini.Set(section, "Name", p.name);
    ini.Set(section, "Details", p.details);
    ini.Set(section, "Rate", std::to_string(p.rate));
    ini.Set(section, "Channels", std::to_string(p.channels));
    ini.Set(section, "Bitrate", std::to_string(p.bitrate));
  }
  return ini.Save(path);
}

}  // namespace

std::vector<WmaProfile> WmaProfileFile::DefaultProfiles() {
  return {Make(44100, 2, 128), Make(44100, 2, 160), Make(44100, 2, 192), Make(44100, 2, 96),
          Make(44100, 2, 64),  Make(48000, 2, 192), Make(32000, 2, 48),  Make(22050, 2, 32),
          Make(22050, 1, 32),  Make(16000, 1, 24)};
}

std::vector<WmaProfile> WmaProfileFile::ActiveProfiles() {
  std::lock_guard lock(activeMutex);
  // Returns a copy made under the lock, so callers never see the list mid-update.
  return activeLoaded ? activeProfiles : DefaultProfiles();
}

int WmaProfileFile::LoadProfileFile(const std::string& path) {
  // Reset first, so a failed load leaves an empty list and number 0.
  profiles_.clear();
  current_ = 0;
  lastError_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // When the write fails, the defaults are used as they are and the read below is skipped
    // because profiles_ is no longer empty. A file just written is read back like any other.
    if (!WriteDefaults(path)) {
      profiles_ = DefaultProfiles();
      lastError_ = "Cannot write the WMA profile file " + path;
    }
  }
  if (profiles_.empty()) {
    IniFile ini;
    if (!ini.Load(path)) {
      lastError_ = "Cannot read the WMA profile file " + path;
      return kFailed;
    }
    // Profiles follow the file's section order. A missing Name or Details becomes empty text,
    // while a missing or out-of-range number skips the section.
    for (const std::string& section : ini.Sections()) {
      WmaProfile p;
      const char* name = ini.Get(section, "Name");
      const char* details = ini.Get(section, "Details");
      if (!ParseInt(ini.Get(section, "Rate"), 8000, 48000, p.rate) ||
          !ParseInt(ini.Get(section, "Channels"), 1, 2, p.channels) ||
          !ParseInt(ini.Get(section, "Bitrate"), 8, 384, p.bitrate))
        continue;
      p.name = name ? name : "";
      p.details = details ? details : "";
      profiles_.push_back(p);
    }
  }
  if (!profiles_.empty()) current_ = 1;
  // Published even when no section passed, in which case ActiveProfiles returns an empty list
  // rather than the defaults.
  std::lock_guard lock(activeMutex);
  activeProfiles = profiles_;
  activeLoaded = true;
  return kOk;
}

int WmaProfileFile::ProfileCount() const { return static_cast<int>(profiles_.size()); }

int WmaProfileFile::ProfileNum() const { return current_; }

void WmaProfileFile::ProfileNum(int number) {
  if (number >= 1 && number <= ProfileCount()) current_ = number;
}

const WmaProfile* WmaProfileFile::Current() const {
  // current_ counts from 1, hence the −1.
  return current_ >= 1 && current_ <= ProfileCount() ? &profiles_[current_ - 1] : nullptr;
}

std::string WmaProfileFile::ProfileName() const {
  const WmaProfile* p = Current();
  return p ? p->name : std::string();
}

std::string WmaProfileFile::ProfileDetails() const {
  const WmaProfile* p = Current();
  return p ? p->details : std::string();
}

}  // namespace tessaline
