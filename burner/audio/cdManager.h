// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cCDAccess.h"
#include "cSoundSTRM.h"

#include <array>
#include <memory>
#include <vector>

namespace pyrelle {

// Streams one track of an audio CD as 44.1 kHz 16-bit stereo PCM through the
// first access method that works (pass-through, CD-ROM control calls, host
// adapter), four sectors per drive request. A track is chosen with
// SelectTrack; OpenSource itself opens nothing.
// Codes: SelectTrack 3 = no such track; Read 5 = end of the track reached,
// or a sector could not be read (then EndOfStream stays false);
// SeekTo 3 = value out of range.
class cdManager : public cSoundDecoder {
public:
    static constexpr int32_t kNoTrack = 3;
    static constexpr int32_t kEnd = 5;
    static constexpr int32_t kBadValue = 3;
    static constexpr int32_t kSectorBytes = 2352;
    static constexpr int32_t kSectorsPerRead = 4;

    explicit cdManager(CDAccessOptions options = {});
    ~cdManager() override;
    cdManager(const cdManager&) = delete;
    cdManager& operator=(const cdManager&) = delete;

    // Chooses the access method; true when one works.
    bool InitManager(bool DisableIOCTL);
    cCDAccess* Access() { return m_access.get(); }

    // Reads a fresh table of contents and makes track NumTrack (1..last) the
    // current one, at its start.
    int32_t SelectTrack(uint8_t NumTrack);
    // The selected drive's table of contents; null when it cannot be read.
    std::unique_ptr<cTOC> GetTOC();
    bool IsDiscPresent();
    bool CloseCD();
    bool OpenCD();
    int32_t DeviceCount();
    std::string DeviceName(int32_t index);
    std::string DeviceChar(int32_t index);
    bool SelectDevice(int32_t index);
    // Why the drive of `letter` could not be opened, from the access method
    // in use, else from the first one that tried; empty when it opened.
    std::string DriveProblem(char letter) const;

    // The current track, in sectors from the start of the disc.
    int32_t TrackStart() const { return m_start; }
    int32_t TrackSectors() const { return m_length; }
    // The current track's control nibble from the table of contents: bit 0
    // pre-emphasis, bit 1 digital copy permitted, bit 2 data, bit 3 four
    // channels.
    uint8_t TrackControl() const { return m_control; }
    // The LBA of the sector a failed read could not get; -1 when none failed.
    int32_t FailedLBA() const { return m_failedLba; }

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::CDA); }
    bool EndOfStream() const override { return m_offset >= m_length; }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override { return m_hasTrack ? &m_format : nullptr; }
    int32_t OpenSource(const std::string& Source) override { return 1; }
    int32_t CloseSource() override;
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override;
    int32_t SeekTo(int32_t Value, int32_t Mode) override;

    bool Force16Bit() const override { return true; }
    uint32_t SampleRate() const override { return 44100; }
    uint16_t channels() const override { return 2; }
    uint16_t bitspersample() const override { return 16; }
    uint32_t Bitrate() const override { return 1411200; }
    uint32_t position() const override;
    uint32_t Duration() const override;

private:
    bool Refill();
    void EmptyBuffer();

    CDAccessOptions m_options;
    std::unique_ptr<cCDAccess> m_access;
    std::unique_ptr<cCDAccess> m_firstTried;  // kept only to tell why it found no drive
    WAVEFORMATEX m_format;
    bool m_hasTrack = false;
    int32_t m_start = 0;
    int32_t m_length = 0;
    uint8_t m_control = 0;
    int32_t m_offset = 0;
    int32_t m_failedLba = -1;
    std::array<uint8_t, kSectorBytes * kSectorsPerRead> m_buffer{};
    size_t m_valid = 0;
    size_t m_used = 0;
};

}  // namespace pyrelle
