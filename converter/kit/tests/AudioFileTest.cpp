// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "AudioFile.h"
#include "AudioInformation.h"
#include "DiskAudio.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Probe;
using testsupport::TempDir;

namespace {

// Reads the whole file through the object, one second at a time.
std::vector<int16_t> ReadWhole(AudioFile& f) {
  std::vector<int16_t> all;
  for (;;) {
    SampleBlock b = f.ReadSamples(int64_t(f.BlockRate()) * f.BlockChannels());
    if (b.empty()) break;
    EXPECT_EQ(b.rate, f.BlockRate());
    EXPECT_EQ(b.channels, f.BlockChannels());
    all.insert(all.end(), b.samples.begin(), b.samples.end());
  }
  return all;
}

double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Copies the reader into the writer in one-second blocks.
int Copy(AudioFile& reader, AudioFile& writer) {
  for (;;) {
    SampleBlock b = reader.ReadSamples(int64_t(reader.BlockRate()) * reader.BlockChannels());
    if (b.empty()) return reader.ReadFailed() ? -1 : 0;
    int ret = writer.WriteSamples(b);
    if (ret < 0) return ret;
  }
}

}  // namespace

TEST(AudioFileRead, ReadsEveryFrameOfEachInputType) {
  TempDir dir;
  struct Case {
    const char* name;
    int rate, channels;
    const char* args;
  } cases[] = {
      {"a.wav", 44100, 2, "-c:a pcm_s16le"},
      {"b.mp3", 44100, 2, "-c:a libmp3lame -b:a 128k"},
      {"c.mp2", 32000, 1, "-c:a mp2 -b:a 64k"},
      {"d.ogg", 22050, 2, "-c:a libvorbis -b:a 64k"},
      {"e.wma", 44100, 2, "-c:a wmav2 -b:a 128k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    ASSERT_TRUE(testsupport::MakeWithFfmpeg(path, 1.5, c.rate, c.channels, c.args));
    AudioFile f;
    f.InitFlag(true);
    ASSERT_EQ(f.OpenForRead(path, 0, 1), 0) << f.LastError();
    EXPECT_EQ(f.OpenError(), 0);
    EXPECT_EQ(f.FileRate(), c.rate);
    EXPECT_EQ(f.FileChannels(), c.channels);
    EXPECT_EQ(f.BlockRate(), c.rate);
    EXPECT_EQ(f.BlockChannels(), c.channels);
    EXPECT_FALSE(f.FormatText().empty());
    // Lossy codecs add their priming and padding; a tenth of a second covers it.
    EXPECT_NEAR(double(f.LengthFrames()), 1.5 * c.rate, 0.1 * c.rate);
    std::vector<int16_t> all = ReadWhole(f);
    EXPECT_FALSE(f.ReadFailed()) << f.LastError();
    EXPECT_NEAR(double(all.size()) / c.channels, 1.5 * c.rate, 0.1 * c.rate);
    EXPECT_GT(Rms(all), 1000);  // the tone (RMS near 2,050) is there, not silence
    f.CloseFile();
    EXPECT_TRUE(f.FormatText().empty());
  }
}

TEST(AudioFileRead, SetReadFormatResamplesAndMixes) {
  TempDir dir;
  std::string path = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(path, 2.0, 44100, 2));
  AudioFile f;
  ASSERT_EQ(f.OpenForRead(path), 0);
  // Part of a block read before the change is carried over, not lost.
  SampleBlock first = f.ReadSamples(4410 * 2);
  ASSERT_EQ(first.size(), 8820u);
  f.SetReadFormat(22050, 1);
  EXPECT_EQ(f.BlockRate(), 22050);
  EXPECT_EQ(f.BlockChannels(), 1);
  std::vector<int16_t> rest = ReadWhole(f);
  EXPECT_NEAR(double(rest.size()), (2.0 - 0.1) * 22050, 200);
  EXPECT_GT(Rms(rest), 3000);
}

