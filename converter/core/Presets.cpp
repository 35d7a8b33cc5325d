// SPDX-License-Identifier: GPL-3.0-or-later
#include "Presets.h"

#include <algorithm>

#include "AudioFile.h"
#include "FileFormats.h"
#include "WmaProfileFile.h"

namespace tessaline::Presets {
namespace {

// One row of a quality list; the list position that a setting stores indexes a table of these.
struct Entry {
  int rate;
  int value;  // bit rate in kbit/s, or bits per sample for WAV
};

// Rates in falling order, shared by the WAV and VOX tables; position 8 is 8,000 Hz.
constexpr int kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Pairs each value with one rate: Group(24000, {160, 128}) gives {24000, 160} then {24000, 128}.
std::vector<Entry> Group(int rate, std::initializer_list<int> values) {
  std::vector<Entry> out;
  for (int v : values) out.push_back({rate, v});
  return out;
}

void Append(std::vector<Entry>& to, const std::vector<Entry>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Built once, on the first call; rows fall by rate and then by bit rate, so 48,000 Hz holds
// positions 0–5 and 44,100 Hz positions 6–11, with 128 kbit/s at 11.
const std::vector<Entry>& Mp3Table() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    const auto high = {320, 256, 224, 192, 160, 128};
    Append(t, Group(48000, high));
    Append(t, Group(44100, high));
    Append(t, Group(32000, {320, 256, 224, 192, 160, 128, 112, 96, 80}));
    Append(t, Group(24000, {160, 128, 112, 96, 80, 64}));
    Append(t, Group(22050, {160, 128, 112, 96, 80, 64, 56}));
    Append(t, Group(16000, {160, 128, 112, 96, 80, 64, 56, 48, 40}));
    const auto low = {160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
    Append(t, Group(12000, low));
    Append(t, Group(11025, low));
    Append(t, Group(8000, low));
    return t;
  }();
  return table;
}

const std::vector<Entry>& Mp2Table() {
  // The first 34 MP3 rows (6 + 6 + 9 + 6 + 7): every rate from 48,000 down to 22,050 Hz, at the
  // same positions as in MP3.
  static const std::vector<Entry> table(Mp3Table().begin(), Mp3Table().begin() + 34);
  return table;
}

// Twelve bit rates for each of the three highest rates (positions 0–35) and eight for each of the
// next four; 44,100 Hz at 128 kbit/s is position 17.
const std::vector<Entry>& OggTable() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    const auto twelve = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48};
    const auto eight = {160, 128, 112, 96, 80, 64, 56, 48};
    for (int rate : {48000, 44100, 32000}) Append(t, Group(rate, twelve));
    for (int rate : {24000, 22050, 16000, 12000}) Append(t, Group(rate, eight));
    return t;
  }();
  return table;
}

// Two rows per rate, 16-bit before 8-bit: position 2 is 44,100 Hz 16-bit, and odd positions are
// 8-bit.
const std::vector<Entry>& WavTable() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    for (int rate : kRates) {
      t.push_back({rate, 16});
      t.push_back({rate, 8});
    }
    return t;
  }();
  return table;
}

// One row per rate with the value 0, which Texts leaves out because VOX gets no unit.
const std::vector<Entry>& VoxTable() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    for (int rate : kRates) t.push_back({rate, 0});
    return t;
  }();
  return table;
}

// Falling, as the other bit rate lists; libopus takes any rate from 6 to 510.
constexpr int kOpusRates[] = {510, 448, 384, 320, 256, 192, 160, 128, 112, 96,
                              80,  64,  48,  32,  24,  16,  12,  8,   6};
// Position 0 (value 0) of the FLAC rate and bit lists means the source's own value;
// FlacRateEntries keeps the same positions.
constexpr int kFlacRates[] = {0, 44100, 48000, 88200, 96000};
constexpr int kFlacBits[] = {0, 16, 24};
// Valid levels for q.flacQuality are 0 to 8.
constexpr int kFlacLevels = 9;

// An out-of-range position gives 0, which for FLAC means "as source" and for Opus marks the
// setting invalid, since no Opus rate is 0.
template <size_t N>
int Pick(const int (&values)[N], int position) {
  return position >= 0 && position < int(N) ? values[position] : 0;
}

