// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdManager.h"

#include "SecureReader.h"
#include "cdASPI.h"
#include "cdIOCTL.h"
#include "cdSPTI.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pyrelle {

namespace {

// Milliseconds of `sectors` CD sectors (75 a second), rounded.
uint32_t SectorsToMs(int32_t sectors)
{
    return static_cast<uint32_t>(std::llround(static_cast<double>(sectors) * 2352.0 / 176400.0 * 1000.0));
}

constexpr int32_t kSectorSamples = 588;

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// A read offset as text: a whole number of samples in range, else none.
std::optional<int32_t> ParseReadOffset(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < -kMaxReadOffset || v > kMaxReadOffset)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

cdManager::cdManager(CDAccessOptions options)
    : m_options(std::move(options)), m_format(MakePCMFormat(44100, 2, 16))
{
}

cdManager::~cdManager() = default;

bool cdManager::InitManager(bool DisableIOCTL)
{
    std::vector<std::unique_ptr<cCDAccess>> candidates;
    candidates.push_back(std::make_unique<cdSPTI>(m_options));
    if (!DisableIOCTL)
        candidates.push_back(std::make_unique<cdIOCTL>(m_options));
    candidates.push_back(std::make_unique<cdASPI>(m_options));
    m_access.reset();
    m_firstTried.reset();
    for (auto& candidate : candidates) {
        if (candidate->InitMe() == cCDAccess::kOK) {
            m_access = std::move(candidate);
            break;
        }
    }
    if (!m_access)
        m_firstTried = std::move(candidates.front());
    return m_access != nullptr;
}

std::string cdManager::DriveProblem(char letter) const
{
    if (m_access)
        return m_access->DriveProblem(letter);
    return m_firstTried ? m_firstTried->DriveProblem(letter) : std::string();
}

int32_t cdManager::SelectTrack(uint8_t NumTrack)
{
    const std::unique_ptr<cTOC> toc = GetTOC();
    if (!toc || NumTrack == 0 || NumTrack > toc->TrackCount() - 1)
        return kNoTrack;
    const int32_t length = toc->TrackLength(NumTrack);
    if (length <= 0)
        return kNoTrack;
    m_hasTrack = true;
    m_start = toc->Track(NumTrack)->StartLBA();
    m_control = toc->Track(NumTrack)->CTL();
    m_length = length;
    m_offset = 0;
    m_failedLba = -1;
    EmptyBuffer();
    m_discEnd = toc->Track(toc->TrackCount())->StartLBA();
    m_readOffset = ResolveReadOffset();
    m_stream.clear();
    m_streamFirst = 0;
    m_streamNext = 0;
    m_damaged.clear();
    m_secure.reset();
    if (m_settings.secure) {
        m_secure = std::make_unique<SecureReader>(*m_access, m_discEnd, m_settings.retries);
        const int64_t lastSample = (int64_t{m_start} + m_length) * kSectorSamples - 1 + m_readOffset;
        m_secure->Limit(static_cast<int32_t>(FloorDiv(lastSample, kSectorSamples)) + 1);
        m_secure->Own(m_start, m_start + m_length);
    }
    return 0;
}

int32_t cdManager::ResolveReadOffset() const
{
    if (m_settings.readOffset)
        return std::clamp(*m_settings.readOffset, -kMaxReadOffset, kMaxReadOffset);
    const std::string letter = DeviceCharOf(m_device);
    if (letter.size() == 1)
        if (const auto offset = (m_options.drives ? *m_options.drives : DriveTable::FromEnvironment()).ReadOffset(letter[0]))
            return std::clamp(*offset, -kMaxReadOffset, kMaxReadOffset);
    return ParseReadOffset(std::getenv("PYRELLE_READ_OFFSET")).value_or(0);
}

std::optional<int32_t> cdManager::EnvironmentReadOffset(bool& valid)
{
    const char* text = std::getenv("PYRELLE_READ_OFFSET");
    const auto offset = ParseReadOffset(text);
    valid = !text || offset;
    return offset;
}

int64_t cdManager::RereadSectors() const
{
    return m_secure ? m_secure->RereadSectors() : 0;
}

std::unique_ptr<cTOC> cdManager::GetTOC()
{
    if (!m_access)
        return nullptr;
    auto toc = std::make_unique<cTOC>();
    if (m_access->GetTOC(*toc) != cCDAccess::kOK)
        return nullptr;
    return toc;
}

bool cdManager::IsDiscPresent()
{
    return m_access && m_access->IsDiscPresent();
}

bool cdManager::CloseCD()
{
    return m_access && m_access->CloseCD() == cCDAccess::kOK;
}

bool cdManager::OpenCD()
{
    return m_access && m_access->OpenCD() == cCDAccess::kOK;
}

int32_t cdManager::DeviceCount()
{
    return m_access ? m_access->DeviceCount() : 0;
}

std::string cdManager::DeviceName(int32_t index)
{
    return m_access ? m_access->DeviceName(index) : std::string();
}

std::string cdManager::DeviceChar(int32_t index)
{
    return m_access ? m_access->DeviceChar(index) : std::string();
}

bool cdManager::SelectDevice(int32_t index)
{
    if (!m_access || m_access->SelectDevice(index) != cCDAccess::kOK)
        return false;
    m_device = index;
    return true;
}

std::string cdManager::DeviceCharOf(int32_t index) const
{
    return m_access && index >= 0 ? m_access->DeviceChar(index) : std::string();
}

int32_t cdManager::CloseSource()
{
    m_hasTrack = false;
    m_start = m_length = m_offset = 0;
    m_control = 0;
    EmptyBuffer();
    m_stream.clear();
    m_secure.reset();
    return 0;
}

void cdManager::EmptyBuffer()
{
    m_valid = 0;
    m_used = 0;
}

bool cdManager::Refill()
{
    if (!m_access || m_offset >= m_length)
        return false;
    const int32_t n = std::min(kSectorsPerRead, m_length - m_offset);
    const int64_t from = (int64_t{m_start} + m_offset) * kSectorSamples + m_readOffset;
    const int32_t good = Fetch(from, n, m_buffer.data());
    if (good == 0)
        return false;
    m_valid = static_cast<size_t>(good) * kSectorBytes;
    m_used = 0;
    m_offset += good;
    return true;
}

int32_t cdManager::Fetch(int64_t from, int32_t sectors, uint8_t* out)
{
    constexpr int64_t kSampleBytes = 4;
    auto have = static_cast<int64_t>(m_stream.size()) / kSampleBytes;
    if (from < m_streamFirst || from > m_streamFirst + have) {
        // Elsewhere: a new stream, from the sector that holds `from`.
        m_streamNext = static_cast<int32_t>(FloorDiv(from, kSectorSamples));
        m_streamFirst = int64_t{m_streamNext} * kSectorSamples;
        m_stream.clear();
        have = 0;
    }
    const int64_t skip = from - m_streamFirst;
    const int64_t want = int64_t{sectors} * kSectorSamples;
    while (have < skip + want) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kSectorsPerRead, (skip + want - have + kSectorSamples - 1) / kSectorSamples));
        const bool ok = ReadStream(m_streamNext, n);
        have = static_cast<int64_t>(m_stream.size()) / kSampleBytes;
        if (!ok)
            break;
    }
    const int64_t whole = std::min(std::max<int64_t>(have - skip, 0), want) / kSectorSamples;
    if (whole > 0)
        std::memcpy(out, m_stream.data() + skip * kSampleBytes, static_cast<size_t>(whole) * kSectorBytes);
    // What was handed out goes; what was read beyond it stays for the next piece.
    const int64_t used = std::min(have, skip + whole * kSectorSamples);
    m_stream.erase(m_stream.begin(), m_stream.begin() + used * kSampleBytes);
    m_streamFirst += used;
    return static_cast<int32_t>(whole);
}

