// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <vector>

#include "AudioFile.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

constexpr int kRate = 44100;
// Slice lengths no codec's frame divides, so each file ends inside a frame.
constexpr int kSlices[] = {30011, 25463, 28117};

double Sine(int64_t n) { return 0.5 * std::sin(2 * std::numbers::pi * 441.0 * double(n) / kRate); }

// One slice of the endless sine as a 16-bit mono WAV.
bool WriteSlice(const std::string& path, int64_t from, int count) {
  AudioFile w;
  if (w.SetWavFormat(kRate, 1, 16) != 0 || w.CreateForWrite(path, 0) != 0) return false;
  SampleBlock b;
  b.rate = kRate;
  b.channels = 1;
  for (int i = 0; i < count; ++i) b.samples.push_back(int16_t(std::lround(Sine(from + i) * 32767)));
  return w.WriteSamples(b) == 0 && w.CloseFile() == 0;
}

// The file decoded by the kit's reader at 44.1 kHz mono.
std::vector<int16_t> Decode(const std::string& path) {
  std::vector<int16_t> all;
  AudioFile r;
  if (r.OpenForRead(path) != 0) return all;
  r.SetReadFormat(kRate, 1);
  for (SampleBlock b; !(b = r.ReadSamples(8192)).empty();) all.insert(all.end(), b.samples.begin(), b.samples.end());
  return all;
}

}  // namespace

// An album converted track by track plays without a gap or a click: slices of
// one sine, each converted on its own and decoded joined, are the sine again.
// The reader drops each format's encoder delay and padding as the file states it
// (LAME/Xing header, Vorbis granule positions, Opus pre-skip and end trimming,
// the edit list of an MP4).
TEST(Gapless, SlicesOfOneSineJoinAgainInEveryLossyFormat) {
  TempDir dir;
  std::vector<std::string> slices;
  int64_t at = 0;
  for (int count : kSlices) {
    slices.push_back(dir / ("slice" + std::to_string(slices.size()) + ".wav"));
    ASSERT_TRUE(WriteSlice(slices.back(), at, count));
    at += count;
  }
  const int64_t total = at;
  const struct {
    const char* extension;
    std::function<bool(const std::string& wav, const std::string& out)> make;
    int packet;  // samples of one packet at 44.1 kHz: how far a length may be off
  } formats[] = {
      {".mp3", [](const std::string& wav, const std::string& out) {
         AudioFile r, w;
         if (r.OpenForRead(wav) || w.SetMp3Format(kRate, 128, 1) || w.CreateForWrite(out, 0)) return false;
         for (SampleBlock b; !(b = r.ReadSamples(8192)).empty();) w.WriteSamples(b);
         return w.CloseFile() == 0;
       }, 1152},
      {".ogg", [](const std::string& wav, const std::string& out) {
         AudioFile r, w;
         if (r.OpenForRead(wav) || w.SetOggFormat(kRate, 1, 96) || w.CreateForWrite(out, 0)) return false;
         for (SampleBlock b; !(b = r.ReadSamples(8192)).empty();) w.WriteSamples(b);
         return w.CloseFile() == 0;
       }, 1024},
      {".opus", [](const std::string& wav, const std::string& out) {
         AudioFile r, w;
         if (r.OpenForRead(wav) || w.SetOpusFormat(96, 1) || w.CreateForWrite(out, 0)) return false;
         for (SampleBlock b; !(b = r.ReadSamples(8192)).empty();) w.WriteSamples(b);
         return w.CloseFile() == 0;
       }, 960},
      // AAC comes from FFmpeg's own encoder, which writes no iTunSMPB: its M4A
      // states the priming in an edit list, and the length there only to the
      // millisecond.
      {".m4a", [](const std::string& wav, const std::string& out) {
         return testsupport::Run("ffmpeg -v error -y -i " + Quote(wav) + " -c:a aac -b:a 128k " + Quote(out))
                    .exitCode == 0;
       }, 1024},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.extension);
    std::vector<int16_t> joined;
    for (size_t i = 0; i < slices.size(); ++i) {
      const std::string out = dir / ("slice" + std::to_string(i) + f.extension);
      ASSERT_TRUE(f.make(slices[i], out));
      const std::vector<int16_t> part = Decode(out);
      EXPECT_NEAR(double(part.size()), double(kSlices[i]), f.packet) << out;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    ASSERT_NEAR(double(joined.size()), double(total), 3.0 * f.packet);
    // The error of the codec over the whole run, and the worst within 200
    // samples of each join: a gap, an overlap or a click at a join is far
    // larger than the codec's noise anywhere else.
    double sum = 0;
    for (size_t n = 0; n < joined.size(); ++n) sum += std::pow(joined[n] / 32767.0 - Sine(int64_t(n)), 2);
    const double rms = std::sqrt(sum / double(joined.size()));
    EXPECT_LT(rms, 0.05);
    int64_t join = 0;
    for (int count : kSlices) {
      join += count;
      if (join >= int64_t(joined.size())) break;
      double worst = 0;
      for (int64_t n = std::max<int64_t>(0, join - 200); n < std::min<int64_t>(join + 200, joined.size()); ++n)
        worst = std::max(worst, std::abs(joined[size_t(n)] / 32767.0 - Sine(n)));
      EXPECT_LT(worst, 0.1) << "at the join after sample " << join;
    }
  }
}