// A mono source widened to stereo, on reading or on writing, puts the source's
// samples unchanged into both channels: a burn or a conversion of a mono file must
// not come out quieter than the file.
TEST(AudioFileRead, MonoWidenedToStereoKeepsItsLevel) {
  TempDir dir;
  std::string path = dir / "mono.wav";
  ASSERT_TRUE(testsupport::MakeTone(path, 0.5, 44100, 1, 440, "-b 16"));
  AudioFile plain;
  ASSERT_EQ(plain.OpenForRead(path), 0);
  std::vector<int16_t> mono = ReadWhole(plain);
  ASSERT_FALSE(mono.empty());

  AudioFile widened;
  ASSERT_EQ(widened.OpenForRead(path), 0);
  widened.SetReadFormat(44100, 2);
  std::vector<int16_t> stereo = ReadWhole(widened);
  ASSERT_EQ(stereo.size(), mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(stereo[2 * i], mono[i]) << "frame " << i;
    ASSERT_EQ(stereo[2 * i + 1], mono[i]) << "frame " << i;
  }

  AudioFile reader, writer;
  ASSERT_EQ(reader.OpenForRead(path), 0);
  ASSERT_EQ(writer.SetWavFormat(44100, 2, 16), 0) << writer.LastError();
  ASSERT_EQ(writer.CreateForWrite(dir / "stereo.wav", 0), 0) << writer.LastError();
  ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
  ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
  AudioFile back;
  ASSERT_EQ(back.OpenForRead(dir / "stereo.wav"), 0);
  EXPECT_EQ(ReadWhole(back), stereo);
}

// Rate and channel changes run in float and add no dither: digital silence stays
// digital silence whatever the reader is asked to deliver.
TEST(AudioFileRead, SilenceStaysSilentThroughEveryConversion) {
  TempDir dir;
  const std::string path = dir / "silence.wav";
  ASSERT_TRUE(testsupport::Run("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=5.1,atrim=0:1 -c:a pcm_s16le " +
                               testsupport::Quote(path))
                  .exitCode == 0);
  const std::pair<int, int> formats[] = {{44100, 2}, {48000, 2}, {22050, 1}, {96000, 2}, {8000, 1}};
  for (auto [rate, channels] : formats) {
    SCOPED_TRACE(std::to_string(rate) + "/" + std::to_string(channels));
    AudioFile f;
    ASSERT_EQ(f.OpenForRead(path), 0) << f.LastError();
    f.SetReadFormat(rate, channels);
    const std::vector<int16_t> all = ReadWhole(f);
    EXPECT_NEAR(double(all.size()) / channels, rate, rate / 100.0);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int16_t v) { return v == 0; }));
  }
}

TEST(AudioFileRead, SeekFrameMovesThePosition) {
  TempDir dir;
  std::string path = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(path, 2.0, 8000, 1));
  AudioFile f;
  ASSERT_EQ(f.OpenForRead(path), 0);
  EXPECT_EQ(f.SeekFrame(12000, 3), 12000);
  std::vector<int16_t> rest = ReadWhole(f);
  EXPECT_NEAR(double(rest.size()), 4000, 10);
}

