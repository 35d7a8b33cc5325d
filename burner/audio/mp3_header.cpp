// SPDX-License-Identifier: GPL-3.0-or-later
#include "mp3_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pyrelle {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ReadAt(FILE* f, int64_t offset, uint8_t* buffer, size_t bytes)
{
    return fseeko(f, offset, SEEK_SET) == 0 && std::fread(buffer, 1, bytes, f) == bytes;
}

// Offset of the first byte after the ID3v2 tags at the start of the file.
int64_t SkipId3v2(FILE* f)
{
    int64_t at = 0;
    uint8_t h[10];
    // Some files carry several tags in a row; a handful is plenty.
    for (int i = 0; i < 8 && ReadAt(f, at, h, sizeof h) && std::memcmp(h, "ID3", 3) == 0; ++i) {
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80)
            break;  // sizes are synchsafe: a set top bit is not a tag
        const int64_t size = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
        at += 10 + size + ((h[5] & 0x10) ? 10 : 0);
    }
    return at;
}

}  // namespace

bool ReadMp3StatedLength(const std::string& path, Mp3StatedLength& out)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    const int64_t start = SkipId3v2(file.get());
    // The first frame with its header: the largest layer III frame is 1441
    // bytes, and the LAME extension ends well inside it.
    uint8_t frame[512] = {};
    const size_t got = fseeko(file.get(), start, SEEK_SET) == 0 ? std::fread(frame, 1, sizeof frame, file.get()) : 0;
    if (got < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return false;
    const int version = (frame[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layer = (frame[1] >> 1) & 3;    // 1 = layer III
    const int bitrateIndex = frame[2] >> 4;
    const int rateIndex = (frame[2] >> 2) & 3;
    const bool mono = (frame[3] >> 6) == 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int samplesPerFrame = mpeg1 ? 1152 : 576;

    // The Xing/Info header follows the side information, whose size depends
    // on the version and the channel mode; VBRI sits 32 bytes after the frame
    // header whatever they are.
    const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    int64_t frames = 0;
    int64_t trim = 0;
    if (xing + 8 <= got && (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        const uint32_t flags = Be32(frame + xing + 4);
        if (!(flags & 1) || xing + 12 > got)
            return false;
        frames = Be32(frame + xing + 8);
        size_t lame = xing + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        // Encoder delay and padding, 12 bits each, 21 bytes into the LAME
        // extension; encoders that write it name themselves first.
        if (lame + 24 <= got && (std::memcmp(frame + lame, "LAME", 4) == 0 ||
                                 std::memcmp(frame + lame, "Lavf", 4) == 0 ||
                                 std::memcmp(frame + lame, "Lavc", 4) == 0)) {
            const uint8_t* p = frame + lame + 21;
            const int delay = (p[0] << 4) | (p[1] >> 4);
            const int padding = ((p[1] & 0x0F) << 8) | p[2];
            trim = delay + padding;
        }
    } else if (36 + 18 <= got && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        frames = Be32(frame + 36 + 14);
    } else {
        return false;
    }
    if (frames <= 0)
        return false;
    out.sampleRate = rate;
    out.samplesPerFrame = samplesPerFrame;
    out.frames = std::max<int64_t>(0, frames * samplesPerFrame - trim);
    return true;
}

}  // namespace pyrelle
