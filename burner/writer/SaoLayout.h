// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pyrelle {

// Where one track of a disc written session at once lies. Addresses are
// LBAs: the first track's pre-gap starts at -150.
struct SaoTrack {
    int number = 0;
    int32_t pregapStart = 0;       // index 00; equal to `start` when the track has no pre-gap
    int32_t start = 0;             // index 01: where the table of contents puts the track
    std::vector<int32_t> indices;  // index 02, 03, ...
    uint8_t control = 0;           // Q control nibble: 1 pre-emphasis, 2 copy permitted, 8 four channels
    std::string isrc;              // 12 characters, or empty
    bool operator==(const SaoTrack&) const = default;
};

// The layout of the whole session: what the cue sheet announces.
struct SaoDisc {
    std::vector<SaoTrack> tracks;
    int32_t leadOut = 0;           // the end of the last track
    std::string mcn;               // 13 digits, or empty
    bool cdText = false;           // the host writes CD-Text packs into the lead-in
    bool operator==(const SaoDisc&) const = default;
};

// The cue sheet SEND CUE SHEET carries for the layout (MMC-5 6.33): the
// catalogue number, the lead-in, per track its ISRC, pre-gap, index 01 and
// further indices, the lead-out; 8 bytes an entry, times as binary MSF.
std::vector<uint8_t> SaoCueSheet(const SaoDisc& disc);

// The lead-in's R-W sub-channel for `blocks` blocks: the CD-Text packs
// (18 bytes each) over and over, each pack spread over 24 six-bit symbols,
// four packs to a 96-byte block.
std::vector<uint8_t> LeadInSubChannel(const std::vector<uint8_t>& packs, int32_t blocks);

}  // namespace pyrelle
