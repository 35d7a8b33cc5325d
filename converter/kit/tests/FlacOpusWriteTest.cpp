// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>

#include "AudioFile.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Probe;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

// Each read asks for one second of samples, rate times channels. An empty block means either the
// end or a failure, and ReadFailed tells which one. A writer error is returned as it is.
int Copy(AudioFile& reader, AudioFile& writer) {
  for (;;) {
    SampleBlock b = reader.ReadSamples(int64_t(reader.BlockRate()) * reader.BlockChannels());
    if (b.empty()) return reader.ReadFailed() ? -1 : 0;
    if (int ret = writer.WriteSamples(b); ret < 0) return ret;
  }
}

// The steps run only while ret stays 0, so the first failure skips the rest. The callback picks
// the output format after the reader has opened and before the file is created. On failure both
// objects' last errors are joined into error.
int Convert(const std::string& from, const std::string& to, const std::function<int(AudioFile&)>& set,
            std::string& error) {
  AudioFile reader, writer;
  int ret = reader.OpenForRead(from);
  // As every caller does: "as the source" is the reader's format.
  if (ret == 0) writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
  if (ret == 0) ret = set(writer);
  if (ret == 0) ret = writer.CreateForWrite(to, 0);
  if (ret == 0) ret = Copy(reader, writer);
  if (ret == 0) ret = writer.CloseFile();
  if (ret != 0) error = writer.LastError() + reader.LastError();
  return ret;
}

// The file's samples as FFmpeg decodes them, 16-bit interleaved.
std::string Pcm16(const std::string& path, const std::string& extra = "") {
  // The extra options go just before the raw output, for example "-ar 48000" to resample the
  // decode.
  return testsupport::Run("ffmpeg -v error -i " + Quote(path) + " " + extra + " -f s16le -").out;
}

// Reads a little-endian 16-bit value at byte offset at.
uint16_t Le16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

}  // namespace

