// SPDX-License-Identifier: GPL-3.0-or-later
#include "cPCM.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace pyrelle {

namespace {

// Refills that neither read nor produced anything before the stream is
// taken as ended; a stream that answers "more to come" with no bytes
// forever would otherwise hang the caller.
constexpr int kMaxIdleRefills = 64;

// Half a second of 768 kHz, eight-channel, 32-bit audio is 12 MB; a header
// that asks for more (an average byte rate of 0xFFFFFFF0, say) is damaged.
constexpr uint64_t kMaxBufferBytes = 16u << 20;

}  // namespace

bool cPCM::InitConversion(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit)
{
    return init(stream, DSPCallback, Force16Bit, false);
}

bool cPCM::InitConversion2(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit)
{
    return init(stream, DSPCallback, Force16Bit, false);
}

bool cPCM::InitConversionOLD(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit)
{
    return init(stream, DSPCallback, Force16Bit, true);
}

bool cPCM::init(cSoundSTRM* stream, cCallback* hook, bool force16, bool oldRule)
{
    m_acm.Close();
    if (!stream || !stream->WFXPointer())
        return false;
    const WAVEFORMATEX* full = stream->WFXPointer();
    std::memcpy(&m_src, full, sizeof m_src);
    if (!oldRule)
        m_src.wBitsPerSample = m_src.wBitsPerSample < 8 ? 8 : m_src.wBitsPerSample > 8 ? 16 : 8;
    if (force16 || stream->Info().Force16Bit())
        m_src.wBitsPerSample = 16;
    m_dst = MakePCMFormat(m_src.nSamplesPerSec, m_src.nChannels, m_src.wBitsPerSample);

    if (m_acm.Open(full, &m_dst) != 0) {
        if (force16)
            return false;
        if (oldRule) {
            m_dst = MakePCMFormat(m_src.nSamplesPerSec, m_src.nChannels, 16);
            // The 18-byte copy carries no extra bytes, whatever its cbSize says.
            WAVEFORMATEX bare = m_src;
            bare.cbSize = 0;
            if (m_acm.Open(&bare, &m_dst) != 0)
                return false;
        } else {
            m_dst = MakePCMFormat(m_src.nSamplesPerSec, m_src.nChannels, m_dst.wBitsPerSample == 16 ? 8 : 16);
            if (m_acm.Open(full, &m_dst) != 0)
                return false;
        }
    }
    if (!sizeBuffers())
        return false;

    m_stream = stream;
    m_hook = hook;
    m_endOfStream = false;
    m_firstBlock = true;
    m_leftover = 0;
    // Output left from an earlier stream must not open this one.
    m_available = 0;
    m_consumed = 0;
    m_idleRefills = 0;
    return true;
}

bool cPCM::sizeBuffers()
{
    // Half a second of output, cut to whole sample frames so that the hook
    // never sees half a sample.
    uint64_t dstSize = static_cast<uint64_t>(std::llround(m_dst.nAvgBytesPerSec * 500.0 / 1000.0));
    if (m_dst.nBlockAlign > 0)
        dstSize -= dstSize % m_dst.nBlockAlign;
    dstSize = std::max<uint64_t>(dstSize, m_dst.nBlockAlign);
    uint32_t srcSize = 0;
    if (dstSize == 0 || dstSize > kMaxBufferBytes ||
        m_acm.Size(static_cast<uint32_t>(dstSize), srcSize, ACM_STREAMSIZEF_DESTINATION) != 0 || srcSize == 0 ||
        srcSize > kMaxBufferBytes) {
        m_acm.Close();
        return false;
    }
    try {
        m_dstBuf.assign((dstSize + 1) / 2, 0);
        m_srcBuf.assign(srcSize, 0);
    } catch (const std::bad_alloc&) {
        m_acm.Close();
        m_dstBuf.clear();
        m_srcBuf.clear();
        return false;
    }
    m_dstSize = static_cast<uint32_t>(dstSize);
    return true;
}

