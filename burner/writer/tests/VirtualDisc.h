// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WriterFixtures.h"

namespace pyrelle::test {

// Sets key=value in [section] of the folder's disc.ini, adding the section or
// key when missing; the virtual recorder reads the file at every command.
inline void SetDiscKey(const std::string& folder, const std::string& section, const std::string& key,
                       const std::string& value)
{
    const std::string path = folder + "/disc.ini";
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    std::string current;
    int sectionEnd = -1;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string& l = lines[i];
        if (!l.empty() && l[0] == '[') {
            current = l.substr(1, l.find(']') - 1);
            continue;
        }
        if (current != section)
            continue;
        sectionEnd = static_cast<int>(i);
        const size_t eq = l.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = l.substr(0, eq);
        while (!k.empty() && k.back() == ' ')
            k.pop_back();
        if (k == key) {
            lines[i] = key + "=" + value;
            done = true;
        }
    }
    if (!done) {
        if (sectionEnd < 0) {
            // Section missing or empty: find its header, else add it.
            int header = -1;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i] == "[" + section + "]")
                    header = static_cast<int>(i);
            if (header < 0) {
                lines.push_back("[" + section + "]");
                header = static_cast<int>(lines.size()) - 1;
            }
            sectionEnd = header;
        }
        lines.insert(lines.begin() + sectionEnd + 1, key + "=" + value);
    }
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& l : lines)
        out << l << '\n';
}

// One track of a disc image: where its audio (INDEX 01) starts in the .bin
// and how many bytes lie between that and the next track's first index (or
// the end of the image).
struct ImageTrack {
    int number = 0;
    size_t offset = 0;
    size_t bytes = 0;
};

inline size_t MsfToBlocks(const std::string& msf)
{
    int m = 0, s = 0, f = 0;
    std::sscanf(msf.c_str(), "%d:%d:%d", &m, &s, &f);
    return static_cast<size_t>((m * 60 + s) * 75 + f);
}

// Reads disc.cue in the folder; the .bin's size bounds the last track.
inline std::vector<ImageTrack> ReadCue(const std::string& folder, size_t binBytes)
{
    std::vector<ImageTrack> tracks;
    std::vector<size_t> firstIndex;  // first INDEX of each track, in blocks
    std::ifstream in(folder + "/disc.cue");
    std::string word;
    while (in >> word) {
        if (word == "TRACK") {
            ImageTrack t;
            in >> t.number;
            tracks.push_back(t);
            firstIndex.push_back(SIZE_MAX);
        } else if (word == "INDEX" && !tracks.empty()) {
            int idx = 0;
            std::string msf;
            in >> idx >> msf;
            const size_t at = MsfToBlocks(msf);
            if (firstIndex.back() == SIZE_MAX)
                firstIndex.back() = at;
            if (idx == 1)
                tracks.back().offset = at * 2352;
        }
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const size_t end = i + 1 < tracks.size() ? firstIndex[i + 1] * 2352 : binBytes;
        tracks[i].bytes = end > tracks[i].offset ? end - tracks[i].offset : 0;
    }
    return tracks;
}

}  // namespace pyrelle::test
