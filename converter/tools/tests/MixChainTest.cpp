// SPDX-License-Identifier: GPL-3.0-or-later
#include "MixChain.h"

#include <cstring>
#include <filesystem>
#include <tuple>
#include <map>

#include "../../kit/tests/DiskAudio.h"
#include "ToolTestSupport.h"

using namespace tessaline;
using testsupport::MakeTone;
using testsupport::Quote;
using testsupport::TempDir;
using toolsupport::Decode;
using toolsupport::Sox;

namespace {

class RecordingHost : public MixHost {
 public:
  std::vector<std::string> events;
  std::vector<int> percents;
  std::function<void()> onPump;
  void StepStarted(int row) override { events.push_back("start " + std::to_string(row)); }
  void StepDone(int row) override { events.push_back("done " + std::to_string(row)); }
  void Progress(int percent) override { percents.push_back(percent); }
  void Pump() override {
    if (onPump) onPump();
  }
};

MixSettings Settings(const TempDir& dir, int format, const std::string& output) {
  MixSettings s;
  s.format = format;
  s.tempFolder = dir / "temp";
  s.outputPath = dir / output;
  return s;
}

}  // namespace

TEST(MixChain, OutputPathFollowsTheFormatAndSaveAsAppendsTheExtension) {
  EXPECT_EQ(MixChain::DefaultOutputPath("/music/out"), "/music/out/mix.mp3");
  EXPECT_EQ(MixChain::DefaultOutputPath("/"), "/mix.mp3");
  EXPECT_EQ(MixChain::WithFormat("/out/mix.mp3", kWav), "/out/mix.wav");
  EXPECT_EQ(MixChain::WithFormat("/out/mix.wav", kOgg), "/out/mix.ogg");
  // Another name keeps its stem; only an output extension is replaced whole.
  EXPECT_EQ(MixChain::WithFormat("/out/mix.Wma", kMp3), "/out/mix.mp3");
  EXPECT_EQ(MixChain::WithFormat("/out/mixabc", kWav), "/out/mixwav");
  EXPECT_EQ(MixChain::SaveAsPath("/out/party.mp3", kMp3), "/out/party.mp3.mp3");
  EXPECT_EQ(MixChain::SaveAsPath("/out/party", kWma), "/out/party.wma");
}

TEST(MixChain, WavMixIsTheSampleSumAsSoxMixesItAndAsLongAsTheShorterInput) {
  TempDir dir;
  // Loud enough that the sum clips in places: those samples saturate.
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "a.wav") + " synth 3 sine 440 vol 0.7"));
  ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + Quote(dir / "b.wav") + " synth 5 sine 443 vol 0.6"));
  ASSERT_TRUE(Sox("-m -v 1 " + Quote(dir / "a.wav") + " -v 1 " + Quote(dir / "b.wav") + " " +
                  Quote(dir / "sox.wav") + " trim 0 3"));

  RecordingHost host;
  MixChain chain(host);
  EXPECT_EQ(chain.Run({dir / "a.wav", dir / "b.wav"}, Settings(dir, kWav, "mix.wav")),
            MixOutcome::kDone) << chain.LastError();
  EXPECT_EQ(host.events, (std::vector<std::string>{"start 2", "done 2"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "temp"));  // two inputs: no temporary file

  const auto mixed = Decode(dir / "mix.wav"), reference = Decode(dir / "sox.wav");
  EXPECT_NEAR(mixed.Seconds(), 3.0, 0.001);
  ASSERT_EQ(mixed.samples.size(), reference.samples.size());
  size_t clipped = 0;
  for (size_t i = 0; i < mixed.samples.size(); ++i) {
    ASSERT_EQ(mixed.samples[i], reference.samples[i]) << "sample " << i;
    if (mixed.samples[i] == 32767 || mixed.samples[i] == -32768) ++clipped;
  }
  EXPECT_GT(clipped, 0u);
  ASSERT_FALSE(host.percents.empty());
  EXPECT_EQ(host.percents.back(), 100);
}

