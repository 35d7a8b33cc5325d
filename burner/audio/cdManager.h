// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cCDAccess.h"
#include "cSoundSTRM.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pyrelle {

class SecureReader;

// How the CD reader reads audio sectors.
struct CDReadSettings {
    // Secure reading (SecureReader): every sector read at least twice with
    // the drive's cache defeated, samples taken where two reads agree, and
    // sectors read again up to `retries` times where they do not. Off: each
    // sector is read once, four to a request.
    bool secure = false;
    int32_t retries = 20;
    // The drive's read offset in samples (the correction drive tables list:
    // +N reads N samples later); applied to every read. Unset: the drive
    // table's entry for the drive, else PYRELLE_READ_OFFSET, else 0.
    std::optional<int32_t> readOffset;
};

inline constexpr int32_t kMaxReadOffset = 3000;

// A run of sectors, by LBA, both ends included.
struct SectorRange {
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const SectorRange&) const = default;
};

// Streams one track of an audio CD as 44.1 kHz 16-bit stereo PCM through the
// first access method that works (pass-through, CD-ROM control calls, host
// adapter), four sectors per drive request. A track is chosen with
// SelectTrack; OpenSource itself opens nothing. With a read offset the
// track's samples come from that many samples further on, and what lies
// outside the disc is silence. Securely read, a stream goes on past samples
// no two reads agreed on and names their sectors (DamagedSectors).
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

    // How the next selected track is read.
    void ReadSettings(const CDReadSettings& settings) { m_settings = settings; }
    const CDReadSettings& ReadSettings() const { return m_settings; }
    // The read offset the current track is read with, in samples.
    int32_t ReadOffset() const { return m_readOffset; }
    // PYRELLE_READ_OFFSET as a read offset; `valid` is false when it is set
    // to something else than a whole number from -3000 to 3000.
    static std::optional<int32_t> EnvironmentReadOffset(bool& valid);
    // Sectors of the current track, in order, holding samples no two reads
    // agreed on (secure reading only).
    const std::vector<SectorRange>& DamagedSectors() const { return m_damaged; }
    // Sectors of the current track read again after two reads disagreed
    // (secure reading); 0 when reading fast.
    int64_t RereadSectors() const;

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
    // Fills `sectors` sectors of the track's samples from stream sample
    // `from` on (the read offset applied); how many whole sectors it got.
    int32_t Fetch(int64_t from, int32_t sectors, uint8_t* out);
    // Reads `count` sectors from `lba` on into the stream buffer; false when
    // a sector of the track itself could not be read (fast reading).
    bool ReadStream(int32_t lba, int32_t count);
    int32_t ResolveReadOffset() const;
    std::string DeviceCharOf(int32_t index) const;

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

    CDReadSettings m_settings;
    int32_t m_device = -1;
    int32_t m_readOffset = 0;
    int32_t m_discEnd = 0;
    // Samples read from the drive past what was handed out, so that reads
    // continue one another: samples m_streamFirst.. of the disc as the drive
    // delivers them, ending where the next read starts (m_streamNext).
    std::vector<uint8_t> m_stream;
    int64_t m_streamFirst = 0;
    int32_t m_streamNext = 0;
    std::unique_ptr<SecureReader> m_secure;
    std::vector<SectorRange> m_damaged;
};

}  // namespace pyrelle
