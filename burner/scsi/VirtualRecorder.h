// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiDevice.h"
#include "VirtualDisc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <ctime>
#include <sys/types.h>

namespace pyrelle {

// The library's own software MMC recorder. Its disc lives in a folder:
// disc.ini (human-editable state, saved at once on every change), disc.bin
// (raw 2352-byte sectors at LBA × 2352) and, once a session is closed,
// disc.cue. It answers the command blocks a CD/DVD recorder answers, with
// the status and sense data such a drive gives.
class VirtualRecorder final : public ScsiDevice {
public:
    // Opens (or creates) the folder; a folder without disc.ini becomes a blank
    // 80-minute CD-R. Null when the folder cannot be created or read.
    static std::unique_ptr<VirtualRecorder> Open(const std::string& folder, char letter);
    // True when disc.ini says another program holds the drive ([faults]
    // held_by) or its disc is mounted (mounted_on): exclusive use is then
    // refused, as the kernel refuses it for a real drive. Fills what is named.
    static bool HeldElsewhere(const std::string& folder, std::string& holder, std::string& mountPoint);
    ~VirtualRecorder() override;

    ScsiReply Execute(const ScsiRequest& request) override;
    bool Address(ScsiAddress& address) override;
    // Exclusive use is a lock on the folder, so that two processes never
    // write one disc at once; refused while disc.ini names another user.
    bool SetMode(OpenMode mode, OpenProblem* problem) override;

    const VirtualDisc& Disc() const { return disc_; }
    const std::string& Folder() const { return folder_; }

    // Called with every command block a recorder receives, before it runs
    // (for tests that check what was sent). Process-wide; nullptr removes it.
    using Observer = std::function<void(const std::string& folder, std::span<const uint8_t> cdb)>;
    static void SetObserver(Observer observer);

    // One command in flight: its block, data phase and reply.
    struct Command {
        const uint8_t* cdb;
        size_t cdbLen;
        bool dataIn;
        uint8_t* data;
        size_t dataLen;
        ScsiReply* reply;
    };

private:
    VirtualRecorder(std::string folder, char letter);

    // Reply helpers shared by every handler.
    void CheckCondition(Command& c, uint8_t key, uint8_t asc, uint8_t ascq);
    // Copies an answer honouring the allocation length and the buffer size.
    void Answer(Command& c, std::span<const uint8_t> answer, size_t allocation);
    // NOT READY when there is no medium (tray open: 3A/02, closed: 3A/01).
    bool RequireMedium(Command& c);

    // disc.ini and the data file (VirtualRecorderState.cpp); the image
    // files of a pressed disc (VirtualRecorderRead.cpp).
    bool Load();
    bool Save();
    void ReloadIfEdited();
    void LoadImage();
    bool WriteCue();
    // The CD-Text packs beside disc.cue (disc.cdt), or none when the disc has none.
    bool WriteCdTextFile();
    int DataFd();
    bool ReadImageSector(int32_t lba, uint8_t* raw);
    int32_t DataFileBlocks();
    // Bytes a positive write offset puts past the last sector written.
    off_t WriteSpill() const;

    // The unit (VirtualRecorder.cpp): dispatch, readiness, sense, tray and lock.
    void Dispatch(Command& c);
    void TestUnitReady(Command& c);
    void RequestSense(Command& c);
    void StartStopUnit(Command& c);
    void PreventAllow(Command& c);
    // A fault in the middle of a burn (VirtualFaults): another disc in the tray.
    void ChangeMedium();

    // Identity and capabilities (VirtualRecorderIdentity.cpp).
    void InitDriveState();
    void Inquiry(Command& c);
    void ModeSense10(Command& c);
    void ModeSelect10(Command& c);
    bool AcceptModePage(uint8_t pageCode, const uint8_t* page, size_t length);
    bool AcceptWritePage(const uint8_t* page, size_t length);
    void GetConfiguration(Command& c);
    void GetEventStatus(Command& c);
    void SetCdSpeed(Command& c);

