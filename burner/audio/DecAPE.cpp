// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecAPE.h"

#include "ape_tag.h"
#include "ffmpeg_input.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace pyrelle {

DecAPE::DecAPE() : m_input(std::make_unique<FFmpegInput>()) {}

DecAPE::~DecAPE()
{
    CloseSource();
}

const WAVEFORMATEX* DecAPE::WFXPointer() const
{
    return m_open ? &m_wfx : nullptr;
}

int32_t DecAPE::OpenSource(const std::string& Source)
{
    if (FILE* f = std::fopen(Source.c_str(), "rb"))
        std::fclose(f);
    else
        return kUnusable;
    CloseSource();
    if (m_input->Open(Source, "ape", FFmpegInput::Width::Native, FFmpegInput::Length::Header) != FFmpegInput::kOk)
        return kUnusable;

    m_bits = static_cast<uint16_t>(m_input->BitsPerSample());
    m_blockAlign = static_cast<uint32_t>(m_input->BlockAlign());
    m_rate = static_cast<uint32_t>(m_input->SampleRate());
    m_channels = static_cast<uint16_t>(m_input->Channels());
    m_kbps = static_cast<uint32_t>(std::clamp<int64_t>((m_input->BitRate() + 500) / 1000, 0, UINT32_MAX / 1000));
    m_totalBlocks = m_input->TotalFrames();
    m_lengthMs = static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(m_totalBlocks) * 1000.0 / m_rate), UINT32_MAX));

    m_tags.ClearTags();
    for (auto& [key, value] : ReadApeTag(Source))
        m_tags.AddTag(std::move(key), std::move(value));

    m_wfx = MakePCMFormat(m_rate, m_channels, m_bits);
    m_eos = false;
    m_open = true;
    return 0;
}

int32_t DecAPE::CloseSource()
{
    if (m_open) {
        m_input->Close();
        m_open = false;
    }
    return 0;
}

int32_t DecAPE::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_open || m_blockAlign == 0) {
        m_eos = true;
        return kEnd;
    }
    const uint32_t blocks = cBytes / m_blockAlign;
    const size_t got = blocks ? m_input->Read(static_cast<uint8_t*>(pBuffer), size_t(blocks) * m_blockAlign) : 0;
    if (got > 0) {
        cBytesRead = static_cast<uint32_t>(got);
        return 0;
    }
    if (blocks == 0)
        return 0;
    m_eos = true;
    return kEnd;
}

int32_t DecAPE::SeekTo(int32_t Value, int32_t Mode)
{
    int64_t block = 0;
    if (Mode == 0) {
        if (Value < 0 || Value > 100)
            return kBadValue;
        block = std::llround(Value * double(m_totalBlocks) / 100.0);
    } else if (Mode == 1) {
        if (Value < 0 || double(Value) > m_lengthMs / 1000.0)
            return kBadValue;
        block = int64_t(Value) * m_rate;
    }
    if (!m_open)
        return 0;
    block = std::clamp<int64_t>(block, 0, m_totalBlocks);
    if (m_input->SeekToFrame(block))
        m_eos = false;
    return 0;
}

uint32_t DecAPE::position() const
{
    if (!m_open || m_rate == 0)
        return 0;
    return static_cast<uint32_t>(
        std::min<int64_t>(std::llround(double(m_input->Position()) * 1000.0 / m_rate), UINT32_MAX));
}

}  // namespace pyrelle
