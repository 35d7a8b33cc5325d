// SPDX-License-Identifier: GPL-3.0-or-later
#include "Normalisation.h"

#include <cmath>
#include <deque>
#include <filesystem>
#include <set>

#include "LoudnessMeter.h"
#include "ToolTestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;
using toolsupport::ChannelPeak;
using toolsupport::Decode;
using toolsupport::MakeStereoTone;
using toolsupport::Sox;

namespace {

class RecordingHost : public NormaliseHost {
 public:
  std::vector<std::string> events;
  std::vector<int> percents;
  std::function<void()> onPump;
  void BadInput(int row, const std::string& path) override {
    events.push_back("bad " + std::to_string(row) + " " + path);
  }
  void Started(int row) override { events.push_back("started " + std::to_string(row)); }
  void Writing(int row, const std::string& output) override {
    events.push_back("writing " + std::to_string(row) + " " + output);
  }
  void Progress(int percent) override { percents.push_back(percent); }
  void Completed(int row) override { events.push_back("completed " + std::to_string(row)); }
  void Failed(int row, const std::string&) override { events.push_back("failed " + std::to_string(row)); }
  void Skipped(int row, const std::string& output, bool own) override {
    events.push_back("skipped " + std::to_string(row) + (own ? " own " : " ") + output);
  }
  std::deque<OverwriteReply> replies;
  std::vector<std::string> asked;
  OverwriteReply AskOverwrite(int row, const std::string& output, const std::string&, bool own) override {
    asked.push_back(std::to_string(row) + (own ? " own " : " ") + output);
    if (replies.empty()) return {};
    OverwriteReply r = replies.front();
    replies.pop_front();
    return r;
  }
  void Pump() override {
    if (onPump) onPump();
  }
  std::vector<LoudnessGain> gains;
  void Measured(int row, const Loudness&, const LoudnessGain& gain) override {
    events.push_back("measured " + std::to_string(row));
    gains.push_back(gain);
  }
};

NormaliseSettings Settings(const std::string& folder, int format, float level) {
  NormaliseSettings s;
  s.format = format;
  s.outputFolder = folder;
  s.level = level;
  return s;
}

}  // namespace

TEST(Normalisation, OutputIsNamedAfterTheSourceInTheOutputFolder) {
  const struct {
    const char* folder;
    const char* source;
    int format;
    const char* output;
  } cases[] = {
      {"/out", "/music/song.mp3", kMp3, "/out/song_normalized.mp3"},
      {"/", "/music/song.mp3", kMp3, "/song_normalized.mp3"},
      {"/out/", "/music/Song.WAV", kWav, "/out/Song_normalized.wav"},
      {"", "/music/my.song.ogg", kOgg, "my.song_normalized.ogg"},
      {"/out", "/music/a.wma", kMp2, "/out/a_normalized.mp2"},
      {"/out", "/music/a.wav", kWma, "/out/a_normalized.wma"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Normalisation::OutputPath(c.folder, c.source, c.format), c.output) << c.source;
}

TEST(Normalisation, EachChannelReachesTheLevelOnItsOwn) {
  TempDir dir;
  ASSERT_TRUE(MakeStereoTone(dir / "uneven.wav", 3.0, 0.05, 0.9));
  const std::string before = testsupport::ReadAll(dir / "uneven.wav");
  RecordingHost host;
  Normalisation normalise(host);
  ASSERT_EQ(normalise.NormaliseFile(1, dir / "uneven.wav", Settings(dir / "out", kWav, 85)),
            NormaliseOutcome::kWritten) << normalise.LastError();
  const std::string output = dir / "out/uneven_normalized.wav";
  EXPECT_EQ(host.events, (std::vector<std::string>{"started 1", "writing 1 " + output, "completed 1"}));

  const auto result = Decode(output);
  EXPECT_EQ(result.channels, 2);
  EXPECT_NEAR(result.Seconds(), 3.0, 0.001);
  EXPECT_NEAR(ChannelPeak(result, 0), 27852, 1);
  EXPECT_NEAR(ChannelPeak(result, 1), 27852, 1);
  // sox sees the same: 27852 / 32768 of full scale in each channel.
  for (int channel : {1, 2}) {
    const auto stat = testsupport::Run("sox " + Quote(output) + " -n remix " + std::to_string(channel) + " stat", true);
    EXPECT_NE(stat.out.find("Maximum amplitude:     0.84997"), std::string::npos) << stat.out;
  }
  EXPECT_EQ(testsupport::ReadAll(dir / "uneven.wav"), before);

  // Progress runs once from 0 to 100 over both passes.
  ASSERT_FALSE(host.percents.empty());
  EXPECT_TRUE(std::is_sorted(host.percents.begin(), host.percents.end()));
  EXPECT_EQ(host.percents.back(), 100);
  EXPECT_NE(std::find(host.percents.begin(), host.percents.end(), 50), host.percents.end());
}

TEST(Normalisation, SilenceAndMonoComeThroughWhole) {
  TempDir dir;
  // At the output's own rate, so that no resampling stands between the samples.
  ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16 " + Quote(dir / "silent.wav") + " trim 0 1"));
  ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16 " + Quote(dir / "mono.wav") + " synth 1 sine 300 vol 0.1"));
  RecordingHost host;
  Normalisation normalise(host);
  const auto outcomes = normalise.Run({dir / "silent.wav", dir / "mono.wav"}, Settings(dir.path(), kWav, 50));
  EXPECT_EQ(outcomes, (std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten, NormaliseOutcome::kWritten}));

  const auto silent = Decode(dir / "silent_normalized.wav");
  EXPECT_FALSE(silent.samples.empty());
  EXPECT_EQ(ChannelPeak(silent, 0), 0);
  const auto mono = Decode(dir / "mono_normalized.wav");
  EXPECT_NEAR(ChannelPeak(mono, 0), 16384, 1);  // 50 %
  EXPECT_EQ(ChannelPeak(mono, 0), ChannelPeak(mono, mono.channels - 1));
}

