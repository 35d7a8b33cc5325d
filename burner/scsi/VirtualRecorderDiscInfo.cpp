// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's answers about the disc and its tracks: disc and track
// information, the table of contents in its forms, ATIP, DVD structure and
// capacity.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace pyrelle {

namespace {

// An MSF address field (0, M, S, F) for an LBA.
void PutMsf(uint8_t* p, int32_t lba)
{
    // LBA 0 is frame 150; 75 frames make a second and 4500 a minute, and anything before frame 0
    // clamps to 00:00:00. Example: LBA 4350 is frame 4500, 01:00:00.
    const int64_t frames = int64_t{lba} + 150;
    const int64_t f = frames < 0 ? 0 : frames;
    p[0] = 0;
    p[1] = static_cast<uint8_t>(f / 4500);
    p[2] = static_cast<uint8_t>((f / 75) % 60);
    p[3] = static_cast<uint8_t>(f % 75);
}

void PutAddress(uint8_t* p, int32_t lba, bool msf)
{
    // MSF, or the LBA as a big-endian 32-bit value, a negative one in two's complement.
    if (msf)
        PutMsf(p, lba);
    else
        be::Put32(p, static_cast<uint32_t>(lba));
}

void PutAtipMsf(uint8_t* p, int32_t lba)
{
    // LBAs below -150 get 450150 added instead of 150, so they land in high minutes rather than
    // clamping: LBA -11634 gives 438516 frames, 97:26:66. Three bytes, with no leading zero byte
    // unlike PutMsf.
    const int64_t frames = int64_t{lba} + (lba < -150 ? 450150 : 150);
    const int64_t f = frames < 0 ? 0 : frames;
    p[0] = static_cast<uint8_t>(f / 4500);
    p[1] = static_cast<uint8_t>((f / 75) % 60);
    p[2] = static_cast<uint8_t>(f % 75);
}

}  // namespace

void VirtualRecorder::ReadDiscInformation(Command& c)
{
    if (!RequireMedium(c))
        return;
    // Allocation length in bytes 7 and 8; the length field counts the 32 bytes after itself.
    const size_t allocation = be::Get16(c.cdb + 7);
    uint8_t info[34] = {};
    be::Put16(info, sizeof info - 2);
    const int status = disc_.DiscStatus();
    // Byte 2: erasable bit 0x10 for a CD-RW, last session state in bits 2 and 3, disc status in
    // bits 0 and 1.
    info[2] = static_cast<uint8_t>((disc_.media == MediaKind::CdRw ? 0x10 : 0x00) | (disc_.LastSessionState() << 2) | status);
    info[3] = 1;
    info[4] = static_cast<uint8_t>(disc_.SessionCount());
    info[5] = static_cast<uint8_t>(disc_.FirstTrackInLastSession());
    // A DVD here holds one track, recorded or not.
    info[6] = static_cast<uint8_t>(disc_.IsDVD() ? std::max(disc_.LastTrackNumber(), 1) : disc_.LastTrackNumber());
    info[7] = 0x20;  // unrestricted use
    info[8] = 0x00;  // CD-DA or CD-ROM
    // Status 2, or any medium but a recordable CD, leaves no next session to report.
    if (status == 2 || !disc_.IsRecordableCD()) {
        std::memset(info + 16, 0xFF, 8);  // no next session: both addresses FF:FF:FF
    } else {
        // The first session's lead-in is the ATIP's until that session is
        // closed, whatever tracks it holds; a later one follows the last
        // closed session's lead-out.
        int32_t nextLeadIn = disc_.leadIn;
        // The last track in list order whose session is closed sets the address, 6750 blocks past
        // its end: a closed track at 0 of 300 blocks gives 7050, sent as 01:36:00.
        for (const VirtualTrack& t : disc_.tracks)
            if (t.session <= disc_.closedSessions)
                nextLeadIn = t.start + t.length + 6750;
        info[16] = 0;
        PutAtipMsf(info + 17, nextLeadIn);
        info[20] = 0;
        PutAtipMsf(info + 21, disc_.leadOut);
    }
    Answer(c, info, allocation);
}

