// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cCDAccess.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pyrelle {

// Reads audio sectors so that what it hands out is what the disc holds, as
// far as a drive lets anyone find out. Sectors are read in windows; each
// window is read twice with the drive's cache defeated in between (a read at
// the far end of the disc), and every sample is taken once two reads agree
// on it. Samples the drive marks with C2 error pointers count for nothing.
// Reads overlap what was read before by a few sectors, so that a drive
// without an accurate stream, whose reads start some samples off, has its
// reads put in place by their content before they are compared. Where reads
// disagree the sectors are read again, up to `retries` times; a sample no
// two reads agreed on is handed out as best guessed and marked damaged.
// The drive is borrowed; it must have a device selected.
class SecureReader {
public:
    static constexpr int32_t kWindowSectors = 240;  // about three seconds
    static constexpr int32_t kGroupSectors = 24;    // per READ CD: 56,448 bytes, 63,504 with C2 pointers
    static constexpr int32_t kOverlapSectors = 6;   // on either side of a read
    // Reads may start this many samples off and still be put in place.
    static constexpr int32_t kMaxShift = 2 * 588;

    // `discEnd`: the first sector past the readable disc (its lead-out);
    // sectors outside 0..discEnd are silence, never read.
    SecureReader(cCDAccess& access, int32_t discEnd, int32_t retries);

    // Fills `count` sectors from `lba` into `out` (2352 bytes each) and one
    // byte per sample into `damaged`: 1 where no two reads agreed.
    void Read(int32_t lba, int32_t count, uint8_t* out, uint8_t* damaged);
    // Windows stop here (the last sector anyone will ask for), so that the
    // reader does not read far past the end of a track.
    void Limit(int32_t end) { m_limit = end; }
    // The sectors of the track being read. Sectors around it that cannot be
    // read (the gap before a later session, say, which a read offset may
    // reach) are silence, as the disc is past its ends, not damage.
    void Own(int32_t first, int32_t end)
    {
        m_ownFirst = first;
        m_ownEnd = end;
    }

    // What it cost: READ CD commands sent, and sectors read again after two
    // reads disagreed.
    int64_t Commands() const { return m_commands; }
    int64_t RereadSectors() const { return m_reread; }
    // True once the drive has answered a read with C2 pointers.
    bool UsesC2() const { return m_c2 == C2::Yes; }

private:
    enum class C2 { Unknown, Yes, No };
    // One read of sectors [first, first + count): its samples, and which of
    // them count for nothing (C2 pointers, or a sector that could not be read).
    struct Span {
        int32_t first = 0;
        std::vector<uint32_t> samples;
        std::vector<uint8_t> bad;
    };

    void Window(int32_t a, int32_t sectors, bool continues);
    Span ReadSpan(int32_t first, int32_t count);
    bool ReadGroup(int32_t lba, int32_t count, uint32_t* samples, uint8_t* bad);
    void DefeatCache(int32_t near);
    // The shift (in samples) that puts `span` in place against what is known
    // before and in the window; false when its content cannot be placed.
    bool Place(const Span& span, int32_t expected, int32_t& shift) const;
    bool Known(int64_t x, uint32_t& value) const;
    void Vote(const Span& span, int32_t shift);
    void ReadAndVote(int32_t first, int32_t count, int32_t expected);

    cCDAccess& m_access;
    int32_t m_discEnd;
    int32_t m_retries;
    int32_t m_limit = 0x7FFFFFFF;
    int32_t m_ownFirst = 0;
    int32_t m_ownEnd = 0x7FFFFFFF;
    C2 m_c2 = C2::Unknown;
    int64_t m_commands = 0;
    int64_t m_reread = 0;
    int32_t m_lastShift = 0;

    // The window: samples [m_start, m_start + m_value.size()) of the stream.
    enum State : uint8_t { kNone, kOne, kDone, kDisputed };
    int64_t m_start = 0;
    int32_t m_first = 0;     // its first sector
    int32_t m_sectors = 0;   // 0: no window yet
    std::vector<uint32_t> m_value;
    std::vector<uint8_t> m_state;
    std::unordered_map<size_t, std::vector<uint32_t>> m_seen;  // every value of a disputed sample
    // The samples the last window ended with, to place the next one's reads.
    std::vector<uint32_t> m_history;
    int64_t m_historyEnd = -1;
};

}  // namespace pyrelle
