// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include "AudioFile.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

// A 32-bit FLAC file: sox writes the 32-bit WAV, libFLAC's tool encodes it.
bool MakeFlac32(const TempDir& dir, const std::string& name, double seconds) {
  // The 32-bit WAV is written next to the FLAC file, under the FLAC name plus ".wav".
  const std::string wav = dir / (name + ".wav");
  return testsupport::MakeTone(wav, seconds, 44100, 2, 440, "-b 32 -e signed-integer") &&
         testsupport::Run("flac -s -f -o " + Quote(dir / name) + " " + Quote(wav)).exitCode == 0;
}

// Reads blocks of 8192 until an empty one and returns the interleaved samples joined. An empty
// block ends the loop both at the end and on a failure, so callers check ReadFailed afterwards.
std::vector<int16_t> ReadAll(AudioFile& f) {
  std::vector<int16_t> all;
  for (;;) {
    SampleBlock b = f.ReadSamples(8192);
    if (b.empty()) return all;
    all.insert(all.end(), b.samples.begin(), b.samples.end());
  }
}

}  // namespace

TEST(WideSource, SourceBitsTellTheSourcesPrecision) {
  TempDir dir;
  ASSERT_TRUE(testsupport::MakeTone(dir / "u8.wav", 0.2, 22050, 1, 440, "-b 8"));
  ASSERT_TRUE(testsupport::MakeTone(dir / "s16.wav", 0.2, 44100, 2, 440, "-b 16"));
  ASSERT_TRUE(testsupport::MakeTone(dir / "s24.flac", 0.2, 192000, 2, 440, "-b 24"));
  ASSERT_TRUE(testsupport::MakeTone(dir / "f32.wav", 0.2, 44100, 2, 440, "-e floating-point -b 32"));
  ASSERT_TRUE(MakeFlac32(dir, "s32.flac", 0.2));
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "lossy.mp3", 0.2, 44100, 2, "-c:a libmp3lame"));
  // A lossy MP3 has no source precision, so it reports 0 bits.
  const struct {
    const char* name;
    int bits;
  } cases[] = {{"u8.wav", 8}, {"s16.wav", 16}, {"s24.flac", 24}, {"f32.wav", 32}, {"s32.flac", 32}, {"lossy.mp3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFile f;
    ASSERT_EQ(f.OpenForRead(dir / c.name), 0) << f.LastError();
    EXPECT_EQ(f.SourceBits(), c.bits);
  }
}

// libFLAC decodes what FFmpeg cannot: every sample, the same after a seek as
// read from the start, and a file cut short fails as a truncated one does.
TEST(WideSource, Flac32ReadsSeeksAndTellsTruncation) {
  TempDir dir;
  ASSERT_TRUE(MakeFlac32(dir, "s32.flac", 1.5));
  AudioFile f;
  ASSERT_EQ(f.OpenForRead(dir / "s32.flac"), 0) << f.LastError();
  // 1.5 s at 44100 Hz is 1.5 × 44100 = 66150 frames.
  EXPECT_EQ(f.LengthFrames(), 66150);
  EXPECT_EQ(f.FileChannels(), 2);
  const std::vector<int16_t> all = ReadAll(f);
  EXPECT_FALSE(f.ReadFailed()) << f.LastError();
  // Two channels are interleaved: 66150 × 2 = 132300 samples.
  ASSERT_EQ(all.size(), 66150u * 2);
  // The tone reaches half of full scale: nothing was lost to silence.
  EXPECT_GT(*std::max_element(all.begin(), all.end()), 16000);

  // The targets cover the start, both sides of 4096 and the last frame.
  for (int64_t target : {0, 1, 4095, 4096, 30000, 66149}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(f.SeekFrame(target), target) << f.LastError();
    const std::vector<int16_t> rest = ReadAll(f);
    // After a seek the rest is the tail of the full read from sample target × 2. For example,
    // 30000 leaves 132300 − 60000 = 72300 samples.
    ASSERT_EQ(rest.size(), all.size() - size_t(target) * 2);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + target * 2));
  }
  // A seek past the end lands on the length, and the read that follows is empty without counting
  // as a failure.
  EXPECT_EQ(f.SeekFrame(70000), 66150);
  EXPECT_TRUE(f.ReadSamples(4096).empty());
  EXPECT_FALSE(f.ReadFailed());

  const std::string bytes = testsupport::ReadAll(dir / "s32.flac");
  // The cut file still opens; the missing half shows up only while reading.
  testsupport::WriteAll(dir / "cut.flac", bytes.substr(0, bytes.size() / 2));
  AudioFile cut;
  ASSERT_EQ(cut.OpenForRead(dir / "cut.flac"), 0) << cut.LastError();
  ReadAll(cut);
  EXPECT_TRUE(cut.ReadFailed());
  EXPECT_NE(cut.LastError().find("truncated"), std::string::npos) << cut.LastError();
}