// A seek lands on the very frame it names, in every format the kit reads: what
// follows it is what a read from the start gives from that frame on. Lossy
// decoders need the packets before the target to rebuild their state, and the
// demuxers of MP3, Ogg and ASF land on a packet or page before it (ASF with a
// clock of milliseconds), so the reader decodes from there and drops the rest.
TEST(AudioFileRead, SeeksAreSampleExactInEveryFormat) {
  TempDir dir;
  struct Case {
    const char* name;
    int rate, channels;
    const char* args;
    // FFmpeg's MPEG audio layer 2 synthesis carries its rounding from sample to
    // sample, so the last bit depends on where decoding began.
    int tolerance;
  } cases[] = {
      {"a.wav", 44100, 2, "-c:a pcm_s16le", 0},
      {"b.mp3", 44100, 2, "-c:a libmp3lame -b:a 128k", 0},
      {"c.mp2", 32000, 1, "-c:a mp2 -b:a 96k", 1},
      {"d.ogg", 22050, 2, "-c:a libvorbis -b:a 64k", 0},
      {"e.ogg", 44100, 2, "-c:a libvorbis -b:a 128k", 0},
      {"f.wma", 44100, 2, "-c:a wmav2 -b:a 128k", 0},
      {"g.mp3", 22050, 1, "-c:a libmp3lame -b:a 48k", 0},
      {"h.mp2", 44100, 2, "-c:a mp2 -b:a 192k", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // Noise: a frame early or late shows as a large difference anywhere.
    ASSERT_TRUE(testsupport::Run("ffmpeg -v error -y -f lavfi -i anoisesrc=d=4:c=pink:a=0.3:s=7:r=" +
                                 std::to_string(c.rate) + " -ac " + std::to_string(c.channels) + " " + c.args +
                                 " " + testsupport::Quote(path))
                    .exitCode == 0);
    AudioFile whole;
    ASSERT_EQ(whole.OpenForRead(path), 0) << whole.LastError();
    const std::vector<int16_t> ref = ReadWhole(whole);
    const int64_t frames = int64_t(ref.size()) / c.channels;
    ASSERT_GT(frames, 3 * c.rate);

    AudioFile f;
    ASSERT_EQ(f.OpenForRead(path), 0);
    // Forwards, backwards, twice to one place, inside the first packet, at the
    // last frame and at the very end.
    const int64_t targets[] = {c.rate * 2 + 17, 1, 700, c.rate / 2 + 3, c.rate / 2 + 3, 0, frames - 999, frames - 1,
                               frames};
    for (int64_t t : targets) {
      SCOPED_TRACE(t);
      // Where the stated length falls short of the audio, a seek stops there.
      t = std::min(t, f.LengthFrames());
      ASSERT_EQ(f.SeekFrame(t, 3), t) << f.LastError();
      // Some of what follows, then the next seek from the middle of the file.
      std::vector<int16_t> got;
      while (got.size() < size_t(c.rate) * c.channels) {
        SampleBlock b = f.ReadSamples(4096);
        if (b.empty()) break;
        got.insert(got.end(), b.samples.begin(), b.samples.end());
      }
      const size_t from = size_t(t) * c.channels;
      ASSERT_EQ(got.size(), std::min(ref.size() - from, got.size()));
      ASSERT_EQ(got.empty(), from == ref.size());
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[from + i]));
      // A frame early or late differs by thousands.
      EXPECT_LE(worst, c.tolerance);
    }
    EXPECT_FALSE(f.ReadFailed()) << f.LastError();
  }
}

TEST(AudioFileRead, BadSourcesFailWithADescription) {
  TempDir dir;
  testsupport::WriteAll(dir / "empty.mp3", "");
  testsupport::WriteAll(dir / "noise.mp3", std::string(5000, '\x5a'));
  testsupport::WriteAll(dir / "text.wav", "RIFF but nothing more");
  // A device never ends: it is refused rather than read forever.
  for (std::string path : {dir / "missing.wav", dir / "empty.mp3", dir / "noise.mp3",
                           dir / "text.wav", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    AudioFile f;
    EXPECT_LT(f.OpenForRead(path), 0);
    EXPECT_LT(f.OpenError(), 0);
    EXPECT_FALSE(f.LastError().empty());
    EXPECT_TRUE(f.FormatText().empty());
    EXPECT_TRUE(f.ReadSamples(1000).empty());
  }
}

TEST(AudioFileRead, TruncatedFilesEndWithAFailure) {
  TempDir dir;
  // A WAV header and an MP3 Info header state the length; a file cut to a third
  // of it is reported, not passed off as a short file.
  ASSERT_TRUE(testsupport::MakeTone(dir / "cut.wav", 4.0, 44100, 2));
  std::filesystem::resize_file(dir / "cut.wav", 44 + 44100 * 4);
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(dir / "cut.mp3", 6.0, 44100, 2,
                                          "-c:a libmp3lame -b:a 128k"));
  std::filesystem::resize_file(dir / "cut.mp3", 32000);
  for (std::string path : {dir / "cut.wav", dir / "cut.mp3"}) {
    SCOPED_TRACE(path);
    AudioFile f;
    ASSERT_EQ(f.OpenForRead(path), 0) << f.LastError();
    ReadWhole(f);
    EXPECT_TRUE(f.ReadFailed());
    EXPECT_NE(f.LastError().find("truncated"), std::string::npos) << f.LastError();
  }
  // Whole files of every type end cleanly (see ReadsEveryFrameOfEachInputType).
}

