// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../../burner/writer/tests/WriterFixtures.h"

namespace {

namespace fs = std::filesystem;
using pyrelle::test::TempFolder;

// Wraps a string in single quotes for the shell, and turns each embedded single quote into '\''
// (close, escaped quote, reopen), so "it's" becomes 'it'\''s' and spaces or $ in temporary paths
// pass through as written.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// exit stays -1 when the pipe cannot be opened or the command did not end through a normal exit.
struct Result {
    int exit = -1;
    std::string out;  // standard output and error
};

Result Shell(const std::string& command)
{
    Result r;
    // popen runs the command through the shell, and 2>&1 merges error output into the captured
    // text so a failed assertion shows both streams.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    // pclose waits for the command to end; WEXITSTATUS is only meaningful when WIFEXITED holds, so
    // a command killed by a signal reports -1.
    const int status = pclose(pipe);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Installs the library's two packages into a folder, builds the example host
// there from its source with nothing but what pkg-config gives, and burns a
// track with it to a virtual recorder.
TEST(BurnHost, BuildsAgainstTheInstalledHeadersAndBurnsToAVirtualRecorder)
{
    TempFolder tmp;
    const std::string destdir = tmp / "root";
    // With DESTDIR the install lands under destdir followed by the configured prefix, so prefix is
    // where the staged tree really sits.
    const std::string prefix = destdir + INSTALL_PREFIX;
    // The runtime and development packages are installed separately, and each must succeed before
    // the headers and the pkg-config file can be checked.
    for (const char* component : {"libpyrelle", "libpyrelle-dev"}) {
        const Result install = Shell("DESTDIR=" + Quote(destdir) + " " + Quote(CMAKE_COMMAND) + " --install " +
                                     Quote(PROJECT_BINARY_DIR) + " --component " + component);
        ASSERT_EQ(install.exit, 0) << install.out;
    }
    EXPECT_TRUE(fs::exists(prefix + "/include/pyrelle/_cAudioBurner.h"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/tessaline-convert")) << "the library's packages hold no Tessaline";

    // PKG_CONFIG_PATH finds the staged .pc file, and --define-variable=prefix moves every path it
    // derives from prefix into the staged tree.
    const std::string pkgConfig = "PKG_CONFIG_PATH=" + Quote(prefix + "/" + INSTALL_LIBDIR + "/pkgconfig") +
                                  " pkg-config --define-variable=prefix=" + Quote(prefix) + " ";
    const Result flags = Shell(pkgConfig + "--cflags --libs pyrelle");
    ASSERT_EQ(flags.exit, 0) << flags.out;
    EXPECT_NE(flags.out.find("-I" + prefix + "/include"), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find(PROJECT_SOURCE_DIR), std::string::npos) << "no path into the source tree";

    const std::string host = tmp / "burn_host";
    // The $( ) is expanded by the shell, so the host is built exactly as its own header comment
    // says, with only pkg-config's flags.
    const Result build = Shell(Quote(CXX_COMPILER) + " -std=c++17 -Wall -Wextra " + HOST_FLAGS + " " +
                               Quote(std::string(EXAMPLES_DIR) + "/burn_host.cpp") + " -o " + Quote(host) + " $(" +
                               pkgConfig + "--cflags --libs pyrelle)");
    ASSERT_EQ(build.exit, 0) << build.out;

    // XDG_DATA_HOME keeps the registration inside the temporary folder, LD_LIBRARY_PATH lets the
    // loader find the staged library, and PYRELLE_DRIVES defines the virtual recorder V.
    const std::string env = "XDG_DATA_HOME=" + Quote(tmp / "data") + " LD_LIBRARY_PATH=" +
                            Quote(prefix + "/" + INSTALL_LIBDIR) + " PYRELLE_DRIVES=" +
                            Quote("V=virtual:" + (tmp / "disc")) + " ";
    // Until the library is registered the host cannot find it by name.
    Result run = Shell(env + Quote(host));
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.out.find("pyrelle register"), std::string::npos) << run.out;

    const Result reg = Shell(env + Quote(prefix + "/" + INSTALL_BINDIR + "/pyrelle") + " register");
    ASSERT_EQ(reg.exit, 0) << reg.out;
    // Registration writes classes.ini under XDG_DATA_HOME, and its Library= entry must point into
    // the staged prefix.
    EXPECT_NE(pyrelle::test::ReadFile(tmp / "data/pyrelle/classes.ini").find("Library=" + prefix),
              std::string::npos)
        << "the installed library is the one registered";

    run = Shell(env + Quote(host));
    EXPECT_EQ(run.exit, 0) << run.out;
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the recorder list line for V.
    EXPECT_EQ(run.out.rfind("V:", 0), 0u) << "the virtual recorder is listed: " << run.out;

    // Two seconds of a tone: 150 sectors of CD audio.
    const std::string data =
        pyrelle::test::WriteWav(tmp / "tone.wav", 44100, 2, pyrelle::test::TestSignal(44100, 2, 88200));
    // The bytes WriteWav returned must appear unchanged in disc.bin, which shows the track was
    // copied without decoding or resampling.
    run = Shell(env + Quote(host) + " V " + Quote(tmp / "tone.wav"));
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("finished"), std::string::npos) << run.out;
    const std::string cue = pyrelle::test::ReadFile(tmp / "disc/disc.cue");
    EXPECT_NE(cue.find("TRACK 01 AUDIO"), std::string::npos) << cue;
    EXPECT_NE(pyrelle::test::ReadFile(tmp / "disc/disc.bin").find(data), std::string::npos)
        << "the tone is on the disc as it was";
}

}  // namespace