TEST(MixChain, FourInputsChainThroughLosslessTemporaryFilesTwoAndThree) {
  TempDir dir;
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) ASSERT_TRUE(MakeTone(dir / name, 1.0));
  const std::vector<std::string> inputs{dir / "1.wav", dir / "2.wav", dir / "3.wav", dir / "4.wav"};
  MixSettings s = Settings(dir, kMp3, "mix.mp3");

  const struct {
    int row;
    std::string first, second, output;
  } steps[] = {
      {2, dir / "1.wav", dir / "2.wav", dir / "temp/2.wav"},
      {3, dir / "temp/2.wav", dir / "3.wav", dir / "temp/3.wav"},
      {4, dir / "temp/3.wav", dir / "4.wav", dir / "mix.mp3"},
  };
  for (const auto& step : steps) {
    const MixChain::Pair pair = MixChain::PairFor(step.row, inputs, s);
    EXPECT_EQ(pair.first, step.first);
    EXPECT_EQ(pair.second, step.second);
    EXPECT_EQ(pair.output, step.output);
  }
  EXPECT_EQ(MixChain::TempPath("/w/temp", 2), "/w/temp/2.wav");

  RecordingHost host;
  MixChain chain(host);
  ASSERT_EQ(chain.Run(inputs, s), MixOutcome::kDone) << chain.LastError();
  EXPECT_EQ(host.events, (std::vector<std::string>{"start 2", "done 2", "start 3", "done 3",
                                                   "start 4", "done 4"}));
  // The steps between are exact 16-bit WAV whatever the output's format.
  for (const char* made : {"temp/2.wav", "temp/3.wav"})
    EXPECT_EQ(testsupport::Probe(dir / made)["codec_name"], "pcm_s16le") << made;
  EXPECT_EQ(testsupport::Probe(dir / "mix.mp3")["codec_name"], "mp3");
}

TEST(MixChain, SecondInputIsDeliveredInTheFirstOnesFormat) {
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir / "a48.wav", 1.0, 48000, 2));
  ASSERT_TRUE(MakeTone(dir / "b44.wav", 1.0, 44100, 1));
  RecordingHost host;
  MixChain chain(host);
  ASSERT_EQ(chain.Run({dir / "a48.wav", dir / "b44.wav"}, Settings(dir, kWav, "mix.wav")),
            MixOutcome::kDone) << chain.LastError();
  // Taken at its own rate the second file would cut the mix to 0.92 s.
  EXPECT_NEAR(Decode(dir / "mix.wav").Seconds(), 1.0, 0.01);
}

TEST(MixChain, BadInputsFailWithTheirMessageAndWriteNothing) {
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir / "a.wav", 1.0));
  testsupport::WriteAll(dir / "text.mp3", "this is not audio");
  const std::string before = testsupport::ReadAll(dir / "a.wav");
  // A full disk: the output name leads to /dev/full.
  std::filesystem::create_symlink("/dev/full", dir / "full.wav");

  const struct {
    std::string what;
    std::vector<std::string> inputs;
    std::string output;
    std::string message;
  } cases[] = {
      {"missing row", {dir / "a.wav", dir / "gone.wav"}, "mix.wav", "Cannot open " + dir / "gone.wav"},
      {"not audio", {dir / "text.mp3", dir / "a.wav"}, "mix.wav", "Cannot open " + dir / "text.mp3"},
      {"onto an input", {dir / "a.wav", dir / "a.wav"}, "a.wav", "is one of the files being mixed"},
      {"unwritable folder", {dir / "a.wav", dir / "a.wav"}, "a.wav/mix.wav", "Cannot create"},
      {"full disk", {dir / "a.wav", dir / "a.wav"}, "full.wav", "No space left on device"},
      {"one row", {dir / "a.wav"}, "mix.wav", "two files or more"},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    MixChain chain(host);
    EXPECT_EQ(chain.Run(c.inputs, Settings(dir, kWav, c.output)), MixOutcome::kFailed) << c.what;
    EXPECT_NE(chain.LastError().find(c.message), std::string::npos) << c.what << ": " << chain.LastError();
    if (c.output != "a.wav" && c.output != "full.wav") {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / c.output))) << c.what;
    }
  }
  EXPECT_EQ(testsupport::ReadAll(dir / "a.wav"), before);
  // The link the person made stays where it was.
  EXPECT_EQ(std::filesystem::read_symlink(dir / "full.wav"), "/dev/full");
}

