// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pyrelle::test {

// A folder of its own under the system temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pyrelle-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void Put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

inline void Put32(std::string& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// Deterministic 16-bit PCM that differs per channel and per frame, so that
// a swapped, shifted or dropped sample shows.
inline std::vector<int16_t> TestSignal(uint32_t rate, uint16_t channels, uint32_t frames, double hz = 440.0)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(
                std::lround(9000.0 * std::sin(2.0 * M_PI * hz * (c + 1) * f / rate)) + static_cast<int>(f % 7));
    return samples;
}

// Writes a canonical 16-bit PCM RIFF/WAVE file; returns the data bytes.
inline std::string WriteWav(const std::string& path, uint32_t rate, uint16_t channels,
                            const std::vector<int16_t>& samples)
{
    std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    std::string out = "RIFF";
    Put32(out, static_cast<uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * channels * 2);
    Put16(out, static_cast<uint16_t>(channels * 2));
    Put16(out, 16);
    out += "data";
    Put32(out, static_cast<uint32_t>(data.size()));
    out += data;
    std::ofstream(path, std::ios::binary) << out;
    return data;
}

inline std::string WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a fixture tool; true when it exited with 0.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace pyrelle::test