TEST(Normalisation, ABadFileFailsAloneAndTheRunGoesOn) {
  TempDir dir;
  ASSERT_TRUE(MakeStereoTone(dir / "good.wav", 1.0, 0.2, 0.2));
  testsupport::WriteAll(dir / "text.mp3", "this is not audio");
  std::filesystem::create_symlink("/dev/full", dir / "full_normalized.wav");
  ASSERT_TRUE(MakeStereoTone(dir / "full.wav", 1.0, 0.2, 0.2));

  RecordingHost host;
  Normalisation normalise(host);
  const auto outcomes = normalise.Run({dir / "gone.wav", dir / "text.mp3", dir / "full.wav", dir / "good.wav"},
                                      Settings(dir.path(), kWav, 85));
  EXPECT_EQ(outcomes, (std::vector<NormaliseOutcome>{NormaliseOutcome::kBadInput, NormaliseOutcome::kBadInput,
                                                     NormaliseOutcome::kFailed, NormaliseOutcome::kWritten}));
  EXPECT_EQ(host.events[0], "bad 1 " + dir / "gone.wav");
  EXPECT_EQ(host.events[1], "bad 2 " + dir / "text.mp3");
  EXPECT_NE(std::find(host.events.begin(), host.events.end(), "failed 3"), host.events.end());
  // The link the person made stays, and nothing was left beside it.
  EXPECT_EQ(std::filesystem::read_symlink(dir / "full_normalized.wav"), "/dev/full");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone_normalized.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "text_normalized.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "good_normalized.wav"));

  // An output folder that cannot exist.
  EXPECT_EQ(normalise.NormaliseFile(1, dir / "good.wav", Settings(dir / "good.wav", kWav, 85)),
            NormaliseOutcome::kFailed);
  EXPECT_NE(normalise.LastError().find("Cannot create"), std::string::npos) << normalise.LastError();
}

TEST(Normalisation, CancelStopsTheFileAndTheRun) {
  TempDir dir;
  ASSERT_TRUE(MakeStereoTone(dir / "a.wav", 4.0, 0.2, 0.2));
  ASSERT_TRUE(MakeStereoTone(dir / "b.wav", 1.0, 0.2, 0.2));
  RecordingHost host;
  Normalisation normalise(host);
  int pumps = 0;
  host.onPump = [&] {
    if (++pumps == 6) normalise.Cancel();  // in the second pass over a.wav
  };
  const auto outcomes = normalise.Run({dir / "a.wav", dir / "b.wav"}, Settings(dir.path(), kWav, 85));
  EXPECT_EQ(outcomes, (std::vector<NormaliseOutcome>{NormaliseOutcome::kCancelled, NormaliseOutcome::kCancelled}));
  EXPECT_FALSE(std::filesystem::exists(dir / "a_normalized.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b_normalized.wav"));
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "completed 1"), 0);
}

