// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VirtualRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// A pressed audio CD for a software recorder: the folder's disc.ini names
// a cue sheet over one bin file whose tracks follow each other without
// pauses. Each track's sectors are a Pattern of its own, or zeros (a sparse
// file) when `content` is false, for long tracks whose bytes do not matter.
class PressedDisc {
public:
    struct Track {
        int32_t sectors;
        bool data = false;  // a MODE1/2352 track
    };

    PressedDisc(const std::string& folder, std::vector<Track> tracks, bool content = true)
        : folder_(folder), tracks_(std::move(tracks))
    {
        std::string cue = "FILE \"album.bin\" BINARY\n";
        int32_t at = 0;
        {
            std::ofstream bin(folder + "/album.bin", std::ios::binary | std::ios::trunc);
            for (size_t i = 0; i < tracks_.size(); ++i) {
                starts_.push_back(at);
                char line[96];
                std::snprintf(line, sizeof line, "  TRACK %02zu %s\n    INDEX 01 %02d:%02d:%02d\n", i + 1,
                              tracks_[i].data ? "MODE1/2352" : "AUDIO", at / 4500, at / 75 % 60, at % 75);
                cue += line;
                if (content) {
                    const auto bytes = Pattern(tracks_[i].sectors, static_cast<uint32_t>(100 + i));
                    bin.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                }
                at += tracks_[i].sectors;
            }
        }
        if (!content)
            fs::resize_file(folder + "/album.bin", static_cast<uintmax_t>(at) * 2352);
        WriteFile(folder + "/album.cue", cue);
        WriteFile(folder + "/disc.ini", "[disc]\nmedia=cd-rom\nimage=album.cue\n");
    }

    int32_t Start(int n) const { return starts_[static_cast<size_t>(n) - 1]; }
    int32_t Sectors(int n) const { return tracks_[static_cast<size_t>(n) - 1].sectors; }
    // Track n's bytes as the bin holds them.
    std::string Slice(int n) const
    {
        std::ifstream in(folder_ + "/album.bin", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(Start(n)) * 2352);
        std::string bytes(static_cast<size_t>(Sectors(n)) * 2352, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    std::string Ini() const { return folder_ + "/disc.ini"; }

private:
    std::string folder_;
    std::vector<Track> tracks_;
    std::vector<int32_t> starts_;
};

}  // namespace drivetest