TEST(AudioFileWrite, BlocksAreConvertedToTheFormatSetLast) {
  TempDir dir;
  std::string src = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(src, 1.0, 44100, 2));
  struct Case {
    const char* name;
    int (*set)(AudioFile&);
    const char* codec;
    int rate, channels;
  } cases[] = {
      {"o.wav", [](AudioFile& w) { return w.SetWavFormat(8000, 1, 8); }, "pcm_u8", 8000, 1},
      {"o.mp3", [](AudioFile& w) { return w.SetMp3Format(22050, 64, 1); }, "mp3", 22050, 1},
      {"o.mp2", [](AudioFile& w) { return w.SetMp2Format(48000, 192, 2); }, "mp2", 48000, 2},
      {"o.ogg", [](AudioFile& w) { return w.SetOggFormat(32000, 2, 96, 0, 0, true); }, "vorbis",
       32000, 2},
      {"o.wma", [](AudioFile& w) { return w.SetWmaProfile(1); }, "wmav2", 44100, 2},
      // Channel count 0 follows the blocks.
      {"z.mp3", [](AudioFile& w) { return w.SetMp3Format(44100, 128, 0); }, "mp3", 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFile reader, writer;
    ASSERT_EQ(reader.OpenForRead(src), 0);
    ASSERT_EQ(c.set(writer), 0) << writer.LastError();
    ASSERT_EQ(writer.CreateForWrite(dir / c.name, 0), 0) << writer.LastError();
    ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
    ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
    auto p = Probe(dir / c.name);
    EXPECT_EQ(p["codec_name"], c.codec);
    EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(p["channels"], std::to_string(c.channels));
    EXPECT_NEAR(std::stod(p["duration"].empty() ? "0" : p["duration"]), 1.0, 0.1);
  }
}

