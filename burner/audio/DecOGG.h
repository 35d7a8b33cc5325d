// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cDLL.h"
#include "cSoundSTRM.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pyrelle {

// Ogg Vorbis reader over libvorbisfile, libvorbis and libogg, all bound at run
// time by soname so that a missing library costs this decoder only. Delivers
// 16-bit signed little-endian PCM, mono or stereo, at the file's rate.
// Codes: OpenSource 4 = libraries missing, 1 = file unusable (also for more
// than two channels); Read 0 data (possibly none after a damaged packet),
// 5 end reached, 1 not open; SeekTo 3 = value out of range; CloseSource 0.
// Tags: the first value of "artist", "album", "title", "genre",
// "tracknumber", "description" (keys matched without regard to case), named
// as written here, in that order.
class DecOGG : public cSoundDecoder {
public:
    static constexpr int32_t kUnusable = 1;
    static constexpr int32_t kNotOpen = 1;
    static constexpr int32_t kBadValue = 3;
    static constexpr int32_t kLibrariesMissing = 4;
    static constexpr int32_t kEnd = 5;

    explicit DecOGG(const std::string& oggLibrary = "libogg.so.0",
                    const std::string& vorbisLibrary = "libvorbis.so.0",
                    const std::string& vorbisfileLibrary = "libvorbisfile.so.3");
    ~DecOGG() override;
    DecOGG(const DecOGG&) = delete;
    DecOGG& operator=(const DecOGG&) = delete;

    // True when all three libraries and their exports were found.
    bool LibrariesReady() const;
    // Why the libraries are not ready ("Export missing!" or the loader's text).
    const std::string& LoadError() const { return m_loadError; }

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::OGG); }
    bool EndOfStream() const override { return m_eos; }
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
    uint32_t Bitrate() const override { return m_bitrate; }
    uint32_t position() const override;
    uint32_t Duration() const override { return m_durationMs; }

private:
    struct Api;
    struct Stream;

    cDLL m_ogg;
    cDLL m_vorbis;
    cDLL m_vorbisfile;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<Stream> m_stream;  // the open file; null when closed
    std::string m_loadError;

    WAVEFORMATEX m_wfx{};
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    uint32_t m_bitrate = 0;
    uint32_t m_durationMs = 0;
    int64_t m_frame = 0;  // sample frame of the next byte handed out
    bool m_eos = false;
};

}  // namespace pyrelle
