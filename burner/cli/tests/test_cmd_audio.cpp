// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Adds shell helpers to the shared fixture; a test that needs an external encoder checks for it
// with Tool and skips when it is missing.
class AudioCommands : public pyrelle::clitest::CliTest {
protected:
    Result Run(const std::vector<std::string>& args) const { return RunPyrelle(args); }

    // command -v exits 0 only when name is found on PATH; its output is discarded.
    static bool Tool(const std::string& name)
    {
        return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
    }

    // A fatal assertion in a helper returns from Sh alone, not from the test, so the test goes on
    // and later fails on the files the command did not make.
    static void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

    // Path of name inside this test's private folder.
    std::string P(const std::string& name) const { return (dir / name).string(); }
};

// Reads the bytes as native-order 16-bit samples; an odd trailing byte is dropped, so 5 bytes give
// 2 samples.
std::vector<int16_t> Samples(const std::string& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Signal to difference ratio of `got` against `ref`, over their common part.
double SnrDb(const std::vector<int16_t>& got, const std::vector<int16_t>& ref)
{
    // Only the shorter length is compared, which is why the callers check the lengths separately.
    const size_t n = std::min(got.size(), ref.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
    }
    // An exact match returns 999, above any threshold the tests use, instead of dividing by zero;
    // otherwise sig/err = 100000 gives 50 dB.
    return err == 0 ? 999 : 10 * std::log10(sig / err);
}

}  // namespace

// A 16-bit 44.1 kHz stereo WAV already is CD audio, so decode must copy its samples unchanged; sox
// writes the reference raw samples.
TEST_F(AudioCommands, CdFormatWavDecodesToItsDataChunkByteForByte)
{
    if (!Tool("sox"))
        GTEST_SKIP() << "sox missing";
    Sh("sox -n -r 44100 -c 2 -b 16 " + P("cd.wav") + " synth 1.5 sine 440 sine 660 vol 0.7");
    Sh("sox " + P("cd.wav") + " -t raw " + P("ref.raw"));

    auto r = Run({"decode", P("cd.wav"), P("out.raw")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Slurp(P("out.raw")), Slurp(P("ref.raw")));

    r = Run({"decode", "--wav", P("cd.wav"), P("out.wav")});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string wav = Slurp(P("out.wav"));
    // The --wav output is the raw data plus 46 leading bytes, checked by size, by its RIFF tag and
    // by comparing everything after byte 46 with the reference.
    ASSERT_EQ(wav.size(), Slurp(P("ref.raw")).size() + 46);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(46), Slurp(P("ref.raw")));

    r = Run({"info", P("cd.wav")});
    ASSERT_EQ(r.exit, 0) << r.err;
    // 1.5 s of synthesised audio is reported as a duration of 1500 ms.
    EXPECT_EQ(r.out, "decoder: DecWAV\nrate: 44100\nchannels: 2\nbits: 16\nduration: 1500\n");
}