bool cdManager::ReadStream(int32_t lba, int32_t count)
{
    const size_t at = m_stream.size();
    m_stream.resize(at + static_cast<size_t>(count) * kSectorBytes, 0);
    uint8_t* out = m_stream.data() + at;
    if (m_secure) {
        std::vector<uint8_t> damaged(static_cast<size_t>(count) * kSectorSamples);
        m_secure->Read(lba, count, out, damaged.data());
        for (size_t k = 0; k < damaged.size(); ++k) {
            if (!damaged[k]) {
                // Most of a disc reads clean: skip to the next damaged sample.
                const void* next = std::memchr(damaged.data() + k, 1, damaged.size() - k);
                if (!next)
                    break;
                k = static_cast<size_t>(static_cast<const uint8_t*>(next) - damaged.data());
            }
            const int64_t sample = int64_t{lba} * kSectorSamples + static_cast<int64_t>(k) - m_readOffset;
            const auto sector = static_cast<int32_t>(FloorDiv(sample, kSectorSamples));
            if (sector < m_start || sector >= m_start + m_length)
                continue;
            if (!m_damaged.empty() && sector >= m_damaged.back().first && sector <= m_damaged.back().last + 1)
                m_damaged.back().last = std::max(m_damaged.back().last, sector);
            else
                m_damaged.push_back({sector, sector});
        }
        m_streamNext = lba + count;
        return true;
    }
    // Sectors off the disc, which a read offset may reach, are silence.
    const int32_t first = std::max(lba, 0);
    const int32_t last = std::min(lba + count, m_discEnd);
    if (first < last &&
        m_access->ReadSectorsRAW(first, last - first, out + size_t(first - lba) * kSectorBytes) != cCDAccess::kOK) {
        // Keep the sectors in front of the one that fails, so that the
        // stream gives every sector it could read and names the bad one;
        // past the track's own sectors one that fails is silence.
        for (int32_t s = first; s < last; ++s) {
            uint8_t* sector = out + size_t(s - lba) * kSectorBytes;
            if (m_access->ReadSectorsRAW(s, 1, sector) == cCDAccess::kOK)
                continue;
            std::memset(sector, 0, kSectorBytes);
            if (s >= m_start && s < m_start + m_length) {
                m_failedLba = s;
                m_stream.resize(at + size_t(s - lba) * kSectorBytes);
                m_streamNext = s;
                return false;
            }
        }
    }
    m_streamNext = lba + count;
    return true;
}

