// SPDX-License-Identifier: GPL-3.0-or-later
#include "cTOC.h"

#include "BigEndian.h"

#include <algorithm>

namespace pyrelle {

void cTOC::TrackCount(int32_t n)
{
    m_tracks.assign(static_cast<size_t>(std::max(0, n)), cTOCTrack());
}

const cTOCTrack* cTOC::Track(int32_t n) const
{
    if (n < 1 || n > TrackCount())
        return nullptr;
    return &m_tracks[static_cast<size_t>(n) - 1];
}

int32_t cTOC::TrackLength(int32_t n) const
{
    // 100 minutes of 75 blocks a second: more than any CD holds, and no
    // address lies beyond it.
    constexpr int64_t kMostBlocks = 100 * 60 * 75;
    const cTOCTrack* track = Track(n);
    const cTOCTrack* next = Track(n + 1);
    if (!track || !next || track->StartLBA() < 0 || next->StartLBA() > kMostBlocks)
        return -1;
    int64_t length = int64_t{next->StartLBA()} - track->StartLBA();
    const bool nextIsTrack = n + 1 < TrackCount();
    if (nextIsTrack && n + 1 == m_lastSessionFirst)
        length -= kSessionGap;
    else if (nextIsTrack && !track->IsData() && next->IsData())
        length -= kDataPregap;
    return length > 0 && length <= kMostBlocks ? static_cast<int32_t>(length) : -1;
}

void cTOC::StoreDescriptor(const uint8_t* descriptor)
{
    const int number = descriptor[2];
    const int entry = number == 0xAA ? TrackCount() : number;
    if (entry >= 1 && entry <= TrackCount())
        m_tracks[static_cast<size_t>(entry) - 1].SetDescriptor(descriptor);
}

bool cTOC::FromReadToc(const uint8_t* answer, size_t length)
{
    TrackCount(0);
    m_lastSessionFirst = 0;
    if (length < 4 || answer[3] == 0)
        return false;
    const int last = answer[3];
    TrackCount(last + 1);
    // The data length in bytes 0..1 bounds what the drive really sent.
    const size_t sent = std::min<size_t>(length, size_t{be::Get16(answer)} + 2);
    for (int i = 0; i <= last; ++i) {
        const size_t at = 4 + static_cast<size_t>(i) * 8;
        if (at + 8 > sent)
            break;
        StoreDescriptor(answer + at);
    }
    return true;
}

}  // namespace pyrelle
