// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWMAMP3.h"

#include "asf_header.h"
#include "ffmpeg_input.h"
#include "mp3_header.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace pyrelle {

namespace {

// Demuxers allowed to read these files: MPEG audio, ASF, and RIFF-wrapped
// MP3. Anything else that probes well (a playlist renamed to .mp3) is refused.
constexpr const char* kFormats = "mp3,asf,wav";

struct Mapping {
    const char* name;
    const char* tag;
};

// ASF attribute names, exactly as the header spells them.
constexpr Mapping kAsfNames[] = {
    {"Author", "artist"},      {"WM/AlbumArtist", "artist"}, {"WM/AlbumTitle", "album"},
    {"WM/Genre", "genre"},     {"Title", "title"},           {"WM/TrackNumber", "tracknumber"},
    {"Description", "comment"}, {"WM/Year", "year"},
};

// FFmpeg's names for the same fields in ID3v1/ID3v2 (and APE) tags of MP3s.
constexpr Mapping kGenericNames[] = {
    {"artist", "artist"}, {"album_artist", "artist"}, {"album", "album"},   {"genre", "genre"},
    {"title", "title"},   {"track", "tracknumber"},   {"comment", "comment"}, {"date", "year"},
    {"year", "year"},
};

template <size_t N>
const char* Lookup(const Mapping (&table)[N], const std::string& name)
{
    for (const auto& m : table)
        if (name == m.name)
            return m.tag;
    return nullptr;
}

}  // namespace

DecWMAMP3::DecWMAMP3() : m_input(std::make_unique<FFmpegInput>()) {}

DecWMAMP3::~DecWMAMP3()
{
    CloseSource();
}

const WAVEFORMATEX* DecWMAMP3::WFXPointer() const
{
    return m_open ? &m_wfx : nullptr;
}

int32_t DecWMAMP3::OpenSource(const std::string& Source)
{
    if (m_open)
        CloseSource();
    const int r = m_input->Open(Source, kFormats, FFmpegInput::Width::Pcm16, FFmpegInput::Length::Scan);
    if (r == FFmpegInput::kCannotOpen)
        return kRefused;
    if (r != FFmpegInput::kOk)
        return kNoAudio;
    m_wfx = MakePCMFormat(static_cast<uint32_t>(m_input->SampleRate()),
                          static_cast<uint16_t>(m_input->Channels()), 16);
    ReadTags(Source);
    Mp3StatedLength stated;
    m_statedFrames = 0;
    if (ReadMp3StatedLength(Source, stated) && stated.sampleRate == m_input->SampleRate()) {
        m_statedFrames = stated.frames;
        m_statedSlack = stated.samplesPerFrame;
    }
    m_eos = false;
    m_open = true;
    return 0;
}

void DecWMAMP3::ReadTags(const std::string& source)
{
    m_tags.ClearTags();
    std::vector<std::pair<std::string, std::string>> attributes;
    if (ReadAsfAttributes(source, attributes)) {
        for (const auto& [name, value] : attributes)
            if (const char* tag = Lookup(kAsfNames, name); tag && !value.empty())
                m_tags.AddTag(tag, value);
        return;
    }
    for (const auto& [name, value] : m_input->Metadata())
        if (const char* tag = Lookup(kGenericNames, name); tag && !value.empty())
            m_tags.AddTag(tag, value);
}

int32_t DecWMAMP3::CloseSource()
{
    if (!m_open)
        return kNotOpen;
    m_input->Close();
    m_open = false;
    m_eos = false;
    m_tags.ClearTags();
    return 0;
}

int32_t DecWMAMP3::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_open)
        return kEnd;
    const size_t got = m_input->Read(static_cast<uint8_t*>(pBuffer), cBytes);
    cBytesRead = static_cast<uint32_t>(got);
    if (m_input->AtEnd()) {
        m_eos = true;
        return kEnd;
    }
    // Less than asked with more to come only happens for a partial frame
    // at the end of the request.
    return 0;
}

int32_t DecWMAMP3::SeekTo(int32_t Value, int32_t Mode)
{
    if (!m_open)
        return kBadSeek;
    const uint64_t length = Duration100ns();
    uint64_t start = 0;
    if (Mode == 0) {
        // 100 % would start past the last sample; the reader refuses it.
        if (Value < 0 || Value > 99)
            return kBadSeek;
        start = static_cast<uint64_t>(Value * (length / 10000.0) / 100.0 * 10000.0);
    } else if (Mode == 1) {
        if (Value < 0 || double(Value) > length / 1e7)
            return kBadSeek;
        start = static_cast<uint64_t>(Value) * 10000000ull;
    }
    const int64_t frame = static_cast<int64_t>(
        std::min<uint64_t>(start * static_cast<uint64_t>(m_input->SampleRate()) / 10000000ull,
                           static_cast<uint64_t>(m_input->TotalFrames())));
    if (!m_input->SeekToFrame(frame))
        return kBadSeek;
    m_eos = false;
    return 0;
}

uint64_t DecWMAMP3::Duration100ns() const
{
    if (!m_open || m_input->SampleRate() <= 0)
        return 0;
    return static_cast<uint64_t>(m_input->TotalFrames()) * 10000000ull / static_cast<uint64_t>(m_input->SampleRate());
}

uint32_t DecWMAMP3::Duration() const
{
    return static_cast<uint32_t>(std::min<uint64_t>((Duration100ns() + 5000) / 10000, UINT32_MAX));
}

bool DecWMAMP3::DeliverFloat()
{
    if (!m_open || !m_input->SetWidth(FFmpegInput::Width::Float))
        return false;
    m_wfx = MakePCMFormat(static_cast<uint32_t>(m_input->SampleRate()), static_cast<uint16_t>(m_input->Channels()), 32);
    m_wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    m_eos = false;
    return true;
}

bool DecWMAMP3::EndsEarly(uint32_t& presentMs, uint32_t& statedMs) const
{
    if (!m_open || m_statedFrames <= m_input->TotalFrames() + m_statedSlack)
        return false;
    presentMs = Duration();
    statedMs = static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(m_statedFrames) * 1000.0 / m_input->SampleRate()), UINT32_MAX));
    return true;
}

uint32_t DecWMAMP3::position() const
{
    if (!m_open || m_input->SampleRate() <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(
        std::llround(double(m_input->Position()) * 1000.0 / m_input->SampleRate()), UINT32_MAX));
}

}  // namespace pyrelle
