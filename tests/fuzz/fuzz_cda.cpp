// SPDX-License-Identifier: GPL-3.0-or-later
// The 44-byte CD-audio track record: any bytes as a track file in the root of
// a drive, or as a "X:/TrackNN.cda" name when they start with ':', looked up
// on a pressed disc in a virtual drive and read from.
#include "DecCDA.h"
#include "DriveTable.h"
#include "FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace pyrelle;

namespace {

struct Harness {
    std::string root = fuzz::ScratchFolder();
    std::unique_ptr<DecCDA> decoder;

    Harness()
    {
        const std::string disc = root + "/disc";
        std::filesystem::create_directories(disc);
        std::vector<uint8_t> image(size_t{1200} * 2352);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 13 + i / 2352);
        fuzz::WriteFile(disc + "/album.bin", image.data(), image.size());
        const std::string cue = "FILE \"album.bin\" BINARY\n"
                                "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                                "  TRACK 03 MODE1/2352\n    INDEX 01 00:10:00\n"
                                "  TRACK 04 AUDIO\n    INDEX 01 00:12:37\n";
        fuzz::WriteFile(disc + "/album.cue", reinterpret_cast<const uint8_t*>(cue.data()), cue.size());
        const std::string ini = "[disc]\nmedia=cd-rom\nimage=album.cue\n";
        fuzz::WriteFile(disc + "/disc.ini", reinterpret_cast<const uint8_t*>(ini.data()), ini.size());
        CDAccessOptions options;
        options.drives = DriveTable::Build(root + "/no-devices", "V=virtual:" + disc + ";W=virtual:" + root + "/empty");
        decoder = std::make_unique<DecCDA>(options);
        // Track files are looked for in the root of a drive: a bare name.
        if (::chdir(root.c_str()) != 0)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    std::string source = "track.cda";
    if (size > 0 && data[0] == ':')
        source.assign(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 64));
    else
        fuzz::WriteFile(h.root + "/track.cda", data, size);
    if (h.decoder->OpenSource(source) != 0) {
        (void)h.decoder->FailureText();
        return 0;
    }
    FUZZ_CHECK(h.decoder->WFXPointer() != nullptr);
    std::vector<uint8_t> buffer(2352 * 5 + 100);
    for (int i = 0; i < 4; ++i) {
        uint32_t got = 0;
        const int32_t rc = h.decoder->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got);
        FUZZ_CHECK(got <= buffer.size());
        if (rc != 0)
            break;
    }
    h.decoder->SeekTo(50, 0);
    h.decoder->SeekTo(1, 1);
    uint32_t got = 0;
    h.decoder->Read(buffer.data(), 2352, got);
    (void)h.decoder->position();
    (void)h.decoder->Duration();
    h.decoder->CloseSource();
    return 0;
}
