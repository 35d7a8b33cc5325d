// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecureReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pyrelle {

namespace {

constexpr int32_t kSectorSamples = 588;
constexpr size_t kSectorBytes = 2352;
constexpr size_t kC2Bytes = kSectorBytes / 8;
// A read is put in place by comparing this many samples of it with what is
// known; a stretch with fewer changes than kMinChanges (silence, a held
// value) fits anywhere and places nothing.
constexpr int32_t kPlaceSamples = 2 * kSectorSamples;
constexpr int32_t kMinChanges = 64;
// Of those, this many may differ at the right place (damage in either read).
constexpr int32_t kMaxMisfits = kPlaceSamples / 8;
constexpr int64_t kHistorySamples = int64_t{SecureReader::kOverlapSectors + 2} * kSectorSamples;

static_assert(SecureReader::kOverlapSectors * kSectorSamples >= SecureReader::kMaxShift + kPlaceSamples,
              "a read's overlap must hold a whole stretch to compare at every shift");

}  // namespace

SecureReader::SecureReader(cCDAccess& access, int32_t discEnd, int32_t retries)
    : m_access(access), m_discEnd(std::max(discEnd, 0)), m_retries(std::max(retries, 0))
{
}

void SecureReader::Read(int32_t lba, int32_t count, uint8_t* out, uint8_t* damaged)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = lba + i;
        if (m_sectors == 0 || at < m_first || at >= m_first + m_sectors) {
            const bool continues = m_sectors > 0 && at == m_first + m_sectors;
            const int64_t end = std::max<int64_t>(m_limit, int64_t{lba} + count);
            Window(at, static_cast<int32_t>(std::clamp<int64_t>(end - at, 1, kWindowSectors)), continues);
        }
        const size_t from = static_cast<size_t>(at - m_first) * kSectorSamples;
        std::memcpy(out + size_t(i) * kSectorBytes, m_value.data() + from, kSectorBytes);
        uint8_t* flags = damaged + size_t(i) * kSectorSamples;
        const uint8_t* state = m_state.data() + from;
        if (std::all_of(state, state + kSectorSamples, [](uint8_t st) { return st == kDone; })) {
            std::memset(flags, 0, kSectorSamples);
            continue;
        }
        for (int32_t k = 0; k < kSectorSamples; ++k)
            flags[k] = state[k] != kDone;
    }
}

void SecureReader::Window(int32_t a, int32_t sectors, bool continues)
{
    if (!continues) {
        m_history.clear();
        m_historyEnd = -1;
        m_lastShift = 0;
    }
    m_first = a;
    m_sectors = sectors;
    m_start = int64_t{a} * kSectorSamples;
    const size_t total = static_cast<size_t>(sectors) * kSectorSamples;
    m_value.assign(total, 0);
    m_state.assign(total, kNone);
    m_seen.clear();
    // Outside the disc there is nothing to read: silence.
    for (int32_t s = 0; s < sectors; ++s)
        if (a + s < 0 || a + s >= m_discEnd)
            std::fill_n(m_state.begin() + std::ptrdiff_t(s) * kSectorSamples, kSectorSamples, kDone);

    const int32_t lo = std::max(a - kOverlapSectors, 0);
    const int32_t hi = std::min(a + sectors + kOverlapSectors, m_discEnd);
    if (lo < hi) {
        // The first read continues the stream (or starts it); the second
        // reaches the medium again, whatever the drive keeps.
        ReadAndVote(lo, hi - lo, m_lastShift);
        DefeatCache(a);
        ReadAndVote(lo, hi - lo, 0);
        for (int32_t attempt = 0; attempt < m_retries; ++attempt) {
            // Runs of sectors with samples no two reads agreed on; runs a
            // few sectors apart are read as one.
            std::vector<std::pair<int32_t, int32_t>> runs;
            for (int32_t s = 0; s < sectors; ++s) {
                const auto begin = m_state.begin() + std::ptrdiff_t(s) * kSectorSamples;
                if (std::all_of(begin, begin + kSectorSamples, [](uint8_t st) { return st == kDone; }))
                    continue;
                const bool own = a + s >= m_ownFirst && a + s < m_ownEnd;
                if (!own && std::all_of(begin, begin + kSectorSamples, [](uint8_t st) { return st == kNone; }))
                    continue;  // past the track and unreadable: silence, see below
                if (!runs.empty() && a + s - runs.back().second <= 2 * kOverlapSectors)
                    runs.back().second = a + s + 1;
                else
                    runs.emplace_back(a + s, a + s + 1);
            }
            if (runs.empty())
                break;
            for (const auto& [s, e] : runs) {
                DefeatCache(s);
                const int32_t from = std::max(s - kOverlapSectors, 0);
                ReadAndVote(from, std::min(e + kOverlapSectors, m_discEnd) - from, 0);
                m_reread += e - s;
            }
        }
    }

    for (int32_t sector = 0; sector < sectors; ++sector) {
        if (a + sector >= m_ownFirst && a + sector < m_ownEnd)
            continue;
        const auto begin = m_state.begin() + std::ptrdiff_t(sector) * kSectorSamples;
        if (std::all_of(begin, begin + kSectorSamples, [](uint8_t st) { return st == kNone; }))
            std::fill_n(begin, kSectorSamples, kDone);  // not the track's, and never read: silence
    }

    // What no two reads agreed on: the value read most often, else the first.
    for (auto& [index, values] : m_seen) {
        size_t best = 0;
        size_t bestCount = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const auto n = static_cast<size_t>(std::count(values.begin(), values.end(), values[i]));
            if (n > bestCount) {
                best = i;
                bestCount = n;
            }
        }
        m_value[index] = values[best];
    }
    m_seen.clear();

    const size_t keep = std::min<size_t>(total, kHistorySamples);
    m_history.assign(m_value.end() - std::ptrdiff_t(keep), m_value.end());
    m_historyEnd = m_start + static_cast<int64_t>(total);
}