void VirtualRecorder::ReadTrackInformation(Command& c)
{
    if (!RequireMedium(c))
        return;
    // Address type in bits 0 and 1 of byte 1: 0 is an LBA, 1 a track number, 2 a session number;
    // type 3 leaves track at 0 and fails below.
    const int addressType = c.cdb[1] & 0x03;
    const uint32_t value = be::Get32(c.cdb + 2);
    const size_t allocation = be::Get16(c.cdb + 7);
    if (disc_.IsDVD()) {
        DvdTrackInformation(c, addressType, value, allocation);
        return;
    }
    // Every listed track counts as closed; a recordable CD not yet finalized adds one more, the
    // open track, numbered last.
    const int closed = static_cast<int>(disc_.tracks.size());
    const bool hasOpen = disc_.IsRecordableCD() && !disc_.finalized;
    const int last = closed + (hasOpen ? 1 : 0);

    int track = 0;
    if (addressType == 1) {
        // Track 0xFF asks for the open track; without one the request fails.
        track = value == 0xFF ? (hasOpen ? last : 0) : static_cast<int>(value);
    } else if (addressType == 0) {
        const int32_t lba = static_cast<int32_t>(value);
        // A track's pregap counts as part of it and a later track wins an overlap; an LBA no track
        // holds, at or beyond RecordedEnd, goes to the open track.
        for (int i = 0; i < closed; ++i)
            if (lba >= disc_.tracks[i].start - disc_.tracks[i].pregap && lba < disc_.tracks[i].start + disc_.tracks[i].length)
                track = i + 1;
        if (track == 0 && hasOpen && lba >= disc_.RecordedEnd())
            track = last;
    } else if (addressType == 2) {
        const int session = value == 0xFF ? disc_.SessionCount() : static_cast<int>(value);
        // Walked from the end down so the lowest-numbered track of the session is kept; session
        // 0xFF means the last one.
        for (int i = closed - 1; i >= 0; --i)
            if (disc_.tracks[i].session == session)
                track = i + 1;
        // The open track belongs to the session after the last closed one.
        if (track == 0 && hasOpen && session == disc_.closedSessions + 1)
            track = last;
    }
    if (track < 1 || track > last) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }

    uint8_t info[48] = {};
    be::Put16(info, sizeof info - 2);
    info[2] = static_cast<uint8_t>(track);
    if (track <= closed) {
        const VirtualTrack& t = disc_.tracks[track - 1];
        info[3] = static_cast<uint8_t>(t.session);
        info[5] = t.control & 0x0F;
        // Control bit 0x4 marks a data track, reported as data mode 1; an audio track gives 0x0F.
        info[6] = (t.control & 0x4) ? 0x01 : 0x0F;
        info[7] = 0x02;  // LRA_V
        be::Put32(info + 8, static_cast<uint32_t>(t.start));
        be::Put32(info + 24, static_cast<uint32_t>(t.length));
        be::Put32(info + 28, static_cast<uint32_t>(t.start + t.length - 1));
    } else {
        const int32_t pause = disc_.AudioPause();
        const int32_t nwa = disc_.NextWritableAddress(pause);
        // With no open track the start is the next writable address less the simulated blocks.
        // Example: start 0, NWA 1000, lead-out 359849 give 1000 written, 358849 free and a track
        // size of 359849.
        const int32_t start = disc_.HasOpenTrack() ? disc_.openTrackStart : nwa - disc_.simulatedBlocks;
        const int32_t written = nwa - start;
        // Free space never goes below zero, even with the NWA past the lead-out.
        const int32_t freeBlocks = std::max<int32_t>(0, disc_.leadOut - nwa);
        info[3] = static_cast<uint8_t>(disc_.closedSessions + 1);
        info[5] = disc_.TrackMode() & 0x0F;
        info[6] = static_cast<uint8_t>((written == 0 ? 0x40 : 0x00) | 0x0F);  // blank, no data mode yet
        info[7] = static_cast<uint8_t>(0x01 | (written > 0 ? 0x02 : 0x00));  // NWA_V, LRA_V
        be::Put32(info + 8, static_cast<uint32_t>(start));
        be::Put32(info + 12, static_cast<uint32_t>(nwa));
        be::Put32(info + 16, static_cast<uint32_t>(freeBlocks));
        be::Put32(info + 24, static_cast<uint32_t>(written + freeBlocks));
        // The last recorded address is valid, and filled in, only once something is written.
        if (written > 0)
            be::Put32(info + 28, static_cast<uint32_t>(nwa - 1));
    }
    Answer(c, info, allocation);
}