// List texts such as "MP3 CBR; 44,100 kHz; 128 Kbps" for MP3 position 11; an empty unit, as for
// VOX, leaves off the value part.
std::vector<std::string> Texts(const std::vector<Entry>& table, const std::string& prefix,
                               const std::string& unit) {
  std::vector<std::string> out;
  for (const Entry& e : table) {
    std::string text = prefix + RateText(e.rate) + " kHz";
    if (!unit.empty()) text += "; " + std::to_string(e.value) + unit;
    out.push_back(text);
  }
  return out;
}

// Null for a stored position outside the table, which callers take as no valid setting.
const Entry* At(const std::vector<Entry>& table, int position) {
  if (position < 0 || position >= static_cast<int>(table.size())) return nullptr;
  return &table[position];
}

// Position 0 is Mono and 1 is Stereo; any other position gives empty text.
std::string ChannelText(int channel) {
  const auto& entries = ChannelEntries();
  if (channel < 0 || channel >= static_cast<int>(entries.size())) return {};
  return entries[channel];
}

std::string EntryText(const std::vector<std::string>& entries, int position) {
  if (position < 0 || position >= static_cast<int>(entries.size())) return {};
  return entries[position];
}

// ProfileNum is set to the list position + 1 and read back: a position outside
// the list leaves the object's selection as it was.
int SelectProfile(WmaProfileFile* profiles, int position) {
  // Without a profile object the result is 0 and nothing is selected.
  if (!profiles) return 0;
  profiles->ProfileNum(position + 1);
  return profiles->ProfileNum();
}

}  // namespace

// Digits grouped in threes from the right, never with a comma right after a leading minus: 44100
// gives "44,100" and -441 stays "-441".
std::string RateText(int rate) {
  std::string digits = std::to_string(rate);
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && digits[i - 1] != '-') out += ',';
    out += digits[i];
  }
  return out;
}

const std::vector<std::string>& OutputFormatEntries() {
  static const std::vector<std::string> entries = {"MP2 Audio File", "MP3 Audio File",
                                                   "OGG Audio File", "WAV Audio File",
                                                   "WMA Audio File", "VOX Audio File",
                                                   "FLAC Audio File", "Opus Audio File"};
  return entries;
}

// Empty for a format with no entry in the output format table.
std::string Extension(int format) {
  const FileFormat* written = OutputFileFormat(format);
  return written ? written->extension : "";
}

const std::vector<std::string>& Mp3Entries() {
  // Built from the table, so entry positions match table positions and a stored quality names the
  // same row in both.
  static const auto entries = Texts(Mp3Table(), "MP3 CBR; ", " Kbps");
  return entries;
}
const std::vector<std::string>& Mp2Entries() {
  static const auto entries = Texts(Mp2Table(), "MP2 CBR; ", " Kbps");
  return entries;
}
const std::vector<std::string>& OggEntries() {
  static const auto entries = Texts(OggTable(), "OGG CBR; ", " Kbps");
  return entries;
}
const std::vector<std::string>& WavEntries() {
  static const auto entries = Texts(WavTable(), "WAV PCM; ", " Bit");
  return entries;
}
const std::vector<std::string>& VoxEntries() {
  static const auto entries = Texts(VoxTable(), "VOX; ", "");
  return entries;
}
const std::vector<std::string>& FlacEntries() {
  // Nine levels, 0 to 8, with levels 0, 5 and 8 labelled.
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> out;
    for (int level = 0; level < kFlacLevels; ++level) {
      std::string text = "FLAC; Level " + std::to_string(level);
      if (level == 0) text += " (fastest)";
      if (level == 5) text += " (default)";
      if (level == 8) text += " (smallest)";
      out.push_back(text);
    }
    return out;
  }();
  return entries;
}
const std::vector<std::string>& FlacRateEntries() {
  static const std::vector<std::string> entries = [] {
    // "As source" comes first, and skipping the 0 of kFlacRates keeps each entry at the position
    // of its rate in kFlacRates.
    std::vector<std::string> out{"As source"};
    for (int rate : kFlacRates)
      if (rate) out.push_back(RateText(rate) + " kHz");
    return out;
  }();
  return entries;
}
const std::vector<std::string>& FlacBitsEntries() {
  static const std::vector<std::string> entries = {"As source", "16 Bit", "24 Bit"};
  return entries;
}
const std::vector<std::string>& FlacChannelEntries() {
  static const std::vector<std::string> entries = {"As source", "Mono", "Stereo"};
  return entries;
}
const std::vector<std::string>& OpusEntries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> out;
    // Position i names kOpusRates[i]; 128 kbit/s is position 7.
    for (int kbps : kOpusRates) out.push_back("Opus VBR; 48,000 kHz; " + std::to_string(kbps) + " Kbps");
    return out;
  }();
  return entries;
}
const std::vector<std::string>& ChannelEntries() {
  static const std::vector<std::string> entries = {"Mono", "Stereo"};
  return entries;
}
const std::vector<std::string>& VoxChannelEntries() {
  static const std::vector<std::string> entries = {"Mono"};
  return entries;
}

