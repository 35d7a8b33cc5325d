// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CdText.h"
#include "CueSheet.h"

namespace pyrelle {

class cCDROM;

// What a drive tells of an audio CD without reading its audio: the table of
// contents, the catalogue number and ISRCs (READ SUB-CHANNEL) and the
// CD-Text of the lead-in (READ TOC format 5).
struct DiscTrackInfo {
    int number = 0;
    int32_t start = 0;       // LBA of index 01
    int32_t length = 0;      // up to the next track's start (or the lead-out)
    uint8_t control = 0;     // Q control nibble
    std::string isrc;
    bool Data() const { return (control & 0x4) != 0; }
};

struct DiscInfo {
    std::vector<DiscTrackInfo> tracks;
    int32_t leadOut = 0;
    std::string mcn;
    std::vector<uint8_t> cdTextPacks;  // 18 bytes each, as the drive gave them
    CdText cdText;
};

// Reads the layout of the disc in drive `drvID`; false with `error` when it
// holds no readable table of contents.
bool ReadDiscInfo(cCDROM& cd, const std::string& drvID, DiscInfo& info, std::string& error);

// The result of a rip: the sheet that describes the image, one file.
struct DiscRipResult {
    CueSheet sheet;
    std::string binPath;
    std::string cuePath;
    std::string cdTextPath;  // empty when the disc has no CD-Text
};

// Copies the audio of the whole disc, LBA 0 to the lead-out, into
// `folder`/`name`.bin with the Q sub-channel of every sector, from which each
// track's pre-gap and indices are found, and writes `folder`/`name`.cue (and
// `name`.cdt with the CD-Text packs) so that burning the sheet gives the
// same disc. Files appear under their names only when whole; an existing
// file of those names is not replaced. `progress` gets the percent done and
// answers false to stop. False with `error` otherwise.
bool RipDisc(cCDROM& cd, const std::string& drvID, const std::string& folder, const std::string& name,
             DiscRipResult& result, std::string& error, const std::function<bool(int)>& progress = {});

}  // namespace pyrelle
