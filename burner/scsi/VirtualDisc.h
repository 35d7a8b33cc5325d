// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pyrelle {

enum class MediaKind { None, CdR, CdRw, CdRom, DvdRom, DvdPlusR, DvdMinusR };

// disc.ini spelling of a medium kind: none, cd-r, cd-rw, cd-rom, dvd-rom, dvd+r, dvd-r.
const char* MediaName(MediaKind media);
bool ParseMedia(const std::string& text, MediaKind& media);

inline constexpr int32_t kRawBlock = 2352;           // bytes of an audio sector
inline constexpr int32_t kDefaultLeadIn = -11635;    // 97:26:65
inline constexpr int32_t kDefaultLeadOut = 359849;   // 79:59:74, an 80-minute blank
inline constexpr int32_t kDefaultPause = 150;
inline constexpr int32_t kSessionGap = 11400;        // lead-out 6750 + lead-in 4500 + pre-gap 150
inline constexpr int32_t kDvdBlocks = 0x230540;      // user data blocks of a single-layer DVD

// One recorded track. Addresses are LBAs; `start` is index 01, `pregap`
// blocks of index 00 come before it.
struct VirtualTrack {
    int32_t start = 0;
    int32_t length = 0;
    int32_t pregap = 0;
    int session = 1;
    uint8_t control = 0;   // Q sub-channel control nibble: 0 audio, 4 data
    std::vector<int32_t> indices;  // where index 02, 03, ... start (LBAs)
    std::string isrc;              // 12 characters, or empty
};

// A session-at-once write the recorder has accepted a cue sheet for (SEND
// CUE SHEET, MMC-5 6.33): the layout it announced and how far the host has
// written it. The drive keeps it only while it is powered.
struct SaoSession {
    bool cdText = false;            // the lead-in's sub-channel comes from the host: CD-Text packs
    int32_t next = 0;               // the address the next WRITE must start at
    int32_t leadOut = 0;            // where the lead-out starts: the end of the last track
    std::string mcn;                // 13 digits, or empty
    std::vector<VirtualTrack> tracks;
    // CD-Text packs read from the lead-in, by block and sequence number.
    std::map<uint16_t, std::vector<uint8_t>> packs;
};

inline constexpr int kWriteModeTAO = 1;      // write type 1
inline constexpr int kWriteModeSAO = 2;      // write type 2
inline constexpr int kWriteModeRaw16 = 4;    // write type 3, data block type 1
inline constexpr int kWriteModeRaw96 = 8;    // write type 3, data block type 3

// The recorder's identity and abilities ([drive] in disc.ini).
struct VirtualDrive {
    std::string vendor = "Pyrelle";
    std::string product = "Virtual CD-RW";
    std::string revision = "1.00";
    int maxReadSpeed = 7056;                 // kB/s
    int maxWriteSpeed = 7056;                // kB/s
    std::vector<int> writeSpeeds = {7056, 5645, 4234, 2822, 1411};
    int bufferKB = 2048;
    bool underrunProtection = true;
    std::vector<int> cavSpeeds;              // write speeds listed for CAV writing
    bool speedDescriptors = true;            // page 2Ah lists its write speeds
    int writeModes = kWriteModeTAO | kWriteModeSAO;  // write parameters pages it takes
    bool testWrite = true;                   // it takes them with the test write bit
    bool blockDescriptors = false;           // MODE SENSE adds a block descriptor unless told not to
    // How it reads audio, as real drives do. Offsets are in samples (one
    // sample = 4 bytes of a 2352-byte sector), -3000..+3000, with the sign of
    // the offset corrections that drive tables list: a read offset of +N
    // delivers every audio sector N samples early, so that reading N samples
    // later gives the disc exactly; a write offset of +N records audio N
    // samples later than it was addressed.
    int readOffset = 0;
    int writeOffset = 0;
    int jitter = 0;                          // a READ CD that does not continue the last one starts up to N samples off
    int cacheSectors = 0;                    // sectors it keeps and answers repeated reads from
    bool c2 = false;                         // READ CD offers C2 error pointers
    uint32_t seed = 0;                       // varies the jitter and the damage of scratched sectors
    bool writesCd = true;                    // a recorder; no: a reader (capabilities page write bits clear)
    bool oldTocFormat = false;               // READ TOC takes its format from byte 9 only, as older drives do
    bool writesCdText = true;                // writes R-W sub-channel (CD-Text) in a session-at-once lead-in
};

// Write types and data block types the recorder accepts in a write
// parameters page; "write_modes" in disc.ini lists them as tao, sao, raw16, raw96.
std::string WriteModesText(int modes);
int ParseWriteModes(const std::string& text);
bool OffersWriteMode(const VirtualDrive& drive, int writeType, int dataBlockType, bool testWrite);