void VirtualRecorder::DvdTrackInformation(Command& c, int addressType, uint32_t value, size_t allocation)
{
    // One track over the whole disc, in session 1.
    const bool one = addressType == 1   ? value == 1 || value == 0xFF
                     : addressType == 0 ? value < static_cast<uint32_t>(kDvdBlocks)
                                        : value == 1 || value == 0xFF;
    // Type 0 accepts any LBA below kDvdBlocks; type 1 and every other type accept only 1 or 0xFF.
    if (!one) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    // A pressed DVD is recorded whole; a DVD+R or DVD-R here is blank.
    const bool blank = disc_.media != MediaKind::DvdRom;
    // A blank disc reports the whole disc free and writable; a pressed one none free and no NWA;
    // the size is kDvdBlocks either way.
    uint8_t info[48] = {};
    be::Put16(info, sizeof info - 2);
    info[2] = 1;
    info[3] = 1;
    info[5] = 0x04;                                              // data, recorded uninterrupted
    info[6] = static_cast<uint8_t>((blank ? 0x40 : 0x00) | 0x01);  // blank; data mode 1
    info[7] = blank ? 0x01 : 0x00;                               // NWA_V
    be::Put32(info + 16, static_cast<uint32_t>(blank ? kDvdBlocks : 0));
    be::Put32(info + 24, static_cast<uint32_t>(kDvdBlocks));
    Answer(c, info, allocation);
}

std::vector<VirtualTrack> VirtualRecorder::TocTracks() const
{
    // A pressed DVD gets one track built over kDvdBlocks; a recordable DVD or any other medium but
    // a CD lists none, so the TOC answers fail on them.
    if (disc_.media == MediaKind::DvdRom)
        return {VirtualTrack{0, kDvdBlocks, 0, 1, 0x04, {}, {}}};
    return disc_.IsCD() ? disc_.tracks : std::vector<VirtualTrack>{};
}

void VirtualRecorder::ReadToc(Command& c)
{
    if (!RequireMedium(c))
        return;
    const bool msf = c.cdb[1] & 0x02;
    int format = c.cdb[2] & 0x0F;
    // A drive of the older kind reads the format only from byte 9 (SFF-8020)
    // and answers anything else with the plain table of contents.
    if (format == 0 || disc_.drive.oldTocFormat)
        format = c.cdb[9] >> 6;  // the older place of the format field
    // Example: format 0 in byte 2 and 0x80 in byte 9 select format 2, the full TOC; bits 6 and 7
    // reach only formats 0 to 3.
    const size_t allocation = be::Get16(c.cdb + 7);
    switch (format) {
    case 0: ReadTocFormatted(c, msf, c.cdb[6], allocation); break;
    case 1: ReadSessionInfo(c, msf, allocation); break;
    case 2: ReadFullToc(c, allocation); break;
    case 4: ReadAtip(c, allocation); break;
    case 5: ReadCdText(c, allocation); break;
    // Format 3 and any format above 5 are refused.
    default: CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00); break;
    }
}