// Selects each profile from 1 to the count in turn to read its name and details, so the object is
// left on the last profile; each entry reads "number-name-details".
std::vector<std::string> WmaEntries(WmaProfileFile& profiles) {
  std::vector<std::string> out;
  for (int n = 1; n <= profiles.ProfileCount(); ++n) {
    profiles.ProfileNum(n);
    out.push_back(std::to_string(profiles.ProfileNum()) + "-" + profiles.ProfileName() + "-" +
                  profiles.ProfileDetails());
  }
  return out;
}

// Turns the stored list positions into one writer setup; an invalid position leaves the call as it
// was default-constructed.
WriterCall WriterCallFor(int format, const QualitySettings& q, WmaProfileFile* profiles) {
  WriterCall call;
  const Entry* e = nullptr;
  switch (format) {
    case kMp2:
      if ((e = At(Mp2Table(), q.mp2Quality)))
        call = {WriterCall::kMp2, e->rate, e->value, q.mp2Channel + 1, 0, 0};
      break;
    case kMp3:
      if ((e = At(Mp3Table(), q.mp3Quality)))
        call = {WriterCall::kMp3, e->rate, e->value, q.mp3Channel + 1, 0, 0};
      break;
    case kOgg:
      if ((e = At(OggTable(), q.oggQuality)))
        call = {WriterCall::kOgg, e->rate, e->value, q.oggChannel + 1, 0, 0};
      break;
    case kWav:
      if ((e = At(WavTable(), q.wavQuality)))
        call = {WriterCall::kWav, e->rate, 0, q.wavChannel == 0 ? 1 : 2, e->value, 0};
      break;
    case kVox:
      // VOX always gets one channel.
      if ((e = At(VoxTable(), q.voxQuality))) call = {WriterCall::kVox, e->rate, 0, 1, 0, 0};
      break;
    case kWma:
      call.kind = WriterCall::kWma;
      // WMA uses no table here: the profile object's own number after selecting position + 1, or 0
      // without an object.
      call.profile = SelectProfile(profiles, q.wmaProfile);
      break;
    case kFlac:
      if (q.flacQuality >= 0 && q.flacQuality < kFlacLevels) {
        call.kind = WriterCall::kFlac;
        call.level = q.flacQuality;
        call.rate = Pick(kFlacRates, q.flacRate);
        call.bits = Pick(kFlacBits, q.flacBits);
        // Only 1 and 2 pass through as channel counts; any other stored value, 0 included, means
        // the source's channels.
        call.channels = q.flacChannel == 1 || q.flacChannel == 2 ? q.flacChannel : 0;
      }
      break;
    case kOpus:
      // A zero from Pick means the position is outside kOpusRates, and then no call is set up.
      if (int kbps = Pick(kOpusRates, q.opusQuality)) {
        call.kind = WriterCall::kOpus;
        call.rate = 48000;
        call.bitrate = kbps;
        call.channels = q.opusChannel + 1;
      }
      break;
    default:
      break;
  }
  return call;
}

