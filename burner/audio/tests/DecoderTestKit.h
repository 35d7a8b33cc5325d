// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cSoundSTRM.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pyrelle::test {

namespace fs = std::filesystem;

// One scratch folder per test program, removed when the program ends.
inline const fs::path& ScratchDir()
{
    struct Dir {
        fs::path path;
        Dir()
        {
            std::string tmpl = (fs::temp_directory_path() / "pyrelle-dec-XXXXXX").string();
            path = mkdtemp(tmpl.data());
        }
        ~Dir()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// Runs a tool whose arguments are our own scratch paths and literals.
inline bool Tool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Q(const fs::path& p)
{
    return "'" + p.string() + "'";
}

inline std::vector<uint8_t> ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file made once per program by a shell command that writes to $OUT.
inline fs::path Made(const std::string& name, const std::string& command)
{
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const fs::path out = ScratchDir() / name;
    std::string cmd = command;
    for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;)
        cmd.replace(at, 4, Q(out));
    EXPECT_TRUE(Tool(cmd)) << cmd;
    made[name] = out;
    return out;
}

// A frequency sweep is not periodic, so a shifted decode cannot pass for an
// aligned one.
inline fs::path SweepWav(int rate, int channels, double seconds)
{
    const std::string name = "sweep-" + std::to_string(rate) + "-" + std::to_string(channels) + "-"
                             + std::to_string(int(seconds * 1000)) + ".wav";
    return Made(name, "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 $OUT synth "
                          + std::to_string(seconds) + " sine 150-3000 gain -6");
}

// FFmpeg's own decoding of a file to signed 16-bit PCM at its own rate and
// channel count.
inline std::vector<int16_t> FFmpegPcm(const fs::path& file, const std::string& inputOptions = "")
{
    const fs::path raw = ScratchDir() / (file.filename().string() + ".ref.raw");
    EXPECT_TRUE(Tool("ffmpeg -nostdin -v error -y " + inputOptions + " -i " + Q(file) + " -f s16le -c:a pcm_s16le "
                     + Q(raw)));
    const std::vector<uint8_t> b = ReadBytes(raw);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

inline std::vector<int16_t> AsSamples(const std::vector<uint8_t>& b)
{
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Reads a stream to its end in blocks of `block` bytes. Stops after a bound
// on calls so that a decoder that never ends fails the test instead of
// hanging it.
inline std::vector<uint8_t> ReadAll(cSoundSTRM& d, uint32_t block = 16384, int32_t* lastCode = nullptr)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(block);
    int32_t code = 0;
    for (int calls = 0; calls < 200000; ++calls) {
        uint32_t got = 0;
        code = d.Read(buf.data(), block, got);
        EXPECT_LE(got, block);
        out.insert(out.end(), buf.begin(), buf.begin() + std::min(got, block));
        if (code != 0)
            break;
    }
    if (lastCode)
        *lastCode = code;
    return out;
}

// Signal-to-difference ratio in dB over the common length; 200 when equal.
inline double MatchDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got)
{
    const size_t n = std::min(ref.size(), got.size());
    double sig = 0, diff = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        const double d = double(ref[i]) - got[i];
        diff += d * d;
    }
    if (diff == 0)
        return 200;
    return 10 * std::log10(sig / diff);
}

}  // namespace pyrelle::test
