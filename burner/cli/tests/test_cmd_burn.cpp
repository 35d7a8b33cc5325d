// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../writer/tests/VirtualDisc.h"
#include "../../writer/tests/WriterFixtures.h"

namespace {

namespace fs = std::filesystem;
using pyrelle::test::TempFolder;

// exitCode is 128 plus the signal number when the child is killed, as shells report it, so SIGINT
// gives 130; a pipe failure leaves it at -1.
struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the pyrelle host with extra environment entries. onErrLine sees each
// line of its standard error as it arrives, with the child's pid.
CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::function<void(const std::string&, pid_t)>& onErrLine = {})
{
    // The child writes its standard output and error into these pipes; if either cannot be made,
    // the default result is returned with exitCode -1.
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, the pipes' write ends become fds 1 and 2 before exec, and the read ends it
        // does not use are closed.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // putenv keeps the pointer itself; the strings stay valid here because the child's copy of
        // env is untouched until execv replaces the process.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(PYRELLE_CLI)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PYRELLE_CLI, argv.data());
        // Reached only when execv fails; _exit skips atexit handlers and the stdio buffers the
        // child inherited from fork.
        _exit(127);
    }
    // The parent closes its copies of the write ends, or read would never see end of file once the
    // child is done.
    close(outPipe[1]);
    close(errPipe[1]);
    CliResult r;
    std::string line;
    char buf[4096];
    ssize_t n;
    // Standard error is read as it comes, so onErrLine can react while the child still runs;
    // standard output is read only after standard error closes.
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            r.err += buf[i];
            // A final line with no newline is kept in err but never passed to onErrLine.
            if (buf[i] == '\n') {
                if (onErrLine)
                    onErrLine(line, pid);
                line.clear();
            } else {
                line += buf[i];
            }
        }
    }
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // The child is reaped only after both pipes reach end of file.
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Each test gets a temporary folder with a virtual drive V backed by m_disc, and XDG_DATA_HOME
// pointed at the folder, so nothing outside it is written.
class BurnCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_disc = m_dir / "disc";
        fs::create_directories(m_disc);
        m_env = {"PYRELLE_DRIVES=V=virtual:" + m_disc, "XDG_DATA_HOME=" + m_dir.path()};
    }
    std::string Wav(const std::string& name, double seconds)
    {
        pyrelle::test::WriteWav(m_dir / name, 44100, 2,
                                pyrelle::test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds)));
        return m_dir / name;
    }
    // Counts the tracks of the image's cue sheet, with disc.bin's size, 0 when there is no image
    // yet, passed to ReadCue.
    size_t ImageTracks() const
    {
        const size_t bin = fs::exists(m_disc + "/disc.bin") ? fs::file_size(m_disc + "/disc.bin") : 0;
        return pyrelle::test::ReadCue(m_disc, bin).size();
    }

    TempFolder m_dir;
    std::string m_disc;
    std::vector<std::string> m_env;
};

TEST_F(BurnCommand, BurnsTheFilesThenRefusesTheCompleteDisc)
{
    // Two half-second tracks; the progress lines on standard error and the image's track count
    // both show the burn went through.
    const CliResult r = RunCli({"burn", "--drive", "V", Wav("a.wav", 0.5), Wav("b.wav", 0.5)}, m_env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Track 1/2: decoding", "Track 1/2: writing", "Track 2/2: closing", "Finished"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(ImageTracks(), 2u);

    // The drive given as lowercase "v:" with an explicit speed; the disc is now complete, so this
    // burn must be refused and leave both tracks.
    const CliResult again = RunCli({"burn", "--drive", "v:", "--speed", "1411", m_dir / "a.wav"}, m_env);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("Disk isn't empty."), std::string::npos) << again.err;
    EXPECT_EQ(ImageTracks(), 2u);
}

