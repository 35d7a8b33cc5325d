// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFormats.h"

#include "cSoundSTRM.h"

#include <algorithm>
#include <cctype>

namespace pyrelle {

namespace {

// DecWMAMP3 also reads the sound of a .wmv video; the track list takes audio
// files only.
constexpr AudioFormat kFormats[] = {
    {"ape", DecoderId::APE, true},
    {"wma", DecoderId::WMAMP3, true},
    {"mp3", DecoderId::WMAMP3, true},
    {"wmv", DecoderId::WMAMP3, false},
    {"ogg", DecoderId::OGG, true},
    {"wav", DecoderId::WAV, true},
    {"au", DecoderId::SND, true},
    {"snd", DecoderId::SND, true},
    {"aiff", DecoderId::SND, true},
    {"aifc", DecoderId::SND, true},
    {"aif", DecoderId::SND, true},
    {"voc", DecoderId::SND, true},
    {"vox", DecoderId::SND, true},
    {"cda", DecoderId::CDA, true},
    {"flac", DecoderId::FFMPEG, true},
    {"opus", DecoderId::FFMPEG, true},
    {"oga", DecoderId::FFMPEG, true},
    {"m4a", DecoderId::FFMPEG, true},
    {"aac", DecoderId::FFMPEG, true},
    {"wv", DecoderId::FFMPEG, true},
};

}  // namespace

std::span<const AudioFormat> AudioFormats() { return kFormats; }

std::vector<std::string> ExtensionsOf(DecoderId decoder)
{
    std::vector<std::string> extensions;
    for (const AudioFormat& f : kFormats)
        if (f.decoder == decoder)
            extensions.emplace_back(f.extension);
    return extensions;
}

bool IsBurnable(const std::string& path)
{
    std::string ext = FileExtension(path);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kFormats), std::end(kFormats),
                       [&](const AudioFormat& f) { return f.burnable && ext == f.extension; });
}

}  // namespace pyrelle
