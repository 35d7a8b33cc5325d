// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pyrelle {

class FFmpegInput;

// Monkey's Audio reader. Delivers PCM at the file's own sample size (8-bit
// unsigned, 16- or 24-bit signed little-endian), in whole blocks (sample
// frames). Tags come from the APE tag at the very end of the file, keys as
// written, in file order; a file whose last 32 bytes are not an APE tag
// footer (e.g. an ID3v1 tag follows it) has no tags.
// Codes: OpenSource 1 = file cannot be opened or holds no decodable APE
// audio; Read 0 data, 5 end reached (also when not open); SeekTo 3 = value
// out of range; CloseSource 0.
class DecAPE : public cSoundDecoder {
public:
    static constexpr int32_t kUnusable = 1;
    static constexpr int32_t kBadValue = 3;
    static constexpr int32_t kEnd = 5;

    DecAPE();
    ~DecAPE() override;
    DecAPE(const DecAPE&) = delete;
    DecAPE& operator=(const DecAPE&) = delete;

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::APE); }
    bool EndOfStream() const override { return m_eos; }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override;

    int32_t OpenSource(const std::string& Source) override;
    int32_t CloseSource() override;
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override;
    int32_t SeekTo(int32_t Value, int32_t Mode) override;

    bool Force16Bit() const override { return false; }
    uint32_t SampleRate() const override { return m_rate; }
    uint16_t channels() const override { return m_channels; }
    uint16_t bitspersample() const override { return m_bits; }
    uint32_t Bitrate() const override { return m_kbps * 1000; }
    uint32_t position() const override;
    uint32_t Duration() const override { return m_lengthMs; }

    // Sample frames in the file (the length of the audio really present
    // when the file was cut short).
    int64_t TotalBlocks() const { return m_totalBlocks; }

private:
    std::unique_ptr<FFmpegInput> m_input;
    bool m_open = false;
    bool m_eos = false;
    WAVEFORMATEX m_wfx{};
    uint16_t m_bits = 0;
    uint32_t m_blockAlign = 0;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    uint32_t m_kbps = 0;
    uint32_t m_lengthMs = 0;
    int64_t m_totalBlocks = 0;
};

}  // namespace pyrelle
