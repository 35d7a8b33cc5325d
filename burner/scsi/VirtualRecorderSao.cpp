// SPDX-License-Identifier: GPL-3.0-or-later
// Session at once: the cue sheet a host announces the disc's layout with
// (SEND CUE SHEET, MMC-5 6.33), checked as a strict drive checks it; the
// stream that must then arrive at exactly the addresses it announced, the
// lead-in's CD-Text packs first when the sheet asks for them; and the
// finished disc once the host flushes the cache after the last block.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace pyrelle {

namespace {

constexpr size_t kEntry = 8;          // bytes of one cue sheet entry
constexpr int32_t kLeadInBlock = 96;  // R-W sub-channel bytes of one lead-in block: four packs of 24 symbols
constexpr int32_t kMinTrack = 300;    // four seconds: the shortest track a disc may hold
constexpr int32_t kFirstPregap = 150;

// CTL bits (high nibble of the CTL/ADR byte): pre-emphasis, copy permitted,
// data, four channels (MMC-5 6.33.3.4).
constexpr uint8_t kCtlData = 0x40;
// Data forms of CD-DA (6.33.3.11): 00h audio from the host, 01h audio the
// drive generates (lead-in, lead-out); 40h added: the host sends the R-W
// sub-channel of the lead-in (CD-Text).
constexpr uint8_t kFormAudio = 0x00;
constexpr uint8_t kFormGenerated = 0x01;
constexpr uint8_t kFormCdText = 0x41;

int32_t MsfLba(const uint8_t* msf)
{
    return msf[0] * 4500 + msf[1] * 75 + msf[2] - 150;
}

bool MsfValid(const uint8_t* msf)
{
    return msf[0] <= 99 && msf[1] < 60 && msf[2] < 75;
}

bool AllOf(const std::string& s, int (*is)(int))
{
    return std::all_of(s.begin(), s.end(), [is](char ch) { return is(static_cast<unsigned char>(ch)) != 0; });
}

int IsUpperAlnum(int ch)
{
    return std::isdigit(ch) || (ch >= 'A' && ch <= 'Z');
}

// CC OOO YY NNNNN: country, owner, year, serial (ISO 3901).
bool IsrcValid(const std::string& isrc)
{
    return isrc.size() == 12 && std::isupper(static_cast<unsigned char>(isrc[0])) &&
           std::isupper(static_cast<unsigned char>(isrc[1])) && AllOf(isrc.substr(2, 3), IsUpperAlnum) &&
           AllOf(isrc.substr(5), [](int ch) { return std::isdigit(ch); });
}

// The CRC-16 of a CD-Text pack (polynomial 1021h, inverted), as a drive
// checks it before it records the pack.
bool PackIntact(const uint8_t* pack)
{
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc) == be::Get16(pack + 16);
}

}  // namespace

