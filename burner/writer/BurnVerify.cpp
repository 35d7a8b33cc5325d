// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnVerify.h"

#include "cdManager.h"

#include <cstring>

namespace pyrelle {

namespace {

constexpr size_t kSector = 2352;
// Sectors read per step: a second of audio between two runs of keepGoing.
constexpr int32_t kStepSectors = 75;

}  // namespace

uint64_t SectorSum(const uint8_t* sector)
{
    // 294 words mixed one after another, each step a multiply and a
    // rotation, so that a changed, swapped or moved byte changes the sum.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSector; i += 8) {
        uint64_t w;
        std::memcpy(&w, sector + i, 8);
        h ^= w + (i << 32);
        h *= 0xFF51AFD7ED558CCDull;
        h = (h << 31) | (h >> 33);
    }
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

VerifyResult VerifyDisc(cdManager& reader, char letter, const std::vector<clsCDCDWriter::WrittenTrack>& written,
                        const std::function<bool()>& keepGoing)
{
    if (written.empty())
        return {};
    const auto differs = [](const clsCDCDWriter::WrittenTrack& t, int32_t sector) {
        return VerifyResult{false, t.number, sector};
    };

    int32_t device = -1;
    for (int32_t i = 0; i < reader.DeviceCount() && device < 0; ++i)
        if (reader.DeviceChar(i) == std::string(1, letter))
            device = i;
    std::unique_ptr<cTOC> toc;
    if (device >= 0 && reader.SelectDevice(device))
        toc = reader.GetTOC();
    if (!toc)
        return differs(written.front(), written.front().start);

    // The disc holds exactly the tracks sent, where they were sent; the
    // lead-out follows the last one's data.
    for (const auto& t : written) {
        const cTOCTrack* entry = toc->Track(t.number);
        if (!entry || t.number >= toc->TrackCount() || entry->TrackNumber() != t.number || entry->StartLBA() != t.start)
            return differs(t, t.start);
    }
    const auto& last = written.back();
    const int32_t end = last.start + static_cast<int32_t>(last.sums.size());
    if (toc->TrackCount() != last.number + 1 || toc->Track(toc->TrackCount())->StartLBA() != end)
        return differs(last, end);

    std::vector<uint8_t> buffer(kSector * kStepSectors);
    for (const auto& t : written) {
        if (reader.SelectTrack(static_cast<uint8_t>(t.number)) != 0)
            return differs(t, t.start);
        const auto sectors = static_cast<int32_t>(t.sums.size());
        for (int32_t done = 0; done < sectors;) {
            if (keepGoing && !keepGoing())
                return {};
            const int32_t n = std::min(kStepSectors, sectors - done);
            uint32_t got = 0;
            reader.Read(buffer.data(), static_cast<uint32_t>(n * kSector), got);
            const int32_t whole = static_cast<int32_t>(got / kSector);
            for (int32_t i = 0; i < n; ++i) {
                if (i >= whole || SectorSum(buffer.data() + size_t(i) * kSector) != t.sums[size_t(done + i)])
                    return differs(t, t.start + done + i);
            }
            done += n;
        }
    }
    return {};
}

std::string VerifyFailureText(const VerifyResult& result)
{
    return "Verification failed: track " + std::to_string(result.track) + " differs at sector " +
           std::to_string(result.sector) + ".";
}

}  // namespace pyrelle