// Returns true only when the stored quality was invalid and a default was written in its place; a
// valid quality and its channel are left untouched.
bool FillDefaultQuality(int format, QualitySettings& q) {
  // Positions of 44,100 Hz at 128 kbit/s (MP2, MP3, OGG), 44,100 Hz 16-bit
  // (WAV), 8,000 Hz (VOX) and "Stereo" in the lists above.
  constexpr int kCdRate128 = 11, kOgg128 = 17, kWav16 = 2, kVox8000 = 8, kStereo = 1;
  constexpr int kFlacLevel5 = 5, kOpus128 = 7;
  auto fill = [](const std::vector<Entry>& table, int& quality, int* channel, int position) {
    // A valid position leaves the settings as they are and returns false.
    if (At(table, quality)) return false;
    quality = position;
    // The channel is corrected only together with the quality, to Stereo when it lies outside 0–1.
    if (channel && (*channel < 0 || *channel > kStereo)) *channel = kStereo;
    return true;
  };
  switch (format) {
    case kMp2: return fill(Mp2Table(), q.mp2Quality, &q.mp2Channel, kCdRate128);
    case kMp3: return fill(Mp3Table(), q.mp3Quality, &q.mp3Channel, kCdRate128);
    case kOgg: return fill(OggTable(), q.oggQuality, &q.oggChannel, kOgg128);
    case kWav: return fill(WavTable(), q.wavQuality, &q.wavChannel, kWav16);
    case kVox: return fill(VoxTable(), q.voxQuality, nullptr, kVox8000);
    case kWma:
      // Any non-negative WMA position is kept, even one past the profile count.
      if (q.wmaProfile >= 0) return false;
      q.wmaProfile = 0;
      return true;
    case kFlac:
      // Only the level is checked; the FLAC rate, bits and channel keep their values.
      if (q.flacQuality >= 0 && q.flacQuality < kFlacLevels) return false;
      q.flacQuality = kFlacLevel5;
      return true;
    case kOpus:
      if (Pick(kOpusRates, q.opusQuality)) return false;
      q.opusQuality = kOpus128;
      if (q.opusChannel < 0 || q.opusChannel > kStereo) q.opusChannel = kStereo;
      return true;
    default: return false;
  }
}

// Returns whatever the writer's setter returns; a kNone call gives 0 without touching the writer.
int ApplyWriterCall(AudioFile& writer, const WriterCall& c) {
  switch (c.kind) {
    case WriterCall::kMp2: return writer.SetMp2Format(c.rate, c.bitrate, c.channels);
    case WriterCall::kMp3: return writer.SetMp3Format(c.rate, c.bitrate, c.channels);
    case WriterCall::kOgg: return writer.SetOggFormat(c.rate, c.channels, c.bitrate, 0, 0, true);
    case WriterCall::kWav: return writer.SetWavFormat(c.rate, c.channels, c.bits);
    case WriterCall::kVox: return writer.SetVoxFormat(c.rate);
    case WriterCall::kWma: return writer.SetWmaProfile(c.profile);
    case WriterCall::kFlac: return writer.SetFlacFormat(c.rate, c.channels, c.bits, c.level);
    case WriterCall::kOpus: return writer.SetOpusFormat(c.bitrate, c.channels);
    case WriterCall::kNone: return 0;
  }
  return 0;
}