TEST(Normalisation, SixteenBitWavComesOutAsItAlwaysHas) {
  TempDir dir;
  ASSERT_TRUE(MakeStereoTone(dir / "tone.wav", 2.0, 0.3, 0.7));
  RecordingHost host;
  Normalisation normalise(host);
  ASSERT_EQ(normalise.NormaliseFile(1, dir / "tone.wav", Settings(dir.path(), kWav, 85)), NormaliseOutcome::kWritten)
      << normalise.LastError();
  // Each 16-bit sample times 32767 * 85 % / its channel's 16-bit peak, rounded
  // half to even and saturated: the samples 16-bit WAV output has always had.
  const auto source = Decode(dir / "tone.wav"), result = Decode(dir / "tone_normalized.wav");
  ASSERT_EQ(result.samples.size(), source.samples.size());
  for (int c = 0; c < 2; ++c) {
    const double gain = 32767.0 * 0.85 / ChannelPeak(source, c);
    for (size_t i = size_t(c); i < source.samples.size(); i += 2) {
      const double v = std::clamp(std::nearbyint(source.samples[i] * gain), -32768.0, 32767.0);
      ASSERT_EQ(result.samples[i], int16_t(v)) << "sample " << i;
    }
  }
}

TEST(Normalisation, WorksAtTheSourcesOwnPrecision) {
  TempDir dir;
  // A float file beyond full scale (peak 1.41) and a 24-bit file at -60 dBFS.
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 "
                             "-af aformat=sample_fmts=flt,volume=15.95 -ac 2 -c:a pcm_f32le " +
                             Quote(dir / "loud.wav"))
                .exitCode,
            0);
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 24 " + Quote(dir / "quiet.wav") + " synth 1 sine 997 vol 0.001"));
  RecordingHost host;
  Normalisation normalise(host);
  const auto outcomes = normalise.Run({dir / "loud.wav", dir / "quiet.wav"}, Settings(dir / "out", kWav, 50));
  ASSERT_EQ(outcomes, (std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten, NormaliseOutcome::kWritten}));

  // The loud file keeps its shape: every sample where the source's, scaled,
  // puts it (none stuck at the old full scale).
  AudioFile reader;
  ASSERT_EQ(reader.OpenForRead(dir / "loud.wav"), 0);
  std::vector<float> source;
  for (FloatBlock b; !(b = reader.ReadFloatSamples(1 << 16)).empty();)
    source.insert(source.end(), b.samples.begin(), b.samples.end());
  float peak = 0;
  for (float v : source) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 1.3f);
  const auto loud = Decode(dir / "out/loud_normalized.wav");
  ASSERT_EQ(loud.samples.size(), source.size());
  for (size_t i = 0; i < source.size(); ++i)
    ASSERT_NEAR(loud.samples[i], source[i] / peak * 32767 * 0.5, 1.0) << "sample " << i;

  // The quiet one keeps its fine steps: far more than the 66 values a 16-bit
  // reading would leave.
  const auto quiet = Decode(dir / "out/quiet_normalized.wav");
  EXPECT_NEAR(ChannelPeak(quiet, 0), 16384, 2);
  const std::set<int16_t> values(quiet.samples.begin(), quiet.samples.end());
  EXPECT_GT(values.size(), 2000u);

  // A codec is given the float samples: the MP3 comes out at the level too.
  ASSERT_EQ(normalise.NormaliseFile(1, dir / "quiet.wav", Settings(dir / "out", kMp3, 50)),
            NormaliseOutcome::kWritten);
  const auto mp3 = Decode(dir / "out/quiet_normalized.mp3");
  EXPECT_NEAR(ChannelPeak(mp3, 0), 16384, 1500);  // as near as LAME comes
}

