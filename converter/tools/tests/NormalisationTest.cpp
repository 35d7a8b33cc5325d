// SPDX-License-Identifier: GPL-3.0-or-later
#include "Normalisation.h"

#include <filesystem>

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
  void Pump() override {
    if (onPump) onPump();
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
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "full_normalized.wav")));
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
