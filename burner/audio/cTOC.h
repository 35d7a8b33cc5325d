// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cTOCTrack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pyrelle {

// A disc's table of contents, entries numbered by track number from 1. With
// tracks 1..n on the disc, TrackCount is n + 1 and entry n + 1 holds the
// lead-out.
class cTOC {
public:
    int32_t TrackCount() const { return static_cast<int32_t>(m_tracks.size()); }
    // Replaces the entries by n empty ones (none for n <= 0).
    void TrackCount(int32_t n);
    // Entry n, or null outside 1..TrackCount.
    const cTOCTrack* Track(int32_t n) const;
    // Blocks from the start of track n to that of entry n + 1, or -1 when
    // the two addresses make no track a CD can hold: the addresses come from
    // the drive and may be anything.
    int32_t TrackLength(int32_t n) const;

    // Stores an 8-byte descriptor into the entry of its track number, or the
    // last entry for the lead-out (AAh). Numbers without an entry are dropped.
    void StoreDescriptor(const uint8_t* descriptor);
    // Fills the table from a READ TOC format 0 answer of `length` bytes: the
    // last track number is byte 3, descriptors start at byte 4. False (and an
    // empty table) when the answer names no track.
    bool FromReadToc(const uint8_t* answer, size_t length);

private:
    std::vector<cTOCTrack> m_tracks;
};

}  // namespace pyrelle