TEST(Normalisation, TwoFilesWithOneOutputNameNeverMakeOneFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d1");
  std::filesystem::create_directories(dir / "d2");
  ASSERT_TRUE(MakeStereoTone(dir / "d1/song.wav", 2.0, 0.2, 0.2));
  ASSERT_TRUE(MakeStereoTone(dir / "d2/song.wav", 1.0, 0.2, 0.2));
  // The window's rules: existing files are written over without a question,
  // but the second song is not written over the first.
  RecordingHost host;
  Normalisation normalise(host);
  const auto outcomes = normalise.Run({dir / "d1/song.wav", dir / "d2/song.wav"}, Settings(dir / "out", kWav, 50));
  EXPECT_EQ(outcomes, (std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten, NormaliseOutcome::kSkipped}));
  EXPECT_EQ(host.asked, std::vector<std::string>{"2 own " + dir / "out/song_normalized.wav"});
  EXPECT_NE(std::find(host.events.begin(), host.events.end(), "skipped 2 own " + dir / "out/song_normalized.wav"),
            host.events.end());
  EXPECT_NEAR(Decode(dir / "out/song_normalized.wav").Seconds(), 2.0, 0.01);

  // A new run may write it again; with the prompt an existing file is asked about.
  NormaliseSettings prompt = Settings(dir / "out", kWav, 50);
  prompt.promptOverwrite = true;
  host.replies = {{OverwriteReply::kYes, {}}};
  EXPECT_EQ(normalise.Run({dir / "d2/song.wav"}, prompt), std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten});
  EXPECT_EQ(host.asked.back(), "1 " + dir / "out/song_normalized.wav");
  EXPECT_NEAR(Decode(dir / "out/song_normalized.wav").Seconds(), 1.0, 0.01);
}

namespace {

NormaliseSettings ToLoudness(const std::string& folder, int format, double lufs, bool limitPeaks = false) {
  NormaliseSettings s = Settings(folder, format, 100);
  s.loudness = true;
  s.target.lufs = lufs;
  s.target.ceilingDbtp = -1.0;
  s.target.limitPeaks = limitPeaks;
  return s;
}

Loudness MeasureOutput(const std::string& path) {
  std::string error;
  auto meter = MeasureFile(path, error);
  EXPECT_TRUE(meter) << error;
  return meter ? meter->Result() : Loudness{};
}

}  // namespace

// A peaky file to -14 LUFS under -1 dBTP, from a 48 kHz source into a 44.1 kHz
// WAV. The plain way lowers its gain (the peaks would pass the ceiling) and
// says so; with the limiter it keeps the gain, reaches the target and its true
// peaks still stay under the ceiling.
TEST(NormalisationLoudness, LimitPeaksReachesTheTargetUnderTheCeiling) {
  TempDir dir;
  ASSERT_TRUE(toolsupport::MakeDrums(dir / "drums.wav", 48000));
  const Loudness source = MeasureOutput(dir / "drums.wav");
  ASSERT_GT(source.TruePeakDb() - source.integrated, 14.0) << "not peaky enough to need limiting";
  const struct {
    bool limitPeaks;
    LoudnessGain::Kind kind;
  } cases[] = {{false, LoudnessGain::kLimited}, {true, LoudnessGain::kLimiter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limitPeaks ? "limit peaks" : "lower the gain");
    const std::string folder = dir / (c.limitPeaks ? "limited" : "lowered");
    RecordingHost host;
    Normalisation normalise(host);
    ASSERT_EQ(normalise.Run({dir / "drums.wav"}, ToLoudness(folder, kWav, -14.0, c.limitPeaks)),
              std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten}) << normalise.LastError();
    ASSERT_EQ(host.gains.size(), 1u);
    EXPECT_EQ(host.gains[0].kind, c.kind);
    const Loudness out = MeasureOutput(folder + "/drums_normalized.wav");
    EXPECT_LE(out.TruePeakDb(), -1.0);
    EXPECT_EQ(Decode(folder + "/drums_normalized.wav").rate, 44100);
    EXPECT_NEAR(Decode(folder + "/drums_normalized.wav").Seconds(), 6.0, 0.001);
    if (c.limitPeaks) {
      EXPECT_NEAR(out.integrated, -14.0, 0.1);
      EXPECT_GT(host.gains[0].gainDb, -14.0 - source.integrated);  // what the limiter took is made up
      EXPECT_NE(GainText(host.gains[0], {}).find(", peaks limited to -1.0 dBTP"), std::string::npos);
    } else {
      EXPECT_LT(out.integrated, -15.0);
      EXPECT_NEAR(host.gains[0].gainDb, -1.0 - source.TruePeakDb(), 0.3);
    }
    EXPECT_EQ(host.percents.back(), 100);
  }
}