// FFmpeg takes a leading "word:" as a protocol; the kit's names are files, read
// and written in the current folder like any other bare name.
TEST(AudioFileWrite, NamesThatLookLikeProtocolsAreFiles) {
  TempDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(testsupport::MakeTone(dir / "x.wav", 0.3, 44100, 2));
  ASSERT_TRUE(testsupport::MakeTone(dir / "long.wav", 1.0, 44100, 2));
  std::filesystem::rename(dir / "long.wav", dir / "file:x.wav");
  std::filesystem::copy_file(dir / "file:x.wav", dir / "Disc1:Intro.wav");
  // "file:x.wav" is that file, not x.wav.
  for (const char* name : {"Disc1:Intro.wav", "file:x.wav"}) {
    SCOPED_TRACE(name);
    AudioFile f;
    ASSERT_EQ(f.OpenForRead(name), 0) << f.LastError();
    EXPECT_EQ(f.LengthFrames(), 44100);
  }
  struct Case {
    const char* name;
    int (*set)(AudioFile&);
  } cases[] = {
      {"Disc1:Out.wav", [](AudioFile& w) { return w.SetWavFormat(22050, 2, 16); }},
      {"Disc1:Out.mp3", [](AudioFile& w) { return w.SetMp3Format(44100, 128, 2); }},
      {"Disc1:Out.mp2", [](AudioFile& w) { return w.SetMp2Format(44100, 128, 2); }},
      {"Disc1:Out.ogg", [](AudioFile& w) { return w.SetOggFormat(44100, 2, 128, 0, 0, true); }},
      {"Disc1:Out.wma", [](AudioFile& w) { return w.SetWmaProfile(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFile reader, writer;
    ASSERT_EQ(reader.OpenForRead("Disc1:Intro.wav"), 0);
    ASSERT_EQ(c.set(writer), 0);
    ASSERT_EQ(writer.CreateForWrite(c.name, 0), 0) << writer.LastError();
    ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
    ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
    // The tag copy reads the new file back by the same name.
    AudioInformation info;
    EXPECT_EQ(info.GetAudioInformation(c.name), 0) << info.LastError();
    EXPECT_NEAR(double(info.Duration), 1000, 100);
  }
  std::filesystem::current_path(cwd);
}

TEST(AudioFileWrite, ResamplingFiltersInsteadOfDroppingSamples) {
  // A 5 kHz tone has no place in 8 kHz audio: a resampler that picks every n-th
  // sample folds it down to an audible 3 kHz tone; a filtering one removes it.
  TempDir dir;
  std::string src = dir / "high.wav";
  ASSERT_TRUE(testsupport::MakeTone(src, 1.0, 48000, 1, 5000));
  AudioFile reader, writer;
  ASSERT_EQ(reader.OpenForRead(src), 0);
  ASSERT_EQ(writer.SetWavFormat(8000, 1, 16), 0);
  ASSERT_EQ(writer.CreateForWrite(dir / "low.wav"), 0);
  ASSERT_EQ(Copy(reader, writer), 0);
  ASSERT_EQ(writer.CloseFile(), 0);
  AudioFile check;
  ASSERT_EQ(check.OpenForRead(dir / "low.wav"), 0);
  EXPECT_EQ(check.FileRate(), 8000);
  std::vector<int16_t> out = ReadWhole(check);
  EXPECT_NEAR(double(out.size()), 8000, 100);
  EXPECT_LT(Rms(out), 300);  // the tone itself has an RMS near 11,600
}

// A conversion is a function of its input: the same file written twice, with
// a rate change into 16-bit formats, gives the same bytes.
TEST(AudioFileWrite, ResampledSixteenBitOutputIsTheSameEveryTime) {
  TempDir dir;
  std::string src = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(src, 1.0, 22050, 2));
  struct Case {
    const char* name;
    std::function<int(AudioFile&)> format;
  } cases[] = {
      {"wav", [](AudioFile& w) { return w.SetWavFormat(44100, 2, 16); }},
      {"mp2", [](AudioFile& w) { return w.SetMp2Format(44100, 128, 2); }},
      {"vox", [](AudioFile& w) { return w.SetVoxFormat(8000); }},
  };
  for (const Case& c : cases) {
    std::string bytes[2];
    for (std::string& out : bytes) {
      AudioFile reader, writer;
      ASSERT_EQ(reader.OpenForRead(src), 0);
      ASSERT_EQ(c.format(writer), 0) << c.name;
      const std::string path = dir / (std::string("o.") + c.name);
      ASSERT_EQ(writer.CreateForWrite(path), 0) << writer.LastError();
      ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
      ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
      out = testsupport::ReadAll(path);
    }
    EXPECT_GT(bytes[0].size(), 1000u) << c.name;
    EXPECT_TRUE(bytes[0] == bytes[1]) << c.name;
  }
}

TEST(AudioFileWrite, VoxIsHeaderlessAdpcmMono) {
  TempDir dir;
  std::string src = dir / "tone.wav";
  ASSERT_TRUE(testsupport::MakeTone(src, 2.0, 44100, 2));
  AudioFile reader, writer;
  ASSERT_EQ(reader.OpenForRead(src), 0);
  ASSERT_EQ(writer.SetVoxFormat(8000), 0);
  ASSERT_EQ(writer.CreateForWrite(dir / "o.vox"), 0) << writer.LastError();
  ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
  ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
  // Four bits per sample at 8 kHz for two seconds.
  EXPECT_NEAR(double(std::filesystem::file_size(dir / "o.vox")), 8000.0, 50);
  // sox decodes it back to the tone.
  auto r = testsupport::Run("sox -t vox -r 8000 " + testsupport::Quote(dir / "o.vox") +
                            " -n stat 2>&1");
  EXPECT_EQ(r.exitCode, 0);
}

// "OGG CBR; ...; 128 Kbps" promises that bit rate: over a minute of noise the
// file averages it within a tenth.
TEST(AudioFileWrite, OggAveragesTheChosenBitRate) {
  TempDir dir;
  struct Case {
    int rate, channels, kbps;
  } cases[] = {{44100, 2, 128}, {44100, 2, 64}, {32000, 1, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.kbps) + " kbps");
    std::string src = dir / "pink.wav";
    ASSERT_EQ(testsupport::Run("sox -n -r " + std::to_string(c.rate) + " -c " +
                               std::to_string(c.channels) + " -b 16 " + testsupport::Quote(src) +
                               " synth 60 pinknoise vol 0.5")
                  .exitCode,
              0);
    AudioFile reader, writer;
    ASSERT_EQ(reader.OpenForRead(src), 0);
    ASSERT_EQ(writer.SetOggFormat(c.rate, c.channels, c.kbps, 0, 0, true), 0);
    ASSERT_EQ(writer.EffectiveBitrate(), c.kbps);
    ASSERT_EQ(writer.CreateForWrite(dir / "o.ogg", 0), 0) << writer.LastError();
    ASSERT_EQ(Copy(reader, writer), 0) << writer.LastError();
    ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
    const double kbps = std::filesystem::file_size(dir / "o.ogg") * 8.0 / 60.0 / 1000.0;
    EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.1);
  }
}