// The reader gives an Ogg Vorbis file the samples libvorbis's own decoder gives,
// from the first to the last granule position, whichever encoder wrote it (the
// first packet yields no audio; FFmpeg's timestamps count it all the same).
TEST(Gapless, OggVorbisDecodesAsOggdecDoes) {
  TempDir dir;
  const std::string wav = dir / "slice.wav";
  ASSERT_TRUE(WriteSlice(wav, 0, kSlices[0]));
  // Each maker writes `ogg` from `wav`.
  const struct {
    const char* name;
    std::function<bool(const std::string& wav, const std::string& ogg)> make;
  } makers[] = {
      {"oggenc", [](const std::string& wav, const std::string& ogg) {
         return testsupport::Run("oggenc -Q -b 96 -o " + Quote(ogg) + " " + Quote(wav)).exitCode == 0;
       }},
      {"libvorbis through ffmpeg", [](const std::string& wav, const std::string& ogg) {
         return testsupport::Run("ffmpeg -v error -y -i " + Quote(wav) + " -c:a libvorbis -b:a 96k " + Quote(ogg))
                    .exitCode == 0;
       }},
      {"the writer", [](const std::string& wav, const std::string& ogg) {
         AudioFile r, w;
         if (r.OpenForRead(wav) || w.SetOggFormat(kRate, 1, 96) || w.CreateForWrite(ogg, 0)) return false;
         for (SampleBlock b; !(b = r.ReadSamples(8192)).empty();) w.WriteSamples(b);
         return w.CloseFile() == 0;
       }},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.name);
    const std::string ogg = dir / "made.ogg";
    ASSERT_TRUE(m.make(wav, ogg));
    const std::string raw = ogg + ".raw";
    ASSERT_EQ(testsupport::Run("oggdec -Q -R -o " + Quote(raw) + " " + Quote(ogg)).exitCode, 0);
    std::vector<int16_t> reference(std::filesystem::file_size(raw) / 2);
    {
      std::ifstream in(raw, std::ios::binary);
      in.read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * 2));
    }
    EXPECT_EQ(reference.size(), size_t(kSlices[0]));
    const std::vector<int16_t> decoded = Decode(ogg);
    ASSERT_EQ(decoded.size(), reference.size());
    int worst = 0;
    for (size_t n = 0; n < decoded.size(); ++n) worst = std::max(worst, std::abs(decoded[n] - reference[n]));
    // Float to 16 bits rounds differently by one step at most.
    EXPECT_LE(worst, 1);
  }
}

// An M4A's AAC is cut where its edit list ends, to the frame: where the movie's
// clock is coarser than a sample (FFmpeg's muxer counts milliseconds) the track's
// own sample durations tell the frame; a file whose clock is the sample rate
// states it itself; iTunSMPB comes before both.
TEST(Gapless, M4aAacEndsWhereItsSourceEnded) {
  TempDir dir;
  const std::string wav = dir / "slice.wav";
  ASSERT_TRUE(WriteSlice(wav, 0, kSlices[0]));
  const std::string ffmpeg = "ffmpeg -v error -y -i " + Quote(wav) + " -c:a aac -b:a 128k ";
  const struct {
    const char* name;
    std::string options;
    int64_t frames;
  } cases[] = {
      {"movie clock in milliseconds", "", kSlices[0]},
      {"movie clock at the sample rate", "-movie_timescale 44100 ", kSlices[0]},
      {"movie clock of QuickTime", "-movie_timescale 600 ", kSlices[0]},
      // 30000 frames stated, fewer than the edit list holds.
      {"iTunSMPB", "", 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = dir / "made.m4a";
    ASSERT_EQ(testsupport::Run(ffmpeg + c.options + Quote(m4a)).exitCode, 0);
    // iTunes's freeform atom, as mutagen writes it: 30000 frames after 1024 of priming.
    if (c.frames == 30000) {
      ASSERT_EQ(testsupport::Run("/usr/bin/python3 -c 'import sys; from mutagen.mp4 import MP4, MP4FreeForm; "
                                 "f = MP4(sys.argv[1]); f[\"----:com.apple.iTunes:iTunSMPB\"] = "
                                 "[MP4FreeForm(b\" 00000000 00000400 00000000 0000000000007530\")]; f.save()' " +
                                 Quote(m4a))
                    .exitCode,
                0);
    }
    const std::vector<int16_t> decoded = Decode(m4a);
    ASSERT_EQ(int64_t(decoded.size()), c.frames);
    // The priming is gone: the decoded sound lies on the source's.
    double worst = 0;
    for (size_t n = 1000; n + 1000 < decoded.size(); ++n)
      worst = std::max(worst, std::abs(decoded[n] / 32767.0 - Sine(int64_t(n))));
    EXPECT_LT(worst, 0.1);
  }
}
