// SPDX-License-Identifier: GPL-3.0-or-later
// Files the fuzzer found (tests/fuzz-found/) go down the path the fuzz target
// took: the WAV decoder, then the converter under each initialisation. The
// sanitizer build (./scripts/test --sanitize) is what notices a relapse into
// a read out of bounds or undefined arithmetic; the checks here pin the
// answers that replaced them.
#include "DecWAV.h"
#include "cPCM.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace pyrelle;

namespace {

const std::string kFound = PROJECT_SOURCE_DIR "/burner/audio/tests/fuzz-found/";

// Decodes and converts the whole file; the bytes of PCM it gave, or -1 when
// the file or the conversion was refused.
int64_t Convert(const std::string& path, int variant)
{
    DecWAV dec;
    if (dec.OpenSource(path) != 0)
        return -1;
    cPCM pcm;
    const bool ready = variant == 0   ? pcm.InitConversion(&dec, nullptr, true)
                       : variant == 1 ? pcm.InitConversion2(&dec, nullptr, false)
                                      : pcm.InitConversionOLD(&dec, nullptr, false);
    if (!ready)
        return -1;
    std::vector<uint8_t> buffer(65536);
    int64_t total = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = 0;
        if (!pcm.GetSamples(buffer.data(), static_cast<uint32_t>(buffer.size()), got) || got == 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace

TEST(FuzzFindings, EveryFoundFileIsConvertedOrRefused)
{
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFound)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        for (int variant = 0; variant < 3; ++variant)
            EXPECT_LT(Convert(entry.path().string(), variant), int64_t{1} << 26);
    }
    EXPECT_GT(files, 0u);
}

// 65534 channels of 16 bits: no 16-bit block alignment holds the frame.
TEST(FuzzFindings, AFrameBeyondSixteenBitsGivesAnAlignmentNothingAccepts)
{
    const WAVEFORMATEX w = MakePCMFormat(8000, 65534, 16);
    EXPECT_EQ(w.nBlockAlign, 0);
    EXPECT_EQ(w.nAvgBytesPerSec, 0u);
    EXPECT_EQ(MakePCMFormat(8000, 4095, 128).nBlockAlign, 65520);
    EXPECT_EQ(Convert(kFound + "pcm-frame-beyond-16-bits.wav", 0), -1);
}
