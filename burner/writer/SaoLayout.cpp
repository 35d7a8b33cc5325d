// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaoLayout.h"

#include <array>

namespace pyrelle {

namespace {

using Entry = std::array<uint8_t, 8>;

// ADR 1 (a time), 2 (the catalogue number), 3 (an ISRC) in the low nibble,
// the track's control in the high one (MMC-5 6.33.3.4).
constexpr uint8_t kAdrTime = 0x01;
constexpr uint8_t kAdrCatalogue = 0x02;
constexpr uint8_t kAdrIsrc = 0x03;
constexpr uint8_t kFormAudio = 0x00;      // CD-DA, the host sends the 2352 bytes
constexpr uint8_t kFormGenerated = 0x01;  // CD-DA the drive makes (lead-in, lead-out)
constexpr uint8_t kFormCdText = 0x41;     // lead-in with R-W sub-channel from the host
constexpr uint8_t kLeadOut = 0xAA;

// MSF counts in binary from 150 frames before LBA 0. LBA 0 gives 00:02:00 and LBA −150 gives
// 00:00:00; LBA 15000 gives 15150 frames, which is 03:22:00.
Entry Time(uint8_t control, uint8_t track, uint8_t index, uint8_t form, int32_t lba)
{
    const int32_t frames = lba + 150;
    return {static_cast<uint8_t>((control << 4) | kAdrTime),
            track,
            index,
            form,
            0,  // SCMS: no alternate copy bit
            static_cast<uint8_t>(frames / 4500),
            static_cast<uint8_t>(frames / 75 % 60),
            static_cast<uint8_t>(frames % 75)};
}

}  // namespace

std::vector<uint8_t> SaoCueSheet(const SaoDisc& disc)
{
    std::vector<Entry> entries;
    // Only a 13-character number is written: seven characters in bytes 1–7 of one entry and six in
    // bytes 1–6 of the next.
    if (disc.mcn.size() == 13) {
        Entry a{kAdrCatalogue};
        Entry b{kAdrCatalogue};
        for (size_t i = 0; i < 7; ++i)
            a[1 + i] = static_cast<uint8_t>(disc.mcn[i]);
        for (size_t i = 7; i < 13; ++i)
            b[1 + i - 7] = static_cast<uint8_t>(disc.mcn[i]);
        entries.push_back(a);
        entries.push_back(b);
    }
    // The lead-in entry is track 0 at 00:00:00. With CD-Text, its form tells the drive that the
    // host sends the R-W sub-channel.
    entries.push_back({kAdrTime, 0, 0, disc.cdText ? kFormCdText : kFormGenerated, 0, 0, 0, 0});
    for (const SaoTrack& t : disc.tracks) {
        const auto number = static_cast<uint8_t>(t.number);
        // The two ISRC entries carry the track number in byte 1 and six characters each in bytes
        // 2–7.
        if (t.isrc.size() == 12) {
            Entry a{static_cast<uint8_t>((t.control << 4) | kAdrIsrc), number};
            Entry b{static_cast<uint8_t>((t.control << 4) | kAdrIsrc), number};
            for (size_t i = 0; i < 6; ++i) {
                a[2 + i] = static_cast<uint8_t>(t.isrc[i]);
                b[2 + i] = static_cast<uint8_t>(t.isrc[6 + i]);
            }
            entries.push_back(a);
            entries.push_back(b);
        }
        // An index 00 entry appears only when the track has a pre-gap; further indices are
        // numbered from 2 on.
        if (t.pregapStart < t.start)
            entries.push_back(Time(t.control, number, 0, kFormAudio, t.pregapStart));
        entries.push_back(Time(t.control, number, 1, kFormAudio, t.start));
        for (size_t k = 0; k < t.indices.size(); ++k)
            entries.push_back(Time(t.control, number, static_cast<uint8_t>(k + 2), kFormAudio, t.indices[k]));
    }
    // The lead-out entry, with control 0, at the disc's end.
    entries.push_back(Time(0, kLeadOut, 1, kFormGenerated, disc.leadOut));
    std::vector<uint8_t> sheet;
    for (const Entry& e : entries)
        sheet.insert(sheet.end(), e.begin(), e.end());
    return sheet;
}

std::vector<uint8_t> LeadInSubChannel(const std::vector<uint8_t>& packs, int32_t blocks)
{
    constexpr size_t kPack = 18;
    std::vector<uint8_t> out;
    const size_t count = packs.size() / kPack;
    // A trailing partial pack is dropped; no whole packs, or no blocks, give an empty result.
    if (count == 0 || blocks <= 0)
        return out;
    out.reserve(static_cast<size_t>(blocks) * 96);
    // Each pack adds 24 bytes and a block holds 96, so the loop ends exactly on the block count.
    // Three packs for two blocks give packs 0, 1, 2, 0, 1, 2, 0, 1.
    for (size_t n = 0; out.size() < static_cast<size_t>(blocks) * 96; ++n) {
        const uint8_t* p = packs.data() + (n % count) * kPack;
        // Three bytes make four symbols of six bits, most significant first.
        for (size_t k = 0; k < kPack; k += 3) {
            // For example, the bytes FF 00 FF become the symbols 3F 30 03 3F.
            out.push_back(p[k] >> 2);
            out.push_back(static_cast<uint8_t>(((p[k] & 0x03) << 4) | (p[k + 1] >> 4)));
            out.push_back(static_cast<uint8_t>(((p[k + 1] & 0x0F) << 2) | (p[k + 2] >> 6)));
            out.push_back(p[k + 2] & 0x3F);
        }
    }
    return out;
}

}  // namespace pyrelle
