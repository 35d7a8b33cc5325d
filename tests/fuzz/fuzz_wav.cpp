// SPDX-License-Identifier: GPL-3.0-or-later
// The RIFF chunk walker and the WAV decoder: any bytes as a .wav file.
#include "DecWAV.h"
#include "FuzzSupport.h"

#include <cstring>
#include <vector>

using namespace pyrelle;

namespace {

// Reads to the end (or a bound well past any input size), checking the
// decoder's own accounting on the way.
void ReadAll(DecWAV& dec, std::vector<uint8_t>& buffer, size_t limit)
{
    size_t total = 0;
    for (int guard = 0; guard < 100000 && total <= limit; ++guard) {
        uint32_t got = 0;
        const int32_t rc = dec.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
        FUZZ_CHECK(got <= buffer.size());
        total += got;
        if (rc != 0)
            return;
        if (got == 0 && dec.EndOfStream())
            return;
    }
    FUZZ_CHECK(total <= limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile file;
    file.Set(data, size);
    const std::string path = file.Path();

    for (const char* id : {"data", "fmt ", "fact", "LIST"}) {
        const WaveChunk chunk = FindWaveChunk(path, id);
        FUZZ_CHECK(chunk.offset != 0 || chunk.size == 0);
        FUZZ_CHECK(chunk.offset <= size);
    }

    DecWAV dec;
    if (dec.OpenSource(path) != 0)
        return 0;
    const WAVEFORMATEX* wfx = dec.WFXPointer();
    FUZZ_CHECK(wfx != nullptr);
    // The whole record, extra bytes included, must be readable.
    std::vector<uint8_t> record(FormatSize(*wfx));
    std::memcpy(record.data(), wfx, record.size());
    FUZZ_CHECK(uint64_t{dec.DataOffset()} + dec.DataSize() <= size);

    (void)dec.SampleRate();
    (void)dec.channels();
    (void)dec.bitspersample();
    (void)dec.Bitrate();
    (void)dec.Duration();
    (void)dec.position();

    std::vector<uint8_t> buffer(size % 7 == 0 ? 1 : 4096);
    ReadAll(dec, buffer, size);
    const uint32_t seconds = dec.Duration() / 1000;
    for (auto [value, mode] : {std::pair{50, 0}, {static_cast<int>(seconds), 1}, {100, 0}, {0, 2}, {-1, 0}}) {
        dec.SeekTo(value, mode);
        (void)dec.position();
        ReadAll(dec, buffer, size);
    }
    dec.CloseSource();
    uint32_t got = 0;
    FUZZ_CHECK(dec.Read(buffer.data(), 1, got) != 0);
    return 0;
}