TEST_F(BurnCommand, TestModeGoesThroughTheBurnAndLeavesTheDiscBlank)
{
    const CliResult r =
        RunCli({"burn", "--drive", "V", "--test", "--no-underrun-protection", Wav("a.wav", 0.5), Wav("b.wav", 0.5)},
               m_env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Track 2/2: closing", "Finished", "the disc is still blank"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // A test burn runs every step but writes no track, so the following real burn still finds a
    // blank disc.
    EXPECT_EQ(ImageTracks(), 0u);

    const CliResult real = RunCli({"burn", "--drive", "V", m_dir / "a.wav"}, m_env);
    EXPECT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(ImageTracks(), 1u);
}

TEST_F(BurnCommand, ACutFileIsBurnedAsFarAsItGoesAfterAWarning)
{
    const std::string whole = Wav("whole.wav", 0.5);
    const std::string cut = Wav("cut.wav", 2.0);
    // 44 header bytes plus half of 176400 bytes: 500 ms of the 2000 ms its header states.
    fs::resize_file(cut, 44 + 176400 / 2);
    const CliResult r = RunCli({"burn", "--drive", "V", whole, cut}, m_env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string warning = cut + ": ends before its stated length (500 of 2000 ms)\n";
    const size_t at = r.err.find(warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    // find and rfind give the same position only when the text appears once.
    EXPECT_EQ(r.err.find(": ends before"), r.err.rfind(": ends before")) << "one warning, for the cut file only";
    // The warning must come after that track's decoding line and be followed directly by its
    // writing line.
    EXPECT_LT(r.err.find("Track 2/2: decoding"), at) << r.err;
    EXPECT_EQ(r.err.find("Track 2/2: writing"), at + warning.size()) << r.err;
    EXPECT_EQ(ImageTracks(), 2u);
}

TEST_F(BurnCommand, ReportsTheErrorTextAndExitsNonZeroWhenTheBurnFails)
{
    // Running disc lets the virtual drive write disc.ini; if it does not, one is written by hand
    // so the fault key has a file to go in.
    RunCli({"disc", "V"}, m_env);  // makes the blank's disc.ini
    if (!fs::exists(m_disc + "/disc.ini"))
        pyrelle::test::WriteBytes(m_disc + "/disc.ini", "[disc]\nmedia=cd-r\n");
    // The [faults] key makes the virtual drive fail when the session is closed.
    pyrelle::test::SetDiscKey(m_disc, "faults", "fail_close_session", "yes");
    const CliResult r = RunCli({"burn", "--drive", "V", Wav("a.wav", 0.3)}, m_env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error closing session."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Finished"), std::string::npos);
}

TEST_F(BurnCommand, RefusesBadArgumentsBeforeTouchingTheDisc)
{
    Wav("a.wav", 0.2);
    pyrelle::test::WriteBytes(m_dir / "notes.txt", "hello");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"burn", "--drive", "V", m_dir / "notes.txt"}, "not a file type that can be burned"},
        {{"burn", "--drive", "V", m_dir / "missing.wav"}, "no such file"},
        {{"burn", "--drive", "V", "--speed", "fast", m_dir / "a.wav"}, "--speed"},
        {{"burn", "--drive", "V", "--speed", "0", m_dir / "a.wav"}, "--speed"},
        {{"burn", "--drive", "1", m_dir / "a.wav"}, "--drive"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args, m_env);
        // Refused arguments exit with 2, while a burn that fails at the drive exits with 1, as the
        // other tests expect.
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // No case may reach the drive: disc.bin is never created.
    EXPECT_FALSE(fs::exists(m_disc + "/disc.bin"));
}

TEST_F(BurnCommand, NoDiscIsReportedAsAnInvalidMedium)
{
    // Only the drive is set here, without the fixture's XDG_DATA_HOME.
    const std::vector<std::string> env = {"PYRELLE_DRIVES=V=virtual:" + m_disc};
    RunCli({"eject", "V"}, env);
    // eject writes disc.ini for the virtual drive; without one the media key cannot be set, so the
    // test is skipped.
    if (!fs::exists(m_disc + "/disc.ini"))
        GTEST_SKIP() << "eject command not available";
    // A media value of "none" stands for an empty drive, which the burn must report as an invalid
    // medium.
    pyrelle::test::SetDiscKey(m_disc, "disc", "media", "none");
    const CliResult r = RunCli({"burn", "--drive", "V", Wav("a.wav", 0.2)}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Invalid medium."), std::string::npos) << r.err;
}

TEST_F(BurnCommand, CtrlCCancelsAndClosesTheDisc)
{
    // Raw tracks long enough that the burn is still writing when the
    // interrupt arrives after the first "writing" line.
    std::vector<std::string> args = {"burn", "--drive", "V", "--no-decode"};
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        // Sixty seconds of raw blocks per file: 2352 bytes × 75 blocks a second × 60 = 10584000
        // bytes; --no-decode writes them as they are.
        pyrelle::test::WriteBytes(m_dir / name, std::string(size_t{2352} * 75 * 60, '\x21'));
        args.push_back(m_dir / name);
    }
    bool sent = false;
    // The callback runs in the test process while standard error is read, so the interrupt lands
    // during the first track's writing.
    const CliResult r = RunCli(args, m_env, [&](const std::string& line, pid_t pid) {
        if (!sent && line.find("Track 1/3: writing") != std::string::npos) {
            sent = true;
            kill(pid, SIGINT);
        }
    });
    ASSERT_TRUE(sent) << r.err;
    // 130 = 128 + 2, the number of SIGINT; RunCli gives that both when pyrelle exits with it and
    // when the signal ends it.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
    // Cancelling must stop before all three tracks are on the disc.
    EXPECT_LT(ImageTracks(), 3u);
}

