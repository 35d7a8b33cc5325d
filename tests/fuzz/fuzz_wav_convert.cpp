// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion component behind a WAV file: whatever format tag and format
// bytes the file states (PCM of any size, ADPCM, GSM, A-law, mu-law, MPEG)
// go through the converter to PCM, the path every burned WAV track takes.
#include "DecWAV.h"
#include "FuzzSupport.h"
#include "cPCM.h"

#include <vector>

using namespace pyrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile file;
    file.Set(data, size);

    DecWAV dec;
    if (dec.OpenSource(file.Path()) != 0)
        return 0;
    cPCM pcm;
    // The input's length picks the initialisation, so every seed reaches
    // all three without a byte of the file being spent on it.
    bool ready = false;
    switch (size % 3) {
    case 0: ready = pcm.InitConversion(&dec, nullptr, true); break;
    case 1: ready = pcm.InitConversion2(&dec, nullptr, false); break;
    default: ready = pcm.InitConversionOLD(&dec, nullptr, false); break;
    }
    if (!ready)
        return 0;
    // The older rule keeps the source's sample size; the others give 8 or 16 bits.
    FUZZ_CHECK(size % 3 == 2 || pcm.OutputBitsPerSample() == 8 || pcm.OutputBitsPerSample() == 16);

    std::vector<uint8_t> buffer(size % 2 ? 1000 : 65536);
    // Output far beyond any plausible expansion of the input means a loop.
    const size_t limit = 64 * size + (1 << 22);
    size_t total = 0;
    for (;;) {
        uint32_t got = 0;
        FUZZ_CHECK(pcm.GetSamples(buffer.data(), static_cast<uint32_t>(buffer.size()), got));
        FUZZ_CHECK(got <= buffer.size());
        total += got;
        FUZZ_CHECK(total <= limit);
        if (got == 0)
            break;
    }
    FUZZ_CHECK(pcm.EndOfStream());
    dec.SeekTo(0, 0);
    pcm.ResetACM();
    uint32_t got = 0;
    pcm.GetSamples(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
    pcm.CloseConverter();
    return 0;
}