// Injected failures ([faults] in disc.ini).
struct VirtualFaults {
    int bufferFullWrites = 0;                // the next N WRITE(10) fail as with a full buffer
    std::optional<int32_t> writeErrorLba;    // a WRITE(10) covering it fails 3/0C/00
    bool refuseWritePage = false;            // MODE SELECT of page 05h fails
    bool failCloseTrack = false;
    bool failCloseSession = false;
    int becomingReady = 0;                   // the next N TEST UNIT READY, READ TOC, READ CD, READ(10) answer 2/04/01
    bool badPageLengths = false;             // MODE SENSE claims more than it sends
    bool refuseSetSpeed = false;             // SET CD SPEED fails 5/24/00
    bool refuseCapabilitiesPage = false;     // MODE SENSE of page 2Ah fails 5/24/00
    std::optional<int32_t> corruptLba;       // a sector written there is stored damaged
    std::optional<int32_t> readErrorLba;     // READ CD or READ(10) of it fails 3/11/00
    // Scratched sectors (scratch_lba=A-B, repeatable): each read from the
    // medium damages `scratchSamples` samples in a row of such a sector, at a
    // place and with values that change from read to read, yet answers GOOD
    // as a drive that conceals the error does; C2 pointers name the damage.
    struct Range {
        int32_t first = 0;
        int32_t last = 0;
    };
    std::vector<Range> scratches;
    int scratchSamples = 32;
    bool Scratched(int32_t lba) const
    {
        for (const Range& r : scratches)
            if (lba >= r.first && lba <= r.last)
                return true;
        return false;
    }
    // Faults in the middle of a burn. The tray opens by itself once N more
    // WRITE(10) were recorded; the medium is changed just before the Nth
    // command with a given operation code arrives, which then meets UNIT
    // ATTENTION 6/28/00 (disc.ini: open_tray_after_writes=N,
    // change_medium_before=OP/N with OP in hex, changed_medium=KIND).
    int openTrayAfterWrites = 0;
    int changeMediumOpcode = -1;             // -1: no change pending
    int changeMediumCount = 1;
    std::string changedMedium = "cd-r";      // a medium name, or "recorded": a finished one-track CD-R
    // Other users of the drive, as the kernel shows them: another program
    // holds it for exclusive use (held_by=NAME), or its disc is mounted and
    // so locked in the drive (mounted_on=PATH). Exclusive use is refused.
    std::string heldBy;
    std::string mountedOn;
};

// A segment of a pressed disc's image: LBAs [start, start + frames) are read
// from `path` at `offset`.
struct ImageSegment {
    int32_t start = 0;
    int32_t frames = 0;
    std::string path;
    int64_t offset = 0;
};

// Everything the software recorder knows. The persistent part mirrors
// disc.ini; the runtime part lives as long as the recorder object (a real
// drive forgets it at power-off).
struct VirtualDisc {
    MediaKind media = MediaKind::CdR;
    bool trayOpen = false;
    int32_t leadIn = kDefaultLeadIn;         // ATIP start of lead-in (LBA)
    int32_t leadOut = kDefaultLeadOut;       // ATIP last possible start of lead-out (LBA)
    std::string image;                       // cue sheet of a pressed disc (cd-rom)
    bool finalized = false;                  // no further session can be written
    int closedSessions = 0;
    std::vector<VirtualTrack> tracks;        // closed (or pressed) tracks in order
    int32_t openTrackStart = -1;             // first LBA of the track being written; -1 = none
    int32_t openTrackBlocks = 0;             // blocks written to it so far
    std::string mcn;                         // media catalogue number, 13 digits, or empty
    std::vector<uint8_t> cdText;             // CD-Text packs of the lead-in, 18 bytes each
    VirtualDrive drive;
    VirtualFaults faults;

    // Runtime state.
    std::vector<ImageSegment> imageSegments; // pressed disc sectors, when image loaded
    bool imageBad = false;                   // image named but unreadable
    bool locked = false;                     // PREVENT MEDIUM REMOVAL in force
    bool unitAttention = false;              // medium changed, reported once
    bool bufferFull = false;                 // READ BUFFER CAPACITY shows a full buffer
    int readSpeed = 0;                       // current speeds, kB/s
    int writeSpeed = 0;
    std::map<uint8_t, std::vector<uint8_t>> pages;  // current mode pages, from the page code byte
    bool writePageSet = false;               // a write parameters page was accepted
    int32_t simulatedBlocks = 0;             // test-write blocks of the open track
    std::optional<SaoSession> sao;           // a session-at-once write under way

    bool MediumPresent() const { return media != MediaKind::None && !trayOpen; }
    bool IsCD() const { return media == MediaKind::CdR || media == MediaKind::CdRw || media == MediaKind::CdRom; }
    bool IsDVD() const { return media == MediaKind::DvdRom || media == MediaKind::DvdPlusR || media == MediaKind::DvdMinusR; }
    bool IsRecordableCD() const { return media == MediaKind::CdR || media == MediaKind::CdRw; }

    // READ DISC INFORMATION fields: 0 empty, 1 incomplete, 2 complete.
    int DiscStatus() const;
    // 0 empty, 1 incomplete, 3 complete.
    int LastSessionState() const;
    int SessionCount() const;                // sessions on the disc, the open one included
    int FirstTrackInLastSession() const;
    int LastTrackNumber() const;             // last track of the last session, the open one included
    bool HasOpenTrack() const { return openTrackStart >= 0; }
    int OpenTrackNumber() const { return static_cast<int>(tracks.size()) + 1; }
    // Next writable address of the open or next track; pause = pre-gap before
    // a following track.
    int32_t NextWritableAddress(int32_t pause) const;
    // End of recorded data: first LBA after the last closed track.
    int32_t RecordedEnd() const;
    // Write parameters page fields (page 05h) as currently set.
    int WriteType() const;
    int DataBlockType() const;
    bool TestWrite() const;
    int MultiSession() const;
    uint8_t TrackMode() const;
    int32_t AudioPause() const;
};

}  // namespace pyrelle