// Raw audio whose every block differs, so that a sector out of place shows.
std::string NumberedBlocks(size_t blocks)
{
    std::string audio(blocks * 2352, '\0');
    // Byte i gets (block × 7 + i mod 251) mod 256; as 251 does not divide 2352, neighbouring
    // blocks differ, e.g. byte 2352 is 7 + 93 = 100.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>((i / 2352 * 7 + i % 251) & 0xFF);
    return audio;
}

// What `pyrelle disc` says of a disc whose last track was left open.
size_t OpenTrackBlocks(const std::string& discOutput)
{
    // Skips the 15 characters of "open track: 1, " and reads the number after them; stoul stops at
    // the first non-digit, so "60 blocks written" gives 60, and no open track gives 0.
    const size_t at = discOutput.find("open track: 1, ");
    return at == std::string::npos ? 0 : std::stoul(discOutput.substr(at + 15));
}

TEST_F(BurnCommand, KilledMidTrackTheDiscHoldsWholeSectorsThatPyrelleDiscReports)
{
    std::vector<std::string> args = {"burn", "--drive", "V", "--no-decode"};
    std::vector<std::string> sources;
    for (const char* name : {"a.raw.wav", "b.raw.wav"}) {
        sources.push_back(pyrelle::test::WriteBytes(m_dir / name, NumberedBlocks(75 * 60)));
        args.push_back(m_dir / name);
    }
    bool killed = false;
    const CliResult r = RunCli(args, m_env, [&](const std::string& line, pid_t pid) {
        // The first "writing" line of track 1 starts the wait; later lines do nothing.
        if (killed || line.find("Track 1/2: writing") == std::string::npos)
            return;
        // Struck once a hundred blocks of the 4500 are on the disc.
        for (int ms = 0; ms < 30000; ++ms) {
            std::error_code ec;
            const auto size = fs::file_size(m_disc + "/disc.bin", ec);
            if (!ec && size >= 100 * 2352)
                break;
            // Polls every millisecond for up to 30000 tries, about 30 s, and kills the child even
            // if the image never reaches 100 blocks.
            usleep(1000);
        }
        killed = true;
        // SIGKILL leaves pyrelle no chance to close the track, so the disc holds whatever the
        // drive had taken.
        kill(pid, SIGKILL);
    });
    ASSERT_TRUE(killed) << r.err;
    // RunCli reports a death by signal as 128 plus the signal's number.
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);

    const CliResult disc = RunCli({"disc", "V"}, m_env);
    EXPECT_EQ(disc.exitCode, 0) << disc.err;
    EXPECT_NE(disc.out.find("disc status: 1 (incomplete)"), std::string::npos) << disc.out;
    EXPECT_NE(disc.out.find("tracks: 1\n"), std::string::npos) << disc.out;
    // The first track starts at LBA 0: disc.bin is exactly the blocks the
    // drive took, each in its place.
    const std::string bin = pyrelle::test::ReadFile(m_disc + "/disc.bin");
    // The image must be exactly the open track's blocks times 2352, with no partial sector kept.
    EXPECT_EQ(bin.size(), OpenTrackBlocks(disc.out) * 2352) << disc.out;
    EXPECT_EQ(bin, sources[0].substr(0, bin.size()));
    // args[4] and args[5] are the two sources after "burn --drive V --no-decode"; the burn must
    // leave them unchanged.
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(pyrelle::test::ReadFile(args[4 + i]), sources[i]);

    // An incomplete disc is refused like a complete one.
    const CliResult again = RunCli({"burn", "--drive", "V", Wav("c.wav", 0.3)}, m_env);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("Disk isn't empty."), std::string::npos) << again.err;
    // Removing the image files gives the virtual drive a blank disc again.
    for (const char* name : {"disc.ini", "disc.bin", "disc.cue"})
        fs::remove(m_disc + "/" + name);
    const CliResult fresh = RunCli({"burn", "--drive", "V", m_dir / "c.wav"}, m_env);
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(ImageTracks(), 1u);
}

