// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cCallback.h"
#include "cPCM.h"
#include "cSoundSTRM.h"

#include <cstdint>

namespace pyrelle {

// What the CD-format encoder is fed from an open stream. Normally cPCM's
// 16-bit PCM at the stream's own rate. When the encoder must change the rate
// anyway and the stream's decoder can hand out its codec's floating-point
// samples, those go to the encoder as they are: the resampler then works on
// the codec's own samples instead of a 16-bit copy of them, which is both
// less work and one rounding fewer.
// The stream and the hook are borrowed until Close or the next Init.
class CdPcmSource {
public:
    // `encoderRate`: the rate the encoder writes, in Hz. False when the
    // stream's audio cannot be turned into PCM.
    bool Init(cSoundSTRM* stream, cCallback* hook, uint32_t encoderRate);
    // The format of the bytes GetSamples hands out (16-bit PCM, or 32-bit
    // float on the direct route), for EncWAV::InitFormat.
    const WAVEFORMATEX& Format() const { return m_format; }
    // True when the samples come from the decoder directly. The DSP hook sees
    // the 16-bit blocks of the cPCM route only; the direct route has none.
    bool Direct() const { return m_direct != nullptr; }

    // As cPCM::GetSamples: false before Init; fewer bytes than asked only at
    // the end, and none at all after it. Ask for whole sample frames of
    // Format(): the direct route rounds a request down to them.
    bool GetSamples(void* pBuffer, uint32_t cBytes, uint32_t& cBytesReturned);
    bool EndOfStream() const;
    void Close();

private:
    cPCM m_pcm;
    cSoundSTRM* m_direct = nullptr;
    bool m_ready = false;
    bool m_end = false;
    WAVEFORMATEX m_format{};
};

}  // namespace pyrelle