bool cPCM::GetSamples(void* pBuffer, uint32_t cBytes, uint32_t& cBytesReturned)
{
    if (!m_stream || !m_acm.IsOpen())
        return false;
    auto* out = static_cast<uint8_t*>(pBuffer);
    const auto* converted = reinterpret_cast<const uint8_t*>(m_dstBuf.data());
    cBytesReturned = 0;
    while (cBytesReturned < cBytes) {
        if (m_available > m_consumed) {
            const uint32_t n = std::min(m_available - m_consumed, cBytes - cBytesReturned);
            std::memcpy(out + cBytesReturned, converted + m_consumed, n);
            m_consumed += n;
            cBytesReturned += n;
            if (cBytesReturned >= cBytes)
                break;
        } else if (!refill()) {
            break;
        }
    }
    return true;
}

bool cPCM::refill()
{
    if (m_endOfStream && m_acm.Pending() == 0) {
        m_available = 0;
        m_consumed = 0;
        std::fill(m_dstBuf.begin(), m_dstBuf.end(), 0);
        std::fill(m_srcBuf.begin(), m_srcBuf.end(), 0);
        return false;
    }
    uint32_t got = 0;
    // While the converter still holds a block's worth of output, hand that
    // out before reading more.
    if (!m_endOfStream && m_acm.Pending() < m_dstSize) {
        const uint32_t want = static_cast<uint32_t>(m_srcBuf.size()) - m_leftover;
        if (m_stream->Read(m_srcBuf.data() + m_leftover, want, got) != 0)
            m_endOfStream = true;
        got = std::min(got, want);
    }
    convert(m_leftover + got);
    m_consumed = 0;
    if (got == 0 && m_available == 0 && !m_endOfStream && ++m_idleRefills >= kMaxIdleRefills)
        m_endOfStream = true;
    else if (got || m_available)
        m_idleRefills = 0;
    if (m_available > 0 && m_dst.wBitsPerSample >= 16 && m_hook)
        m_hook->Samples(m_dstBuf.data(), static_cast<int32_t>(m_available), static_cast<int16_t>(m_dst.nChannels));
    return true;
}

void cPCM::convert(uint32_t sourceLength)
{
    ACMSTREAMHEADER h;
    h.pbSrc = m_srcBuf.data();
    h.cbSrcLength = sourceLength;
    h.pbDst = reinterpret_cast<uint8_t*>(m_dstBuf.data());
    h.cbDstLength = m_dstSize;
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (m_firstBlock)
        flags |= ACM_STREAMCONVERTF_START;
    if (m_endOfStream)
        flags |= ACM_STREAMCONVERTF_END;
    m_firstBlock = false;
    if (m_acm.Convert(h, flags) != 0) {
        m_available = 0;
        return;
    }
    m_available = h.cbDstLengthUsed;
    m_leftover = sourceLength - h.cbSrcLengthUsed;
    if (m_leftover > 0)
        std::memmove(m_srcBuf.data(), m_srcBuf.data() + h.cbSrcLengthUsed, m_leftover);
}

void cPCM::ResetACM()
{
    if (!m_acm.IsOpen())
        return;
    const WAVEFORMATEX dst = m_dst;
    CloseConverter();
    m_dst = dst;
    if (!m_stream || !m_stream->WFXPointer() || m_acm.Open(m_stream->WFXPointer(), &m_dst) != 0)
        return;
    sizeBuffers();
    m_endOfStream = false;
    m_firstBlock = true;
    m_leftover = 0;
}

bool cPCM::CloseConverter()
{
    m_acm.Close();
    m_srcBuf.clear();
    m_dstBuf.clear();
    m_endOfStream = false;
    m_available = 0;
    m_consumed = 0;
    m_dstSize = 0;
    m_leftover = 0;
    m_idleRefills = 0;
    return true;
}

}  // namespace pyrelle
