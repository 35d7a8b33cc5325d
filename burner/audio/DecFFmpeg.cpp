// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecFFmpeg.h"

#include "ffmpeg_input.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

namespace pyrelle {

namespace {

// Demuxers allowed to read these files. Anything else that probes well (a
// playlist or a script renamed to .flac) is refused, so no demuxer can reach
// other files or the network.
constexpr const char* kDemuxers = "flac,ogg,mov,aac,wv,aiff,ape";

// Raw AAC states no length: its packets are counted. Every other container
// here states it exactly.
FFmpegInput::Length LengthRule(const std::string& path)
{
    std::string ext = FileExtension(path);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "aac" ? FFmpegInput::Length::Scan : FFmpegInput::Length::Header;
}

}  // namespace

DecFFmpeg::DecFFmpeg() : m_input(std::make_unique<FFmpegInput>()) {}

DecFFmpeg::~DecFFmpeg()
{
    CloseSource();
}

const WAVEFORMATEX* DecFFmpeg::WFXPointer() const
{
    return m_open ? &m_wfx : nullptr;
}

int32_t DecFFmpeg::OpenSource(const std::string& Source)
{
    if (m_open)
        CloseSource();
    if (FILE* f = std::fopen(Source.c_str(), "rb"))
        std::fclose(f);
    else
        return kRefused;
    const int r = m_input->Open(Source, kDemuxers, FFmpegInput::Width::Pcm16, LengthRule(Source));
    if (r == FFmpegInput::kCannotOpen)
        return kRefused;
    if (r != FFmpegInput::kOk)
        return kNoAudio;
    m_wfx = MakePCMFormat(static_cast<uint32_t>(m_input->SampleRate()), static_cast<uint16_t>(m_input->Channels()), 16);
    m_sourceBits = static_cast<uint16_t>(std::clamp(m_input->SourceBits(), 8, 32));
    m_bitrate = static_cast<uint32_t>(std::clamp<int64_t>(m_input->BitRate(), 0, UINT32_MAX));
    m_tags.ClearTags();
    for (const auto& [name, value] : m_input->Metadata()) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!value.empty())
            m_tags.AddTag(key, value);
    }
    m_eos = false;
    m_open = true;
    return 0;
}

int32_t DecFFmpeg::CloseSource()
{
    if (!m_open)
        return kNotOpen;
    m_input->Close();
    m_open = false;
    m_eos = false;
    m_tags.ClearTags();
    return 0;
}

int32_t DecFFmpeg::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_open)
        return kEnd;
    cBytesRead = static_cast<uint32_t>(m_input->Read(static_cast<uint8_t*>(pBuffer), cBytes));
    if (m_input->AtEnd()) {
        m_eos = true;
        return kEnd;
    }
    return 0;
}

int32_t DecFFmpeg::SeekTo(int32_t Value, int32_t Mode)
{
    if (!m_open)
        return kBadSeek;
    const int64_t total = m_input->TotalFrames();
    const int rate = m_input->SampleRate();
    int64_t frame = 0;
    if (Mode == 0) {
        // 100 % would start past the last sample.
        if (Value < 0 || Value > 99)
            return kBadSeek;
        frame = std::llround(double(Value) * double(total) / 100.0);
    } else if (Mode == 1) {
        if (Value < 0 || double(Value) > double(total) / rate)
            return kBadSeek;
        frame = int64_t(Value) * rate;
    }
    if (!m_input->SeekToFrame(std::min(frame, total)))
        return kBadSeek;
    m_eos = false;
    return 0;
}

int64_t DecFFmpeg::TotalFrames() const
{
    return m_open ? m_input->TotalFrames() : 0;
}

uint32_t DecFFmpeg::Duration() const
{
    if (!m_open || m_input->SampleRate() <= 0)
        return 0;
    return static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(m_input->TotalFrames()) * 1000.0 / m_input->SampleRate()), UINT32_MAX));
}

uint32_t DecFFmpeg::position() const
{
    if (!m_open || m_input->SampleRate() <= 0)
        return 0;
    return static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(m_input->Position()) * 1000.0 / m_input->SampleRate()), UINT32_MAX));
}

bool DecFFmpeg::DeliverFloat()
{
    if (!m_open || !m_input->SetWidth(FFmpegInput::Width::Float))
        return false;
    m_wfx = MakePCMFormat(static_cast<uint32_t>(m_input->SampleRate()), static_cast<uint16_t>(m_input->Channels()), 32);
    m_wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    m_eos = false;
    return true;
}

}  // namespace pyrelle
