// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pyrelle {

// The texts CD players show for the disc or for one track. In memory they
// are UTF-8; on the disc ISO 8859-1 (Latin-1).
struct CdTextFields {
    std::string title;
    std::string performer;
    std::string songwriter;
    std::string composer;
    std::string message;
    bool Empty() const
    {
        return title.empty() && performer.empty() && songwriter.empty() && composer.empty() && message.empty();
    }
    bool operator==(const CdTextFields&) const = default;
};

// CD-Text of one disc: block 0, language English, character code ISO 8859-1.
struct CdText {
    CdTextFields album;
    std::string discId;           // pack type 86h, ASCII
    uint16_t genreCode = 0;       // pack type 87h: 0 none ("Not Used"), 1..27 the codes of the CD-Text genre list
    std::string genreText;        // the text after the genre code, ASCII
    std::vector<CdTextFields> tracks;  // tracks from the first on disc; missing ones are empty
    bool Empty() const;
    bool operator==(const CdText&) const = default;
};

// One CD-Text pack is 18 bytes: type, track, sequence, block and character
// position, 12 bytes of text, CRC.
inline constexpr size_t kCdTextPackBytes = 18;
// Sequence numbers are a byte: one block holds 256 packs, 3 of them the
// block's size information.
inline constexpr int kCdTextPacksPerBlock = 256;
inline constexpr int kCdTextSizePacks = 3;

// CRC-16 (polynomial 1021h, start 0) of a pack's first 16 bytes, inverted, as
// the pack stores it big-endian in bytes 16 and 17.
uint16_t CdTextCrc(const uint8_t* pack);
bool CdTextPackIntact(const uint8_t* pack);

// A text that lost characters on its way to ISO 8859-1.
struct CdTextReplacement {
    int track = 0;            // 0 the disc
    std::string field;        // "title", "performer", ...
    std::string text;         // as it was given
};

struct CdTextEncoding {
    std::vector<uint8_t> packs;                     // 18 bytes each, in sequence order
    int packCount = 0;                              // packs needed, size information included
    std::vector<CdTextReplacement> replaced;        // characters written as "?"
    // Why the text cannot be written; empty when it fits.
    std::string problem;
};

// Encodes the CD-Text of a disc whose tracks are numbered firstTrack ..
// firstTrack + trackCount - 1 (text given for more tracks is left out).
// Characters outside ISO 8859-1, and control characters, become "?" and are
// listed. A text that needs more packs than a block holds is refused:
// `problem` gives the figures and `packs` stays empty. Empty CD-Text gives
// no packs.
CdTextEncoding EncodeCdText(const CdText& text, int firstTrack, int trackCount);

// Reads block 0 of a pack array (18-byte packs, as READ TOC/PMA/ATIP format
// 5 delivers them after its 4-byte header). Packs whose CRC does not match
// are left out. False when no text pack survives.
bool DecodeCdText(const uint8_t* packs, size_t count, CdText& out);

// The packs of a CD-Text file: 18-byte packs, optionally after the 4-byte
// header that READ TOC/PMA/ATIP format 5 puts before them (big-endian data
// length, two reserved bytes), optionally ending in one zero byte. False when
// the bytes are neither.
bool CdTextFilePacks(const std::vector<uint8_t>& file, std::vector<uint8_t>& packs);

// The genre list of CD-Text (pack type 87h): the name of a code, empty for
// an unknown one; the code of a name (any case), 0 when it is none of them.
std::string CdTextGenreName(uint16_t code);
uint16_t CdTextGenreCode(const std::string& name);

// Latin-1 text of a UTF-8 string; characters it cannot hold become "?" and
// set `lost`.
std::string ToLatin1(const std::string& utf8, bool& lost);
std::string Latin1ToUtf8(const std::string& latin1);

}  // namespace pyrelle