// Whatever the level, width, rate or channels, a FLAC file holds the samples it
// was given: flac's own test passes and FFmpeg decodes them back bit for bit.
TEST(AudioFileWrite, FlacDecodesToExactlyTheSamplesGiven) {
  TempDir dir;
  const struct {
    const char* name;
    int sourceRate, sourceChannels;
    int rate, channels, bits, level;
    // Zeros for rate, channels or bits mean the result follows the source, with 16 bits, as the
    // want columns show for cases a and b.
    int wantRate, wantChannels, wantBits;
  } cases[] = {
      {"a.flac", 44100, 2, 0, 0, 0, 5, 44100, 2, 16},
      {"b.flac", 22050, 1, 0, 0, 16, 0, 22050, 1, 16},
      {"c.flac", 44100, 2, 0, 0, 24, 8, 44100, 2, 24},
      {"d.flac", 48000, 2, 48000, 2, 16, 3, 48000, 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir / (std::string(c.name) + ".wav"), out = dir / c.name;
    ASSERT_TRUE(testsupport::MakeTone(src, 1.3, c.sourceRate, c.sourceChannels));
    std::string error;
    ASSERT_EQ(Convert(src, out, [&](AudioFile& w) { return w.SetFlacFormat(c.rate, c.channels, c.bits, c.level); },
                      error),
              0)
        << error;
    // flac -t decodes the file and checks its stored checksum; -s keeps it quiet.
    EXPECT_EQ(testsupport::Run("flac -t -s " + Quote(out)).exitCode, 0);
    auto p = Probe(out);
    EXPECT_EQ(p["codec_name"], "flac");
    EXPECT_EQ(p["sample_rate"], std::to_string(c.wantRate));
    EXPECT_EQ(p["channels"], std::to_string(c.wantChannels));
    EXPECT_EQ(testsupport::Run("metaflac --show-bps " + Quote(out)).out, std::to_string(c.wantBits) + "\n");
    // A 24-bit file carries the 16-bit samples in its top bits; cut back, they are equal.
    const std::string decoded = Pcm16(out);
    ASSERT_FALSE(decoded.empty());
    EXPECT_TRUE(decoded == Pcm16(src)) << decoded.size() << " bytes decoded";
  }
}

// Pink noise is used so that compression has work to do. Level 8 must give a smaller file than
// level 0 from the same source.
TEST(AudioFileWrite, FlacLevelsTradeTimeForSize) {
  TempDir dir;
  const std::string src = dir / "noise.wav";
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 " + Quote(src) + " synth 2 pinknoise vol 0.3").exitCode, 0);
  std::string error;
  ASSERT_EQ(Convert(src, dir / "0.flac", [](AudioFile& w) { return w.SetFlacFormat(0, 0, 0, 0); }, error), 0);
  ASSERT_EQ(Convert(src, dir / "8.flac", [](AudioFile& w) { return w.SetFlacFormat(0, 0, 0, 8); }, error), 0);
  EXPECT_LT(std::filesystem::file_size(dir / "8.flac"), std::filesystem::file_size(dir / "0.flac"));
}

// Opus is 48 kHz whatever the source; its header says how much the decoder drops
// at the start, its last page where the sound ends, and adds no gain: decoded,
// it is as long as the source.
TEST(AudioFileWrite, OpusKeepsTheSourceLengthWithPreSkipAndNoGain) {
  TempDir dir;
  const struct {
    const char* name;
    int sourceRate, sourceChannels, kbps, channels;
  } cases[] = {
      {"a.opus", 44100, 2, 128, 0},
      {"b.opus", 48000, 2, 64, 1},
      {"c.opus", 22050, 1, 510, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir / (std::string(c.name) + ".wav"), out = dir / c.name;
    const double seconds = 1.37;
    ASSERT_TRUE(testsupport::MakeTone(src, seconds, c.sourceRate, c.sourceChannels));
    std::string error;
    ASSERT_EQ(Convert(src, out, [&](AudioFile& w) { return w.SetOpusFormat(c.kbps, c.channels); }, error), 0)
        << error;
    auto p = Probe(out);
    EXPECT_EQ(p["codec_name"], "opus");
    // A channel setting of 0 keeps the source's channel count.
    const int channels = c.channels ? c.channels : c.sourceChannels;
    EXPECT_EQ(p["channels"], std::to_string(channels));
    const std::string bytes = testsupport::ReadAll(out);
    const size_t head = bytes.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    // Following the OpusHead layout, the 8-byte magic is followed by version and channel-count
    // bytes, so pre-skip sits at offset 10. After the 4-byte input rate, the output gain sits at
    // offset 16.
    EXPECT_GT(Le16(bytes, head + 10), 0) << "pre-skip";
    EXPECT_EQ(Le16(bytes, head + 16), 0) << "output gain";
    // The decode is forced to 48 kHz, and bytes / (2·channels) gives the frame count. For 1.37 s
    // that is 65760 frames, with a tolerance of 2.
    const double frames = double(Pcm16(out, "-ar 48000").size()) / (2 * channels);
    EXPECT_NEAR(frames, seconds * 48000, 2);
    EXPECT_EQ(testsupport::Run("opusinfo " + Quote(out)).exitCode, 0);
  }
}

TEST(AudioFileWrite, FlacAndOpusRefuseWhatTheyCannotWrite) {
  AudioFile w;
  // 20 bits, level 9, three channels and a 500 Hz rate are each refused.
  EXPECT_EQ(w.SetFlacFormat(44100, 2, 20, 5), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetFlacFormat(44100, 2, 16, 9), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetFlacFormat(44100, 3, 16, 5), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetFlacFormat(500, 2, 16, 5), AudioFile::kBadArgument);
  // Both 5 and 511 kbps are refused, while 6 kbps here and 510 kbps in the Opus cases are
  // accepted. Three channels are refused as well.
  EXPECT_EQ(w.SetOpusFormat(5, 2), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetOpusFormat(511, 2), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetOpusFormat(128, 3), AudioFile::kBadArgument);
  EXPECT_EQ(w.SetOpusFormat(6, 1), AudioFile::kOk);
  EXPECT_EQ(w.SetFlacFormat(0, 0, 0, 0), AudioFile::kOk);
}