TEST_F(BurnCommand, TrayOpenedMidTrackIsWhatPyrelleDiscReportsOnceLoaded)
{
    RunCli({"disc", "V"}, m_env);
    // The virtual drive opens its tray after three writes, which pyrelle reports as a write error.
    pyrelle::test::SetDiscKey(m_disc, "faults", "open_tray_after_writes", "3");
    const std::string a = Wav("a.wav", 2.0);
    const CliResult r = RunCli({"burn", "--drive", "V", a, Wav("b.wav", 0.5)}, m_env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Write error..."), std::string::npos) << r.err;

    const CliResult open = RunCli({"disc", "V"}, m_env);
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_NE(open.err.find("the tray of drive V is open"), std::string::npos) << open.err;
    // load closes the tray, so disc can read the disc again.
    EXPECT_EQ(RunCli({"load", "V"}, m_env).exitCode, 0);
    const CliResult loaded = RunCli({"disc", "V"}, m_env);
    EXPECT_NE(loaded.out.find("disc status: 1 (incomplete)"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("open track: 1, 60 blocks written (00:00), not closed"), std::string::npos)
        << loaded.out;
    // The 60 blocks on the disc are the first 60 × 2352 bytes of a's samples, after its 44-byte
    // header.
    EXPECT_EQ(pyrelle::test::ReadFile(m_disc + "/disc.bin"),
              pyrelle::test::ReadFile(a).substr(44, 60 * 2352));
}

// The temporary folder on a file system of its own, too small for the second
// track: the burn fails at that track, leaves nothing behind in the folder,
// and the first track is on the disc, closed.
TEST_F(BurnCommand, TemporaryFolderFillingWhileDecodingFailsThatTrackAndCleansUp)
{
    const std::string a = Wav("a.wav", 2.0);
    const std::string b = Wav("b.wav", 10.0);
    const std::string sourceA = pyrelle::test::ReadFile(a);
    const std::string sourceB = pyrelle::test::ReadFile(b);
    const std::string tmp = m_dir / "small-tmp";
    fs::create_directories(tmp);
    // A private mount namespace (of a user namespace when not root) holds a
    // 1 MiB tmpfs; nothing outside the test sees it.
    const std::string script = "mount -t tmpfs -o size=1024k tmpfs '" + tmp + "' || exit 97; TMPDIR='" + tmp +
                               "' '" PYRELLE_CLI "' burn --drive V '" + a + "' '" + b +
                               "' 2>'" + m_dir.path() + "/burn.err'; rc=\\$?; ls -A '" + tmp + "' >'" +
                               m_dir.path() + "/left.txt'; exit \\$rc";
    int rc = -1;
    bool ran = false;
    // unshare -rm maps the caller to root in a new user namespace with its own mounts; unshare -m
    // alone is tried next, which works for a root caller.
    for (const char* unshare : {"unshare -rm", "unshare -m"}) {
        const std::string cmd = "PYRELLE_DRIVES='V=virtual:" + m_disc + "' " + unshare + " sh -c \"" + script +
                                "\" >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The burn's error file exists only when the mount worked.
        ran = fs::exists(m_dir / "burn.err");
        if (ran)
            break;
    }
    if (!ran)
        GTEST_SKIP() << "no private mount namespace for a small tmpfs here";
    const std::string err = pyrelle::test::ReadFile(m_dir / "burn.err");
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("Track 2/2: decoding"), std::string::npos) << err;
    EXPECT_NE(err.find("Could not access a file."), std::string::npos) << err;
    // ls -A lists nothing: the burn leaves no files in the small temporary folder.
    EXPECT_EQ(pyrelle::test::ReadFile(m_dir / "left.txt"), "");

    const CliResult disc = RunCli({"disc", "V"}, m_env);
    EXPECT_NE(disc.out.find("disc status: 1 (incomplete)"), std::string::npos) << disc.out;
    EXPECT_EQ(disc.out.find("open track"), std::string::npos) << disc.out;
    // disc.ini records one closed track, and the image holds exactly a's samples after its header.
    EXPECT_NE(pyrelle::test::ReadFile(m_disc + "/disc.ini").find("\ntracks=1\n"), std::string::npos);
    EXPECT_EQ(pyrelle::test::ReadFile(m_disc + "/disc.bin"), sourceA.substr(44));
    EXPECT_EQ(pyrelle::test::ReadFile(a), sourceA);
    EXPECT_EQ(pyrelle::test::ReadFile(b), sourceB);

    for (const char* name : {"disc.ini", "disc.bin", "disc.cue"})
        fs::remove(m_disc + "/" + name);
    // Once the image is cleared, the same two files burn fully with the default temporary folder.
    const CliResult fresh = RunCli({"burn", "--drive", "V", a, b}, m_env);
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(ImageTracks(), 2u);
}

TEST_F(BurnCommand, RegisterAndUnregisterMaintainTheUsersClassRegistry)
{
    // XDG_DATA_HOME points at m_dir, so register writes m_dir/pyrelle/classes.ini.
    const std::string file = m_dir / "pyrelle/classes.ini";
    const CliResult reg = RunCli({"register"}, m_env);
    EXPECT_EQ(reg.exitCode, 0) << reg.err;
    const std::string text = pyrelle::test::ReadFile(file);
    EXPECT_NE(text.find("[Pyrelle.cAudioBurner]"), std::string::npos) << text;
    EXPECT_NE(text.find("libpyrelle.so"), std::string::npos) << text;
    const CliResult unreg = RunCli({"unregister"}, m_env);
    EXPECT_EQ(unreg.exitCode, 0) << unreg.err;
    // unregister removes the class's section from the file.
    EXPECT_EQ(pyrelle::test::ReadFile(file).find("Pyrelle.cAudioBurner"), std::string::npos);
}

}  // namespace