TEST(AudioFileWrite, UnreachableFormatsAreTakenAtTheNearestBitRate) {
  struct Case {
    int rate, asked, channels, expected;
    bool mp3;
  } cases[] = {
      {12000, 160, 2, 64, true},   // MPEG-2.5 stops at 64 kbit/s
      {8000, 96, 1, 64, true},
      {44100, 128, 2, 128, true},
      {32000, 80, 2, 96, false},   // layer II stereo has no 80 kbit/s
      {48000, 320, 1, 192, false}, // nor mono above 192 kbit/s
      {22050, 56, 2, 56, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.asked));
    AudioFile w;
    if (c.mp3) ASSERT_EQ(w.SetMp3Format(c.rate, c.asked, c.channels), 0);
    else ASSERT_EQ(w.SetMp2Format(c.rate, c.asked, c.channels), 0);
    EXPECT_EQ(w.EffectiveBitrate(), c.expected);
  }
}

TEST(AudioFileWrite, FailuresAreReportedAndLeaveNoFile) {
  TempDir dir;
  SampleBlock block{std::vector<int16_t>(44100 * 2, 1000), 44100, 2};

  AudioFile noFormat;
  EXPECT_EQ(noFormat.CreateForWrite(dir / "x.mp3"), AudioFile::kNoFormat);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.mp3"));
  EXPECT_LT(noFormat.WriteSamples(block), 0);

  AudioFile badProfile;
  EXPECT_LT(badProfile.SetWmaProfile(99), 0);
  EXPECT_LT(badProfile.SetMp3Format(44000, 128, 2), 0);
  EXPECT_FALSE(badProfile.LastError().empty());

  std::filesystem::create_directory(dir / "locked");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
  AudioFile locked;
  ASSERT_EQ(locked.SetMp3Format(44100, 128, 2), 0);
  if (geteuid() != 0) {  // root writes anywhere
    EXPECT_LT(locked.CreateForWrite(dir / "locked/x.mp3"), 0);
    EXPECT_NE(locked.LastError().find("Permission denied"), std::string::npos)
        << locked.LastError();
  }
  EXPECT_LT(locked.CreateForWrite(dir / "no/such/folder/x.mp3"), 0);
  EXPECT_FALSE(locked.LastError().empty());
}

TEST(AudioFileWrite, AFullDiskIsReported) {
  // /dev/full takes the file open and refuses every byte with ENOSPC.
  for (auto set : {+[](AudioFile& w) { return w.SetMp3Format(44100, 128, 2); },
                   +[](AudioFile& w) { return w.SetWavFormat(44100, 2, 16); },
                   +[](AudioFile& w) { return w.SetOggFormat(44100, 2, 128, 0, 0, true); },
                   +[](AudioFile& w) { return w.SetVoxFormat(8000); }}) {
    AudioFile w;
    ASSERT_EQ(set(w), 0);
    if (w.CreateForWrite("/dev/full") < 0) {
      EXPECT_NE(w.LastError().find("No space left on device"), std::string::npos)
          << w.LastError();
      continue;
    }
    SampleBlock block{std::vector<int16_t>(44100 * 2, 1000), 44100, 2};
    int ret = 0;
    for (int i = 0; i < 5 && ret == 0; ++i) ret = w.WriteSamples(block);
    if (ret == 0) ret = w.CloseFile();
    EXPECT_EQ(ret, AudioFile::kNoSpace) << w.LastError();
    EXPECT_NE(w.LastError().find("No space left on device"), std::string::npos)
        << w.LastError();
  }
}

TEST(AudioFileWrite, BlocksOfDifferentFormatsFollowOneAnother) {
  // Each block says what it holds; the writer converts each, losing nothing at
  // the change of format.
  TempDir dir;
  AudioFile w;
  ASSERT_EQ(w.SetWavFormat(48000, 2, 16), 0);
  ASSERT_EQ(w.CreateForWrite(dir / "mixed.wav"), 0);
  std::vector<int16_t> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(6000 * std::sin(i * 0.06));
  ASSERT_EQ(w.WriteSamples({tone, 44100, 2}), 0);                          // 0.5 s stereo
  ASSERT_EQ(w.WriteSamples({std::vector<int16_t>(tone.begin(), tone.begin() + 11025), 22050, 1}),
            0);                                                             // 0.5 s mono
  w.SetReadFormat(8000, 1);
  ASSERT_EQ(w.WriteSamples({std::vector<int16_t>(4000, 3000), 0, 0}), 0);  // 0.5 s, format given apart
  ASSERT_EQ(w.CloseFile(), 0) << w.LastError();
  AudioFile r;
  ASSERT_EQ(r.OpenForRead(dir / "mixed.wav"), 0);
  EXPECT_EQ(r.FileRate(), 48000);
  EXPECT_EQ(r.FileChannels(), 2);
  EXPECT_NEAR(double(r.LengthFrames()), 72000, 48);
}

