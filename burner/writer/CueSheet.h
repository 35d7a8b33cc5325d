// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CdText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pyrelle {

// One FILE of a cue sheet.
struct CueFile {
    std::string name;   // as the sheet writes it
    std::string path;   // found from the sheet's folder
    // BINARY: raw CD audio, little-endian; MOTOROLA: the same big-endian;
    // anything else (WAVE, MP3, AIFF) is decoded to CD audio.
    enum class Kind { Binary, Motorola, Decoded } kind = Kind::Binary;
    std::string type;   // the sheet's word for it
};

// A place in one of the sheet's files, in frames of 1/75 second.
struct CuePoint {
    int file = 0;
    int64_t frame = 0;
    bool operator==(const CuePoint&) const = default;
};

struct CueTrack {
    int number = 0;
    uint8_t control = 0;                          // FLAGS: 1 PRE, 2 DCP, 8 4CH
    std::string isrc;
    CdTextFields text;
    int32_t pregap = 0;                           // PREGAP: silence before the track, frames
    int32_t postgap = 0;                          // POSTGAP: silence after it
    std::vector<std::pair<int, CuePoint>> indices;  // index number and its place, ascending
    int line = 0;                                 // of its TRACK line
    // Where index `number` lies; null when the track has none.
    const CuePoint* Index(int number) const;
};

// A cue sheet of audio tracks, as CD rippers and burners write them.
struct CueSheet {
    std::string path;
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
    std::string catalog;
    CdTextFields album;
    std::string cdTextFile;  // path of CDTEXTFILE, found from the sheet's folder; empty when none
};

// Reads the sheet at `path`: FILE (BINARY, MOTOROLA, WAVE, MP3, AIFF), TRACK
// nn AUDIO, INDEX, PREGAP, POSTGAP, FLAGS, ISRC, CATALOG, CDTEXTFILE and the
// CD-Text lines (TITLE, PERFORMER, SONGWRITER, COMPOSER, MESSAGE); REM lines
// are passed over. Text is UTF-8, or Latin-1 when it is not valid UTF-8. A
// sheet that breaks a rule gives nullopt and `error` names the line:
// "album.cue:12: INDEX 01 of track 3 comes before its INDEX 00".
std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error);

// The text of a sheet, file names as given; CD-Text lines for the fields
// that are set.
std::string CueSheetText(const CueSheet& sheet);

// "mm:ss:ff" of a count of frames.
std::string CueTimeText(int64_t frames);

}  // namespace pyrelle
