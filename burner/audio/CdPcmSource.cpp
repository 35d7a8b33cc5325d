// SPDX-License-Identifier: GPL-3.0-or-later
#include "CdPcmSource.h"

#include <algorithm>
#include <cstring>

namespace pyrelle {

bool CdPcmSource::Init(cSoundSTRM* stream, cCallback* hook, uint32_t encoderRate)
{
    Close();
    if (!stream || !stream->WFXPointer())
        return false;
    // At the encoder's own rate the 16-bit route is a plain copy and the
    // codec's samples would only be rounded later instead of now.
    auto* decoder = dynamic_cast<cSoundDecoder*>(stream);
    if (decoder && stream->WFXPointer()->nSamplesPerSec != encoderRate && decoder->DeliverFloat()) {
        std::memcpy(&m_format, stream->WFXPointer(), sizeof m_format);
        m_format.cbSize = 0;
        m_direct = stream;
        m_ready = true;
        return true;
    }
    if (!m_pcm.InitConversion(stream, hook, true))
        return false;
    m_format = MakePCMFormat(m_pcm.OutputSamplerate(), m_pcm.OutputChannels(), m_pcm.OutputBitsPerSample());
    m_ready = true;
    return true;
}

bool CdPcmSource::GetSamples(void* pBuffer, uint32_t cBytes, uint32_t& cBytesReturned)
{
    if (!m_ready)
        return false;
    if (!m_direct)
        return m_pcm.GetSamples(pBuffer, cBytes, cBytesReturned);
    cBytesReturned = 0;
    auto* out = static_cast<uint8_t*>(pBuffer);
    // Whole sample frames: the decoder hands out no part of one.
    const uint32_t want = cBytes - cBytes % std::max<uint32_t>(m_format.nBlockAlign, 1);
    while (!m_end && cBytesReturned < want) {
        uint32_t got = 0;
        const int32_t rc = m_direct->Read(out + cBytesReturned, want - cBytesReturned, got);
        cBytesReturned += std::min(got, want - cBytesReturned);
        // Any code but 0 ends the stream, as it does for cPCM; so does a read
        // that neither delivers nor ends, which would otherwise spin.
        if (rc != 0 || got == 0)
            m_end = true;
    }
    return true;
}

bool CdPcmSource::EndOfStream() const
{
    return m_direct ? m_end : m_pcm.EndOfStream();
}

void CdPcmSource::Close()
{
    m_pcm.CloseConverter();
    m_direct = nullptr;
    m_ready = false;
    m_end = false;
    m_format = {};
}

}  // namespace pyrelle
