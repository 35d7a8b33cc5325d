// SPDX-License-Identifier: GPL-3.0-or-later
// The command trace of a two-track burn to a blank virtual CD-R is kept in
// golden/two-track-burn.trace, so that any change in what the library sends a
// drive shows in review. When a change is meant, write the new trace with
//   PYRELLE_UPDATE_GOLDEN=1 ctest --test-dir build -R CommandTrace
// and commit the golden file with the change.
#include "CliTestKit.h"

#include "../../writer/tests/WriterFixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using pyrelle::clitest::CliTest;
namespace fs = std::filesystem;

const std::string kGolden = PROJECT_SOURCE_DIR "/burner/cli/tests/golden/two-track-burn.trace";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CommandTrace : public CliTest {
protected:
    std::string Wav(const std::string& name, double seconds)
    {
        const std::string path = (dir / name).string();
        pyrelle::test::WriteWav(path, 44100, 2,
                                pyrelle::test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds)));
        return path;
    }
};

TEST_F(CommandTrace, TwoTrackBurnSendsWhatTheGoldenTraceHolds)
{
    const std::string trace = (dir / "burn.trace").string();
    const std::string a = Wav("a.wav", 1.0);
    const std::string b = Wav("b.wav", 0.6);
    setenv("PYRELLE_TRACE", trace.c_str(), 1);
    const Result r = RunPyrelle({"burn", "--drive", "V", a, b}, "V=virtual:" + (dir / "disc").string());
    unsetenv("PYRELLE_TRACE");
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string got = Slurp(trace);
    ASSERT_FALSE(got.empty());

    if (std::getenv("PYRELLE_UPDATE_GOLDEN")) {
        std::ofstream(kGolden, std::ios::binary | std::ios::trunc) << got;
        GTEST_SKIP() << "wrote " << kGolden;
    }
    const std::vector<std::string> want = Lines(Slurp(kGolden));
    const std::vector<std::string> have = Lines(got);
    for (size_t i = 0; i < std::max(want.size(), have.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : "(end of the golden trace)";
        const std::string h = i < have.size() ? have[i] : "(end of the trace)";
        ASSERT_EQ(h, w) << "command " << i + 1 << " differs from " << kGolden
                        << "; if the change is meant, rewrite it with PYRELLE_UPDATE_GOLDEN=1";
    }
}

// Each line tells the command, the data lengths, the status and the sense;
// the trace survives a drive that refuses a command.
TEST_F(CommandTrace, RefusedCommandsCarryTheirSense)
{
    const std::string trace = (dir / "eject.trace").string();
    const std::string drives = "V=virtual:" + (dir / "disc").string();
    setenv("PYRELLE_TRACE", trace.c_str(), 1);
    RunPyrelle({"eject", "V"}, drives);
    const Result r = RunPyrelle({"disc", "V"}, drives);
    unsetenv("PYRELLE_TRACE");
    EXPECT_NE(r.err.find("tray"), std::string::npos) << r.err;
    const std::vector<std::string> lines = Lines(Slurp(trace));
    ASSERT_FALSE(lines.empty());
    // The second process started the file afresh: it opens with its own first command.
    EXPECT_EQ(lines.front().rfind("V 00 00 00 00 00 00 | in 0 out 0 | status ", 0), 0u) << lines.front();
    bool notReady = false;
    for (const std::string& l : lines)
        notReady = notReady || l.find("| status 02 | sense 70 00 02 00 00 00 00 0A 00 00 00 00 3A 02") != std::string::npos;
    EXPECT_TRUE(notReady) << Slurp(trace);
}

TEST_F(CommandTrace, AnUnwritableTraceFileIsToldOnceAndTheCommandStillRuns)
{
    setenv("PYRELLE_TRACE", (dir / "no/such/folder/trace").c_str(), 1);
    const Result r = RunPyrelle({"disc", "V"}, "V=virtual:" + (dir / "disc").string());
    unsetenv("PYRELLE_TRACE");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("media type: 1 (CD-R)"), std::string::npos) << r.out;
    const size_t first = r.err.find("cannot write the command trace");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot write the command trace", first + 1), std::string::npos) << r.err;
}

}  // namespace
