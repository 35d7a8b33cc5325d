// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VirtualRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace drivetest {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string tmpl = (fs::temp_directory_path() / "pyrelle-drive-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Value of key in [section] of an INI file; "\x01" when absent.
inline std::string IniValue(const std::string& path, const std::string& section, const std::string& key)
{
    std::istringstream in(ReadFile(path));
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (current == section && eq != std::string::npos && line.substr(0, eq) == key)
            return line.substr(eq + 1);
    }
    return "\x01";
}

// Sets key in [section] by editing the text as a person would.
inline void SetIniValue(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value)
{
    std::istringstream in(ReadFile(path));
    std::string out;
    std::string line;
    std::string current;
    bool done = false;
    bool sectionSeen = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (current == section && !done) {
                out += key + "=" + value + "\n";
                done = true;
            }
            current = line.substr(1, line.find(']') - 1);
            sectionSeen = sectionSeen || current == section;
        } else if (current == section && line.compare(0, key.size() + 1, key + "=") == 0) {
            line = key + "=" + value;
            done = true;
        }
        out += line + "\n";
    }
    if (!done)
        out += (sectionSeen && current == section ? "" : "[" + section + "]\n") + key + "=" + value + "\n";
    WriteFile(path, out);
}

// Counts the command blocks the software recorders receive, by opcode.
class CommandLog {
public:
    CommandLog()
    {
        pyrelle::VirtualRecorder::SetObserver([this](const std::string&, std::span<const uint8_t> cdb) {
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.emplace_back(cdb.begin(), cdb.end());
        });
    }
    ~CommandLog() { pyrelle::VirtualRecorder::SetObserver(nullptr); }

    int Count(uint8_t opcode) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& b : blocks_)
            n += !b.empty() && b[0] == opcode;
        return n;
    }
    std::vector<std::vector<uint8_t>> Blocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> blocks_;
};

// Audio blocks whose bytes tell where they came from.
inline std::vector<uint8_t> Pattern(int32_t blocks, uint32_t seed)
{
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 2352);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

}  // namespace drivetest