namespace {

class BurnAtOnce : public BurnCommand {
protected:
    // A WAV of its own tone, so that tracks out of order show.
    std::string Tone(const std::string& name, double seconds, double hz)
    {
        return pyrelle::test::WriteWav(m_dir / name, 44100, 2,
                                       pyrelle::test::TestSignal(44100, 2, static_cast<uint32_t>(44100 * seconds), hz));
    }
    // Decodes track N of drive V through its .cda path (track 3 gives V:/Track03.cda) into
    // ripN.raw and returns the ripped bytes.
    std::string Rip(int track)
    {
        char name[32];
        std::snprintf(name, sizeof name, "V:/Track%02d.cda", track);
        const std::string out = m_dir / ("rip" + std::to_string(track) + ".raw");
        const CliResult r = RunCli({"decode", name, out}, m_env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return pyrelle::test::ReadFile(out);
    }
};

// Three tracks none of which fills whole blocks, burned without gaps: the
// rips of the tracks, joined, are the sources joined.
TEST_F(BurnAtOnce, GaplessTracksRipBackAsTheSourcesJoined)
{
    // 4.31 s is 4.31 × 44100 × 4 = 760284 bytes, 323.25 blocks of 2352, so the first track ends a
    // quarter into a block; Tone's results joined are compared with the rips.
    const std::string joined = Tone("a.wav", 4.31, 330) + Tone("b.wav", 5.07, 440) + Tone("c.wav", 4.66, 550);
    const CliResult r = RunCli({"burn", "--drive", "V", "--sao", m_dir / "a.wav", m_dir / "b.wav", m_dir / "c.wav"},
                               m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Track 1/3: writing", "Track 3/3: closing", "Finished"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    const std::string ripped = Rip(1) + Rip(2) + Rip(3);
    ASSERT_GE(ripped.size(), joined.size());
    EXPECT_TRUE(ripped.compare(0, joined.size(), joined) == 0);
    EXPECT_LT(ripped.size() - joined.size(), 2352u) << "only the last block's padding follows";
    // Everything after the joined sources must be zero bytes.
    EXPECT_EQ(ripped.find_first_not_of('\0', joined.size()), std::string::npos);
}

// A sheet with pre-gaps, indices, flags, codes and accented CD-Text is
// written as it says, and the sheet the recorder keeps is one the usual
// cue tools read.
TEST_F(BurnAtOnce, ACueSheetIsBurnedAsItSaysAndTheDiscsSheetReadsInCueTools)
{
    Tone("one.wav", 6.0, 330);
    Tone("two.wav", 7.0, 440);
    pyrelle::test::WriteBytes(m_dir / "album.cue",
                              "REM made by hand\nCATALOG 0601234567890\nPERFORMER \"Zoë\"\nTITLE \"Été\"\n"
                              "FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Première\"\n"
                              "    ISRC GBAYE9900001\n    INDEX 01 00:00:00\n    INDEX 02 00:03:00\n"
                              "  TRACK 02 AUDIO\n    TITLE \"Deux\"\n    FLAGS DCP\n    INDEX 00 00:05:00\n"
                              "FILE \"two.wav\" WAVE\n    INDEX 01 00:00:00\n");
    const CliResult r = RunCli({"burn", "--drive", "V", m_dir / "album.cue"}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string cue = pyrelle::test::ReadFile(m_disc + "/disc.cue");
    // two.wav's INDEX 01 at 00:00:00 follows the 6 s of one.wav, so the disc's single sheet places
    // it at 00:06:00.
    for (const char* line : {"CATALOG 0601234567890", "    ISRC GBAYE9900001", "    INDEX 02 00:03:00", "    FLAGS DCP",
                             "    INDEX 00 00:05:00", "    INDEX 01 00:06:00"})
        EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;

    // The tracks command must read the disc this sheet made without error.
    const CliResult tracks = RunCli({"tracks", "V"}, m_env);
    EXPECT_EQ(tracks.exitCode, 0) << tracks.err;

    if (!pyrelle::test::Run("command -v cueprint"))
        GTEST_SKIP() << "cueprint (cuetools) is not installed";
    const std::string quoted = "'" + m_disc + "/disc.cue'";
    // cueprint must parse the kept sheet; cue2toc and bchunk are tried too when installed.
    EXPECT_TRUE(pyrelle::test::Run("cueprint " + quoted)) << cue;
    if (pyrelle::test::Run("command -v cue2toc"))
        EXPECT_TRUE(pyrelle::test::Run("cd '" + m_disc + "' && cue2toc -o '" + (m_dir / "disc.toc") + "' disc.cue"))
            << cue;
    if (pyrelle::test::Run("command -v bchunk"))
        EXPECT_TRUE(pyrelle::test::Run("cd '" + m_dir.path() + "' && bchunk -w disc/disc.bin disc/disc.cue ripped"))
            << cue;
}

// Whatever stops a disc at once is said in one line before the disc is
// touched.
TEST_F(BurnAtOnce, RefusalsNameTheProblemAndWriteNothing)
{
    Tone("a.wav", 5.0, 440);
    pyrelle::test::WriteBytes(m_dir / "bad.cue", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                 "  TRACK 02 AUDIO\n    INDEX 01 00:03:80\n");
    pyrelle::test::WriteBytes(m_dir / "nofile.cue", "FILE \"gone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{"burn", "--drive", "V", m_dir / "bad.cue"}, 2, "bad.cue:5:"},
        {{"burn", "--drive", "V", m_dir / "nofile.cue"}, 2, "nofile.cue:1:"},
        {{"burn", "--drive", "V", "--gap", "75", m_dir / "a.wav"}, 2, "need --sao"},
        {{"burn", "--drive", "V", "--sao", "--cd-text", "--no-cd-text", m_dir / "a.wav"}, 2, "exclude each other"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args, m_env);
        EXPECT_EQ(r.exitCode, c.exit) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Every refusal is a single line on standard error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(m_disc + "/disc.bin"));

    // A drive without session at once says so before writing.
    pyrelle::test::SetDiscKey(m_disc, "drive", "write_modes", "tao");
    const CliResult r = RunCli({"burn", "--drive", "V", "--sao", m_dir / "a.wav"}, m_env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("drive V cannot write a disc at once"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_disc + "/disc.bin"));
}

}  // namespace

namespace {

// A disc copied with rip-disc and burned back from the sheet reads as the
// first one did: the same image, the same sheet, the same CD-Text.
TEST_F(BurnAtOnce, RipDiscThenBurnTheSheetGivesTheSameDisc)
{
    Tone("one.wav", 6.0, 330);
    Tone("two.wav", 7.0, 440);
    pyrelle::test::WriteBytes(m_dir / "album.cue",
                              "CATALOG 0601234567890\nPERFORMER \"Zoë\"\nTITLE \"Été à Paris\"\n"
                              "FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Première\"\n"
                              "    ISRC GBAYE9900001\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n"
                              "    INDEX 02 00:03:00\n  TRACK 02 AUDIO\n    TITLE \"Deux\"\n    FLAGS DCP PRE\n"
                              "    INDEX 00 00:05:00\nFILE \"two.wav\" WAVE\n    INDEX 01 00:00:00\n"
                              "    POSTGAP 00:00:40\n");
    // The sheet adds a PREGAP, a POSTGAP and the PRE flag to the previous test's sheet.
    ASSERT_EQ(RunCli({"burn", "--drive", "V", m_dir / "album.cue"}, m_env).exitCode, 0);
    const CliResult tracks = RunCli({"tracks", "V"}, m_env);
    for (const char* line : {"Catalogue number (MCN): 0601234567890", "CD-Text of the disc: title \"Été à Paris\", performer \"Zoë\"",
                             "Track 01 ISRC GBAYE9900001", "Track 02 CD-Text: title \"Deux\""})
        EXPECT_NE(tracks.out.find(line), std::string::npos) << line << "\n" << tracks.out;

    const std::string first = m_dir / "first";
    const std::string second = m_dir / "second";
    const std::string copy = m_dir / "copy";
    for (const std::string& d : {first, second, copy})
        fs::create_directories(d);
    ASSERT_EQ(RunCli({"rip-disc", "V", first}, m_env).exitCode, 0);
    // A second virtual drive W on an empty folder receives the copy.
    const std::vector<std::string> env{"PYRELLE_DRIVES=W=virtual:" + copy, "XDG_DATA_HOME=" + m_dir.path()};
    const CliResult burned = RunCli({"burn", "--drive", "W", first + "/album.cue"}, env);
    ASSERT_EQ(burned.exitCode, 0) << burned.err;
    ASSERT_EQ(RunCli({"rip-disc", "W", second}, env).exitCode, 0);

    const std::string sheet = pyrelle::test::ReadFile(first + "/album.cue");
    // The pregap becomes INDEX 00 at 00:00:00 with INDEX 01 a second later, shifting the rest:
    // 00:03:00 becomes 00:04:00 and 00:05:00 becomes 00:06:00, and two.wav's INDEX 01 lands at
    // 00:07:00.
    for (const char* line : {"    INDEX 00 00:00:00", "    INDEX 01 00:01:00", "    INDEX 02 00:04:00", "    FLAGS DCP PRE",
                             "    INDEX 00 00:06:00", "    INDEX 01 00:07:00", "CDTEXTFILE \"album.cdt\""})
        EXPECT_NE(sheet.find(line), std::string::npos) << line << "\n" << sheet;
    // Ripping the copy gives the same three files, byte for byte, and the first rip's image equals
    // the original disc's.
    for (const char* file : {"album.bin", "album.cue", "album.cdt"})
        EXPECT_EQ(pyrelle::test::ReadFile(second + "/" + file), pyrelle::test::ReadFile(first + "/" + file)) << file;
    EXPECT_EQ(pyrelle::test::ReadFile(first + "/album.bin"), pyrelle::test::ReadFile(m_disc + "/disc.bin"));

    // Nothing is replaced, and a blank disc or a missing folder is said so.
    const CliResult again = RunCli({"rip-disc", "V", first}, m_env);
    EXPECT_EQ(again.exitCode, 1);
    // rip-disc refuses to replace a file already in the folder.
    EXPECT_NE(again.err.find("album.bin: is there already"), std::string::npos) << again.err;
    fs::remove_all(copy);
    fs::create_directories(copy);
    // copy was emptied, so W now has a blank disc; ripping it fails with one line and leaves no
    // image.
    const CliResult blank = RunCli({"rip-disc", "W", second, "--name", "blank"}, env);
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_EQ(std::count(blank.err.begin(), blank.err.end(), '\n'), 1) << blank.err;
    EXPECT_FALSE(fs::exists(second + "/blank.bin"));
    // A folder that does not exist is an argument error, exit 2.
    EXPECT_EQ(RunCli({"rip-disc", "V", m_dir / "nowhere"}, m_env).exitCode, 2);
}

}  // namespace

namespace {

struct TrackLoudness {
    double integrated = 0;
    double truePeak = 0;
};

// Each track of the image, as FFmpeg's EBU R128 filter measures it.
std::vector<TrackLoudness> ImageLoudness(const std::string& disc)
{
    const std::string bin = pyrelle::test::ReadFile(disc + "/disc.bin");
    std::vector<TrackLoudness> out;
    // Each track is copied out of disc.bin into track.raw and measured by ffmpeg's ebur128 filter
    // with true peak; sed keeps only the log from "Summary" on.
    for (const auto& t : pyrelle::test::ReadCue(disc, bin.size())) {
        const std::string raw = disc + "/track.raw";
        std::ofstream(raw, std::ios::binary) << bin.substr(t.offset, t.bytes);
        const std::string cmd = "ffmpeg -nostats -hide_banner -f s16le -ar 44100 -ac 2 -i '" + raw +
                                "' -af ebur128=peak=true -f null - 2>&1 | sed -n '/Summary/,$p'";
        std::string text;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                text.append(buf, n);
            pclose(p);
        }
        TrackLoudness l;
        // The first "I:" and "Peak:" of the summary are the integrated loudness and the true peak;
        // a field not found reads as 0.
        const size_t i = text.find("I:"), k = text.find("Peak:");
        l.integrated = i == std::string::npos ? 0 : std::strtod(text.c_str() + i + 2, nullptr);
        l.truePeak = k == std::string::npos ? 0 : std::strtod(text.c_str() + k + 5, nullptr);
        out.push_back(l);
    }
    return out;
}

}  // namespace

// Levelled burns: each track reaches the target, a track whose peak would pass
// -1 dBTP gets less, and an album keeps its tracks' differences.
TEST_F(BurnCommand, LevelBringsEachTrackToTheTargetOrKeepsTheAlbumsDifferences)
{
    auto sox = [&](const std::string& name, const std::string& synth) {
        const std::string path = m_dir / name;
        // -D turns off sox's dither, so the files hold the levels as synthesised.
        EXPECT_EQ(std::system(("sox -D -n -r 44100 -c 2 -b 16 '" + path + "' " + synth).c_str()), 0);
        return path;
    };
    const std::string quiet = sox("quiet.wav", "synth 5 pinknoise vol 0.05");
    const std::string loud = sox("loud.wav", "synth 5 pinknoise vol 0.3");
    // Quiet, with one loud moment: the ceiling holds its gain back.
    const std::string spiky = sox("spiky.wav", "synth 5 pinknoise vol 0.02 : synth 0.05 sine 1000 vol 0.9");

    CliResult r = RunCli({"burn", "--drive", "V", "--level", "-16LUFS", quiet, loud, spiky}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto tracks = ImageLoudness(m_disc);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_NEAR(tracks[0].integrated, -16.0, 0.1);
    EXPECT_NEAR(tracks[1].integrated, -16.0, 0.1);
    // The spiky track stays under -17 LUFS, because raising it further would push its true peak
    // past -1 dBTP.
    EXPECT_LT(tracks[2].integrated, -17.0);
    EXPECT_NEAR(tracks[2].truePeak, -1.0, 0.15);
    for (const auto& t : tracks)
        EXPECT_LE(t.truePeak, -0.9);

    // The same two as an album, on a new disc: one gain for both.
    fs::remove_all(m_disc);
    fs::create_directories(m_disc);
    r = RunCli({"burn", "--drive", "V", "--level", "-16 LUFS", "--album", quiet, loud}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tracks = ImageLoudness(m_disc);
    ASSERT_EQ(tracks.size(), 2u);
    // 0.3 / 0.05 is a factor of 6 in amplitude: 20 × log10(6) ≈ 15.6 dB, the gap the album gain
    // must keep.
    const double apart = 20 * std::log10(0.3 / 0.05);
    EXPECT_NEAR(tracks[1].integrated - tracks[0].integrated, apart, 0.2);
    // The quiet track falls under the album's relative gate: the album is as
    // loud as its loud track.
    EXPECT_NEAR(tracks[1].integrated, -16.0, 0.2);

    // A level that is not a number, a positive level, --album without --level, and --level with
    // --no-decode must each be refused as an argument error.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--level", "loud"},
                                                 std::vector<std::string>{"--level", "3LUFS"},
                                                 std::vector<std::string>{"--album"},
                                                 std::vector<std::string>{"--level", "-16", "--no-decode"}}) {
        std::vector<std::string> args = {"burn", "--drive", "V"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back(quiet);
        EXPECT_EQ(RunCli(args, m_env).exitCode, 2) << bad[0];
    }
}
