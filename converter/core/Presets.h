// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaline {

class AudioFile;
class WmaProfileFile;

// Output format positions of the main window's format list.
// Positions 0 to 5 are the original six; formats added later come after them.
enum OutputFormatPos : int { kMp2 = 0, kMp3 = 1, kOgg = 2, kWav = 3, kWma = 4, kVox = 5, kFlac = 6, kOpus = 7 };

// What the Settings window holds for the quality of each format: list positions
// counted from 0, -1 when a list has no entry chosen.
struct QualitySettings {
  int mp3Quality = -1, mp3Channel = -1;
  int mp2Quality = -1, mp2Channel = -1;
  int oggQuality = -1, oggChannel = -1;
  int wavQuality = -1, wavChannel = -1;
  int voxQuality = -1, voxChannel = -1;
  int wmaProfile = -1;  // position in the WMA profile list
  // FLAC: compression level list, and rate, bits and channel lists whose first
  // entry ("As source", or none chosen) keeps the source's.
  int flacQuality = -1, flacRate = -1, flacBits = -1, flacChannel = -1;
  int opusQuality = -1, opusChannel = -1;
};

// The one format call a writer gets for a conversion.
struct WriterCall {
  enum Kind { kNone, kMp2, kMp3, kOgg, kWav, kVox, kWma, kFlac, kOpus } kind = kNone;
  int rate = 0;      // Hz (FLAC: 0 keeps the source's)
  int bitrate = 0;   // kbit/s (MP2, MP3, OGG, Opus)
  int channels = 0;  // MP2, MP3, OGG, WAV, FLAC, Opus (FLAC: 0 keeps the source's)
  int bits = 0;      // WAV, FLAC (FLAC: 0 keeps the source's)
  int profile = 0;   // WMA profile number, 1 based (0: none)
  int level = 0;     // FLAC compression level, 0 to 8
  bool operator==(const WriterCall&) const = default;
};

namespace Presets {

// "MP2 Audio File", ..., "VOX Audio File" (positions 0 to 5), "FLAC Audio File",
// "Opus Audio File" (6, 7).
const std::vector<std::string>& OutputFormatEntries();
// ".mp2", ".mp3", ".ogg", ".wav", ".wma", ".vox", ".flac", ".opus"; empty for
// other positions.
std::string Extension(int format);

// Entry texts of the quality lists ("MP3 CBR; 48,000 kHz; 320 Kbps", ...).
const std::vector<std::string>& Mp3Entries();
const std::vector<std::string>& Mp2Entries();
const std::vector<std::string>& OggEntries();
const std::vector<std::string>& WavEntries();
const std::vector<std::string>& VoxEntries();
// "FLAC; Level 0 (fastest)" to "FLAC; Level 8 (smallest)", level 5 the default.
const std::vector<std::string>& FlacEntries();
// "As source", "44,100 kHz", "48,000 kHz", "88,200 kHz", "96,000 kHz".
const std::vector<std::string>& FlacRateEntries();
// "As source", "16 Bit", "24 Bit".
const std::vector<std::string>& FlacBitsEntries();
// "As source", "Mono", "Stereo".
const std::vector<std::string>& FlacChannelEntries();
// "Opus VBR; 48,000 kHz; 6 Kbps" to "... 510 Kbps".
const std::vector<std::string>& OpusEntries();
// "Mono", "Stereo" (MP3, MP2, OGG, WAV, Opus) and "Mono" (VOX).
const std::vector<std::string>& ChannelEntries();
const std::vector<std::string>& VoxChannelEntries();

// Entries of the WMA profile list: for each profile n of the object,
// "n-" + ProfileName + "-" + ProfileDetails. Leaves the object's selection on the
// last profile; the caller chooses the first entry afterwards.
std::vector<std::string> WmaEntries(WmaProfileFile& profiles);

// 48000 -> "48,000".
std::string RateText(int rate);

// The writer call for the output format, or kNone when its quality list has no
// entry chosen (or a position outside its table). For WMA the profile object must
// have loaded the profile file; its selection becomes position + 1 and the number
// read back is used (0 when the list is empty).
WriterCall WriterCallFor(int format, const QualitySettings& q, WmaProfileFile* profiles);

// A conversion whose quality list has no entry chosen (as on a fresh machine,
// where settings.ini holds nothing yet) still needs a format. This fills in the
// documented default of `format` and returns true when it did: MP2, MP3 and OGG
// 44,100 Hz at 128 kbit/s, WAV 44,100 Hz 16-bit, VOX 8,000 Hz, stereo unless a
// channel is chosen; WMA the first profile; FLAC level 5 as the source; Opus
// 128 kbit/s. A chosen entry is left alone.
bool FillDefaultQuality(int format, QualitySettings& q);
// Appended to the settings text of a row that runs on a default quality.
inline constexpr const char* kDefaultQualityNote =
    " (default: no quality is chosen in the Settings)";

// Makes the format call on the writer; kNone makes none and returns 0.
int ApplyWriterCall(AudioFile& writer, const WriterCall& call);

// Settings text of the progress window ("MP3 CBR: 44,100 Hz; Stereo; 128 kbps;
// Length: 03:45 Min"), or nothing when no format call is made. `lengthText` is
// the row's Length text. For WMA it is the profile name + " Length: " + length.
std::optional<std::string> SettingsText(int format, const QualitySettings& q,
                                        WmaProfileFile* profiles,
                                        const std::string& lengthText);

// "Quality: " + quality text + " " + channel text for the output format (WMA:
// "Quality: " + the entry of the chosen profile in `wmaEntries`, the WMA list);
// empty for unknown formats. With no quality chosen it names the default a
// conversion runs on, followed by kDefaultQualityStatus.
std::string QualityText(int format, const QualitySettings& q, const std::vector<std::string>& wmaEntries);
// Appended to the status bar's quality when it is the default.
inline constexpr const char* kDefaultQualityStatus = " (default)";

}  // namespace Presets
}  // namespace tessaline
