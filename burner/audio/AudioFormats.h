// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string>
#include <vector>

namespace pyrelle {

// The decoders of the registry (MakeDecoders), in the order ChooseDecoder
// consults them.
enum class DecoderId { APE, WMAMP3, OGG, WAV, SND, CDA, FFMPEG };

// DecFFmpeg comes last: an extension an older decoder takes stays with it.
inline constexpr DecoderId kDecoderOrder[] = {DecoderId::APE, DecoderId::WMAMP3, DecoderId::OGG, DecoderId::WAV,
                                              DecoderId::SND, DecoderId::CDA,    DecoderId::FFMPEG};

// One row per file extension the library reads: the decoder that takes such a
// file and whether the track list accepts it for a burn. A decoder's
// Extensions(), the track list and the command line all read this table, so
// a new format is a new row here and a new decoder one more DecoderId.
struct AudioFormat {
    const char* extension;  // lower case, without the dot
    DecoderId decoder;
    bool burnable;          // the track list takes it
};

// Every row, grouped by decoder in registry order.
std::span<const AudioFormat> AudioFormats();

// The extensions a decoder takes, in table order.
std::vector<std::string> ExtensionsOf(DecoderId decoder);

// True when the track list accepts the file: the extension of its name (any
// case) has a burnable row.
bool IsBurnable(const std::string& path);

}  // namespace pyrelle