int32_t cdManager::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    auto* out = static_cast<uint8_t*>(pBuffer);
    while (cBytesRead < cBytes) {
        const size_t available = m_valid - m_used;
        const size_t needed = cBytes - cBytesRead;
        const size_t n = std::min(available, needed);
        if (n > 0)
            std::memcpy(out + cBytesRead, m_buffer.data() + m_used, n);
        m_used += n;
        cBytesRead += static_cast<uint32_t>(n);
        if (available >= needed)
            return 0;
        if (!Refill())
            return kEnd;
    }
    return 0;
}

int32_t cdManager::SeekTo(int32_t Value, int32_t Mode)
{
    EmptyBuffer();
    m_stream.clear();
    m_streamFirst = 0;
    const double seconds = Duration() / 1000.0;
    int32_t offset = m_offset;
    if (Mode == 0) {
        if (Value < 0 || Value > 100)
            return kBadValue;
        offset = static_cast<int32_t>(std::llround(Value * seconds / 100.0 * 75.0));
    } else if (Mode == 1) {
        if (Value < 0 || Value > seconds)
            return kBadValue;
        offset = Value * 75;
    }
    m_offset = std::clamp(offset, 0, m_length);
    return 0;
}

uint32_t cdManager::position() const
{
    return SectorsToMs(m_offset);
}

uint32_t cdManager::Duration() const
{
    return SectorsToMs(m_length);
}

}  // namespace pyrelle