void SecureReader::ReadAndVote(int32_t first, int32_t count, int32_t expected)
{
    const Span span = ReadSpan(first, count);
    int32_t shift = 0;
    if (!Place(span, expected, shift))
        return;
    m_lastShift = shift;
    Vote(span, shift);
}

SecureReader::Span SecureReader::ReadSpan(int32_t first, int32_t count)
{
    Span span;
    span.first = first;
    span.samples.assign(static_cast<size_t>(count) * kSectorSamples, 0);
    span.bad.assign(span.samples.size(), 0);
    for (int32_t g = 0; g < count; g += kGroupSectors) {
        const int32_t n = std::min(kGroupSectors, count - g);
        const size_t at = static_cast<size_t>(g) * kSectorSamples;
        if (ReadGroup(first + g, n, span.samples.data() + at, span.bad.data() + at))
            continue;
        // A sector that cannot be read spoils only itself.
        for (int32_t i = 0; i < n; ++i) {
            const size_t one = at + size_t(i) * kSectorSamples;
            if (!ReadGroup(first + g + i, 1, span.samples.data() + one, span.bad.data() + one))
                std::fill_n(span.bad.begin() + std::ptrdiff_t(one), kSectorSamples, uint8_t{1});
        }
    }
    return span;
}

bool SecureReader::ReadGroup(int32_t lba, int32_t count, uint32_t* samples, uint8_t* bad)
{
    ++m_commands;
    if (m_c2 != C2::No) {
        std::vector<uint8_t> pointers(static_cast<size_t>(count) * kC2Bytes, 0);
        const int32_t rc = m_access.ReadSectorsC2(lba, count, samples, pointers.data());
        if (rc == cCDAccess::kUnavailable && m_c2 == C2::Unknown) {
            m_c2 = C2::No;  // the drive offers none: plain reads from here on
        } else {
            if (rc != cCDAccess::kOK)
                return false;
            m_c2 = C2::Yes;
            // One bit per byte, the first byte in the top bit: a sample's
            // four bytes are the top or the bottom half of a pointer byte.
            const size_t total = static_cast<size_t>(count) * kSectorSamples;
            for (size_t k = 0; k < total; ++k)
                bad[k] = (pointers[k / 2] & (k % 2 ? 0x0F : 0xF0)) != 0;
            return true;
        }
    }
    std::fill_n(bad, static_cast<size_t>(count) * kSectorSamples, uint8_t{0});
    return m_access.ReadSectorsRAW(lba, count, samples) == cCDAccess::kOK;
}

void SecureReader::DefeatCache(int32_t near)
{
    // One sector at the far end of the disc: no drive keeps both ends.
    if (m_discEnd <= 0)
        return;
    const int32_t far = near < m_discEnd / 2 ? m_discEnd - 1 : 0;
    std::vector<uint8_t> sector(kSectorBytes);
    ++m_commands;
    m_access.ReadSectorsRAW(far, 1, sector.data());
}

bool SecureReader::Known(int64_t x, uint32_t& value) const
{
    const int64_t inWindow = x - m_start;
    if (inWindow >= 0 && inWindow < static_cast<int64_t>(m_value.size())) {
        if (m_state[static_cast<size_t>(inWindow)] == kNone)
            return false;
        value = m_value[static_cast<size_t>(inWindow)];
        return true;
    }
    const int64_t inHistory = x - (m_historyEnd - static_cast<int64_t>(m_history.size()));
    if (m_historyEnd >= 0 && x < m_historyEnd && inHistory >= 0) {
        value = m_history[static_cast<size_t>(inHistory)];
        return true;
    }
    return false;
}