void VirtualRecorder::SendCueSheet(Command& c)
{
    if (!disc_.drive.writesCd) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidOpcode, 0x00);
        return;
    }
    if (!RequireMedium(c))
        return;
    if (!disc_.IsRecordableCD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIncompatibleMedium, 0x05);
        return;
    }
    // Only a blank disc takes a session at once, and only after a write
    // parameters page that asks for it.
    if (disc_.DiscStatus() != 0 || disc_.HasOpenTrack() || !disc_.writePageSet || disc_.WriteType() != 2) {
        CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
        return;
    }
    const size_t size = be::Get24(c.cdb + 6);
    if (size == 0 || size % kEntry != 0 || c.dataIn || !c.data || c.dataLen < size) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    const auto refuse = [&] { CheckCondition(c, sk::kIllegalRequest, asc::kInvalidParameter, 0x00); };
    const size_t count = size / kEntry;
    const auto entry = [&](size_t i) { return c.data + i * kEntry; };
    const auto adr = [&](size_t i) { return entry(i)[0] & 0x0F; };

    SaoSession sao;
    size_t i = 0;
    // The catalogue number: two entries before the lead-in's.
    if (i < count && adr(i) == 2) {
        if (i + 1 >= count || adr(i + 1) != 2 || entry(i + 1)[7] != 0) {
            refuse();
            return;
        }
        sao.mcn.assign(reinterpret_cast<const char*>(entry(i) + 1), 7);
        sao.mcn.append(reinterpret_cast<const char*>(entry(i + 1) + 1), 6);
        if (!AllOf(sao.mcn, [](int ch) { return std::isdigit(ch); })) {
            refuse();
            return;
        }
        i += 2;
    }
    // The lead-in: track 0, index 0, audio, its time 0 or the ATIP's start
    // of the lead-in.
    {
        if (i >= count) {
            refuse();
            return;
        }
        const uint8_t* e = entry(i);
        const bool atTime = e[5] == 0 && e[6] == 0 && e[7] == 0;
        const bool atLeadIn = MsfValid(e + 5) && e[5] * 4500 + e[6] * 75 + e[7] - 450150 == disc_.leadIn;
        const bool form = e[3] == kFormGenerated || (e[3] == kFormCdText && disc_.drive.writesCdText);
        if (adr(i) != 1 || (e[0] & kCtlData) || e[1] != 0 || e[2] != 0 || !form || (!atTime && !atLeadIn)) {
            refuse();
            return;
        }
        sao.cdText = e[3] == kFormCdText;
        ++i;
    }
    // The tracks, in order, each with its ISRC, pre-gap and indices.
    int32_t last = -450150;  // the address of the last time entry
    int lastIndex = -1;
    std::string isrc;
    uint8_t isrcCtl = 0;
    std::vector<int32_t> firstEntry;  // where each track's first entry lies
    bool leadOut = false;
    for (; i < count; ++i) {
        const uint8_t* e = entry(i);
        const uint8_t ctl = e[0] & 0xF0;
        const int number = e[1];
        if (number == 0xAA) {
            // The lead-out: the last entry, index 1, generated audio.
            if (adr(i) != 1 || i + 1 != count || e[2] != 1 || e[3] != kFormGenerated || (ctl & kCtlData) ||
                !MsfValid(e + 5) || MsfLba(e + 5) <= last || sao.tracks.empty()) {
                refuse();
                return;
            }
            sao.leadOut = MsfLba(e + 5);
            leadOut = true;
            break;
        }
        const VirtualTrack* current = sao.tracks.empty() ? nullptr : &sao.tracks.back();
        const int currentNumber = static_cast<int>(sao.tracks.size());
        if (adr(i) == 3) {
            // Two entries carrying the next track's ISRC, six characters each.
            if (i + 1 >= count || adr(i + 1) != 3 || entry(i + 1)[1] != number || number != currentNumber + 1 ||
                (entry(i + 1)[0] & 0xF0) != ctl) {
                refuse();
                return;
            }
            isrc.assign(reinterpret_cast<const char*>(e + 2), 6);
            isrc.append(reinterpret_cast<const char*>(entry(i + 1) + 2), 6);
            if (!IsrcValid(isrc)) {
                refuse();
                return;
            }
            isrcCtl = ctl;
            ++i;
            continue;
        }
        if (adr(i) != 1 || (ctl & kCtlData) || e[3] != kFormAudio || (e[4] != 0x00 && e[4] != 0x80) || !MsfValid(e + 5) ||
            MsfLba(e + 5) <= last) {
            refuse();
            return;
        }
        const int32_t at = MsfLba(e + 5);
        const int index = e[2];
        if (current && number == currentNumber) {
            // The next index of the same track.
            if (index != lastIndex + 1 || index > 99 || (static_cast<uint8_t>(current->control << 4) != ctl)) {
                refuse();
                return;
            }
        } else if (number == currentNumber + 1 && number <= 99) {
            // A new track starts with its pre-gap (index 0) or index 1; the
            // first one with a pre-gap at the disc's very start.
            const bool first = sao.tracks.empty();
            if ((first && (index != 0 || at != -kFirstPregap)) || index > 1 || (current && lastIndex < 1) ||
                (!isrc.empty() && isrcCtl != ctl)) {
                refuse();
                return;
            }
            VirtualTrack t;
            t.start = -1;
            t.control = static_cast<uint8_t>(ctl >> 4);
            t.isrc = isrc;
            isrc.clear();
            sao.tracks.push_back(t);
            firstEntry.push_back(at);
        } else {
            refuse();
            return;
        }
        VirtualTrack& t = sao.tracks.back();
        if (index == 1) {
            t.start = at;
            t.pregap = at - firstEntry.back();
        } else if (index >= 2) {
            t.indices.push_back(at);
        }
        last = at;
        lastIndex = index;
    }
    if (!leadOut || !isrc.empty()) {
        refuse();
        return;
    }
    // Every track has its index 1 and four seconds from there to the next
    // track's first sector; the first one at least two seconds of pre-gap;
    // and the whole session fits on the disc.
    for (size_t n = 0; n < sao.tracks.size(); ++n) {
        VirtualTrack& t = sao.tracks[n];
        const int32_t end = n + 1 < sao.tracks.size() ? firstEntry[n + 1] : sao.leadOut;
        t.length = end - t.start;
        if (t.start < 0 && n > 0) {
            refuse();
            return;
        }
        if (t.length < kMinTrack || (n == 0 && t.pregap < kFirstPregap)) {
            refuse();
            return;
        }
    }
    if (sao.tracks.front().start < 0 || sao.leadOut > disc_.leadOut) {
        refuse();
        return;
    }
    sao.next = sao.cdText ? disc_.leadIn : -kFirstPregap;
    disc_.sao = std::move(sao);
}

