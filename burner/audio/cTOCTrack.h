// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace pyrelle {

// One table-of-contents descriptor as READ TOC format 0 returns it: byte 1
// ADR (high nibble) and control (low nibble), byte 2 the track number
// (AAh: lead-out), bytes 4..7 the start sector, big-endian.
class cTOCTrack {
public:
    int32_t StartLBA() const;
    uint8_t TrackNumber() const { return m_d[2]; }
    uint8_t ADR() const { return m_d[1] >> 4; }
    // Control nibble: bit 2 set = a data track, clear = audio.
    uint8_t CTL() const { return m_d[1] & 0x0F; }
    bool IsData() const { return (CTL() & 0x04) != 0; }

    void SetDescriptor(const uint8_t* descriptor);
    const uint8_t* Descriptor() const { return m_d; }

private:
    uint8_t m_d[8] = {};
};

}  // namespace pyrelle
