// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <regex>
#include <sstream>

#include "../../kit/tests/TestSupport.h"
#include "AudioFile.h"
#include "Presets.h"
#include "WmaProfileFile.h"

using namespace tessaline;
using testsupport::TempDir;

// The entry lists are fixed tables, and the quality positions stored in settings index into them.
TEST(Presets, ListEntries) {
  EXPECT_EQ(Presets::OutputFormatEntries(),
            (std::vector<std::string>{"MP2 Audio File", "MP3 Audio File", "OGG Audio File",
                                      "WAV Audio File", "WMA Audio File", "VOX Audio File",
                                      "FLAC Audio File", "Opus Audio File"}));
  // Each case holds a reference to its list, so the size and one entry are checked against the
  // same table.
  struct Case {
    const std::vector<std::string>& list;
    size_t size;
    size_t position;
    const char* text;
  } cases[] = {
      {Presets::Mp3Entries(), 73, 0, "MP3 CBR; 48,000 kHz; 320 Kbps"},
      {Presets::Mp3Entries(), 73, 11, "MP3 CBR; 44,100 kHz; 128 Kbps"},
      {Presets::Mp3Entries(), 73, 20, "MP3 CBR; 32,000 kHz; 80 Kbps"},
      {Presets::Mp3Entries(), 73, 42, "MP3 CBR; 16,000 kHz; 40 Kbps"},
      {Presets::Mp3Entries(), 73, 53, "MP3 CBR; 11,025 kHz; 160 Kbps"},
      {Presets::Mp3Entries(), 73, 72, "MP3 CBR; 8,000 kHz; 32 Kbps"},
      {Presets::Mp2Entries(), 34, 0, "MP2 CBR; 48,000 kHz; 320 Kbps"},
      {Presets::Mp2Entries(), 34, 33, "MP2 CBR; 22,050 kHz; 56 Kbps"},
      {Presets::OggEntries(), 68, 0, "OGG CBR; 48,000 kHz; 320 Kbps"},
      {Presets::OggEntries(), 68, 23, "OGG CBR; 44,100 kHz; 48 Kbps"},
      {Presets::OggEntries(), 68, 36, "OGG CBR; 24,000 kHz; 160 Kbps"},
      {Presets::OggEntries(), 68, 67, "OGG CBR; 12,000 kHz; 48 Kbps"},
      {Presets::WavEntries(), 18, 0, "WAV PCM; 48,000 kHz; 16 Bit"},
      {Presets::WavEntries(), 18, 1, "WAV PCM; 48,000 kHz; 8 Bit"},
      {Presets::WavEntries(), 18, 17, "WAV PCM; 8,000 kHz; 8 Bit"},
      {Presets::VoxEntries(), 9, 0, "VOX; 48,000 kHz"},
      {Presets::VoxEntries(), 9, 8, "VOX; 8,000 kHz"},
      {Presets::FlacEntries(), 9, 0, "FLAC; Level 0 (fastest)"},
      {Presets::FlacEntries(), 9, 5, "FLAC; Level 5 (default)"},
      {Presets::FlacEntries(), 9, 8, "FLAC; Level 8 (smallest)"},
      {Presets::FlacRateEntries(), 5, 0, "As source"},
      {Presets::FlacRateEntries(), 5, 3, "88,200 kHz"},
      {Presets::FlacBitsEntries(), 3, 2, "24 Bit"},
      {Presets::FlacChannelEntries(), 3, 1, "Mono"},
      {Presets::OpusEntries(), 19, 0, "Opus VBR; 48,000 kHz; 510 Kbps"},
      {Presets::OpusEntries(), 19, 7, "Opus VBR; 48,000 kHz; 128 Kbps"},
      {Presets::OpusEntries(), 19, 18, "Opus VBR; 48,000 kHz; 6 Kbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT stops the case before an index past a shorter list is read.
    ASSERT_EQ(c.list.size(), c.size);
    EXPECT_EQ(c.list[c.position], c.text);
  }
  // MP2 is exactly the first 34 MP3 entries with its own name.
  for (size_t i = 0; i < 34; ++i)
    EXPECT_EQ(Presets::Mp2Entries()[i].substr(3), Presets::Mp3Entries()[i].substr(3));
  EXPECT_EQ(Presets::ChannelEntries(), (std::vector<std::string>{"Mono", "Stereo"}));
  EXPECT_EQ(Presets::VoxChannelEntries(), (std::vector<std::string>{"Mono"}));
  EXPECT_EQ(Presets::Extension(kMp2), ".mp2");
  EXPECT_EQ(Presets::Extension(kVox), ".vox");
  EXPECT_EQ(Presets::Extension(kFlac), ".flac");
  EXPECT_EQ(Presets::Extension(kOpus), ".opus");
  // A format number outside the known ones has no extension.
  EXPECT_EQ(Presets::Extension(8), "");
}

TEST(Presets, WriterCallsAndSettingsTexts) {
  TempDir dir;
  WmaProfileFile profiles;
  // The load from an empty temp folder must return 0 and still give a profile list reaching
  // position 2, as the WMA case below needs.
  ASSERT_EQ(profiles.LoadProfileFile(dir / "p.prx"), 0);
  // Starts from a default QualitySettings, where nothing is chosen, then applies one setter
  // lambda, so each case names only the fields it changes.
  auto q = [](auto set) {
    QualitySettings s;
    set(s);
    return s;
  };
  using K = WriterCall::Kind;
  // WriterCall is brace-built by position: kind, rate, bitrate, channels, bits, profile, then the
  // FLAC level, as the WAV, WMA and FLAC cases fill them. The WMA case shows that position 2 gives
  // profile number 3.
  struct Case {
    int format;
    QualitySettings settings;
    WriterCall call;
    const char* text;  // nullptr: no text
  } cases[] = {
      {kMp3, q([](auto& s) { s.mp3Quality = 0, s.mp3Channel = 0; }), {K::kMp3, 48000, 320, 1},
       "MP3 CBR: 48,000 Hz; Mono; 320 kbps; Length: 03:45 Min"},
      {kMp3, q([](auto& s) { s.mp3Quality = 72, s.mp3Channel = 1; }), {K::kMp3, 8000, 32, 2},
       "MP3 CBR: 8,000 Hz; Stereo; 32 kbps; Length: 03:45 Min"},
      {kMp3, q([](auto& s) { s.mp3Quality = 11, s.mp3Channel = 1; }), {K::kMp3, 44100, 128, 2},
       "MP3 CBR: 44,100 Hz; Stereo; 128 kbps; Length: 03:45 Min"},
      // No channel chosen: count 0 and an empty channel text.
      {kMp3, q([](auto& s) { s.mp3Quality = 11; }), {K::kMp3, 44100, 128, 0},
       "MP3 CBR: 44,100 Hz; ; 128 kbps; Length: 03:45 Min"},
      {kMp2, q([](auto& s) { s.mp2Quality = 33, s.mp2Channel = 1; }), {K::kMp2, 22050, 56, 2},
       "MP2 CBR: 22,050 Hz; Stereo; 56 kbps; Length: 03:45 Min"},
      {kOgg, q([](auto& s) { s.oggQuality = 36, s.oggChannel = 0; }), {K::kOgg, 24000, 160, 1},
       "OGG CBR: 24,000 Hz; Mono; 160 kbps; Length: 03:45 Min"},
      {kOgg, q([](auto& s) { s.oggQuality = 67, s.oggChannel = 1; }), {K::kOgg, 12000, 48, 2},
       "OGG CBR: 12,000 Hz; Stereo; 48 kbps; Length: 03:45 Min"},
      {kWav, q([](auto& s) { s.wavQuality = 9, s.wavChannel = 1; }),
       {K::kWav, 22050, 0, 2, 8}, "WAV PCM: 22,050 Hz; 8-bit; Stereo; Length: 03:45 Min"},
      {kWav, q([](auto& s) { s.wavQuality = 9, s.wavChannel = 0; }),
       {K::kWav, 22050, 0, 1, 8}, "WAV PCM: 22,050 Hz; 8-bit; Mono; Length: 03:45 Min"},
      // A WAV channel list without a choice gives two channels.
      {kWav, q([](auto& s) { s.wavQuality = 0; }), {K::kWav, 48000, 0, 2, 16},
       "WAV PCM: 48,000 Hz; 16-bit; Stereo; Length: 03:45 Min"},
      {kVox, q([](auto& s) { s.voxQuality = 7; }), {K::kVox, 11025, 0, 1},
       "VOX CBR: 11,025 Hz; Mono; Length: 03:45 Min"},
      {kWma, q([](auto& s) { s.wmaProfile = 2; }), {K::kWma, 0, 0, 0, 0, 3},
       "WMA 192 kbps, 44 kHz, Stereo Length: 03:45 Min"},
      // FLAC: "As source" (or no choice) in the rate, bits and channel lists is 0.
      {kFlac, q([](auto& s) { s.flacQuality = 5; }), {K::kFlac, 0, 0, 0, 0, 0, 5},
       "FLAC Level 5: source rate; source bits; source channels; Length: 03:45 Min"},
      {kFlac, q([](auto& s) { s.flacQuality = 8, s.flacRate = 4, s.flacBits = 2, s.flacChannel = 1; }),
       {K::kFlac, 96000, 0, 1, 24, 0, 8}, "FLAC Level 8: 96,000 Hz; 24-bit; Mono; Length: 03:45 Min"},
      {kFlac, q([](auto& s) { s.flacQuality = 0, s.flacRate = 0, s.flacBits = 1, s.flacChannel = 2; }),
       {K::kFlac, 0, 0, 2, 16, 0, 0}, "FLAC Level 0: source rate; 16-bit; Stereo; Length: 03:45 Min"},
      {kOpus, q([](auto& s) { s.opusQuality = 7, s.opusChannel = 1; }), {K::kOpus, 48000, 128, 2},
       "Opus VBR: 48,000 Hz; Stereo; 128 kbps; Length: 03:45 Min"},
      {kOpus, q([](auto& s) { s.opusQuality = 18, s.opusChannel = 0; }), {K::kOpus, 48000, 6, 1},
       "Opus VBR: 48,000 Hz; Mono; 6 kbps; Length: 03:45 Min"},
      // No quality chosen, or a position outside the table: no call, no text.
      {kMp3, q([](auto& s) { s.mp3Quality = -1; }), {}, nullptr},
      {kMp3, q([](auto& s) { s.mp3Quality = 73; }), {}, nullptr},
      {kMp2, q([](auto& s) { s.mp2Quality = 34; }), {}, nullptr},
      {kOgg, q([](auto& s) { s.oggQuality = 68; }), {}, nullptr},
      {kWav, q([](auto& s) { s.wavQuality = 18; }), {}, nullptr},
      {kVox, q([](auto& s) { s.voxQuality = 9; }), {}, nullptr},
      {kFlac, q([](auto& s) { s.flacQuality = 9, s.flacRate = 1; }), {}, nullptr},
      {kOpus, q([](auto& s) { s.opusQuality = 19; }), {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "none");
    // WriterCallFor and SettingsText must agree: settings that give no call also give no text. The
    // length string is appended as given.
    EXPECT_EQ(Presets::WriterCallFor(c.format, c.settings, &profiles), c.call);
    auto text = Presets::SettingsText(c.format, c.settings, &profiles, "03:45 Min");
    if (c.text) EXPECT_EQ(text.value_or("<none>"), c.text);
    else EXPECT_FALSE(text.has_value());
  }
  // An empty profile list gives profile number 0 and a bare length text.
  WmaProfileFile none;
  // With no profiles at all, the profile number is 0 rather than a position plus one.
  EXPECT_EQ(Presets::WriterCallFor(kWma, q([](auto& s) { s.wmaProfile = 0; }), &none).profile, 0);
  // With no profiles the WMA text has no profile part, leaving only the leading space and the
  // length.
  EXPECT_EQ(Presets::SettingsText(kWma, {}, &none, "00:01 Min").value(), " Length: 00:01 Min");
}

// FillDefaultQuality returns true only when it wrote a default. WriterCallFor with a null profile
// file then shows the call a conversion would run.
TEST(Presets, DefaultsFillOnlyAListWithoutAChoice) {
  using K = WriterCall;
  auto q = [](auto set) {
    QualitySettings s;
    set(s);
    return s;
  };
  // Empty settings fill to 44,100 Hz, 128 kbps stereo for MP3, MP2 and OGG. WAV gets 44,100 Hz
  // 16-bit stereo, VOX 8,000 Hz mono, FLAC level 5 with rate, bits and channels from the source,
  // and Opus 128 kbps stereo.
  struct Case {
    int format;
    QualitySettings before;
    bool filled;
    WriterCall call;
  } cases[] = {
      {kMp3, {}, true, {K::kMp3, 44100, 128, 2}},
      {kMp2, {}, true, {K::kMp2, 44100, 128, 2}},
      {kOgg, {}, true, {K::kOgg, 44100, 128, 2}},
      {kWav, {}, true, {K::kWav, 44100, 0, 2, 16}},
      {kVox, {}, true, {K::kVox, 8000, 0, 1}},
      {kFlac, {}, true, {K::kFlac, 0, 0, 0, 0, 0, 5}},
      {kOpus, {}, true, {K::kOpus, 48000, 128, 2}},
      {kFlac, q([](auto& s) { s.flacQuality = 2, s.flacRate = 1; }), false, {K::kFlac, 44100, 0, 0, 0, 0, 2}},
      // A position outside the table counts as no choice; a chosen channel stays.
      {kMp3, q([](auto& s) { s.mp3Quality = 99, s.mp3Channel = 0; }), true, {K::kMp3, 44100, 128, 1}},
      {kWav, q([](auto& s) { s.wavChannel = 0; }), true, {K::kWav, 44100, 0, 1, 16}},
      // A chosen quality is the person's, channel list included.
      {kMp3, q([](auto& s) { s.mp3Quality = 0; }), false, {K::kMp3, 48000, 320, 0}},
      {kOgg, q([](auto& s) { s.oggQuality = 36, s.oggChannel = 0; }), false, {K::kOgg, 24000, 160, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A copy is filled, so each case starts from its own before value.
    QualitySettings settings = c.before;
    EXPECT_EQ(Presets::FillDefaultQuality(c.format, settings), c.filled);
    EXPECT_EQ(Presets::WriterCallFor(c.format, settings, nullptr), c.call);
  }
  QualitySettings wma;
  // WMA fills profile position 0. The second call finds that choice and writes nothing.
  EXPECT_TRUE(Presets::FillDefaultQuality(kWma, wma));
  EXPECT_EQ(wma.wmaProfile, 0);
  EXPECT_FALSE(Presets::FillDefaultQuality(kWma, wma));
}

// QualityText takes the chosen list entry and adds the channel entry after a space. For WMA it is
// the name at wmaProfile in the given list, here the second.
TEST(Presets, QualityTexts) {
  QualitySettings s;
  s.mp3Quality = 11;
  s.mp3Channel = 1;
  s.voxQuality = 8;
  s.voxChannel = 0;
  s.wmaProfile = 1;
  const std::vector<std::string> wma = {"1-WMA-x", "2-WMA-y"};
  EXPECT_EQ(Presets::QualityText(kMp3, s, wma), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo");
  EXPECT_EQ(Presets::QualityText(kVox, s, wma), "Quality: VOX; 8,000 kHz Mono");
  EXPECT_EQ(Presets::QualityText(kWma, s, wma), "Quality: 2-WMA-y");
    // Nothing chosen (a fresh machine): the default a conversion runs on, said to
  // be the default; a chosen channel stays.
  QualitySettings none;
  const struct {
    int format;
    const char* text;
  } defaults[] = {
      {kMp2, "Quality: MP2 CBR; 44,100 kHz; 128 Kbps Stereo (default)"},
      {kMp3, "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Stereo (default)"},
      {kOgg, "Quality: OGG CBR; 44,100 kHz; 128 Kbps Stereo (default)"},
      {kWav, "Quality: WAV PCM; 44,100 kHz; 16 Bit Stereo (default)"},
      {kVox, "Quality: VOX; 8,000 kHz Mono (default)"},
      {kWma, "Quality: 1-WMA-x (default)"},
      {kFlac, "Quality: FLAC; Level 5 (default); As source; As source As source (default)"},
      {kOpus, "Quality: Opus VBR; 48,000 kHz; 128 Kbps Stereo (default)"},
  };
  // Streaming d.format names the failing format in the message.
  for (const auto& d : defaults) EXPECT_EQ(Presets::QualityText(d.format, none, wma), d.text) << d.format;
  s.mp3Quality = -1;
  s.mp3Channel = 0;
  // A position of -1 still counts as unchosen and shows the default, but the chosen mono channel
  // replaces stereo.
  EXPECT_EQ(Presets::QualityText(kMp3, s, wma), "Quality: MP3 CBR; 44,100 kHz; 128 Kbps Mono (default)");
  s.flacQuality = 5;
  s.flacBits = 2;
  // FLAC entry 5 already carries "(default)" in its own text. With the quality chosen, the
  // trailing default mark goes, bits position 2 reads "24 Bit", and the unchosen rate and channel
  // read "As source".
  EXPECT_EQ(Presets::QualityText(kFlac, s, wma), "Quality: FLAC; Level 5 (default); As source; 24 Bit As source");
  s.opusQuality = 7;
  s.opusChannel = 0;
  EXPECT_EQ(Presets::QualityText(kOpus, s, wma), "Quality: Opus VBR; 48,000 kHz; 128 Kbps Mono");
  // Format 8 is outside the known ones and gives an empty text.
  EXPECT_EQ(Presets::QualityText(8, s, wma), "");
}

namespace {

// One audio stream as ffmpeg describes it. kbps stays 0 when the line has no bit rate.
struct Probed {
  std::string codec;
  int rate = 0, channels = 0, kbps = 0;
};

// ffprobe takes one file per run; ffmpeg reads a hundred inputs in one run and
// describes each stream as "Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s".
std::map<std::string, Probed> ProbeMany(const std::vector<std::string>& paths) {
  std::map<std::string, Probed> out;
  // At most 100 inputs per ffmpeg run: 250 paths take runs of 100, 100 and 50.
  for (size_t first = 0; first < paths.size(); first += 100) {
    std::string cmd = "ffmpeg -hide_banner -nostdin";
    size_t last = std::min(paths.size(), first + 100);
    for (size_t i = first; i < last; ++i) cmd += " -i " + testsupport::Quote(paths[i]);
    // With inputs and no output ffmpeg exits with an error, but it still prints each input's
    // streams on stderr, which Run is asked to capture.
    auto r = testsupport::Run(cmd, /*withStderr=*/true);
    // Captures the path from each "Input #n, format, from 'path'" line.
    static const std::regex input(R"(Input #\d+, [^,]+, from '([^']+)')");
    // Captures the codec, rate, channel text and optional bit rate. The [^,]* after the codec
    // skips any text up to the next comma.
    static const std::regex audio(
        R"(Audio: (\w+)[^,]*, (\d+) Hz, (mono|stereo|\d+ channels)[^,]*, [^,]+(?:, (\d+) kb/s)?)");
    std::string current;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      // Each Input line names the file that the next Audio line belongs to.
      if (std::regex_search(line, m, input)) current = m[1];
      else if (!current.empty() && std::regex_search(line, m, audio)) {
        Probed p;
        p.codec = m[1];
        p.rate = std::stoi(m[2]);
        // A count written as "6 channels" parses from its leading digits.
        p.channels = m[3] == "mono" ? 1 : m[3] == "stereo" ? 2 : std::stoi(m[3]);
        p.kbps = m[4].matched ? std::stoi(m[4]) : 0;
        out[current] = p;
        // Clearing the path keeps only the first audio stream of each input, and ignores Audio
        // lines that follow no Input line.
        current.clear();
      }
    }
  }
  return out;
}

// The bit rate each codec really takes for a preset, where it differs.
int ExpectedKbps(WriterCall::Kind kind, int rate, int channels, int kbps) {
  // For example, MP3 at 11,025 Hz and 160 kbit/s expects 64, and MP2 mono at 48,000 Hz and 320
  // expects 192. Any other kind, including WAV, keeps the preset's rate.
  switch (kind) {
    case WriterCall::kMp3:
      // MPEG-2.5 (8 to 12 kHz) ends at 64 kbit/s: MP3 positions 43-48, 53-58 and
      // 63-68 become 64 kbit/s.
      return rate <= 12000 ? std::min(kbps, 64) : kbps;
    case WriterCall::kMp2:
      // Layer II at MPEG-1 rates: mono stops at 192 kbit/s (positions 0-2, 6-8,
      // 12-14 in mono) and stereo has no 80 kbit/s (position 20 in stereo: 96).
      if (rate >= 32000 && channels == 1) return std::min(kbps, 192);
      if (rate >= 32000 && channels == 2 && kbps == 80) return 96;
      return kbps;
    case WriterCall::kOgg: {
      // libvorbis's ceiling for each rate and channel count.
      struct Cap {
        int rate, channels, max;
      } caps[] = {{48000, 1, 240}, {44100, 1, 240}, {32000, 1, 190}, {24000, 1, 90},
                  {24000, 2, 180}, {22050, 1, 90},  {22050, 2, 180}, {16000, 1, 100},
                  {16000, 2, 200}, {12000, 1, 50},  {12000, 2, 100}};
      // Only an exact rate and channel pair caps the rate: 24,000 Hz stereo at 320 kbit/s expects
      // 180. A pair missing from the table keeps the preset's rate.
      for (const Cap& c : caps)
        if (c.rate == rate && c.channels == channels) return std::min(kbps, c.max);
      return kbps;
    }
    default: return kbps;
  }
}

}  // namespace

// Every position of every quality list with each channel entry gives a file in
// the format's codec at the preset's rate, channel count and bit rate.
TEST(Presets, EveryPresetEncodesAsItSays) {
  TempDir dir;
  WmaProfileFile profiles;
  // The profile file loaded here fixes how many WMA presets are made and checked.
  ASSERT_EQ(profiles.LoadProfileFile(dir / "p.prx"), 0);
  // Half a second of stereo sound at a rate none of the presets has.
  SampleBlock block{std::vector<int16_t>(2 * 44000 / 2), 44000, 2};
  // Sample i belongs to frame i/2, so both channels of a frame carry the same sine value,
  // advancing 0.05 radians per frame at an amplitude of 8000. The 44,000 values are 22,000 frames,
  // half a second at 44,000 Hz.
  for (size_t i = 0; i < block.samples.size(); ++i)
    block.samples[i] = int16_t(8000 * std::sin(double(i / 2) * 0.05));

  // Keeps each written file with the call that made it and the channel count ffmpeg should report.
  struct Made {
    std::string path;
    WriterCall call;
    int expectedChannels;
  };
  std::vector<Made> made;
  // WMA's position count is read from the loaded profiles at run time. VOX has one channel entry,
  // mono.
  struct Format {
    int format;
    size_t positions;
    int channelEntries;
    const char* codec;
  } formats[] = {{kMp2, 34, 2, "mp2"},  {kMp3, 73, 2, "mp3"},   {kOgg, 68, 2, "vorbis"},
                 {kWav, 18, 2, "pcm_"}, {kVox, 9, 1, nullptr}, {kWma, 0, 1, "wmav2"}};
  for (const Format& f : formats) {
    size_t positions = f.format == kWma ? size_t(profiles.ProfileCount()) : f.positions;
    for (size_t qpos = 0; qpos < positions; ++qpos) {
      for (int c = 0; c < f.channelEntries; ++c) {
        QualitySettings s;
        // Every quality and channel field gets the same position, so one settings value serves
        // whichever format is being built.
        s.mp2Quality = s.mp3Quality = s.oggQuality = s.wavQuality = s.voxQuality =
            s.wmaProfile = int(qpos);
        s.mp2Channel = s.mp3Channel = s.oggChannel = s.wavChannel = s.voxChannel = c;
        WriterCall call = Presets::WriterCallFor(f.format, s, &profiles);
        // Every position within each table must give a writer call.
        ASSERT_NE(call.kind, WriterCall::kNone);
        std::string path = dir / ("f" + std::to_string(f.format) + "_" + std::to_string(qpos) +
                                  "_" + std::to_string(c) + Presets::Extension(f.format));
        AudioFile w;
        // The call is applied before CreateForWrite, and the samples are written before CloseFile.
        // Each step returns 0 on success, and LastError explains a failure.
        ASSERT_EQ(Presets::ApplyWriterCall(w, call), 0) << path << ": " << w.LastError();
        ASSERT_EQ(w.CreateForWrite(path), 0) << path << ": " << w.LastError();
        ASSERT_EQ(w.WriteSamples(block), 0) << path << ": " << w.LastError();
        ASSERT_EQ(w.CloseFile(), 0) << path << ": " << w.LastError();
        // A WMA call carries no channel count, so the expected count comes from the profile file's
        // current profile.
        int channels = call.kind == WriterCall::kWma ? profiles.Current()->channels
                                                     : call.channels;
        made.push_back({path, call, channels});
      }
    }
  }
  // 34·2 + 73·2 + 68·2 + 18·2 + 9 = 395 files, plus one per WMA profile.
  ASSERT_EQ(made.size(), size_t(34 * 2 + 73 * 2 + 68 * 2 + 18 * 2 + 9 + profiles.ProfileCount()));

  std::vector<std::string> paths;
  for (const Made& m : made)
    if (m.call.kind != WriterCall::kVox) paths.push_back(m.path);
  auto probed = ProbeMany(paths);
  for (const Made& m : made) {
    SCOPED_TRACE(m.path);
    if (m.call.kind == WriterCall::kVox) {
      // Headerless 4-bit ADPCM: half a byte per sample of half a second.
      EXPECT_NEAR(double(std::filesystem::file_size(m.path)), m.call.rate / 4.0, 8);
      continue;
    }
    // A path missing from the map means ffmpeg printed no audio line for that file.
    ASSERT_TRUE(probed.count(m.path));
    const Probed& p = probed[m.path];
    switch (m.call.kind) {
      case WriterCall::kMp2: EXPECT_EQ(p.codec, "mp2"); break;
      case WriterCall::kMp3: EXPECT_EQ(p.codec, "mp3"); break;
      case WriterCall::kOgg: EXPECT_EQ(p.codec, "vorbis"); break;
      case WriterCall::kWma: EXPECT_EQ(p.codec, "wmav2"); break;
      case WriterCall::kWav:
        // 8-bit WAV is unsigned and 16-bit is signed little-endian.
        EXPECT_EQ(p.codec, m.call.bits == 8 ? "pcm_u8" : "pcm_s16le");
        break;
      default: break;
    }
    if (m.call.kind == WriterCall::kWma) {
      // A second profile file, loaded from the same path, selects the call's profile number and
      // gives the rate and bit rate that profile should produce.
      WmaProfileFile check;
      check.LoadProfileFile(dir / "p.prx");
      check.ProfileNum(m.call.profile);
      EXPECT_EQ(p.rate, check.Current()->rate);
      EXPECT_EQ(p.kbps, check.Current()->bitrate);
    } else {
      EXPECT_EQ(p.rate, m.call.rate);
      if (m.call.kind != WriterCall::kWav)
        EXPECT_EQ(p.kbps, ExpectedKbps(m.call.kind, m.call.rate, m.expectedChannels,
                                       m.call.bitrate));
      else
        EXPECT_EQ(p.kbps, m.call.rate * m.expectedChannels * m.call.bits / 1000);
    }
    EXPECT_EQ(p.channels, m.expectedChannels);
  }
}
