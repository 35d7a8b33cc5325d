// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cDLL.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pyrelle {

// Reader for AU/SND, AIFF/AIFC, VOC and headerless Dialogic VOX files over
// libsndfile, bound at run time by soname. Delivers interleaved signed
// 16-bit little-endian PCM at the file's own rate and channel count, whatever
// the file's encoding; a .vox file is read as libsndfile assumes (8 kHz mono
// OKI ADPCM).
// Codes: OpenSource 3 = library missing, 1 = file unusable; Read 0 data,
// 5 end reached, 3, 1 = not open; SeekTo 4 = bad value, 3, 1; CloseSource 3,
// 1, 0.
class DecSND : public cSoundDecoder {
public:
    static constexpr int32_t kUnusable = 1;
    static constexpr int32_t kNotOpen = 1;
    static constexpr int32_t kLibraryMissing = 3;
    static constexpr int32_t kBadValue = 4;
    static constexpr int32_t kEnd = 5;

    explicit DecSND(const std::string& library = "libsndfile.so.1");
    ~DecSND() override;
    DecSND(const DecSND&) = delete;
    DecSND& operator=(const DecSND&) = delete;

    bool LibraryReady() const { return m_api != nullptr; }

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::SND); }
    bool EndOfStream() const override;
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override;

    int32_t OpenSource(const std::string& Source) override;
    int32_t CloseSource() override;
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override;
    int32_t SeekTo(int32_t Value, int32_t Mode) override;

    bool Force16Bit() const override { return true; }
    uint32_t SampleRate() const override { return m_rate; }
    uint16_t channels() const override { return m_channels; }
    uint16_t bitspersample() const override { return 16; }
    uint32_t Bitrate() const override { return m_wfx.nAvgBytesPerSec; }
    uint32_t position() const override;
    uint32_t Duration() const override;

private:
    struct Api;
    bool Reopen();
    size_t Pull(int16_t* out, size_t samples);

    cDLL m_dll;
    std::unique_ptr<Api> m_api;
    void* m_handle = nullptr;  // SNDFILE*
    std::string m_path;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    int64_t m_frames = 0;
    int64_t m_endFrame = 0;
    int64_t m_frame = 0;    // sample frame the next Read starts at
    bool m_hitEnd = false;  // a read came back short
    std::vector<int16_t> m_scratch;
    std::vector<int16_t> m_carry;  // decoded but not yet handed out
    size_t m_carryAt = 0;
    WAVEFORMATEX m_wfx{};
};

}  // namespace pyrelle
