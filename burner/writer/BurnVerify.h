// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clsCDCDWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pyrelle {

class cdManager;

// A 64-bit sum of one 2352-byte sector: enough to tell a damaged copy from
// the block that was sent without keeping the block.
uint64_t SectorSum(const uint8_t* sector);

// Where a disc read back differs from what a burn sent.
struct VerifyResult {
    bool same = true;
    int16_t track = 0;    // track number from 1
    int32_t sector = 0;   // LBA of the first sector that differs
};

// Reads the disc in drive `letter` back through the CD reader and compares
// it with `written`: the table of contents (track count, every track's start
// and, for the last, the lead-out right after its data) and every sector the
// burn sent. A sector that cannot be read differs. `keepGoing` runs between
// reads (the host's message loop); false stops the check, which then passes.
VerifyResult VerifyDisc(cdManager& reader, char letter, const std::vector<clsCDCDWriter::WrittenTrack>& written,
                        const std::function<bool()>& keepGoing = {});

// "Verification failed: track N differs at sector S."
std::string VerifyFailureText(const VerifyResult& result);

}  // namespace pyrelle
