// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pyrelle {

class FFmpegInput;

// MP3 and WMA reader (also the audio of WMV files). Delivers 16-bit signed
// little-endian PCM at the file's own rate and channel count; an MP3's
// encoder delay and padding (LAME/Xing header) are left out, so the audio
// starts and ends where the encoder's input did. Duration is the audio
// really present, whatever the header claims.
// Codes: OpenSource 1 = file refused, 12 = no usable audio in it (3, media
// reader missing, cannot happen here); Read 0 data, 5 end reached (also
// when not open); SeekTo 4 = bad value or refused; CloseSource 1 = not
// open, 0. Tags: "artist", "album", "genre", "title", "tracknumber",
// "comment", "year" from the file's attributes in the order it lists them.
class DecWMAMP3 : public cSoundDecoder {
public:
    static constexpr int32_t kRefused = 1;
    static constexpr int32_t kReaderMissing = 3;
    static constexpr int32_t kNoAudio = 12;
    static constexpr int32_t kEnd = 5;
    static constexpr int32_t kBadSeek = 4;
    static constexpr int32_t kNotOpen = 1;

    DecWMAMP3();
    ~DecWMAMP3() override;
    DecWMAMP3(const DecWMAMP3&) = delete;
    DecWMAMP3& operator=(const DecWMAMP3&) = delete;

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::WMAMP3); }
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
    uint16_t bitspersample() const override { return m_wfx.wBitsPerSample; }
    uint32_t Bitrate() const override { return m_wfx.nAvgBytesPerSec; }
    uint32_t position() const override;
    uint32_t Duration() const override;
    bool EndsEarly(uint32_t& presentMs, uint32_t& statedMs) const override;
    bool DeliverFloat() override;

    // Length in 100-nanosecond units, as the attribute "Duration" gives it.
    uint64_t Duration100ns() const;

private:
    void ReadTags(const std::string& source);

    std::unique_ptr<FFmpegInput> m_input;
    bool m_open = false;
    bool m_eos = false;
    WAVEFORMATEX m_wfx{};
    // What an MP3's Xing/Info or VBRI header states, in sample frames; 0
    // when it states nothing. A cut-off file scans shorter than this.
    int64_t m_statedFrames = 0;
    int m_statedSlack = 0;  // one frame: the last may be partly decoded
};

}  // namespace pyrelle
