// SPDX-License-Identifier: GPL-3.0-or-later
// What the disc carries beside the audio: the Q sub-channel of every sector
// (track, index, times; now and then the catalogue number instead), READ
// SUB-CHANNEL's answers from it, and the CD-Text packs of the lead-in.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <algorithm>
#include <cstring>

namespace pyrelle {

namespace {

// One sector in a hundred carries the catalogue number instead of the
// position (mode 2 Q, at least one in a hundred frames); readers must cope.
constexpr int32_t kCatalogueEvery = 100;
constexpr int32_t kCatalogueAt = 50;

uint8_t Bcd(int v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

void PutBcdMsf(uint8_t* p, int64_t frames)
{
    if (frames < 0)
        frames = 0;
    p[0] = Bcd(static_cast<int>(frames / 4500 % 100));
    p[1] = Bcd(static_cast<int>(frames / 75 % 60));
    p[2] = Bcd(static_cast<int>(frames % 75));
}

void PutAddress(uint8_t* p, int32_t lba, bool msf)
{
    if (!msf) {
        be::Put32(p, static_cast<uint32_t>(lba));
        return;
    }
    const int64_t f = std::max<int64_t>(0, int64_t{lba} + 150);
    p[0] = 0;
    p[1] = static_cast<uint8_t>(f / 4500);
    p[2] = static_cast<uint8_t>(f / 75 % 60);
    p[3] = static_cast<uint8_t>(f % 75);
}

}  // namespace

void VirtualRecorder::QSubChannel(int32_t lba, uint8_t* q) const
{
    std::memset(q, 0, 16);
    int track = 0xAA;
    int index = 1;
    uint8_t control = 0;
    int64_t relative = 0;
    const auto& tracks = disc_.tracks;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const VirtualTrack& t = tracks[i];
        if (lba < t.start - t.pregap || lba >= t.start + t.length)
            continue;
        track = static_cast<int>(i) + 1;
        control = t.control;
        if (lba < t.start) {
            // The pre-gap counts down to the track's start.
            index = 0;
            relative = t.start - lba;
        } else {
            index = 1 + static_cast<int>(std::count_if(t.indices.begin(), t.indices.end(),
                                                       [lba](int32_t at) { return at <= lba; }));
            relative = lba - t.start;
        }
        break;
    }
    if (track == 0xAA && disc_.HasOpenTrack() && lba >= disc_.openTrackStart) {
        track = static_cast<int>(tracks.size()) + 1;
        relative = lba - disc_.openTrackStart;
    } else if (track == 0xAA && !tracks.empty()) {
        control = tracks.back().control;
        relative = lba - disc_.RecordedEnd();
    }
    const int64_t absolute = int64_t{lba} + 150;
    if (!disc_.mcn.empty() && lba >= 0 && lba % kCatalogueEvery == kCatalogueAt && track != 0xAA) {
        // Mode 2: thirteen digits, two to a byte, then the absolute frame.
        q[0] = static_cast<uint8_t>((control << 4) | 0x2);
        for (size_t d = 0; d < 13; ++d) {
            const auto digit = static_cast<uint8_t>(disc_.mcn[d] - '0');
            q[1 + d / 2] |= static_cast<uint8_t>(d % 2 ? digit : digit << 4);
        }
        q[9] = Bcd(static_cast<int>(absolute % 75));
        return;
    }
    q[0] = static_cast<uint8_t>((control << 4) | 0x1);
    q[1] = track == 0xAA ? 0xAA : Bcd(track);
    q[2] = Bcd(index);
    PutBcdMsf(q + 3, relative);
    PutBcdMsf(q + 7, absolute);
}

void VirtualRecorder::ReadSubChannel(Command& c)
{
    if (!RequireMedium(c))
        return;
    if (!disc_.IsCD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIncompatibleMedium, 0x02);
        return;
    }
    const bool msf = c.cdb[1] & 0x02;
    const bool subQ = c.cdb[2] & 0x40;
    const uint8_t format = c.cdb[3];
    const int number = c.cdb[6];
    const size_t allocation = be::Get16(c.cdb + 7);
    std::vector<uint8_t> answer(4, 0);
    answer[1] = 0x15;  // no current audio status to return
    if (subQ) {
        switch (format) {
        case 0x01: {
            // Where the head is: the last sector read.
            const int32_t at = reading_.lastEnd > 0 ? static_cast<int32_t>(reading_.lastEnd - 1) : 0;
            uint8_t q[16];
            QSubChannel(at, q);
            answer.resize(16, 0);
            answer[4] = 0x01;
            answer[5] = static_cast<uint8_t>((1 << 4) | (q[0] >> 4));
            answer[6] = q[1] == 0xAA ? 0xAA : static_cast<uint8_t>((q[1] >> 4) * 10 + (q[1] & 0x0F));
            answer[7] = static_cast<uint8_t>((q[2] >> 4) * 10 + (q[2] & 0x0F));
            PutAddress(answer.data() + 8, at, msf);
            int32_t start = 0;
            for (const VirtualTrack& t : disc_.tracks)
                if (at >= t.start - t.pregap)
                    start = t.start;
            PutAddress(answer.data() + 12, at - start, false);
            break;
        }
        case 0x02:
            // Media catalogue number (MMC-5 6.30.2.3): MCVAL and 13 digits.
            answer.resize(24, 0);
            answer[4] = 0x02;
            if (!disc_.mcn.empty()) {
                answer[8] = 0x80;
                std::memcpy(answer.data() + 9, disc_.mcn.data(), 13);
            }
            break;
        case 0x03: {
            // A track's ISRC (6.30.2.4): TCVAL and 12 characters.
            if (number < 1 || number > static_cast<int>(disc_.tracks.size())) {
                CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
                return;
            }
            const VirtualTrack& t = disc_.tracks[size_t(number) - 1];
            answer.resize(24, 0);
            answer[4] = 0x03;
            answer[5] = static_cast<uint8_t>((3 << 4) | t.control);
            answer[6] = static_cast<uint8_t>(number);
            if (t.isrc.size() == 12) {
                answer[8] = 0x80;
                std::memcpy(answer.data() + 9, t.isrc.data(), 12);
            }
            break;
        }
        default:
            CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
            return;
        }
    }
    be::Put16(answer.data() + 2, static_cast<uint32_t>(answer.size() - 4));
    Answer(c, answer, allocation);
}

void VirtualRecorder::ReadCdText(Command& c, size_t allocation)
{
    // A disc without CD-Text answers with the header alone.
    std::vector<uint8_t> answer(4, 0);
    if (disc_.IsCD())
        answer.insert(answer.end(), disc_.cdText.begin(), disc_.cdText.end());
    be::Put16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    Answer(c, answer, allocation);
}

}  // namespace pyrelle