TEST_F(AudioCommands, OtherWavEncodingsMatchSoxWithin50dB)
{
    if (!Tool("sox"))
        GTEST_SKIP() << "sox missing";
    struct Case {
        const char* name;
        const char* soxFormat;
        const char* info;  // expected rate/channels/bits lines
    } cases[] = {
        {"u8-mono-22050", "-r 22050 -c 1 -b 8", "rate: 22050\nchannels: 1\nbits: 8\n"},
        {"s24-48k", "-r 48000 -c 2 -b 24", "rate: 48000\nchannels: 2\nbits: 24\n"},
        {"float32", "-r 48000 -c 2 -e float -b 32", "rate: 48000\nchannels: 2\nbits: 32\n"},
        {"ima-adpcm", "-r 22050 -c 2 -e ima-adpcm", "rate: 22050\nchannels: 2\nbits: 4\n"},
        {"ms-adpcm", "-r 22050 -c 1 -e ms-adpcm", "rate: 22050\nchannels: 1\nbits: 4\n"},
        {"ms-adpcm-stereo", "-r 11025 -c 2 -e ms-adpcm", "rate: 11025\nchannels: 2\nbits: 4\n"},
        {"a-law", "-r 8000 -c 1 -e a-law", "rate: 8000\nchannels: 1\nbits: 8\n"},
        {"mu-law", "-r 8000 -c 2 -e mu-law", "rate: 8000\nchannels: 2\nbits: 8\n"},
        {"gsm", "-r 8000 -c 1 -e gsm-full-rate", "rate: 8000\nchannels: 1\nbits: 16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = P(std::string(c.name) + ".wav"), out = P("out.raw"), ref = P("ref.raw");
        Sh("sox -n " + std::string(c.soxFormat) + " " + in + " synth 1.2 sine 440 sine 1000 vol 0.4");
        // The reference is sox's own conversion to CD format, so decode must resample and convert
        // channels closely enough to reach 50 dB against it.
        Sh("sox " + in + " -t raw -r 44100 -c 2 -b 16 -e signed " + ref);
        const auto info = Run({"info", in});
        ASSERT_EQ(info.exit, 0) << info.err;
        // Only the rate, channel and bit lines are looked for, anywhere in the output; the
        // decoder's name varies by encoding.
        EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
        const auto r = Run({"decode", in, out});
        ASSERT_EQ(r.exit, 0) << r.err;
        const auto got = Samples(Slurp(out)), want = Samples(Slurp(ref));
        // Lengths agree to within a block of the codec.
        EXPECT_NEAR(double(got.size()), double(want.size()), 2048.0);
        EXPECT_GE(SnrDb(got, want), 50.0);
    }
}

// Each encoding loses its last 333 bytes, which can end inside a block; decode must still succeed
// and give between 0.5 and 1 s of the 1 s tone.
TEST_F(AudioCommands, CompressedFilesCutMidBlockDecodeWhatIsThere)
{
    if (!Tool("sox"))
        GTEST_SKIP() << "sox missing";
    for (const char* enc : {"-c 2 -e ms-adpcm", "-c 1 -e ms-adpcm", "-c 2 -e ima-adpcm", "-c 1 -e gsm-full-rate",
                            "-c 2 -e mu-law"}) {
        SCOPED_TRACE(enc);
        const std::string in = P("cut.wav"), out = P("cut.raw");
        Sh("sox -n -r 8000 " + std::string(enc) + " " + in + " synth 1 sine 440 vol 0.4");
        const auto full = fs::file_size(in);
        fs::resize_file(in, full - 333);  // the data chunk now claims more than the file holds
        const auto r = Run({"decode", in, out});
        ASSERT_EQ(r.exit, 0) << r.err;
        // CD audio is 176400 bytes a second: 44100 frames × 2 channels × 2 bytes.
        const double seconds = fs::file_size(out) / 176400.0;
        EXPECT_GT(seconds, 0.5);
        EXPECT_LT(seconds, 1.0);
    }
}

TEST_F(AudioCommands, FilesCutShortOfTheirStatedLengthDecodeWithAWarning)
{
    if (!Tool("sox") || !Tool("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    Sh("sox -n -r 44100 -c 2 -b 16 " + P("song.wav") + " synth 4 sine 440 vol 0.5");
    Sh("ffmpeg -nostdin -v error -y -i " + P("song.wav") + " -c:a libmp3lame -b:a 128k " + P("song.mp3"));
    for (const char* name : {"song.wav", "song.mp3"}) {
        const auto r = Run({"decode", P(name), P("whole.raw")});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
    // 44 header bytes plus one second of CD audio are kept: 1000 of the 4000 ms the header still
    // states.
    fs::resize_file(P("song.wav"), 44 + 176400);
    // Half the MP3 leaves roughly half its 4 s, hence the 2.0 ± 0.2 s expected below.
    fs::resize_file(P("song.mp3"), fs::file_size(P("song.mp3")) / 2);

    auto r = Run({"decode", P("song.wav"), P("cut.raw")});
    EXPECT_EQ(r.exit, 0);
    // The warning is the whole of standard error, one line, and the exit code stays 0.
    EXPECT_EQ(r.err, P("song.wav") + ": ends before its stated length (1000 of 4000 ms)\n");
    EXPECT_EQ(fs::file_size(P("cut.raw")), 176400u);

    r = Run({"decode", P("song.mp3"), P("cut.raw")});
    EXPECT_EQ(r.exit, 0);
    // rfind with a start position of 0 can match only at the very beginning, so this is a
    // starts-with test; the present length is not fixed for the MP3.
    EXPECT_EQ(r.err.rfind(P("song.mp3") + ": ends before its stated length (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 4000 ms)\n"), std::string::npos) << r.err;
    const double seconds = fs::file_size(P("cut.raw")) / 176400.0;
    EXPECT_NEAR(seconds, 2.0, 0.2);
}

TEST_F(AudioCommands, Mp3InsideWavMatchesFfmpeg)
{
    if (!Tool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    const std::string in = P("mp3.wav"), ref = P("ref.raw"), out = P("out.raw");
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    // An MP3 stream inside a WAV container at 32 kHz; ffmpeg's decode of the same file to CD
    // format is the reference.
    Sh(ff + "-f lavfi -i sine=frequency=440:duration=1.5 -ar 32000 -ac 2 -c:a libmp3lame -f wav " + in);
    Sh(ff + "-i " + in + " -f s16le -ar 44100 -ac 2 " + ref);
    const auto r = Run({"decode", in, out});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto got = Samples(Slurp(out)), want = Samples(Slurp(ref));
    // Lengths may differ by up to two MP3 frames of 1152 samples in each of 2 channels: 2 × 1152 ×
    // 2 = 4608 int16 values.
    EXPECT_NEAR(double(got.size()), double(want.size()), 2 * 1152.0 * 2);
    EXPECT_GE(SnrDb(got, want), 50.0);
}

// A header's average byte rate sizes the converter's input buffer; a damaged
// one (0xFFFFFFF0) must be refused, not turned into gigabytes of memory.
TEST_F(AudioCommands, DamagedHeaderSizesAreRefusedWithinAMemoryLimit)
{
    if (!Tool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    const std::string in = P("mp3.wav"), out = P("out.raw");
    Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 -ac 2 -c:a libmp3lame "
       "-f wav " + in);
    std::string bytes = Slurp(in);
    const size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    const uint32_t huge = 0xFFFFFFF0u;
    // After the 4-byte "fmt " tag come the chunk size (4), format tag (2), channels (2) and sample
    // rate (4), which puts the average byte rate at offset 16.
    std::memcpy(&bytes[fmt + 16], &huge, 4);  // nAvgBytesPerSec
    // Writes the damaged bytes back over the same file.
    std::ofstream(in, std::ios::binary) << bytes;

    // ulimit -v counts KiB, so about 1 GB of virtual memory: an allocation sized from the damaged
    // rate cannot succeed.
    std::string limit = "ulimit -v 1000000; ";
#if defined(__SANITIZE_ADDRESS__)
    limit.clear();  // the sanitizer's shadow memory alone is larger
#endif
    // exec makes pyrelle replace the shell, so the status seen is pyrelle's own; only standard
    // error is captured, into a file.
    const std::string cmd = "sh -c " + Quote(limit + "exec " + Quote(PYRELLE_CLI) + " decode " + Quote(in) + " " +
                                             Quote(out) + " 2>" + Quote(P("stderr")));
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 1, exactly one line starting with "pyrelle: ", and no output file.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = Slurp(P("stderr"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("pyrelle: ", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(AudioCommands, UnreadableFilesGiveOneLineAndNoOutput)
{
    std::vector<uint8_t> cd;
    {
        // A valid header of a 44.1 kHz stereo file whose data stops after 100 bytes.
        const uint8_t head[] = {'R', 'I', 'F', 'F', 0x24, 0x10, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                4,   0,   16,  0,   'd',  'a',  't', 'a', 0, 0x10, 0, 0};
        cd.assign(head, head + sizeof head);
    }
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(P(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return P(name);
    };
    // truncatedHeader stops after 30 bytes, before the header ends; chunkless keeps only the first
    // 12.
    std::vector<uint8_t> truncatedHeader(cd.begin(), cd.begin() + 30);
    std::vector<uint8_t> chunkless(cd.begin(), cd.begin() + 12);
    std::vector<uint8_t> garbage(5000);
    // Bytes from i*131+7, the same on every run, so a failure repeats with the same input.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> badFormat = cd;
    badFormat[20] = 0x34;  // format tag nobody converts
    badFormat[21] = 0x12;
    // The 100 extra bytes give it data, so only the format tag is at fault.
    badFormat.resize(badFormat.size() + 100);
    // A folder with a WAV name: opening it as a file must fail with one line, like a broken file.
    fs::create_directory(P("folder.wav"));

    // An empty file, cut headers, noise, an unknown format, a missing path, a valid file with an
    // unknown extension and a folder each must be refused.
    const std::vector<std::string> bad = {
        write("empty.wav", {}),        write("truncated.wav", truncatedHeader), write("chunkless.wav", chunkless),
        write("garbage.wav", garbage), write("format.wav", badFormat),          P("missing.wav"),
        write("song.xyz", cd),         P("folder.wav"),
    };
    for (const auto& in : bad) {
        for (const auto& cmd : {std::string("decode"), std::string("info")}) {
            if (cmd == "info" && in == P("format.wav"))
                continue;  // its header is readable; only decoding it fails
            SCOPED_TRACE(cmd + " " + in);
            const std::string out = P("out.raw");
            // info takes no output path; decode gets one so the test can check that nothing is
            // created there.
            const auto r = cmd == "decode" ? Run({cmd, in, out}) : Run({cmd, in});
            EXPECT_NE(r.exit, 0);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind("pyrelle: ", 0), 0u) << r.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    // The format record is fine but the data stops early: what is there decodes.
    std::vector<uint8_t> shortData = cd;
    // Only 100 bytes of data follow the header, fewer than it states; decode writes exactly those
    // 100.
    shortData.resize(cd.size() + 100);
    const auto r = Run({"decode", write("short.wav", shortData), P("short.raw")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(fs::file_size(P("short.raw")), 100u);
}

TEST_F(AudioCommands, DecodeOutputThatCannotBeWrittenFailsCleanly)
{
    if (!Tool("sox"))
        GTEST_SKIP() << "sox missing";
    Sh("sox -n -r 44100 -c 2 -b 16 " + P("in.wav") + " synth 0.2 sine 440");
    const auto before = Slurp(P("in.wav"));
    // The first path is the input itself under another spelling, through a "." component; the
    // second lies in folders that do not exist.
    for (const std::string& out : {(dir / "." / "in.wav").string(), P("no/such/folder/out.raw")}) {
        SCOPED_TRACE(out);
        const auto r = Run({"decode", P("in.wav"), out});
        EXPECT_NE(r.exit, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A failed decode must leave the input byte for byte as it was, even when the output path
        // names the input.
        EXPECT_EQ(Slurp(P("in.wav")), before);  // the input is never touched
    }
}
