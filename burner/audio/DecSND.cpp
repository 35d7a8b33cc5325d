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
    // A damaged header can state a zero rate or channel count; nothing
    // downstream can use such a stream.
    if (info.samplerate <= 0 || info.channels <= 0 || info.channels > 0xFFFF) {
        m_api->sf_close(sf);
        return kUnusable;
    }
    m_handle = sf;
    m_rate = static_cast<uint32_t>(info.samplerate);
    m_channels = static_cast<uint16_t>(info.channels);
    m_frames = std::max<sf_count_t>(info.frames, 0);
    m_wfx = MakePCMFormat(m_rate, m_channels, 16);
    // Some codecs (VOX ADPCM) cannot seek at all; their frame count stands.
    const sf_count_t end = m_api->sf_seek(sf, 0, SEEK_END);
    m_endFrame = end >= 0 ? end : m_frames;
    if (m_api->sf_seek(sf, 0, SEEK_SET) != 0 && end >= 0 && !Reopen())
        return kUnusable;
    m_frame = 0;
    m_hitEnd = false;
    m_carry.clear();
    m_carryAt = 0;
    return 0;
}

bool DecSND::Reopen()
{
    m_api->sf_close(static_cast<SNDFILE*>(m_handle));
    SF_INFO info{};
    m_handle = m_api->sf_open(m_path.c_str(), SFM_READ, &info);
    if (!m_handle) {
        m_rate = 0;
        m_channels = 0;
        m_wfx = WAVEFORMATEX{};
        return false;
    }
    return true;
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
    m_frames = m_endFrame = m_frame = 0;
    m_carry.clear();
    m_carryAt = 0;
    m_wfx = WAVEFORMATEX{};
    return 0;
}

// Decodes `samples` samples (a whole number of frames) into out. The library
// is only ever asked for an even number of samples into a buffer with room
// to spare: its ADPCM reader decodes whole bytes (two samples) and writes
// one sample more than asked for an odd count. Samples decoded beyond the
// request wait in m_carry for the next call.
size_t DecSND::Pull(int16_t* out, size_t samples)
{
    size_t done = 0;
    while (done < samples && m_carryAt < m_carry.size()) {
        const size_t n = std::min(samples - done, m_carry.size() - m_carryAt);
        std::copy_n(m_carry.begin() + static_cast<ptrdiff_t>(m_carryAt), n, out + done);
        m_carryAt += n;
        done += n;
    }
    if (done == samples)
        return done;
    m_carry.clear();
    m_carryAt = 0;

    const size_t need = samples - done;
    const size_t unit = m_channels % 2 ? 2u * m_channels : m_channels;
    const size_t ask = (need + unit - 1) / unit * unit;
    m_scratch.resize(ask + 64);
    const sf_count_t got = m_api->sf_read_short(static_cast<SNDFILE*>(m_handle), m_scratch.data(),
                                                static_cast<sf_count_t>(ask));
    size_t n = got > 0 ? std::min(static_cast<size_t>(got), m_scratch.size()) : 0;
    // A file cut inside a frame leaves a partial frame; it is dropped.
    n -= n % m_channels;
    const size_t take = std::min(n, need);
    std::copy_n(m_scratch.begin(), take, out + done);
    done += take;
    if (n > take)
        m_carry.assign(m_scratch.begin() + static_cast<ptrdiff_t>(take), m_scratch.begin() + static_cast<ptrdiff_t>(n));
    if (n < ask)
        m_hitEnd = true;
    return done;
}

int32_t DecSND::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_api)
        return kLibraryMissing;
    if (!m_handle)
        return kNotOpen;
    const uint32_t frameBytes = m_wfx.nBlockAlign;
    const uint32_t want = cBytes - cBytes % frameBytes;
    if (want == 0 || !pBuffer)
        return 0;
    const size_t got = Pull(static_cast<int16_t*>(pBuffer), want / 2) * 2;
    cBytesRead = static_cast<uint32_t>(got);
    m_frame += static_cast<int64_t>(got / frameBytes);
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
    m_carry.clear();
    m_carryAt = 0;
    m_hitEnd = false;
    if (m_api->sf_seek(static_cast<SNDFILE*>(m_handle), target, SEEK_SET) == target) {
        m_frame = target;
        return 0;
    }
    // No seeking in this codec: start again and decode up to the target.
    if (!Reopen())
        return kNotOpen;
    m_frame = 0;
    std::vector<int16_t> skip(4096u * m_channels);
    while (m_frame < target) {
        const size_t frames = static_cast<size_t>(std::min<int64_t>(target - m_frame, 4096));
        const size_t got = Pull(skip.data(), frames * m_channels) / m_channels;
        m_frame += static_cast<int64_t>(got);
        if (got < frames)
            break;
    }
    return 0;
}

bool DecSND::EndOfStream() const
{
    return !m_handle || m_hitEnd || m_frame >= m_endFrame;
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
    return static_cast<uint32_t>(std::min<int64_t>(std::llround(double(m_frame) * 1000.0 / m_rate), UINT32_MAX));
}

}  // namespace pyrelle
