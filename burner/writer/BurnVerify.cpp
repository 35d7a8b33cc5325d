// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnVerify.h"

#include "cdManager.h"

#include <algorithm>
#include <cstring>

namespace pyrelle {

namespace {

constexpr size_t kSector = 2352;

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

namespace {

constexpr int32_t kSectorSamples = 588;
constexpr int32_t kReadSectors = 25;   // per READ CD while the disc is read back
constexpr int32_t kMinSound = 64;      // samples of sound that must match to place the read-back
constexpr int32_t kSilenceBefore = 2;  // blocks of the silence before the first sound compared with it

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The disc read back as one stream of samples, in reads that each continue
// the last, from sector `first` to the lead-out.
class ReadBack {
public:
    ReadBack(cCDAccess& access, int32_t first, int32_t end, int64_t watchFrom)
        : m_access(access), m_next(first), m_end(end), m_base(int64_t{first} * kSectorSamples), m_watchFrom(watchFrom)
    {
    }

    // Reads on until sample x (exclusive) is in, or the disc ends.
    void Reach(int64_t x)
    {
        std::vector<uint32_t> piece;
        while (m_base + static_cast<int64_t>(m_samples.size()) < x && m_next < m_end) {
            const int32_t n = std::min(kReadSectors, m_end - m_next);
            piece.assign(static_cast<size_t>(n) * kSectorSamples, 0);
            std::vector<uint8_t> bad(piece.size(), 0);
            if (m_access.ReadSectorsRAW(m_next, n, piece.data()) != cCDAccess::kOK) {
                for (int32_t i = 0; i < n; ++i) {
                    uint32_t* sector = piece.data() + size_t(i) * kSectorSamples;
                    if (m_access.ReadSectorsRAW(m_next + i, 1, sector) != cCDAccess::kOK) {
                        std::fill_n(sector, kSectorSamples, 0u);
                        std::fill_n(bad.begin() + std::ptrdiff_t(i) * kSectorSamples, kSectorSamples, uint8_t{1});
                    }
                }
            }
            const int64_t at = m_base + static_cast<int64_t>(m_samples.size());
            for (size_t k = 0; k < piece.size() && m_trouble < 0; ++k)
                if ((piece[k] != 0 || bad[k]) && at + static_cast<int64_t>(k) >= m_watchFrom)
                    m_trouble = at + static_cast<int64_t>(k);
            m_samples.insert(m_samples.end(), piece.begin(), piece.end());
            m_bad.insert(m_bad.end(), bad.begin(), bad.end());
            m_next += n;
            if (m_keepFrom > m_base)
                Forget(m_keepFrom);
        }
    }
    // While it reads on, samples before x are not kept (a long silence
    // before the disc's first sound is only watched, not held).
    void KeepFrom(int64_t x) { m_keepFrom = x; }
    bool Has(int64_t from, int64_t to) const
    {
        return from >= m_base && to <= m_base + static_cast<int64_t>(m_samples.size());
    }
    uint32_t At(int64_t x) const { return m_samples[static_cast<size_t>(x - m_base)]; }
    bool Bad(int64_t from, int64_t to) const
    {
        return std::any_of(m_bad.begin() + (from - m_base), m_bad.begin() + (to - m_base), [](uint8_t b) { return b != 0; });
    }
    const uint8_t* Bytes(int64_t x) const { return reinterpret_cast<const uint8_t*>(m_samples.data() + (x - m_base)); }
    // Samples before x are no longer needed.
    void Forget(int64_t x)
    {
        const int64_t drop = std::min(x - m_base, static_cast<int64_t>(m_samples.size()));
        if (drop < 64 * kSectorSamples)
            return;
        m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
        m_bad.erase(m_bad.begin(), m_bad.begin() + drop);
        m_base += drop;
    }
    // The first sample from `watchFrom` on that is not silence or could not
    // be read; -1 while there is none.
    int64_t Trouble() const { return m_trouble; }

private:
    cCDAccess& m_access;
    int32_t m_next;
    int32_t m_end;
    int64_t m_base;
    int64_t m_watchFrom;
    int64_t m_keepFrom = 0;
    int64_t m_trouble = -1;
    std::vector<uint32_t> m_samples;
    std::vector<uint8_t> m_bad;
};

std::string ControlText(uint8_t control)
{
    std::string text = control & 0x4 ? "data" : "audio";
    if (control & 0x8)
        text += " in four channels";
    if (control & 0x1)
        text += " with pre-emphasis";
    if (control & 0x2)
        text += ", copy permitted";
    return text;
}

}  // namespace

VerifyResult VerifyDisc(cdManager& reader, char letter, const std::vector<clsCDCDWriter::WrittenTrack>& written,
                        const std::function<bool()>& keepGoing)
{
    using Track = clsCDCDWriter::WrittenTrack;
    if (written.empty())
        return {};
    const auto differs = [](const Track& t, int32_t sector) {
        VerifyResult r;
        r.same = false;
        r.track = t.number;
        r.sector = sector;
        return r;
    };

    int32_t device = -1;
    for (int32_t i = 0; i < reader.DeviceCount() && device < 0; ++i)
        if (reader.DeviceChar(i) == std::string(1, letter))
            device = i;
    std::unique_ptr<cTOC> toc;
    if (device >= 0 && reader.SelectDevice(device))
        toc = reader.GetTOC();
    if (!toc || !reader.Access())
        return differs(written.front(), written.front().start);

    // The disc holds exactly the tracks sent, where they were sent, of the
    // kind they were sent as; the lead-out follows the last one's data.
    for (const auto& t : written) {
        const cTOCTrack* entry = toc->Track(t.number);
        if (!entry || t.number >= toc->TrackCount() || entry->TrackNumber() != t.number || entry->StartLBA() != t.start)
            return differs(t, t.start);
        if (entry->CTL() != (t.control & 0x0F)) {
            VerifyResult r = differs(t, t.start);
            r.control = true;
            r.readControl = entry->CTL();
            r.writtenControl = t.control & 0x0F;
            return r;
        }
    }
    const auto& last = written.back();
    const int32_t end = last.start + static_cast<int32_t>(last.sums.size());
    if (toc->TrackCount() != last.number + 1 || toc->Track(toc->TrackCount())->StartLBA() != end)
        return differs(last, end);

    // One stream from a little before the first track to the lead-out, far
    // enough back for the largest shift.
    constexpr int32_t kMarginSectors = (kMaxVerifyShift + kSectorSamples - 1) / kSectorSamples;
    const int64_t firstSample = int64_t{written.front().start} * kSectorSamples;
    const int64_t endSample = int64_t{end} * kSectorSamples;
    ReadBack back(*reader.Access(), std::max(written.front().start - kMarginSectors, 0), end,
                  firstSample - kMaxVerifyShift);
    // The written track a sector belongs to, or the first one after it.
    const auto trackAt = [&](int32_t sector) -> const Track& {
        for (const auto& t : written)
            if (sector < t.start + static_cast<int32_t>(t.sums.size()))
                return t;
        return written.back();
    };
    // Past either end of the disc nothing can be read. A recorder's write
    // offset, too, puts the first or last samples before the disc's start
    // or into its lead-out, where they read back as silence: at the ends,
    // up to kMaxVerifyShift samples that read back as silence are lost, not
    // different.
    const bool startsWithTheDisc = firstSample <= kMaxVerifyShift;
    const auto gone = [&](int64_t x) {
        if (x < 0 || x >= endSample)
            return true;
        back.Reach(x + 1);
        return back.Has(x, x + 1) && !back.Bad(x, x + 1) && back.At(x) == 0;
    };

    // Put the read-back in place by the disc's first sound: a few blocks of
    // the silence before it and the first blocks of sound, which fit at one
    // shift only.
    int32_t shift = 0;
    size_t fromTrack = 0;
    int32_t fromBlock = 0;
    const auto sound = std::find_if(written.begin(), written.end(), [](const Track& t) { return t.firstSound >= 0; });
    if (sound != written.end()) {
        const int32_t silence = std::min(sound->firstSound, kSilenceBefore);
        std::vector<uint32_t> probe(static_cast<size_t>(silence) * kSectorSamples, 0);
        const size_t soundSamples = sound->sound.size() / 4;
        probe.resize(probe.size() + soundSamples);
        std::memcpy(probe.data() + size_t(silence) * kSectorSamples, sound->sound.data(), soundSamples * 4);
        const int64_t probeAt = (int64_t{sound->start} + sound->firstSound - silence) * kSectorSamples;
        const bool probeAtTheStart = startsWithTheDisc && probeAt - firstSample < kMaxVerifyShift;
        back.KeepFrom(probeAt - 2 * kMaxVerifyShift);
        back.Reach(probeAt + static_cast<int64_t>(probe.size()) + kMaxVerifyShift);
        back.KeepFrom(0);

        bool placed = false;
        for (int32_t i = 0; i <= 2 * kMaxVerifyShift && !placed; ++i) {
            const int32_t d = i % 2 ? (i + 1) / 2 : -(i / 2);
            size_t k = 0;
            if (probeAtTheStart)
                while (k < probe.size() && probeAt + int64_t(k) - firstSample < kMaxVerifyShift && gone(probeAt + int64_t(k) + d))
                    ++k;
            int32_t soundCompared = 0;
            bool same = true;
            for (; k < probe.size() && same; ++k) {
                const int64_t x = probeAt + static_cast<int64_t>(k) + d;
                if (x < 0 || x >= endSample)
                    continue;  // past an end of the disc: cannot be read
                same = back.Has(x, x + 1) && !back.Bad(x, x + 1) && back.At(x) == probe[k];
                soundCompared += probe[k] != 0;
            }
            if (same && soundCompared >= kMinSound) {
                shift = d;
                placed = true;
            }
        }
        if (!placed)
            return differs(*sound, sound->start + sound->firstSound);

        // Everything before the first sound was sent as silence.
        const auto firstNonZero = std::find_if(probe.begin(), probe.end(), [](uint32_t v) { return v != 0; }) - probe.begin();
        const int64_t trouble = back.Trouble();
        if (trouble >= 0 && trouble < probeAt + firstNonZero + shift) {
            const auto sector = static_cast<int32_t>(FloorDiv(trouble - shift, kSectorSamples));
            return differs(trackAt(sector), sector);
        }
        fromTrack = static_cast<size_t>(sound - written.begin());
        fromBlock = sound->firstSound;
    }

    // What is lost at the ends: written samples counted from the first and
    // from the last that read back as silence, or not at all.
    int64_t lostAtStart = 0;
    const bool soundAtTheStart = fromTrack == 0 && int64_t{fromBlock} * kSectorSamples < kMaxVerifyShift + kSectorSamples;
    while (startsWithTheDisc && soundAtTheStart && lostAtStart < kMaxVerifyShift && gone(firstSample + lostAtStart + shift))
        ++lostAtStart;
    int64_t lostAtEnd = -1;  // found when the stream gets there

    // Every block from the first sound on, at that shift.
    for (size_t ti = fromTrack; ti < written.size(); ++ti) {
        const Track& t = written[ti];
        const auto blocks = static_cast<int32_t>(t.sums.size());
        for (int32_t i = ti == fromTrack ? fromBlock : 0; i < blocks; ++i) {
            if (i % 75 == 0 && keepGoing && !keepGoing())
                return {};
            const int64_t w = (int64_t{t.start} + i) * kSectorSamples;  // the block as written
            if (lostAtEnd < 0 && w + kSectorSamples + kMaxVerifyShift >= endSample) {
                lostAtEnd = 0;
                while (lostAtEnd < kMaxVerifyShift && gone(endSample - 1 - lostAtEnd + shift))
                    ++lostAtEnd;
            }
            const int64_t lo = std::max({w, firstSample + lostAtStart, int64_t{-shift}});
            const int64_t hi = std::min({w + kSectorSamples, endSample - std::max<int64_t>(lostAtEnd, 0), endSample - shift});
            if (lo >= hi)
                continue;  // none of it can be read
            back.Reach(hi + shift);
            if (!back.Has(lo + shift, hi + shift) || back.Bad(lo + shift, hi + shift))
                return differs(t, t.start + i);
            if (lo == w && hi == w + kSectorSamples) {
                if (SectorSum(back.Bytes(w + shift)) != t.sums[size_t(i)])
                    return differs(t, t.start + i);
            } else {
                // Part of the block lies past an end of the disc: the rest
                // is compared with the block as it was sent.
                const auto edge = static_cast<int32_t>(clsCDCDWriter::kEdgeBlocks);
                const uint8_t* sent = nullptr;
                if (i < edge && t.head.size() >= size_t(i + 1) * kSector)
                    sent = t.head.data() + size_t(i) * kSector;
                else if (blocks - i <= edge && t.tail.size() >= size_t(blocks - i) * kSector)
                    sent = t.tail.data() + t.tail.size() - size_t(blocks - i) * kSector;
                if (!sent || std::memcmp(back.Bytes(lo + shift), sent + (lo - w) * 4, static_cast<size_t>(hi - lo) * 4) != 0)
                    return differs(t, t.start + i);
            }
            back.Forget(w + shift - kSectorSamples);
        }
    }
    VerifyResult same;
    same.shift = shift;
    return same;
}

std::string VerifyFailureText(const VerifyResult& result)
{
    if (result.control)
        return "Verification failed: track " + std::to_string(result.track) + " reads back as " +
               ControlText(result.readControl) + "; it was written as " + ControlText(result.writtenControl) + ".";
    return "Verification failed: track " + std::to_string(result.track) + " differs at sector " +
           std::to_string(result.sector) + ".";
}

}  // namespace pyrelle
