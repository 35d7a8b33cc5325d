// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pyrelle {

class FFmpegInput;

// Reader of today's formats through FFmpeg: FLAC, Ogg Opus (and whatever else
// an .oga holds), AAC and ALAC in MP4 (.m4a), raw AAC (ADTS), WavPack. Comes
// after the other decoders in the registry, so an extension one of them takes
// stays theirs. Delivers 16-bit signed little-endian PCM at the file's own
// rate and channel count, the same samples `ffmpeg -f s16le` gives (wider
// samples cut to their top 16 bits), or float on request. The audio starts and
// ends where the encoder's input did: Opus pre-skip and end trimming, the MP4
// edit list or iTunSMPB of AAC are honoured.
// Codes: OpenSource 1 = file refused (unreadable, or no allowed demuxer took
// it), 12 = no usable audio in it; Read 0 data, 5 end reached (also when not
// open); SeekTo 4 = bad value or refused; CloseSource 1 = not open, 0. Tags:
// every container and stream tag, names in lower case, in the order the file
// lists them.
class DecFFmpeg : public cSoundDecoder {
public:
    static constexpr int32_t kRefused = 1;
    static constexpr int32_t kNoAudio = 12;
    static constexpr int32_t kEnd = 5;
    static constexpr int32_t kBadSeek = 4;
    static constexpr int32_t kNotOpen = 1;

    DecFFmpeg();
    ~DecFFmpeg() override;
    DecFFmpeg(const DecFFmpeg&) = delete;
    DecFFmpeg& operator=(const DecFFmpeg&) = delete;

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::FFMPEG); }
    bool EndOfStream() const override { return m_eos; }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override;

    int32_t OpenSource(const std::string& Source) override;
    int32_t CloseSource() override;
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override;
    int32_t SeekTo(int32_t Value, int32_t Mode) override;

    bool Force16Bit() const override { return true; }
    uint32_t SampleRate() const override { return m_wfx.nSamplesPerSec; }
    uint16_t channels() const override { return m_wfx.nChannels; }
    uint16_t bitspersample() const override { return m_sourceBits; }
    uint32_t Bitrate() const override { return m_bitrate; }
    uint32_t position() const override;
    uint32_t Duration() const override;
    bool DeliverFloat() override;

    // Sample frames the stream delivers.
    int64_t TotalFrames() const;

private:
    std::unique_ptr<FFmpegInput> m_input;
    bool m_open = false;
    bool m_eos = false;
    WAVEFORMATEX m_wfx{};
    uint16_t m_sourceBits = 16;
    uint32_t m_bitrate = 0;
};

}  // namespace pyrelle
