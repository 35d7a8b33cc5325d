// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdManager.h"

#include "cdASPI.h"
#include "cdIOCTL.h"
#include "cdSPTI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelle {

namespace {

// Milliseconds of `sectors` CD sectors (75 a second), rounded.
uint32_t SectorsToMs(int32_t sectors)
{
    return static_cast<uint32_t>(std::llround(static_cast<double>(sectors) * 2352.0 / 176400.0 * 1000.0));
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
    return 0;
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
    return m_access && m_access->SelectDevice(index) == cCDAccess::kOK;
}

int32_t cdManager::CloseSource()
{
    m_hasTrack = false;
    m_start = m_length = m_offset = 0;
    m_control = 0;
    EmptyBuffer();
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
    const int32_t lba = m_start + m_offset;
    int32_t good = n;
    if (m_access->ReadSectorsRAW(lba, n, m_buffer.data()) != cCDAccess::kOK) {
        // Keep the sectors in front of the one that fails, so that the
        // stream gives every sector it could read and names the bad one.
        good = 0;
        while (good < n &&
               m_access->ReadSectorsRAW(lba + good, 1, m_buffer.data() + size_t(good) * kSectorBytes) == cCDAccess::kOK)
            ++good;
        if (good == 0) {
            m_failedLba = lba;
            return false;
        }
    }
    m_valid = static_cast<size_t>(good) * kSectorBytes;
    m_used = 0;
    m_offset += good;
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
