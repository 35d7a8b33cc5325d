// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnRules.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "AppFolders.h"
#include "FileList.h"

namespace tessaline::BurnRules {

namespace {

constexpr int kCdSpeed = 176;    // kB/s of 1x CD
constexpr int kDvdSpeed = 1380;  // kB/s of 1x DVD

}  // namespace

std::vector<SpeedEntry> SpeedEntries(int medium, int highestKBps) {
  std::vector<SpeedEntry> entries;
  int n = highestKBps;
  if (n <= 0) {
    entries.push_back({"Default", 65535});
    return entries;
  }
  if (medium >= 253 && medium <= 255) {
    while (n > 0) {
      double v = static_cast<double>(n) / kCdSpeed;
      if (v > 0 && v < 2) v = 1;
      entries.push_back({std::to_string(static_cast<long>(std::nearbyint(v))) + "x", n});
      n -= n < 1200 ? 352 : 704;
    }
    return entries;
  }
  do {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", static_cast<double>(n) / kDvdSpeed);
    entries.push_back({text, n});
    n -= kDvdSpeed / 2;
  } while (n >= kDvdSpeed);
  return entries;
}

double TimeLineShare(int64_t minutes) {
  return std::clamp(static_cast<double>(minutes) / 90.0, 0.0, 1.0);
}

int CapacityMinutes(const std::string& timeText) {
  const std::string head = timeText.substr(0, 2);
  if (head.empty() || !std::all_of(head.begin(), head.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return std::stoi(head);
}

std::optional<uint64_t> FreeSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

int64_t ListSectors(const std::vector<int64_t>& durationsMs, bool gapless) {
  constexpr int64_t kSector = 2352, kPause = 150;
  int64_t sectors = 0, joined = 0;
  for (size_t i = 0; i < durationsMs.size(); ++i) {
    const int64_t ms = std::max<int64_t>(0, durationsMs[i]);
    const int64_t bytes = ((ms + 1) * 44100 + 999) / 1000 * 4;
    if (gapless)
      joined += bytes;
    else
      sectors += std::max<int64_t>(1, (bytes + kSector - 1) / kSector) + (i > 0 ? kPause : 0);
  }
  // Written at once without pauses, a track's first sample follows the last
  // one of the track before: only the disc's end is padded to a sector.
  if (gapless && !durationsMs.empty()) sectors = std::max<int64_t>(1, (joined + kSector - 1) / kSector);
  return sectors;
}

std::string SectorTime(int64_t sectors) {
  const int64_t tenths = (std::max<int64_t>(0, sectors) * 10 + 74) / 75;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

std::optional<Refusal> CheckBeforeBurn(const CheckInputs& in) {
  if (in.discState() != 0) return Refusal{"", "Please insert an empty disc for recording."};
  if (in.mediumValue() == 254) return Refusal{"", "Please load an empty disc for recording."};
  if (in.selectedDevice() < 0) return Refusal{"", "A drive is not selected or does not exist."};
  if (in.trackCount() == 0) return Refusal{"", "Please insert one or more audio files first!"};
  // Counted in sectors with the pauses between the tracks: whole minutes of
  // audio let a list through that runs off the end of the disc.
  const int64_t free = in.capacitySectors();
  const bool gapless = in.gapless && in.gapless();
  const int64_t needed = ListSectors(in.durationsMs(), gapless);
  if (needed > free) {
    const int capacity = in.capacityMinutes();
    const int64_t used = in.totalMinutes();
    return Refusal{"Insufficient Disc Space",
                   "Please remove one or more audio files! \nUsed Time: " + std::to_string(used) +
                       " min \nTotal Time Available: " + std::to_string(capacity) + " min \n" +
                       (gapless ? "Gapless, without pauses" : "With the 2-second pause before each track after the first") +
                       ", the tracks need " + SectorTime(needed) + " and the disc holds " + SectorTime(free) +
                       ": the list is " + SectorTime(needed - free) + " too long."};
  }
  // A file system that cannot be asked is left to the conversion, which
  // reports a full disk as it meets one.
  if (const std::optional<uint64_t> bytes = in.freeBytes()) {
    const auto mib = static_cast<int64_t>(std::nearbyint(static_cast<double>(*bytes) / 1024.0 / 1024.0));
    if (mib < kNeededMiB)
      return Refusal{"Insufficient Hard Disk Space", "Insufficient hard disk space! Free more hard disk space first!"};
  }
  return std::nullopt;
}

std::string TempWavPath(const std::string& tempFolder, int row, const std::string& input) {
  std::string name = trackname(input);
  if (name.empty()) name = input;
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  char number[16];
  std::snprintf(number, sizeof number, "%02d - ", row);
  return AppFolders::JoinPath(tempFolder, number + name + ".wav");
}

}  // namespace tessaline::BurnRules