// An album with the limiter: one gain for both files, so they stay as far
// apart; only the file whose peaks pass the ceiling is limited, and says so.
TEST(NormalisationLoudness, AnAlbumKeepsOneGainUnderTheLimiter) {
  TempDir dir;
  ASSERT_TRUE(toolsupport::MakeDrums(dir / "drums.wav", 44100, 3.0));
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "pad.wav") + " synth 3 pinknoise vol 0.05"));
  const Loudness drums = MeasureOutput(dir / "drums.wav"), pad = MeasureOutput(dir / "pad.wav");
  RecordingHost host;
  Normalisation normalise(host);
  NormaliseSettings s = ToLoudness(dir / "out", kWav, -14.0, true);
  s.target.album = true;
  ASSERT_EQ(normalise.Run({dir / "drums.wav", dir / "pad.wav"}, s),
            (std::vector<NormaliseOutcome>{NormaliseOutcome::kWritten, NormaliseOutcome::kWritten}));
  ASSERT_EQ(host.gains.size(), 2u);
  EXPECT_EQ(host.gains[0].kind, LoudnessGain::kLimiter);
  EXPECT_EQ(host.gains[1].kind, LoudnessGain::kReached);
  EXPECT_EQ(host.gains[0].gainDb, host.gains[1].gainDb);
  const Loudness padOut = MeasureOutput(dir / "out/pad_normalized.wav");
  EXPECT_NEAR(padOut.integrated - pad.integrated, host.gains[1].gainDb, 0.05);
  EXPECT_LE(MeasureOutput(dir / "out/drums_normalized.wav").TruePeakDb(), -1.0);
  EXPECT_LE(padOut.TruePeakDb(), -1.0);
  EXPECT_GT(drums.TruePeakDb() + host.gains[0].gainDb, -1.0);
}

// The output's rate and channels decide the loudness: the source is measured
// through the same resampling and down-mix the writer applies, so every case
// lands on the target (libebur128 on the output; 0.1 LU is the goal).
TEST(NormalisationLoudness, LandsOnTheTargetAtTheOutputsRateAndChannels) {
  TempDir dir;
  // Pink noise reaching up to 48 kHz: a 44.1 kHz output loses what lies above
  // 22 kHz, and a 22.05 kHz one all above 11 kHz.
  ASSERT_TRUE(Sox("-n -r 96000 -c 2 -b 16 " + Quote(dir / "wide.wav") + " synth 5 pinknoise vol 0.3"));
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "cd.wav") + " synth 5 pinknoise vol 0.3"));
  const int wav22050Mono = 2 * 4;  // 22,050 Hz, 16-bit
  const struct {
    const char* name;
    const char* source;
    int wavQuality;
    int wavChannel;
    int rate;
    int channels;
  } cases[] = {
      {"96 kHz to 44.1 kHz", "wide.wav", -1, -1, 44100, 2},
      {"44.1 kHz to 22.05 kHz mono", "cd.wav", wav22050Mono, 0, 22050, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / c.name;
    NormaliseSettings s = ToLoudness(folder, kWav, -20.0);
    s.quality.wavQuality = c.wavQuality;
    s.quality.wavChannel = c.wavChannel;
    RecordingHost host;
    Normalisation normalise(host);
    ASSERT_EQ(normalise.NormaliseFile(1, dir / c.source, s), NormaliseOutcome::kWritten) << normalise.LastError();
    const std::string output = folder + "/" + std::string(c.source).substr(0, std::string(c.source).size() - 4) +
                               "_normalized.wav";
    const auto decoded = Decode(output);
    EXPECT_EQ(decoded.rate, c.rate);
    EXPECT_EQ(decoded.channels, c.channels);
    const Loudness out = MeasureOutput(output);
    EXPECT_NEAR(out.integrated, -20.0, 0.1);
    EXPECT_LE(out.TruePeakDb(), -1.0);
  }
}

// A silent file is done with like any other: its work ends (progress at 100,
// completed) with nothing written, so that a list ending on it finishes.
TEST(NormalisationLoudness, ASilentFileEndsItsWork) {
  TempDir dir;
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "silent.wav") + " trim 0 1"));
  for (bool album : {false, true}) {
    SCOPED_TRACE(album ? "album" : "track");
    RecordingHost host;
    Normalisation normalise(host);
    NormaliseSettings s = ToLoudness(dir / "out", kWav, -16.0);
    s.target.album = album;
    EXPECT_EQ(normalise.Run({dir / "silent.wav"}, s), std::vector<NormaliseOutcome>{NormaliseOutcome::kSilent});
    EXPECT_EQ(host.events.back(), "completed 1");
    ASSERT_FALSE(host.percents.empty());
    EXPECT_EQ(host.percents.back(), 100);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/silent_normalized.wav"));
  }
}
