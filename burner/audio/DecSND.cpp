// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecSND.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Types only: every function is bound at run time.
#include <sndfile.h>

namespace pyrelle {

struct DecSND::Api {
    SNDFILE* (*sf_open)(const char*, int, SF_INFO*) = nullptr;
    sf_count_t (*sf_seek)(SNDFILE*, sf_count_t, int) = nullptr;
    sf_count_t (*sf_read_short)(SNDFILE*, short*, sf_count_t) = nullptr;
    int (*sf_close)(SNDFILE*) = nullptr;

    bool Bind(cDLL& dll)
    {
        return dll.Bind(sf_open, "sf_open") && dll.Bind(sf_seek, "sf_seek")
               && dll.Bind(sf_read_short, "sf_read_short") && dll.Bind(sf_close, "sf_close");
    }
};

DecSND::DecSND(const std::string& library)
{
    if (!m_dll.LoadDLL(library))
        return;
    m_dll.IsCDECL = true;
    auto api = std::make_unique<Api>();
    if (api->Bind(m_dll))
        m_api = std::move(api);
}

DecSND::~DecSND()
{
    if (m_api && m_handle)
        CloseSource();
    m_api.reset();
    m_dll.UnloadDLL();
}

const WAVEFORMATEX* DecSND::WFXPointer() const
{
    return m_handle ? &m_wfx : nullptr;
}

int32_t DecSND::OpenSource(const std::string& Source)
{
    if (!m_api)
        return kLibraryMissing;
    m_path = Source;
    if (m_handle)
        CloseSource();
    SF_INFO info{};
    SNDFILE* sf = m_api->sf_open(Source.c_str(), SFM_READ, &info);
    if (!sf)
        return kUnusable;
    // libsndfile has been seen to report a zero rate or channel count for
    // damaged headers; nothing downstream can use such a stream.
    if (info.samplerate <= 0 || info.channels <= 0 || info.channels > 0xFFFF) {
        m_api->sf_close(sf);
        return kUnusable;
    }
    m_handle = sf;
    m_rate = static_cast<uint32_t>(info.samplerate);
    m_channels = static_cast<uint16_t>(info.channels);
    m_frames = std::max<sf_count_t>(info.frames, 0);
    m_wfx = MakePCMFormat(m_rate, m_channels, 16);
    const sf_count_t end = m_api->sf_seek(sf, 0, SEEK_END);
    m_endFrame = end >= 0 ? end : m_frames;
    m_api->sf_seek(sf, 0, SEEK_SET);
    return 0;
}

int32_t DecSND::CloseSource()
{
    if (!m_api)
        return kLibraryMissing;
    if (!m_handle)
        return kNotOpen;
    m_api->sf_close(static_cast<SNDFILE*>(m_handle));
    m_handle = nullptr;
    m_rate = 0;
    m_channels = 0;
    m_frames = m_endFrame = 0;
    m_wfx = WAVEFORMATEX{};
    return 0;
}

int32_t DecSND::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_api)
        return kLibraryMissing;
    if (!m_handle)
        return kNotOpen;
    // libsndfile refuses a read that is not a whole number of frames, which
    // would end the stream early; asking for whole frames only avoids that.
    const uint32_t frameBytes = m_wfx.nBlockAlign;
    const uint32_t want = cBytes - cBytes % frameBytes;
    if (want == 0)
        return 0;
    const sf_count_t items = m_api->sf_read_short(static_cast<SNDFILE*>(m_handle), static_cast<short*>(pBuffer),
                                                  static_cast<sf_count_t>(want / 2));
    const uint32_t got = items > 0 ? static_cast<uint32_t>(items) * 2 : 0;
    cBytesRead = got;
    return got < want ? kEnd : 0;
}

int32_t DecSND::SeekTo(int32_t Value, int32_t Mode)
{
    if (!m_api)
        return kLibraryMissing;
    if (!m_handle)
        return kNotOpen;
    if (Value < 0)
        return kBadValue;
    int64_t target = 0;
    if (Mode == 1) {
        if (double(Value) > Duration() / 1000.0)
            return kBadValue;
        target = std::min<int64_t>(int64_t(Value) * m_rate, m_endFrame);
    } else if (Mode == 0) {
        if (Value >= 100)
            return kBadValue;
        target = std::llround(Value * double(m_endFrame) / 100.0);
    }
    m_api->sf_seek(static_cast<SNDFILE*>(m_handle), target, SEEK_SET);
    return 0;
}

int64_t DecSND::CurrentFrame() const
{
    if (!m_api || !m_handle)
        return 0;
    const sf_count_t at = m_api->sf_seek(static_cast<SNDFILE*>(m_handle), 0, SEEK_CUR);
    return at > 0 ? at : 0;
}

bool DecSND::EndOfStream() const
{
    return !m_handle || CurrentFrame() >= m_endFrame;
}

uint32_t DecSND::Duration() const
{
    if (m_rate == 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(std::llround(double(m_frames) * 1000.0 / m_rate), UINT32_MAX));
}

uint32_t DecSND::position() const
{
    if (m_rate == 0)
        return 0;
    return static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(CurrentFrame()) * 1000.0 / m_rate), UINT32_MAX));
}

}  // namespace pyrelle