std::optional<std::string> SettingsText(int format, const QualitySettings& q,
                                        WmaProfileFile* profiles,
                                        const std::string& lengthText) {
  const std::string length = "Length: " + lengthText;
  // Gives, for MP3 position 11 with channel 1, "MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: "
  // followed by lengthText.
  auto cbr = [&](const char* name, const std::vector<Entry>& table, int quality,
                 int channel) -> std::optional<std::string> {
    const Entry* e = At(table, quality);
    if (!e) return std::nullopt;
    return std::string(name) + " CBR: " + RateText(e->rate) + " Hz; " + ChannelText(channel) +
           "; " + std::to_string(e->value) + " kbps; " + length;
  };
  switch (format) {
    case kMp2: return cbr("MP2", Mp2Table(), q.mp2Quality, q.mp2Channel);
    case kMp3: return cbr("MP3", Mp3Table(), q.mp3Quality, q.mp3Channel);
    case kOgg: return cbr("OGG", OggTable(), q.oggQuality, q.oggChannel);
    case kWav: {
      const Entry* e = At(WavTable(), q.wavQuality);
      if (!e) return std::nullopt;
      return "WAV PCM: " + RateText(e->rate) + " Hz; " + std::to_string(e->value) + "-bit; " +
             (q.wavChannel == 0 ? "Mono; " : "Stereo; ") + length;
    }
    case kVox: {
      const Entry* e = At(VoxTable(), q.voxQuality);
      if (!e) return std::nullopt;
      return "VOX CBR: " + RateText(e->rate) + " Hz; Mono; " + length;
    }
    case kWma: {
      // This also moves the profile object's selection; a null object gives an empty name, so the
      // text then starts with a space.
      SelectProfile(profiles, q.wmaProfile);
      std::string name = profiles ? profiles->ProfileName() : std::string();
      return name + " " + length;
    }
    case kFlac: {
      // WriterCallFor does the level check and gives 0 for source values, so this text matches
      // what the writer is set to.
      const WriterCall c = WriterCallFor(kFlac, q, nullptr);
      if (c.kind != WriterCall::kFlac) return std::nullopt;
      return "FLAC Level " + std::to_string(c.level) + ": " +
             (c.rate ? RateText(c.rate) + " Hz" : std::string("source rate")) + "; " +
             (c.bits ? std::to_string(c.bits) + "-bit" : std::string("source bits")) + "; " +
             (c.channels == 1 ? "Mono" : c.channels == 2 ? "Stereo" : "source channels") + "; " + length;
    }
    case kOpus: {
      const WriterCall c = WriterCallFor(kOpus, q, nullptr);
      if (c.kind != WriterCall::kOpus) return std::nullopt;
      return "Opus VBR: 48,000 Hz; " + ChannelText(q.opusChannel) + "; " + std::to_string(c.bitrate) +
             " kbps; " + length;
    }
    default: return std::nullopt;
  }
}

std::string QualityText(int format, const QualitySettings& chosen, const std::vector<std::string>& wmaEntries) {
  // With nothing chosen a conversion runs on the documented default, and the
  // status bar names that default.
  QualitySettings q = chosen;
  // q is a copy, so the caller's settings stay as chosen; when a default had to be filled in, the
  // note is appended to the text.
  const bool byDefault = FillDefaultQuality(format, q);
  const std::string note = byDefault ? kDefaultQualityStatus : "";
  auto text = [&](const std::vector<std::string>& entries, int quality,
                  const std::vector<std::string>& channels, int channel) {
    // A position outside a list gives an empty part through EntryText.
    return "Quality: " + EntryText(entries, quality) + " " + EntryText(channels, channel) + note;
  };
  switch (format) {
    case kMp2: return text(Mp2Entries(), q.mp2Quality, ChannelEntries(), q.mp2Channel);
    case kMp3: return text(Mp3Entries(), q.mp3Quality, ChannelEntries(), q.mp3Channel);
    case kOgg: return text(OggEntries(), q.oggQuality, ChannelEntries(), q.oggChannel);
    case kWav: return text(WavEntries(), q.wavQuality, ChannelEntries(), q.wavChannel);
    case kWma: return "Quality: " + EntryText(wmaEntries, q.wmaProfile) + note;
    // VOX is always mono.
    case kVox: return text(VoxEntries(), q.voxQuality, VoxChannelEntries(), byDefault && q.voxChannel < 0 ? 0 : q.voxChannel);
    case kFlac:
      // Negative FLAC rate, bits and channel positions show as "As source" (position 0); the level
      // gets no such clamp.
      return "Quality: " + EntryText(FlacEntries(), q.flacQuality) + "; " +
             EntryText(FlacRateEntries(), std::max(q.flacRate, 0)) + "; " +
             EntryText(FlacBitsEntries(), std::max(q.flacBits, 0)) + " " +
             EntryText(FlacChannelEntries(), std::max(q.flacChannel, 0)) + note;
    case kOpus: return text(OpusEntries(), q.opusQuality, ChannelEntries(), q.opusChannel);
    default: return {};
  }
}

}  // namespace tessaline::Presets
