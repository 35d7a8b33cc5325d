// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AcmStream.h"
#include "cCallback.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <vector>

namespace pyrelle {

// Pulls bytes from an open sound stream and hands them out as PCM at the
// stream's own rate and channel count, 8 or 16 bits per sample. Half a second
// of output is converted per block; the DSP hook sees every 16-bit block.
// The stream and the hook are borrowed: the caller keeps them alive until
// CloseConverter or the next initialisation.
class cPCM {
public:
    cPCM() = default;
    cPCM(const cPCM&) = delete;
    cPCM& operator=(const cPCM&) = delete;

    bool EndOfStream() const { return m_endOfStream; }
    uint32_t OutputSamplerate() const { return m_dst.nSamplesPerSec; }
    uint16_t OutputChannels() const { return m_dst.nChannels; }
    uint16_t OutputBitsPerSample() const { return m_dst.wBitsPerSample; }

    // Copies up to cBytes of output. False before a successful
    // initialisation (cBytesReturned untouched); otherwise true, with fewer
    // bytes than asked only at the end of the stream.
    bool GetSamples(void* pBuffer, uint32_t cBytes, uint32_t& cBytesReturned);
    void ResetACM();
    bool CloseConverter();

    // True when a conversion from the stream's format to 8/16-bit PCM is
    // ready. Sources above 8 bits give 16-bit output, 8 bits and below give
    // 8-bit output, unless Force16Bit (here or on the stream) asks for 16.
    bool InitConversion(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit);
    bool InitConversion2(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit);
    // Older rule: the output keeps the source's sample size unless 16 bits
    // are forced, and a failed open retries with 16 bits.
    bool InitConversionOLD(cSoundSTRM* stream, cCallback* DSPCallback, bool Force16Bit);

private:
    bool init(cSoundSTRM* stream, cCallback* hook, bool force16, bool oldRule);
    bool sizeBuffers();
    bool refill();
    void convert(uint32_t sourceLength);

    WAVEFORMATEX m_src{};  // first 18 bytes of the stream's format, bits normalised
    WAVEFORMATEX m_dst{};
    AcmStream m_acm;
    std::vector<uint8_t> m_srcBuf;
    std::vector<int16_t> m_dstBuf;
    uint32_t m_dstSize = 0;
    uint32_t m_available = 0;
    uint32_t m_consumed = 0;
    uint32_t m_leftover = 0;
    bool m_endOfStream = false;
    bool m_firstBlock = false;
    int m_idleRefills = 0;
    cSoundSTRM* m_stream = nullptr;
    cCallback* m_hook = nullptr;
};

}  // namespace pyrelle
