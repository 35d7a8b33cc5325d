// SPDX-License-Identifier: GPL-3.0-or-later
// The command traces of a two-track burn to a blank virtual CD-R, track at
// once and at once, are kept in golden/, so that any change in what the
// library sends a drive shows in review. When a change is meant, write the new trace with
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

    // Runs the burn with the command trace on and compares the trace with
    // the golden file `name`, or writes it when asked to.
    void ExpectGoldenTrace(const std::string& name, std::vector<std::string> args)
    {
        const std::string golden = PROJECT_SOURCE_DIR "/burner/cli/tests/golden/" + name;
        const std::string trace = (dir / "burn.trace").string();
        setenv("PYRELLE_TRACE", trace.c_str(), 1);
        const Result r = RunPyrelle(args, "V=virtual:" + (dir / "disc").string());
        unsetenv("PYRELLE_TRACE");
        ASSERT_EQ(r.exit, 0) << r.err;
        const std::string got = Slurp(trace);
        ASSERT_FALSE(got.empty());

        if (std::getenv("PYRELLE_UPDATE_GOLDEN")) {
            std::ofstream(golden, std::ios::binary | std::ios::trunc) << got;
            GTEST_SKIP() << "wrote " << golden;
        }
        const std::vector<std::string> want = Lines(Slurp(golden));
        const std::vector<std::string> have = Lines(got);
        for (size_t i = 0; i < std::max(want.size(), have.size()); ++i) {
            const std::string w = i < want.size() ? want[i] : "(end of the golden trace)";
            const std::string h = i < have.size() ? have[i] : "(end of the trace)";
            ASSERT_EQ(h, w) << "command " << i + 1 << " differs from " << golden
                            << "; if the change is meant, rewrite it with PYRELLE_UPDATE_GOLDEN=1";
        }
    }
};

TEST_F(CommandTrace, TwoTrackBurnSendsWhatTheGoldenTraceHolds)
{
    ExpectGoldenTrace("two-track-burn.trace", {"burn", "--drive", "V", Wav("a.wav", 1.0), Wav("b.wav", 0.6)});
}

// The same tracks written at once, with a pre-gap before the second, ISRCs,
// a catalogue number and CD-Text from a cue sheet.
TEST_F(CommandTrace, BurnAtOnceSendsWhatItsGoldenTraceHolds)
{
    Wav("a.wav", 4.2);
    Wav("b.wav", 4.6);
    std::ofstream(dir / "album.cue") << "CATALOG 0601234567890\nTITLE \"Album\"\nFILE \"a.wav\" WAVE\n"
                                        "  TRACK 01 AUDIO\n    TITLE \"One\"\n    ISRC GBAYE9900001\n"
                                        "    INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n"
                                        "    TITLE \"Two\"\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n";
    ExpectGoldenTrace("two-track-burn-at-once.trace", {"burn", "--drive", "V", (dir / "album.cue").string()});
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
