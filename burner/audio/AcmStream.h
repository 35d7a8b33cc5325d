// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <vector>

// The library's own audio conversion component: a synchronous stream between
// two WAVEFORMATEX records with the size queries, block alignment and
// start/end flags of a classic compression-manager stream.
//
// Sources: PCM of 8 (unsigned), 16, 24 or 32 bits, 32/64-bit float (plain or
// WAVE_FORMAT_EXTENSIBLE), and the compressed WAV payloads MS ADPCM, IMA
// ADPCM, A-law, mu-law, GSM 6.10, MPEG layer 2 and layer 3 (decoded with
// libavcodec). Destinations: PCM of 8, 16, 24 or 32 bits or 8-bit A-law or
// mu-law, any rate (libsoxr),
// the source's channel count, or 1 or 2 channels (more than two source
// channels are downmixed by the WAV channel layout).

namespace pyrelle {

constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;       // output bytes for a given input
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;  // input bytes needed for a given output
constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

constexpr int32_t MMSYSERR_INVALHANDLE = 5;
constexpr int32_t MMSYSERR_NOMEM = 7;
constexpr int32_t MMSYSERR_INVALPARAM = 11;
constexpr int32_t ACMERR_NOTPOSSIBLE = 512;

struct ACMSTREAMHEADER {
    uint32_t cbStruct = sizeof(ACMSTREAMHEADER);
    uint32_t fdwStatus = 0;
    const uint8_t* pbSrc = nullptr;
    uint32_t cbSrcLength = 0;
    uint32_t cbSrcLengthUsed = 0;  // set by Convert
    uint8_t* pbDst = nullptr;
    uint32_t cbDstLength = 0;
    uint32_t cbDstLengthUsed = 0;  // set by Convert
};

class AcmStream {
public:
    AcmStream();
    ~AcmStream();
    AcmStream(const AcmStream&) = delete;
    AcmStream& operator=(const AcmStream&) = delete;

    // Records are full (18 + cbSize bytes). 0, or ACMERR_NOTPOSSIBLE when no
    // conversion between the two exists (unknown formats, rates more than 32
    // times apart, more channels out than in beyond two), MMSYSERR_INVALPARAM
    // for null records, MMSYSERR_NOMEM when memory runs out.
    int32_t Open(const WAVEFORMATEX* src, const WAVEFORMATEX* dst);
    void Close();
    bool IsOpen() const;

    // ACM_STREAMSIZEF_DESTINATION: source bytes whose conversion fits in
    // `bytes` of output (at least one source block). ACM_STREAMSIZEF_SOURCE:
    // output room that converting `bytes` of source needs.
    int32_t Size(uint32_t bytes, uint32_t& result, uint32_t flags) const;

    // Converts the source bytes of the header. Sources are taken in whole
    // blocks (a block left over stays with the caller through cbSrcLengthUsed)
    // except with ACM_STREAMCONVERTF_END, which also decodes a short final
    // block and flushes the codec and the resampler. START resets the
    // stream's state. Output beyond cbDstLength is kept and handed out first
    // by the next call; Pending() tells how much is waiting.
    int32_t Convert(ACMSTREAMHEADER& header, uint32_t flags);
    uint32_t Pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pyrelle