TEST(MixChain, NeverWritesOntoAnyOfItsInputs) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "mix.wav"}) ASSERT_TRUE(MakeTone(dir / name, 1.0));
  std::filesystem::create_symlink(dir / "a.wav", dir / "link.wav");
  std::filesystem::create_hard_link(dir / "b.wav", dir / "hard.wav");
  const std::map<std::string, std::string> before = {{"a.wav", testsupport::ReadAll(dir / "a.wav")},
                                                     {"b.wav", testsupport::ReadAll(dir / "b.wav")},
                                                     {"mix.wav", testsupport::ReadAll(dir / "mix.wav")}};
  // Last time's mix mixed again with more files, under its own name; the
  // output reached through a link or a second name of an input.
  const struct {
    const char* what;
    std::vector<std::string> inputs;
    const char* output;
  } cases[] = {
      {"the first of three", {dir / "mix.wav", dir / "b.wav", dir / "c.wav"}, "mix.wav"},
      {"the second of four", {dir / "c.wav", dir / "mix.wav", dir / "b.wav", dir / "a.wav"}, "mix.wav"},
      {"through a link", {dir / "b.wav", dir / "c.wav", dir / "a.wav"}, "link.wav"},
      {"a second name", {dir / "b.wav", dir / "c.wav", dir / "a.wav"}, "hard.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    MixChain chain(host);
    EXPECT_EQ(chain.Run(c.inputs, Settings(dir, kWav, c.output)), MixOutcome::kFailed);
    EXPECT_NE(chain.LastError().find("is one of the files being mixed"), std::string::npos) << chain.LastError();
    EXPECT_TRUE(host.events.empty()) << "refused before any step";
  }
  for (const auto& [name, bytes] : before) EXPECT_EQ(testsupport::ReadAll(dir / name), bytes) << name;
}

TEST(MixChain, CancelEndsThePairAndLeavesNoPartialOutput) {
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir / "a.wav", 3.0));
  ASSERT_TRUE(MakeTone(dir / "b.wav", 3.0));
  ASSERT_TRUE(MakeTone(dir / "c.wav", 3.0));
  RecordingHost host;
  MixChain chain(host);
  int pumps = 0;
  host.onPump = [&] {
    if (++pumps == 5) chain.Cancel();
  };
  EXPECT_EQ(chain.Run({dir / "a.wav", dir / "b.wav", dir / "c.wav"}, Settings(dir, kWav, "mix.wav")),
            MixOutcome::kCancelled);
  EXPECT_TRUE(chain.Cancelled());
  EXPECT_EQ(host.events, (std::vector<std::string>{"start 2"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "temp/2.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav"));
}

// Four files, each with a click at its own place, mixed into a lossy format:
// every click stays where its file has it (one decoder delay for MP2, whose
// format cannot say it), however many steps the chain takes.
TEST(MixChain, AChainOfFourLinesUp) {
  TempDir dir;
  const int64_t frames = 2 * 44100;
  const std::vector<int64_t> clicks = {5000, 20000, 40000, 60000};
  std::vector<std::string> inputs;
  for (size_t k = 0; k < clicks.size(); ++k) {
    std::vector<int16_t> samples(size_t(frames) * 2, 0);
    for (int64_t i = clicks[k]; i < clicks[k] + 4; ++i) samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = 20000;
    inputs.push_back(dir / ("in" + std::to_string(k) + ".wav"));
    ASSERT_TRUE(testsupport::WriteWav(inputs.back(), samples, 44100, 2));
  }
  for (const auto& [format, name, delay] : {std::tuple{kWma, "mix.wma", 0}, std::tuple{kMp3, "mix.mp3", 0},
                                            std::tuple{kMp2, "mix.mp2", 481}}) {
    SCOPED_TRACE(name);
    RecordingHost host;
    MixChain chain(host);
    ASSERT_EQ(chain.Run(inputs, Settings(dir, format, name)), MixOutcome::kDone) << chain.LastError();
    auto r = testsupport::Run("ffmpeg -v error -i " + Quote(dir / name) + " -ac 1 -ar 44100 -f s16le -");
    std::vector<int16_t> decoded(r.out.size() / 2);
    std::memcpy(decoded.data(), r.out.data(), decoded.size() * 2);
    for (int64_t click : clicks) {
      int64_t best = click;
      for (int64_t i = click - 3000; i < click + 3000 && i < int64_t(decoded.size()); ++i)
        if (std::abs(decoded[size_t(i)]) > std::abs(decoded[size_t(best)])) best = i;
      EXPECT_NEAR(double(best), double(click + delay), 44.1) << "click at " << click;
    }
  }
}