bool SecureReader::Place(const Span& span, int32_t expected, int32_t& shift) const
{
    const int64_t start = int64_t{span.first} * kSectorSamples;
    const auto length = static_cast<int64_t>(span.samples.size());
    expected = std::clamp(expected, -kMaxShift, kMaxShift);

    // A stretch of known samples that changes often enough to fit in one
    // place only, inside the read at every shift tried.
    std::vector<uint32_t> known(kPlaceSamples);
    int64_t from = -1;
    bool anythingKnown = false;
    for (int64_t x0 = start + kMaxShift; x0 + kPlaceSamples <= start + length - kMaxShift && from < 0;
         x0 += kSectorSamples / 4) {
        int32_t changes = 0;
        bool whole = true;
        for (int32_t k = 0; k < kPlaceSamples && whole; ++k) {
            whole = Known(x0 + k, known[size_t(k)]);
            changes += k > 0 && whole && known[size_t(k)] != known[size_t(k) - 1];
        }
        anythingKnown = anythingKnown || whole;
        if (whole && changes >= kMinChanges)
            from = x0;
    }
    if (from < 0) {
        // Nothing known: this read sets where the stream is. Known but all
        // alike: it fits anywhere, so it goes where the drive put it.
        shift = anythingKnown ? expected : 0;
        return true;
    }

    int32_t best = expected;
    int32_t bestMisfits = kPlaceSamples + 1;
    for (int32_t step = 0; step <= 4 * kMaxShift; ++step) {
        const int32_t d = expected + (step % 2 ? (step + 1) / 2 : -(step / 2));
        if (d < -kMaxShift || d > kMaxShift)
            continue;
        int32_t misfits = 0;
        int32_t compared = 0;
        for (int32_t k = 0; k < kPlaceSamples && misfits < bestMisfits; ++k) {
            const auto at = static_cast<size_t>(from + k - start - d);
            if (span.bad[at])
                continue;
            ++compared;
            misfits += span.samples[at] != known[size_t(k)];
        }
        if (misfits < bestMisfits && compared >= kPlaceSamples / 2) {
            best = d;
            bestMisfits = misfits;
        }
    }
    if (bestMisfits > kMaxMisfits)
        return false;
    shift = best;
    return true;
}

void SecureReader::Vote(const Span& span, int32_t shift)
{
    const int64_t start = int64_t{span.first} * kSectorSamples + shift - m_start;  // window index of sample 0
    const auto total = static_cast<int64_t>(m_value.size());
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = std::min<int64_t>(start + static_cast<int64_t>(span.samples.size()), total);
    // A sector's worth at a time: a clean disc gives whole pieces that are
    // new, or that agree with what the last read gave.
    for (int64_t piece = from; piece < to; piece += kSectorSamples) {
        const auto i0 = static_cast<size_t>(piece);
        const auto n = static_cast<size_t>(std::min<int64_t>(kSectorSamples, to - piece));
        const auto k0 = static_cast<size_t>(piece - start);
        const uint8_t* state = m_state.data() + i0;
        const bool clean = std::memchr(span.bad.data() + k0, 1, n) == nullptr;
        const auto all = [&](uint8_t st) { return std::all_of(state, state + n, [st](uint8_t s) { return s == st; }); };
        if (clean && all(kNone)) {
            std::memcpy(m_value.data() + i0, span.samples.data() + k0, n * sizeof(uint32_t));
            std::memset(m_state.data() + i0, kOne, n);
            continue;
        }
        if (clean && all(kOne) && std::memcmp(m_value.data() + i0, span.samples.data() + k0, n * sizeof(uint32_t)) == 0) {
            std::memset(m_state.data() + i0, kDone, n);
            continue;
        }
        if (all(kDone))
            continue;
        for (size_t j = 0; j < n; ++j) {
            if (span.bad[k0 + j])
                continue;
            const size_t i = i0 + j;
            const uint32_t v = span.samples[k0 + j];
            switch (m_state[i]) {
            case kNone:
                m_value[i] = v;
                m_state[i] = kOne;
                break;
            case kOne:
                if (v == m_value[i]) {
                    m_state[i] = kDone;
                } else {
                    m_state[i] = kDisputed;
                    m_seen[i] = {m_value[i], v};
                }
                break;
            case kDisputed: {
                auto& seen = m_seen[i];
                if (std::find(seen.begin(), seen.end(), v) != seen.end()) {
                    m_value[i] = v;
                    m_state[i] = kDone;
                    m_seen.erase(i);
                } else {
                    seen.push_back(v);
                }
                break;
            }
            default: break;
            }
        }
    }
}

}  // namespace pyrelle
