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
    // Blocks of track n: from its start to that of entry n + 1, less what
    // lies between them that is not track n. An audio track followed by the
    // first track of a later session ends 11,400 blocks earlier (the lead-out
    // and lead-in between sessions, and the next track's pre-gap); one
    // followed by a data track of its own session ends 150 blocks earlier
    // (that track's pre-gap). -1 when the addresses make no track a CD can
    // hold: they come from the drive and may be anything.
    int32_t TrackLength(int32_t n) const;

    // The number of the first track of the disc's last session (READ TOC
    // format 1); 0 while unknown, which counts as a single session.
    int32_t LastSessionFirstTrack() const { return m_lastSessionFirst; }
    void LastSessionFirstTrack(int32_t track) { m_lastSessionFirst = track; }

    // Stores an 8-byte descriptor into the entry of its track number, or the
    // last entry for the lead-out (AAh). Numbers without an entry are dropped.
    void StoreDescriptor(const uint8_t* descriptor);
    // Fills the table from a READ TOC format 0 answer of `length` bytes: the
    // last track number is byte 3, descriptors start at byte 4. False (and an
    // empty table) when the answer names no track.
    bool FromReadToc(const uint8_t* answer, size_t length);

    // Blocks between the sessions of a multi-session CD, and the pre-gap of
    // a data track after audio (MMC-5 4.2.3.4, Yellow Book).
    static constexpr int32_t kSessionGap = 11400;
    static constexpr int32_t kDataPregap = 150;

private:
    std::vector<cTOCTrack> m_tracks;
    int32_t m_lastSessionFirst = 0;
};

}  // namespace pyrelle
