// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "LoudnessMeter.h"

namespace tessaline {

// ReplayGain 2.0: the gain that brings a programme to -18 LUFS, and its true peak.
constexpr double kReplayGainReference = -18.0;

// One tag: its name (REPLAYGAIN_TRACK_GAIN, ...) and text ("-3.52 dB"); an empty
// text removes the tag.
struct ReplayGainTag {
  std::string key;
  std::string value;
  bool operator==(const ReplayGainTag&) const = default;
};

// The gain in dB that brings `loudness` (LUFS) to the reference.
double ReplayGainDb(double loudness);

// The tags of a track: its gain, true peak and range, and the reference loudness;
// with `album`, the album's gain, peak and range too, else any album tags go (they
// would describe another grouping). Empty for a silent track, which has no gain.
// The texts are those players expect: "-3.52 dB", "0.988312", "-18.00 LUFS".
std::vector<ReplayGainTag> ReplayGainTags(const Loudness& track, const Loudness* album);

namespace tags {

// Writes the tags where the file's format keeps them: ID3v2 TXXX frames in MP3, MP2
// and WAV, Vorbis comments in OGG and FLAC, R128_TRACK_GAIN and R128_ALBUM_GAIN
// (1/256 dB towards -23 LUFS) in Opus, APE items in APE and WavPack,
// freeform iTunes items in MP4, attributes in WMA/ASF. A tag already there under
// the same name in any case is replaced. Every other tag of the file stays. The
// file takes the change whole or not at all. False with `error` on failure, the
// file then as it was.
bool WriteReplayGain(const std::string& path, const std::vector<ReplayGainTag>& values,
                     std::string& error);

// WriteReplayGain into the open file `fd` in place, for an output still under
// its temporary name that nobody else sees yet. `name` (the final name) gives the
// format by its extension and is used in messages. False with `error` on failure.
bool WriteReplayGainInto(int fd, const std::string& name, const std::vector<ReplayGainTag>& values,
                         std::string& error);

// The ReplayGain tags a file holds, by upper-case name (for checks and display).
bool ReadReplayGain(const std::string& path, std::vector<ReplayGainTag>& out, std::string& error);

}  // namespace tags
}  // namespace tessaline