namespace {

// A silent stereo 16-bit WAV with a short click at each of `at` (frames).
std::vector<int16_t> Clicks(int64_t frames, const std::vector<int64_t>& at) {
  std::vector<int16_t> samples(size_t(frames) * 2, 0);
  for (int64_t click : at)
    for (int64_t i = click; i < click + 4 && i < frames; ++i) samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = 20000;
  return samples;
}

// Where FFmpeg, as players decode, puts the loudest sample within `window`
// frames of `near`, in a file decoded to 44,100 Hz mono.
int64_t ClickIn(const std::vector<int16_t>& decoded, int64_t near, int64_t window) {
  int64_t best = -1;
  for (int64_t i = std::max<int64_t>(0, near - window); i < near + window && i < int64_t(decoded.size()); ++i)
    if (best < 0 || std::abs(decoded[size_t(i)]) > std::abs(decoded[size_t(best)])) best = i;
  return best;
}

std::vector<int16_t> DecodeWithFfmpeg(const std::string& path) {
  auto r = testsupport::Run("ffmpeg -v error -i " + testsupport::Quote(path) + " -ac 1 -ar 44100 -f s16le -");
  std::vector<int16_t> out(r.out.size() / 2);
  std::memcpy(out.data(), r.out.data(), out.size() * 2);
  return out;
}

}  // namespace

// A conversion to any format and back puts every sound where the source has it:
// within a millisecond, an MP2 file within its decoder's fixed delay of 481
// samples (the format has no field for it).
TEST(AudioFile, TheCodecsDelayDoesNotShiftTheSound) {
  testsupport::TempDir dir;
  const int64_t frames = 2 * 44100;
  const std::vector<int64_t> at = {3000, frames - 8000};
  ASSERT_TRUE(testsupport::WriteWav(dir / "click.wav", Clicks(frames, at), 44100, 2));
  const struct {
    const char* name;
    std::function<int(AudioFile&)> format;
    int64_t delay;  // in 44,100 Hz frames
  } cases[] = {
      {"a.mp3", [](AudioFile& f) { return f.SetMp3Format(44100, 128, 2); }, 0},
      {"22050-mono.mp3", [](AudioFile& f) { return f.SetMp3Format(22050, 64, 1); }, 0},
      {"a.ogg", [](AudioFile& f) { return f.SetOggFormat(44100, 2, 128); }, 0},
      {"48000.ogg", [](AudioFile& f) { return f.SetOggFormat(48000, 2, 160); }, 0},
      {"a.wma", [](AudioFile& f) { return f.SetWmaProfile(1); }, 0},
      {"22050-mono.wma", [](AudioFile& f) { return f.SetWmaProfile(9); }, 0},
      {"a.mp2", [](AudioFile& f) { return f.SetMp2Format(44100, 192, 2); }, 481},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    AudioFile reader, writer;
    ASSERT_EQ(reader.OpenForRead(dir / "click.wav"), 0);
    ASSERT_EQ(c.format(writer), 0) << writer.LastError();
    writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
    ASSERT_EQ(writer.CreateForWrite(out), 0) << writer.LastError();
    for (SampleBlock b; !(b = reader.ReadSamples(44100)).empty();) ASSERT_EQ(writer.WriteSamples(b), 0);
    ASSERT_EQ(writer.CloseFile(), 0) << writer.LastError();
    const std::vector<int16_t> decoded = DecodeWithFfmpeg(out);
    for (int64_t click : at) {
      const int64_t found = ClickIn(decoded, click + c.delay, 4000);
      EXPECT_NEAR(double(found), double(click + c.delay), 44.1) << "click at " << click;
    }
  }
}