void VirtualRecorder::SaoWrite(Command& c, int32_t lba, int32_t blocks)
{
    if (!disc_.sao) {
        CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
        return;
    }
    SaoSession& sao = *disc_.sao;
    if (lba != sao.next) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x02);
        return;
    }
    if (lba < -kFirstPregap) {
        // The lead-in: four CD-Text packs a block, each pack's 18 bytes
        // spread over 24 six-bit symbols; a write ends where it ends.
        if (lba + blocks > -kFirstPregap) {
            CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x02);
            return;
        }
        const size_t bytes = static_cast<size_t>(blocks) * kLeadInBlock;
        if (c.dataIn || !c.data || c.dataLen < bytes) {
            CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
            return;
        }
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packs;
        for (size_t at = 0; at < bytes; at += 24) {
            const uint8_t* s = c.data + at;
            std::vector<uint8_t> pack(18);
            for (size_t k = 0; k < 6; ++k) {
                const uint8_t a = s[4 * k], b = s[4 * k + 1], d = s[4 * k + 2], e = s[4 * k + 3];
                if ((a | b | d | e) & 0xC0) {
                    CheckCondition(c, sk::kIllegalRequest, asc::kInvalidParameter, 0x00);
                    return;
                }
                pack[3 * k] = static_cast<uint8_t>((a << 2) | (b >> 4));
                pack[3 * k + 1] = static_cast<uint8_t>(((b & 0x0F) << 4) | (d >> 2));
                pack[3 * k + 2] = static_cast<uint8_t>(((d & 0x03) << 6) | e);
            }
            if (!PackIntact(pack.data())) {
                CheckCondition(c, sk::kIllegalRequest, asc::kInvalidParameter, 0x00);
                return;
            }
            packs.emplace_back(static_cast<uint16_t>(((pack[3] >> 4) & 0x07) << 8 | pack[2]), std::move(pack));
        }
        for (auto& [key, pack] : packs)
            sao.packs.emplace(key, std::move(pack));
        sao.next += blocks;
        return;
    }
    if (int64_t{lba} + blocks > sao.leadOut) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
        return;
    }
    if (c.dataIn || !c.data || c.dataLen < static_cast<size_t>(blocks) * kRawBlock) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    if (RecordSectors(c, c.data, lba, blocks))
        sao.next += blocks;
}

void VirtualRecorder::FinishSao(Command& c)
{
    SaoSession sao = std::move(*disc_.sao);
    disc_.sao.reset();
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks = 0;
        return;
    }
    for (VirtualTrack& t : sao.tracks)
        t.session = 1;
    disc_.tracks = std::move(sao.tracks);
    disc_.mcn = sao.mcn;
    disc_.cdText.clear();
    for (const auto& [key, pack] : sao.packs)
        disc_.cdText.insert(disc_.cdText.end(), pack.begin(), pack.end());
    disc_.openTrackStart = -1;
    disc_.openTrackBlocks = 0;
    disc_.closedSessions = 1;
    disc_.finalized = true;
    if (DataFd() >= 0 && ::ftruncate(dataFd_, static_cast<off_t>(disc_.RecordedEnd()) * kRawBlock) != 0) {
        CheckCondition(c, sk::kMediumError, asc::kSessionFixation, 0x00);
        return;
    }
    if (!WriteCdTextFile() || !WriteCue() || !Save())
        CheckCondition(c, sk::kMediumError, asc::kSessionFixation, 0x00);
}

}  // namespace pyrelle