    // Disc and track information (VirtualRecorderDiscInfo.cpp).
    void ReadDiscInformation(Command& c);
    void ReadTrackInformation(Command& c);
    void DvdTrackInformation(Command& c, int addressType, uint32_t value, size_t allocation);
    void ReadToc(Command& c);
    void ReadTocFormatted(Command& c, bool msf, uint8_t start, size_t allocation);
    void ReadSessionInfo(Command& c, bool msf, size_t allocation);
    void ReadFullToc(Command& c, size_t allocation);
    void ReadAtip(Command& c, size_t allocation);
    void ReadDiscStructure(Command& c);
    void ReadCapacity(Command& c);
    // READ TOC/PMA/ATIP format 5: the CD-Text packs of the lead-in.
    void ReadCdText(Command& c, size_t allocation);
    // The tracks the table of contents lists: a CD's own, the one track of a
    // pressed DVD, none on a blank.
    std::vector<VirtualTrack> TocTracks() const;

    // The sub-channel (VirtualRecorderSubChannel.cpp): READ SUB-CHANNEL's
    // position, catalogue number and ISRC, and the formatted Q that READ CD
    // adds to each sector.
    void ReadSubChannel(Command& c);
    void QSubChannel(int32_t lba, uint8_t* q) const;

    // Reading (VirtualRecorderRead.cpp).
    void Read10(Command& c);
    void ReadCd(Command& c);
    // One sector as the drive delivers it, with the damage a scratch did to it.
    struct DeliveredSector {
        int32_t lba = 0;
        bool error = false;                  // unreadable: 3/11/00
        std::vector<uint8_t> bytes;          // 2352
        size_t damageFirst = 0;              // bytes a scratch damaged, for the C2 pointers
        size_t damageBytes = 0;
    };
    // Reads `lba` from the medium: an audio sector at the read offset and the
    // current stream's shift, damaged when scratched; `read` numbers the
    // command, so that every read of a scratch differs.
    DeliveredSector ReadFromMedium(int32_t lba, bool data, uint64_t read);
    // The disc's bytes from `offset` on (negative, or past what is stored: zeros).
    void DiscBytes(int64_t offset, uint8_t* out, size_t len);
    // Forgets what the drive keeps between reads (a new disc, an edited disc.ini).
    void ForgetReads();

    // Writing (VirtualRecorderWrite.cpp).
    void Write10(Command& c);
    void SynchronizeCache(Command& c);
    void CloseTrackSession(Command& c);
    void ReadBufferCapacity(Command& c);
    // Counts a write towards open_tray_after_writes (VirtualFaults).
    void CountRecordedWrite();
    // Records `blocks` audio sectors of `data` from `lba` on, with the
    // write faults and the write offset; what lies before LBA 0 is not kept.
    // False when it answered the command with an error.
    bool RecordSectors(Command& c, const uint8_t* data, int32_t lba, int32_t blocks);

    // Session at once (VirtualRecorderSao.cpp): the cue sheet, the stream
    // that must follow it, and the disc it leaves once the cache is flushed.
    void SendCueSheet(Command& c);
    void SaoWrite(Command& c, int32_t lba, int32_t blocks);
    void FinishSao(Command& c);

    std::string folder_;
    char letter_;
    VirtualDisc disc_;
    uint8_t lastSense_[18] = {};
    int dataFd_ = -1;
    int imageFd_ = -1;
    std::string imagePath_;
    // Identity of disc.ini as last read or written, to notice hand edits.
    struct timespec iniTime_ = {};
    off_t iniSize_ = -1;
    ino_t iniInode_ = 0;
    std::string iniText_;
    bool iniSettled_ = false;
    // What the drive remembers between reads: the count of READ CD commands,
    // where the last one ended and the shift of the stream it read, and the
    // sectors it keeps (a run of at most [drive] cache_sectors).
    struct Reading {
        uint64_t reads = 0;
        int64_t lastEnd = -1;
        int shift = 0;
        std::vector<DeliveredSector> cache;
    } reading_;
    // The folder's descriptor while the recorder is held for exclusive use.
    struct Hold {
        int fd = -1;
        ~Hold();
    } hold_;
};

}  // namespace pyrelle
