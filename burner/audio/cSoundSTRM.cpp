// SPDX-License-Identifier: GPL-3.0-or-later
#include "cSoundSTRM.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pyrelle {

WAVEFORMATEX MakePCMFormat(uint32_t SampleRate, uint16_t channels, uint16_t bitspersample)
{
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = SampleRate;
    // nearbyint rounds half to even in the default rounding mode. A frame too
    // large for the 16-bit field (a damaged header's channel count) gives 0,
    // which every consumer of the record refuses.
    const double align = std::nearbyint(bitspersample / 8.0 * channels);
    wfx.nBlockAlign = align <= 65535.0 ? static_cast<uint16_t>(align) : 0;
    wfx.nAvgBytesPerSec = static_cast<uint32_t>(wfx.nBlockAlign) * SampleRate;
    wfx.wBitsPerSample = bitspersample;
    wfx.cbSize = 0;
    return wfx;
}

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

WaveChunk FindWaveChunk(const std::string& path, std::string_view chunkId)
{
    if (chunkId.size() != 4)
        return {};
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    FILE* f = file.get();
    if (fseeko(f, 0, SEEK_END) != 0)
        return {};
    const int64_t fileSize = ftello(f);
    if (fileSize < 12)
        return {};

    // Chunk sizes in the wild are often wrong (0 or 0xFFFFFFFF for streamed
    // files), so every walk is bounded by the real file size instead.
    unsigned char hdr[12];
    int64_t pos = 0;
    while (pos + 12 <= fileSize) {
        if (fseeko(f, pos, SEEK_SET) != 0 || std::fread(hdr, 1, 12, f) != 12)
            return {};
        const uint32_t size = le32(hdr + 4);
        if (std::memcmp(hdr, "RIFF", 4) == 0 && std::memcmp(hdr + 8, "WAVE", 4) == 0) {
            int64_t inner = pos + 12;
            while (inner + 8 <= fileSize) {
                if (fseeko(f, inner, SEEK_SET) != 0 || std::fread(hdr, 1, 8, f) != 8)
                    return {};
                const uint32_t chunkSize = le32(hdr + 4);
                if (std::memcmp(hdr, chunkId.data(), 4) == 0) {
                    const int64_t dataOffset = inner + 8;
                    if (dataOffset > UINT32_MAX)
                        return {};
                    return {static_cast<uint32_t>(dataOffset), chunkSize};
                }
                // Odd-sized chunks are followed by one pad byte.
                inner += 8 + int64_t(chunkSize) + (chunkSize & 1);
            }
            return {};
        }
        pos += 8 + int64_t(size) + (size & 1);
    }
    return {};
}

int32_t StrmTags::TagItem(int32_t index, StrmTag& tag) const
{
    if (index < 1 || index > TagCount())
        return kInvalidArgument;
    tag = m_tags[static_cast<size_t>(index - 1)];
    return 0;
}

bool EndsEarly(const cSoundSTRM& stream, uint32_t& presentMs, uint32_t& statedMs)
{
    const auto* decoder = dynamic_cast<const cSoundDecoder*>(&stream);
    return decoder && decoder->EndsEarly(presentMs, statedMs);
}

std::string FileExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    return name.substr(dot + 1);
}

cSoundSTRM* ChooseDecoder(const std::vector<cSoundSTRM*>& decoders, const std::string& path)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // An empty extension ("name.") would be found in every list and hand the
    // file to the first decoder; it names no format, so no decoder takes it.
    const std::string ext = lower(FileExtension(path));
    if (ext.empty())
        return nullptr;
    for (cSoundSTRM* decoder : decoders) {
        if (!decoder)
            continue;
        std::string joined;
        for (const std::string& e : decoder->Extensions()) {
            if (!joined.empty())
                joined += ';';
            joined += e;
        }
        if (lower(joined).find(ext) != std::string::npos)
            return decoder;
    }
    return nullptr;
}

}  // namespace pyrelle
