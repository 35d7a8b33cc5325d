// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cSoundSTRM.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pyrelle::test {

// Builds RIFF files chunk by chunk so tests can make the odd layouts found in
// the wild (pad bytes, chunks after the data, sizes that lie).
class WavBuilder {
public:
    WavBuilder& chunk(const std::string& id, const std::vector<uint8_t>& body, bool pad = true)
    {
        return chunkWithSize(id, body, static_cast<uint32_t>(body.size()), pad);
    }
    WavBuilder& chunkWithSize(const std::string& id, const std::vector<uint8_t>& body, uint32_t statedSize,
                              bool pad = true)
    {
        m_body.insert(m_body.end(), id.begin(), id.end());
        put32(m_body, statedSize);
        m_body.insert(m_body.end(), body.begin(), body.end());
        if (pad && (body.size() & 1))
            m_body.push_back(0);
        return *this;
    }
    WavBuilder& fmt(const WAVEFORMATEX& wfx, size_t bytes = sizeof(WAVEFORMATEX),
                    const std::vector<uint8_t>& extra = {})
    {
        std::vector<uint8_t> b(sizeof(WAVEFORMATEX));
        std::memcpy(b.data(), &wfx, sizeof wfx);
        b.insert(b.end(), extra.begin(), extra.end());
        b.resize(bytes);
        return chunk("fmt ", b);
    }
    std::vector<uint8_t> bytes(uint32_t riffSize = 0xFFFFFFFFu) const
    {
        std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
        put32(out, riffSize == 0xFFFFFFFFu ? static_cast<uint32_t>(m_body.size() + 4) : riffSize);
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }
    static void put32(std::vector<uint8_t>& v, uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }

private:
    std::vector<uint8_t> m_body;
};

inline std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pyrelle-test-XXXXXX").string();
        m_path = mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    std::string write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return p;
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pyrelle::test
