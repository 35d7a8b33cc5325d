// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cdManager.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace pyrelle {

// The decoder for tracks of audio CDs ("cda"). A track is named by the
// 44-byte track file a CD's root shows for it, or, since no Linux file
// system shows such files, by a path "X:/TrackNN.cda" that does not exist on
// disk: track NN of the disc in drive X, whose record is made from that
// disc's table of contents. The stream is the track's raw sectors as 44.1 kHz
// 16-bit stereo PCM.
// Codes: OpenSource 4 = no CD access, or no drive holds the track; 1 = not a
// CD-audio track file (missing, in a folder, of another kind, or a name
// whose drive, disc or track does not exist); Read and SeekTo as cdManager.
class DecCDA : public cSoundDecoder {
public:
    static constexpr int32_t kNotTrackFile = 1;
    static constexpr int32_t kNotFound = 4;

    // Why the last OpenSource failed, for a host that explains it.
    enum class Failure {
        None,
        NoAccess,      // no access method reaches any drive
        InFolder,      // the file is not in a drive's root
        Unreadable,    // no such file, or it cannot be read
        NotTrackFile,  // not a CD-audio track file
        NoDrive,       // "X:/TrackNN.cda" with no CD drive X
        NoDisc,        // ... drive X holds no disc
        NoToc,         // ... the disc's table of contents cannot be read
        NoSuchTrack,   // ... the disc has no track NN
        DataTrack,     // ... track NN holds data, not audio
        NotFound,      // no drive holds a track of that start and length
    };

    explicit DecCDA(CDAccessOptions options = {});
    ~DecCDA() override;

    std::vector<std::string> Extensions() const override { return ExtensionsOf(DecoderId::CDA); }
    bool EndOfStream() const override { return m_manager.EndOfStream(); }
    bool Seekable() const override { return true; }
    const WAVEFORMATEX* WFXPointer() const override { return m_manager.WFXPointer(); }

    int32_t OpenSource(const std::string& Source) override;
    int32_t CloseSource() override { return m_manager.CloseSource(); }
    int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) override
    {
        return m_manager.Read(pBuffer, cBytes, cBytesRead);
    }
    int32_t SeekTo(int32_t Value, int32_t Mode) override { return m_manager.SeekTo(Value, Mode); }

    bool Force16Bit() const override { return true; }
    uint32_t SampleRate() const override { return m_manager.SampleRate(); }
    uint16_t channels() const override { return m_manager.channels(); }
    uint16_t bitspersample() const override { return m_manager.bitspersample(); }
    uint32_t Bitrate() const override { return m_manager.Bitrate(); }
    uint32_t position() const override { return m_manager.position(); }
    uint32_t Duration() const override { return m_manager.Duration(); }

    int32_t DeviceCount() { return m_manager.DeviceCount(); }
    std::string DeviceName(int32_t index) { return m_manager.DeviceName(index); }
    std::string DeviceChar(int32_t index) { return m_manager.DeviceChar(index); }
    bool SelectDevice(int32_t index) { return m_manager.SelectDevice(index); }
    std::unique_ptr<cTOC> toc() { return m_manager.GetTOC(); }
    bool DiscPresent() { return m_manager.IsDiscPresent(); }
    bool OpenCD() { return m_manager.OpenCD(); }
    bool CloseCD() { return m_manager.CloseCD(); }

    Failure LastFailure() const { return m_failure; }
    // One line saying why the last OpenSource failed; empty after success.
    std::string FailureText() const;
    // The LBA of the sector a failed Read could not get; -1 when none failed.
    int32_t FailedLBA() const { return m_manager.FailedLBA(); }
    // The open track's control nibble (cdManager::TrackControl).
    uint8_t TrackControl() const { return m_manager.TrackControl(); }
    // How tracks are read (off by default: one read of each sector), and
    // the sectors of the open track that did not read the same twice.
    void ReadSettings(const CDReadSettings& settings) { m_manager.ReadSettings(settings); }
    const std::vector<SectorRange>& DamagedSectors() const { return m_manager.DamagedSectors(); }
    // The open track's first sector; 0 when none is open.
    int32_t TrackStart() const { return m_manager.TrackStart(); }
    cdManager& Manager() { return m_manager; }

private:
    using Record = std::array<uint8_t, 44>;
    int32_t Fail(Failure failure, int32_t code);
    // The record of track `track` of the disc in drive `letter`.
    bool MakeRecord(char letter, int track, Record& record);
    bool FindTrack(int32_t start, int32_t length, char preferred);

    cdManager m_manager;
    Failure m_failure = Failure::None;
    char m_letter = 0;
    int m_track = 0;
    int m_trackCount = 0;
};

// A CD track name: a drive letter, ":/Track", two digits and ".cda" (any
// case). Gives the upper-case letter and the track number.
bool ParseCDTrackName(const std::string& path, char& letter, int& track);
// True for a CD track name that does not exist on disk: the name a track of
// the disc in that drive goes by.
bool NamesCDTrack(const std::string& path);
// The 44-byte track file of track `track` that starts at `startLBA` and is
// `sectors` long, as a CD's root shows it.
std::array<uint8_t, 44> MakeCDTrackRecord(int track, int32_t startLBA, int32_t sectors);
// "mm:ss.ff" of a sector count (75 frames a second).
std::string FramesText(int32_t sectors);

}  // namespace pyrelle