void VirtualRecorder::ReadTocFormatted(Command& c, bool msf, uint8_t start, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    const int count = static_cast<int>(tracks.size());
    // Start 0 lists from track 1 and 0xAA the lead-out alone; a start past the last track, or a
    // disc with no tracks, is refused.
    if (count == 0 || (start > count && start != 0xAA)) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    std::vector<uint8_t> toc(4);
    toc[2] = 1;
    toc[3] = static_cast<uint8_t>(count);
    auto add = [&](int number, uint8_t control, int32_t lba) {
        uint8_t d[8] = {};
        d[1] = static_cast<uint8_t>(0x10 | (control & 0x0F));  // ADR 1: Q holds the position
        d[2] = static_cast<uint8_t>(number);
        PutAddress(d + 4, lba, msf);
        toc.insert(toc.end(), d, d + 8);
    };
    for (int n = std::max<int>(start, 1); n <= count && start != 0xAA; ++n)
        add(n, tracks[n - 1].control, tracks[n - 1].start);
    // The lead-out takes the last track's control and sits just past its end. Example: two tracks
    // from start 0 give 4 + 3 × 8 = 28 bytes, length field 26.
    add(0xAA, tracks.back().control, tracks.back().start + tracks.back().length);
    be::Put16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    Answer(c, toc, allocation);
}

void VirtualRecorder::ReadSessionInfo(Command& c, bool msf, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    if (tracks.empty()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    // A pressed CD's sessions come from its cue sheet; a DVD here has one.
    const int lastComplete = std::max(1, disc_.media == MediaKind::DvdRom ? 1 : disc_.closedSessions);
    int first = 0;
    // The first track of that session, or track 1 when no track carries it.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].session == lastComplete) {
            first = static_cast<int>(i);
            break;
        }
    uint8_t data[12] = {};
    be::Put16(data, sizeof data - 2);
    data[2] = 1;
    data[3] = static_cast<uint8_t>(lastComplete);
    data[5] = static_cast<uint8_t>(0x10 | (tracks[first].control & 0x0F));
    data[6] = static_cast<uint8_t>(first + 1);
    PutAddress(data + 8, tracks[first].start, msf);
    Answer(c, data, allocation);
}

void VirtualRecorder::ReadFullToc(Command& c, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    if (tracks.empty()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    // The session count comes from the last track, at least 1; sessions without tracks get no
    // descriptors.
    const int sessions = std::max(1, tracks.back().session);
    std::vector<uint8_t> toc(4);
    toc[2] = 1;
    toc[3] = static_cast<uint8_t>(sessions);
    auto add = [&](int session, uint8_t control, uint8_t point, int32_t lba, uint8_t pmin, uint8_t psec) {
        uint8_t d[11] = {};
        d[0] = static_cast<uint8_t>(session);
        d[1] = static_cast<uint8_t>(0x10 | (control & 0x0F));
        d[3] = point;
        // INT32_MIN marks a point that carries numbers in PMIN and PSEC instead of an address;
        // otherwise PutMsf's M, S and F go into bytes 8 to 10.
        if (lba != INT32_MIN) {
            uint8_t m[4];
            PutMsf(m, lba);
            d[8] = m[1];
            d[9] = m[2];
            d[10] = m[3];
        } else {
            d[8] = pmin;
            d[9] = psec;
        }
        toc.insert(toc.end(), d, d + 11);
    };
    for (int s = 1; s <= sessions; ++s) {
        int first = 0;
        int last = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session != s)
                continue;
            if (!first)
                first = static_cast<int>(i) + 1;
            last = static_cast<int>(i) + 1;
        }
        if (!first)
            continue;
        const VirtualTrack& lt = tracks[last - 1];
        // Per session: A0 holds the first track number, A1 the last, A2 the lead-out just past the
        // last track, then one per track. One session of two tracks gives 4 + 5 × 11 = 59 bytes,
        // length field 57.
        add(s, tracks[first - 1].control, 0xA0, INT32_MIN, static_cast<uint8_t>(first), 0x00);
        add(s, lt.control, 0xA1, INT32_MIN, static_cast<uint8_t>(last), 0);
        add(s, lt.control, 0xA2, lt.start + lt.length, 0, 0);
        for (int n = first; n <= last; ++n)
            add(s, tracks[n - 1].control, static_cast<uint8_t>(n), tracks[n - 1].start, 0, 0);
    }
    be::Put16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    Answer(c, toc, allocation);
}

