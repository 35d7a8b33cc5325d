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

// Where a disc read back differs from what a burn sent, or at which shift
// it reads back the same.
struct VerifyResult {
    bool same = true;
    int16_t track = 0;    // track number from 1
    int32_t sector = 0;   // LBA of the first sector that differs
    // The track's control nibble differs: as read (the sector is its start).
    bool control = false;
    uint8_t readControl = 0;
    uint8_t writtenControl = 0;
    // Samples the disc reads back later (earlier when negative) than it was
    // sent: the drive's read and write offsets together.
    int32_t shift = 0;
};

// Real drives read and write audio some samples off the addresses asked
// for; the two offsets together lie within this many samples.
inline constexpr int32_t kMaxVerifyShift = 3000;

// Reads the disc in drive `letter` back through the CD reader and compares
// it with `written`: the table of contents (track count, every track's start
// and control nibble and, for the last, the lead-out right after its data)
// and every sector the burn sent. The read-back is first put in place: the
// shift (within kMaxVerifyShift samples) at which the disc's first sound
// reads back as sent; then every sector is compared at that shift, in one
// read of the whole disc so that a drive without an accurate stream keeps
// it. Samples the shift moves past either end of the disc cannot be read
// and are not compared; a sector that cannot be read differs. `keepGoing`
// runs between reads (the host's message loop); false stops the check,
// which then passes.
VerifyResult VerifyDisc(cdManager& reader, char letter, const std::vector<clsCDCDWriter::WrittenTrack>& written,
                        const std::function<bool()>& keepGoing = {});

// "Verification failed: track N differs at sector S.", or for the control
// nibble "Verification failed: track N reads back as data; it was written as
// audio."
std::string VerifyFailureText(const VerifyResult& result);

}  // namespace pyrelle
