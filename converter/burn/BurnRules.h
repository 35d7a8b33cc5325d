// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The window-free rules of the burn windows: the speed list, the time line,
// the checks before a burn and the names of the temporary WAV files.
namespace tessaline::BurnRules {

// One entry of the speed list: its text and the speed in kB/s it stands for.
struct SpeedEntry {
  std::string text;
  int kBps = 0;
  bool operator==(const SpeedEntry&) const = default;
};

// The speed list for a medium value and a highest write speed (kB/s). No
// speed: one entry "Default" (the drive's highest, 65535). CD media (253 to
// 255): CD multiples, stepping down by 2x below 1200 kB/s and 4x above, 7056
// giving 40x, 36x, ... 4x, 2x, 1x. Other media: DVD multiples with one
// decimal, stepping down by half a DVD speed while a whole one is left.
std::vector<SpeedEntry> SpeedEntries(int medium, int highestKBps);

// The time line covers 90 minutes: the share of it that `minutes` of audio
// fill, 0 to 1.
double TimeLineShare(int64_t minutes);

// The capacity in minutes from the control's time text: its first two
// characters as a number (0 when they are not one).
int CapacityMinutes(const std::string& timeText);

// Bytes this user may still write on the file system holding `folder`;
// empty when it cannot be asked. Tests put their own in its place.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& folder)>;
std::optional<uint64_t> FreeSpace(const std::string& folder);

// Free space a burn needs for its temporary WAV files, in MiB.
constexpr int64_t kNeededMiB = 800;

// Sectors (1/75 s) a list takes on a disc, from each track's duration in
// milliseconds, counted as the burner counts a track it decodes (a
// millisecond more than stated). Track at once: each track in whole sectors
// (one at least) and the 2-second pause the recorder writes before each track
// after the first. Gapless (disc at once without pauses): the tracks' audio
// back to back, in whole sectors only at the end.
int64_t ListSectors(const std::vector<int64_t>& durationsMs, bool gapless = false);

// "1:17.1": minutes, then seconds with tenths rounded up, of a count of sectors.
std::string SectorTime(int64_t sectors);

// What the windows learn before a burn, each asked only when the checks
// before it have passed (every answer but the list's may touch the drive).
struct CheckInputs {
  std::function<int()> discState;        // non-zero: the disc cannot take a burn
  std::function<int()> mediumValue;      // 254: a pressed CD
  std::function<int()> selectedDevice;   // -1: none
  std::function<int()> trackCount;
  std::function<int()> capacityMinutes;  // of the disc
  std::function<int64_t()> totalMinutes; // of the list
  std::function<int64_t()> capacitySectors;            // free on the disc
  std::function<std::vector<int64_t>()> durationsMs;   // of the list's tracks
  std::function<std::optional<uint64_t>()> freeBytes;  // of the working folder
  std::function<bool()> gapless;  // unset or false: a pause before each track after the first
};

// Why a burn cannot start: the caption of the information box (empty for
// the application's title) and its text.
struct Refusal {
  std::string caption;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

// The six checks in their order; empty when the burn may start. The list fits
// when ListSectors of its durations, with the pauses the burn will write, is
// at most the disc's free sectors; the refusal says by how much it is too long.
std::optional<Refusal> CheckBeforeBurn(const CheckInputs& in);

// The temporary WAV of row `row` (from 1): the burn's own temporary folder,
// the row number and the input's name without folder and extension, so that
// two inputs of the same name stay apart ("03 - Song.wav").
std::string TempWavPath(const std::string& tempFolder, int row, const std::string& input);

}  // namespace tessaline::BurnRules