void VirtualRecorder::ReadAtip(Command& c, size_t allocation)
{
    // Only a recordable CD has an ATIP; no medium check is made here, as ReadToc made it.
    if (!disc_.IsRecordableCD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    uint8_t atip[28] = {};
    be::Put16(atip, sizeof atip - 2);
    atip[4] = 0x80 | 0x50 | 0x01;                          // writing power, reference speed
    atip[5] = 0x40;                                        // unrestricted use
    // Byte 6 bit 0x40 marks a CD-RW's disc type.
    atip[6] = static_cast<uint8_t>(0x80 | (disc_.media == MediaKind::CdRw ? 0x40 : 0x00));
    // Lead-in and lead-out as three MSF bytes from byte 8 and from byte 12; bytes 11 and 15 stay
    // zero.
    PutAtipMsf(atip + 8, disc_.leadIn);
    PutAtipMsf(atip + 12, disc_.leadOut);
    Answer(c, atip, allocation);
}

void VirtualRecorder::ReadDiscStructure(Command& c)
{
    if (!RequireMedium(c))
        return;
    // Allocation length in bytes 8 and 9, format in byte 7; a CD fails before the format is looked
    // at, with ASCQ 0x02.
    const size_t allocation = be::Get16(c.cdb + 8);
    const uint8_t format = c.cdb[7];
    if (!disc_.IsDVD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIncompatibleMedium, 0x02);
        return;
    }
    // Only format 0, the physical format, is answered.
    if (format != 0x00) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    // The 2048 structure bytes follow a 4-byte header whose length field counts 2050.
    std::vector<uint8_t> answer(4 + 2048, 0);
    be::Put16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    // Book type in the top four bits of byte 4: 0 for a DVD-ROM, 2 for DVD-R, 0xA for DVD+R.
    uint8_t book = 0x0;
    if (disc_.media == MediaKind::DvdMinusR)
        book = 0x2;
    else if (disc_.media == MediaKind::DvdPlusR)
        book = 0xA;
    answer[4] = static_cast<uint8_t>(book << 4);
    answer[5] = 0x02;              // 120 mm, 10.08 Mbit/s
    answer[6] = 0x01;              // one layer, embossed/recordable
    // Start and end sector of the data area are fixed, the same for every DVD kind.
    be::Put32(answer.data() + 8, 0x030000);
    be::Put32(answer.data() + 12, 0x26053F);
    Answer(c, answer, allocation);
}

void VirtualRecorder::ReadCapacity(Command& c)
{
    if (!RequireMedium(c))
        return;
    uint8_t data[8] = {};
    int32_t last = 0;
    // A pressed DVD reports kDvdBlocks - 1, a recordable DVD 0; a CD reports RecordedEnd - 1, or 0
    // when nothing is recorded, so an empty CD and one of a single block answer alike.
    if (disc_.IsDVD())
        last = disc_.media == MediaKind::DvdRom ? kDvdBlocks - 1 : 0;
    else if (disc_.RecordedEnd() > 0)
        last = disc_.RecordedEnd() - 1;
    be::Put32(data, static_cast<uint32_t>(last));
    be::Put32(data + 4, 2048);
    // The answer's own 8 bytes serve as the allocation, so only the buffer size can shorten it.
    Answer(c, data, sizeof data);
}

}  // namespace pyrelle
