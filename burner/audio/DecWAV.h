// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cSoundSTRM.h"

#include <cstdio>
#include <memory>

namespace pyrelle {

// RIFF/WAVE reader. Delivers the data chunk's bytes unchanged in the format
// of the "fmt " chunk, so compressed payloads reach the converter as stored.
// Codes: OpenSource 1 = file unusable; Read 0 data, 5 end reached, 1 not
// open; SeekTo 3 = value out of range; CloseSource 0.
class DecWAV : public cSoundDecoder {
public:
    static constexpr int32_t kUnusable = 1;
    static constexpr int32_t kNotOpen = 1;
    static constexpr int32_t kEnd = 5;
    static constexpr int32_t kBadValue = 3;

    DecWAV() = default;
    ~DecWAV() override;
    DecWAV(const DecWAV&) = delete;
    DecWAV& operator=(const DecWAV&) = delete;

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::WAV); }
    bool EndOfStream() const override;
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override;

    int32_t OpenSource(const std::string& Source) override;
    int32_t CloseSource() override;
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override;
    int32_t SeekTo(int32_t Value, int32_t Mode) override;

    bool Force16Bit() const override { return false; }
    uint32_t SampleRate() const override;
    uint16_t channels() const override;
    uint16_t bitspersample() const override;
    uint32_t Bitrate() const override;
    uint32_t position() const override;
    uint32_t Duration() const override;
    bool EndsEarly(uint32_t& presentMs, uint32_t& statedMs) const override;

    // Data chunk bounds as used for reading: the stated size, cut at the end
    // of the file when the header claims more than the file holds.
    uint32_t DataOffset() const { return m_dataOffset; }
    uint32_t DataSize() const { return m_dataSize; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    const WAVEFORMATEX& wfx() const { return *reinterpret_cast<const WAVEFORMATEX*>(m_fmt.data()); }
    // Bytes per second used for time arithmetic. Files stating 0 get it from
    // the block size (PCM) or the "fact" chunk (compressed); 0 when unknown.
    uint32_t bytesPerSecond() const;

    std::unique_ptr<FILE, FileCloser> m_file;
    std::vector<uint8_t> m_fmt;  // the "fmt " chunk as read, padded to 18 + cbSize
    uint32_t m_dataOffset = 0;
    uint32_t m_dataSize = 0;
    uint32_t m_statedSize = 0;  // the data chunk's size as its header gives it
    int64_t m_pos = 0;
    bool m_seekPending = false;  // the file position must be set from m_pos
    uint32_t m_factFrames = 0;  // length in frames from a "fact" chunk, 0 = none  // file position of the next byte to read
};

}  // namespace pyrelle
