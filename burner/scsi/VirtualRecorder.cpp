// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace pyrelle {

namespace {

// Additional sense codes used by the recorder (SPC-3 / MMC-5 annex F).
constexpr uint8_t kAscNotReady = 0x04;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscUnrecoveredRead = 0x11;
constexpr uint8_t kAscParameterLength = 0x1A;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kAscInvalidParameter = 0x26;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kAscSequenceError = 0x2C;
constexpr uint8_t kAscIncompatibleMedium = 0x30;
constexpr uint8_t kAscNoMedium = 0x3A;
constexpr uint8_t kAscInternalFailure = 0x44;
constexpr uint8_t kAscRemovalPrevented = 0x53;
constexpr uint8_t kAscIllegalMode = 0x64;
constexpr uint8_t kAscSessionFixation = 0x72;
constexpr uint8_t kAscCdControl = 0x73;

std::mutex& ObserverMutex()
{
    static std::mutex m;
    return m;
}

VirtualRecorder::Observer& TheObserver()
{
    static VirtualRecorder::Observer observer;
    return observer;
}

// An MSF address field (0, M, S, F) for an LBA.
void PutMsf(uint8_t* p, int32_t lba)
{
    const int64_t frames = int64_t{lba} + 150;
    const int64_t f = frames < 0 ? 0 : frames;
    p[0] = 0;
    p[1] = static_cast<uint8_t>(f / 4500);
    p[2] = static_cast<uint8_t>((f / 75) % 60);
    p[3] = static_cast<uint8_t>(f % 75);
}

void PutAddress(uint8_t* p, int32_t lba, bool msf)
{
    if (msf)
        PutMsf(p, lba);
    else
        be::Put32(p, static_cast<uint32_t>(lba));
}

}  // namespace

VirtualRecorder::VirtualRecorder(std::string folder, char letter) : folder_(std::move(folder)), letter_(letter) {}

VirtualRecorder::~VirtualRecorder()
{
    if (dataFd_ >= 0)
        ::close(dataFd_);
    if (imageFd_ >= 0)
        ::close(imageFd_);
}

std::unique_ptr<VirtualRecorder> VirtualRecorder::Open(const std::string& folder, char letter)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return nullptr;
    std::unique_ptr<VirtualRecorder> recorder(new VirtualRecorder(folder, letter));
    recorder->InitDriveState();
    if (!recorder->Load())
        return nullptr;
    recorder->disc_.readSpeed = recorder->disc_.drive.maxReadSpeed;
    recorder->disc_.writeSpeed = recorder->disc_.drive.maxWriteSpeed;
    return recorder;
}

void VirtualRecorder::SetObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(ObserverMutex());
    TheObserver() = std::move(observer);
}

bool VirtualRecorder::Address(ScsiAddress& address)
{
    // A recorder of its own bus: adapter 0, the drive letter's place as target.
    const int slot = (letter_ >= 'A' && letter_ <= 'Z') ? letter_ - 'A' : 0;
    address = {0, 0, slot, 0};
    return true;
}

ScsiReply VirtualRecorder::Execute(const ScsiRequest& request)
{
    ScsiReply reply;
    reply.delivered = true;
    if (!request.cdb || request.cdbLen == 0)
        return reply;
    uint8_t cdb[16] = {};
    std::memcpy(cdb, request.cdb, std::min<size_t>(request.cdbLen, sizeof cdb));
    {
        std::lock_guard<std::mutex> lock(ObserverMutex());
        if (TheObserver())
            TheObserver()(folder_, std::span<const uint8_t>(cdb, std::min<size_t>(request.cdbLen, sizeof cdb)));
    }
    ReloadIfEdited();
    Command c{cdb, request.cdbLen, request.dataIn, request.dataLen ? request.data : nullptr,
              request.data ? request.dataLen : 0, &reply};
    Dispatch(c);
    return reply;
}

void VirtualRecorder::CheckCondition(Command& c, uint8_t key, uint8_t asc, uint8_t ascq)
{
    uint8_t sense[18] = {};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = key & 0x0F;
    sense[7] = 10;    // additional sense length
    sense[12] = asc;
    sense[13] = ascq;
    std::memcpy(lastSense_, sense, sizeof sense);
    c.reply->status = kStatusCheckCondition;
    std::memcpy(c.reply->sense, sense, sizeof sense);
    c.reply->senseLen = sizeof sense;
}

void VirtualRecorder::Answer(Command& c, std::span<const uint8_t> answer, size_t allocation)
{
    const size_t n = std::min({answer.size(), allocation, c.dataLen});
    if (n && c.data)
        std::memcpy(c.data, answer.data(), n);
}

bool VirtualRecorder::RequireMedium(Command& c)
{
    if (disc_.MediumPresent())
        return true;
    CheckCondition(c, sk::kNotReady, kAscNoMedium, disc_.trayOpen ? 0x02 : 0x01);
    return false;
}

void VirtualRecorder::Dispatch(Command& c)
{
    const uint8_t opcode = c.cdb[0];
    if (opcode != op::kRequestSense)
        std::memset(lastSense_, 0, sizeof lastSense_);
    if (disc_.faults.changeMediumOpcode == opcode) {
        if (--disc_.faults.changeMediumCount <= 0)
            ChangeMedium();
        else
            Save();
    }
    // A changed medium is reported once, to the first command that is not
    // allowed to pass a unit attention (SPC-3 5.9.7).
    if (disc_.unitAttention && opcode != op::kInquiry && opcode != op::kRequestSense &&
        opcode != op::kGetConfiguration && opcode != op::kGetEventStatus) {
        disc_.unitAttention = false;
        CheckCondition(c, sk::kUnitAttention, kAscMediumChanged, 0x00);
        return;
    }
    switch (opcode) {
    case op::kTestUnitReady: TestUnitReady(c); break;
    case op::kRequestSense: RequestSense(c); break;
    case op::kInquiry: Inquiry(c); break;
    case op::kStartStopUnit: StartStopUnit(c); break;
    case op::kPreventAllow: PreventAllow(c); break;
    case op::kReadCapacity: ReadCapacity(c); break;
    case op::kRead10: Read10(c); break;
    case op::kWrite10: Write10(c); break;
    case op::kSynchronizeCache: SynchronizeCache(c); break;
    case op::kReadTocPmaAtip: ReadToc(c); break;
    case op::kGetConfiguration: GetConfiguration(c); break;
    case op::kGetEventStatus: GetEventStatus(c); break;
    case op::kReadDiscInformation: ReadDiscInformation(c); break;
    case op::kReadTrackInformation: ReadTrackInformation(c); break;
    case op::kModeSelect10: ModeSelect10(c); break;
    case op::kModeSense10: ModeSense10(c); break;
    case op::kCloseTrackSession: CloseTrackSession(c); break;
    case op::kReadBufferCapacity: ReadBufferCapacity(c); break;
    case op::kReadDiscStructure: ReadDiscStructure(c); break;
    case op::kSetCdSpeed: SetCdSpeed(c); break;
    case op::kReadCd: ReadCd(c); break;
    default: CheckCondition(c, sk::kIllegalRequest, kAscInvalidOpcode, 0x00); break;
    }
}

void VirtualRecorder::TestUnitReady(Command& c)
{
    if (!RequireMedium(c))
        return;
    if (disc_.faults.becomingReady > 0) {
        --disc_.faults.becomingReady;
        Save();
        CheckCondition(c, sk::kNotReady, kAscNotReady, 0x01);
        return;
    }
    if (disc_.media == MediaKind::CdRom && disc_.imageBad)
        CheckCondition(c, sk::kNotReady, kAscIncompatibleMedium, 0x01);
}

void VirtualRecorder::RequestSense(Command& c)
{
    uint8_t sense[18] = {};
    if (lastSense_[0]) {
        std::memcpy(sense, lastSense_, sizeof sense);
    } else {
        sense[0] = 0x70;
        sense[7] = 10;
    }
    std::memset(lastSense_, 0, sizeof lastSense_);
    Answer(c, sense, c.cdb[4]);
}

void VirtualRecorder::Inquiry(Command& c)
{
    if (c.cdb[1] & 0x01) {  // vital product data pages are not offered
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    uint8_t data[96] = {};
    data[0] = 0x05;                    // peripheral device type: CD/DVD device
    data[1] = 0x80;                    // removable medium
    data[2] = 0x05;                    // SPC-3
    data[3] = 0x02;                    // response data format
    data[4] = sizeof data - 5;         // additional length
    auto put = [&](size_t offset, size_t width, const std::string& text) {
        std::memset(data + offset, ' ', width);
        std::memcpy(data + offset, text.data(), std::min(width, text.size()));
    };
    put(8, 8, disc_.drive.vendor);
    put(16, 16, disc_.drive.product);
    put(32, 4, disc_.drive.revision);
    Answer(c, data, be::Get16(c.cdb + 3));
}

void VirtualRecorder::StartStopUnit(Command& c)
{
    const bool loadEject = c.cdb[4] & 0x02;
    const bool start = c.cdb[4] & 0x01;
    if (!loadEject) {
        if (start)
            RequireMedium(c);
        return;
    }
    if (!start) {
        if (disc_.locked) {
            CheckCondition(c, sk::kIllegalRequest, kAscRemovalPrevented, 0x02);
            return;
        }
        if (!disc_.trayOpen) {
            disc_.trayOpen = true;
            if (!Save()) {
                disc_.trayOpen = false;
                CheckCondition(c, sk::kHardwareError, kAscInternalFailure, 0x00);
            }
        }
        return;
    }
    if (disc_.trayOpen) {
        disc_.trayOpen = false;
        if (!Save()) {
            disc_.trayOpen = true;
            CheckCondition(c, sk::kHardwareError, kAscInternalFailure, 0x00);
            return;
        }
        disc_.unitAttention = disc_.media != MediaKind::None;
    }
}

void VirtualRecorder::PreventAllow(Command& c)
{
    disc_.locked = c.cdb[4] & 0x01;
}

void VirtualRecorder::ModeSelect10(Command& c)
{
    const size_t length = std::min<size_t>(be::Get16(c.cdb + 7), c.dataLen);
    if (length == 0)
        return;
    if (length < 8 || !c.data) {
        CheckCondition(c, sk::kIllegalRequest, kAscParameterLength, 0x00);
        return;
    }
    const uint8_t* p = c.data;
    size_t offset = 8 + be::Get16(p + 6);  // past the header and any block descriptors
    // Every page is checked before any is taken, so a refused list changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t at = offset; at < length;) {
            if (at + 2 > length || at + 2 + p[at + 1] > length) {
                CheckCondition(c, sk::kIllegalRequest, kAscParameterLength, 0x00);
                return;
            }
            const uint8_t code = p[at] & 0x3F;
            const size_t pageLength = 2 + p[at + 1];
            if (pass == 0) {
                // The capabilities page only reports (MMC-5 7.5.5): nothing in it can be set.
                const bool ok = code == 0x05   ? !disc_.faults.refuseWritePage && AcceptWritePage(p + at, pageLength)
                                : code == 0x2A ? false
                                               : disc_.pages.count(code) != 0;
                if (!ok) {
                    CheckCondition(c, sk::kIllegalRequest, kAscInvalidParameter, 0x00);
                    return;
                }
            } else if (code == 0x05) {
                std::vector<uint8_t>& stored = disc_.pages[0x05];
                const size_t n = std::min(stored.size(), pageLength);
                std::copy(p + at + 2, p + at + n, stored.begin() + 2);
                disc_.writePageSet = true;
            } else {
                AcceptModePage(code, p + at, pageLength);
            }
            at += pageLength;
        }
    }
}

bool VirtualRecorder::AcceptWritePage(const uint8_t* page, size_t length)
{
    // Write parameters page, MMC-5 7.5.4: the fields this recorder checks lie
    // in bytes 2..15.
    if (length < 16 || !disc_.pages.count(0x05))
        return false;
    const int writeType = page[2] & 0x0F;
    const int multiSession = page[3] >> 6;
    const int blockType = page[4] & 0x0F;
    if (multiSession == 2 || !OffersWriteMode(disc_.drive, writeType, blockType, (page[2] & 0x10) != 0))
        return false;
    switch (writeType) {
    case 1:  // track at once
        return blockType == 0 || blockType == 8 || blockType == 10 || blockType == 13;
    case 2:  // session at once
        return blockType == 0 || blockType == 8;
    case 3:  // raw: taken when offered, never recorded
        return true;
    default:  // packet writing is not offered
        return false;
    }
}

void VirtualRecorder::Write10(Command& c)
{
    if (!RequireMedium(c))
        return;
    if (!disc_.IsRecordableCD()) {
        CheckCondition(c, sk::kIllegalRequest, kAscIncompatibleMedium, 0x05);
        return;
    }
    if (disc_.finalized) {
        CheckCondition(c, sk::kIllegalRequest, kAscLbaOutOfRange, 0x02);
        return;
    }
    if (!disc_.writePageSet) {
        CheckCondition(c, sk::kIllegalRequest, kAscSequenceError, 0x00);
        return;
    }
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t blocks = be::Get16(c.cdb + 7);
    if (blocks == 0)
        return;
    if (disc_.DataBlockType() != 0) {
        // Only raw 2352-byte audio blocks are recorded.
        CheckCondition(c, sk::kIllegalRequest, kAscIllegalMode, 0x00);
        return;
    }
    const size_t bytes = static_cast<size_t>(blocks) * kRawBlock;
    if (c.dataIn || c.dataLen < bytes || !c.data) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    if (lba != disc_.NextWritableAddress(disc_.AudioPause())) {
        CheckCondition(c, sk::kIllegalRequest, kAscLbaOutOfRange, 0x02);
        return;
    }
    if (int64_t{lba} + blocks > disc_.leadOut) {
        CheckCondition(c, sk::kIllegalRequest, kAscLbaOutOfRange, 0x00);
        return;
    }
    if (disc_.faults.bufferFullWrites > 0) {
        --disc_.faults.bufferFullWrites;
        disc_.bufferFull = true;
        Save();
        CheckCondition(c, sk::kNotReady, kAscNotReady, 0x08);  // long write in progress
        return;
    }
    if (disc_.faults.writeErrorLba && *disc_.faults.writeErrorLba >= lba && *disc_.faults.writeErrorLba < lba + blocks) {
        CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
        return;
    }
    disc_.bufferFull = false;
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks += blocks;
        CountRecordedWrite();
        return;
    }
    const int fd = DataFd();
    if (fd < 0) {
        CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
        return;
    }
    if (!disc_.HasOpenTrack()) {
        if (disc_.tracks.empty() && disc_.closedSessions == 0 && ::ftruncate(fd, 0) != 0) {
            CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
            return;
        }
        disc_.openTrackStart = lba;
        disc_.openTrackBlocks = 0;
        if (!Save()) {
            disc_.openTrackStart = -1;
            CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
            return;
        }
    }
    size_t done = 0;
    const off_t base = static_cast<off_t>(lba) * kRawBlock;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, c.data + done, bytes - done, base + static_cast<off_t>(done));
        if (n <= 0) {
            // The host's disk is full or failing: the medium could not be written.
            CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
            return;
        }
        done += static_cast<size_t>(n);
    }
    if (const auto bad = disc_.faults.corruptLba; bad && *bad >= lba && *bad < lba + blocks) {
        // A few flipped bytes in the middle of the sector: damage that only
        // a comparison of every byte finds.
        uint8_t sector[kRawBlock];
        const off_t at = static_cast<off_t>(*bad) * kRawBlock;
        if (::pread(fd, sector, kRawBlock, at) == kRawBlock) {
            for (size_t i = kRawBlock / 2; i < kRawBlock / 2 + 4; ++i)
                sector[i] ^= 0xFF;
            if (::pwrite(fd, sector, kRawBlock, at) != kRawBlock) {
                CheckCondition(c, sk::kMediumError, kAscWriteError, 0x00);
                return;
            }
        }
    }
    disc_.openTrackBlocks += blocks;
    CountRecordedWrite();
}

void VirtualRecorder::CountRecordedWrite()
{
    if (disc_.faults.openTrayAfterWrites <= 0)
        return;
    // Opened by hand in the middle of the burn: what was written stays on
    // the disc, the track stays open.
    if (--disc_.faults.openTrayAfterWrites == 0) {
        disc_.trayOpen = true;
        disc_.locked = false;
        disc_.bufferFull = false;
    }
    Save();
}

void VirtualRecorder::ChangeMedium()
{
    VirtualDisc next;
    next.drive = disc_.drive;
    next.faults = disc_.faults;
    next.faults.changeMediumOpcode = -1;
    next.faults.changeMediumCount = 1;
    next.readSpeed = disc_.readSpeed;
    next.writeSpeed = disc_.writeSpeed;
    next.pages = disc_.pages;
    next.writePageSet = disc_.writePageSet;
    const bool recorded = next.faults.changedMedium == "recorded";
    if (recorded || !ParseMedia(next.faults.changedMedium, next.media))
        next.media = MediaKind::CdR;
    next.tracks.clear();
    int32_t blocks = 0;
    if (recorded) {
        // A finished audio CD-R of four seconds of silence.
        VirtualTrack t;
        t.length = 300;
        next.tracks.push_back(t);
        next.closedSessions = 1;
        next.finalized = true;
        blocks = t.length;
    }
    next.unitAttention = next.media != MediaKind::None;
    disc_ = std::move(next);
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(folder_) / "disc.cue", ec);
    const int fd = DataFd();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t{blocks} * kRawBlock) != 0) {
        // Sectors the folder could not take read back as unreadable, as on a damaged disc.
    }
    if (recorded)
        WriteCue();
    Save();
}

namespace {

// Where a readable LBA's raw sector lives.
struct SectorSource {
    int fd = -1;
    off_t offset = 0;
    uint8_t control = 0;
};

}  // namespace

void VirtualRecorder::Read10(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t blocks = be::Get16(c.cdb + 7);
    if (blocks == 0)
        return;
    const int32_t end = disc_.media == MediaKind::CdRom ? disc_.RecordedEnd()
                                                        : std::max(disc_.RecordedEnd(), disc_.openTrackStart + disc_.openTrackBlocks);
    if (!disc_.IsCD() || lba < 0 || int64_t{lba} + blocks > end) {
        CheckCondition(c, sk::kIllegalRequest, kAscLbaOutOfRange, 0x00);
        return;
    }
    // READ(10) reads 2048-byte user data; audio sectors have none.
    for (const auto& t : disc_.tracks) {
        if (lba < t.start + t.length && lba + blocks > t.start && !(t.control & 0x4)) {
            CheckCondition(c, sk::kIllegalRequest, kAscIllegalMode, 0x00);
            return;
        }
    }
    if (disc_.HasOpenTrack() && lba + blocks > disc_.openTrackStart) {
        CheckCondition(c, sk::kIllegalRequest, kAscIllegalMode, 0x00);
        return;
    }
    // Data tracks of a pressed image: user data at byte 16 of each raw sector.
    uint8_t raw[kRawBlock];
    for (int32_t i = 0; i < blocks && static_cast<size_t>(i + 1) * 2048 <= c.dataLen; ++i) {
        const int32_t at = lba + i;
        const bool ok = at != disc_.faults.readErrorLba && ReadImageSector(at, raw);
        if (!ok) {
            CheckCondition(c, sk::kMediumError, kAscUnrecoveredRead, 0x00);
            return;
        }
        std::memcpy(c.data + static_cast<size_t>(i) * 2048, raw + 16, 2048);
    }
}

void VirtualRecorder::ReadCd(Command& c)
{
    if (!RequireMedium(c))
        return;
    if (!disc_.IsCD()) {
        CheckCondition(c, sk::kIllegalRequest, kAscIncompatibleMedium, 0x02);
        return;
    }
    const int sectorType = (c.cdb[1] >> 2) & 0x07;
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t count = static_cast<int32_t>(be::Get24(c.cdb + 6));
    const uint8_t fields = c.cdb[9];
    if ((c.cdb[10] & 0x07) != 0) {  // sub-channel data is not offered
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    if (count == 0 || (fields & 0xF8) == 0)
        return;
    const bool pressed = disc_.media == MediaKind::CdRom;
    const int32_t end = pressed ? disc_.RecordedEnd()
                                : std::max(disc_.RecordedEnd(), disc_.openTrackStart + disc_.openTrackBlocks);
    if (lba < 0 || int64_t{lba} + count > end) {
        CheckCondition(c, sk::kIllegalRequest, kAscLbaOutOfRange, 0x00);
        return;
    }
    auto controlAt = [&](int32_t at) -> uint8_t {
        for (const auto& t : disc_.tracks)
            if (at >= t.start - t.pregap && at < t.start + t.length)
                return t.control;
        return 0;
    };
    uint8_t raw[kRawBlock];
    size_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = lba + i;
        const bool data = controlAt(at) & 0x4;
        if ((sectorType == 1 && data) || (sectorType >= 2 && !data)) {
            CheckCondition(c, sk::kIllegalRequest, kAscIllegalMode, 0x00);
            return;
        }
        // Audio sectors are 2352 bytes whatever fields are asked for; data
        // sectors give the user data alone or the whole raw sector.
        const size_t size = (data && fields == 0x10) ? 2048 : kRawBlock;
        if (written + size > c.dataLen)
            break;
        bool ok = false;
        if (at == disc_.faults.readErrorLba) {
            ok = false;
        } else if (pressed) {
            ok = ReadImageSector(at, raw);
        } else {
            const int fd = DataFd();
            ok = fd >= 0 && ::pread(fd, raw, kRawBlock, static_cast<off_t>(at) * kRawBlock) == kRawBlock;
        }
        if (!ok) {
            CheckCondition(c, sk::kMediumError, kAscUnrecoveredRead, 0x00);
            return;
        }
        std::memcpy(c.data + written, size == kRawBlock ? raw : raw + 16, size);
        written += size;
    }
}

bool VirtualRecorder::ReadImageSector(int32_t lba, uint8_t* raw)
{
    for (const auto& seg : disc_.imageSegments) {
        if (lba < seg.start || lba >= seg.start + seg.frames)
            continue;
        // Keep the last image file open: tracks are read sector group by
        // sector group from the same file.
        if (imagePath_ != seg.path) {
            if (imageFd_ >= 0)
                ::close(imageFd_);
            imageFd_ = ::open(seg.path.c_str(), O_RDONLY | O_CLOEXEC);
            imagePath_ = imageFd_ >= 0 ? seg.path : std::string();
        }
        return imageFd_ >= 0 &&
               ::pread(imageFd_, raw, kRawBlock, seg.offset + static_cast<off_t>(lba - seg.start) * kRawBlock) == kRawBlock;
    }
    return false;
}

void VirtualRecorder::SynchronizeCache(Command& c)
{
    if (!RequireMedium(c))
        return;
    disc_.bufferFull = false;
}

void VirtualRecorder::CloseTrackSession(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int function = c.cdb[2] & 0x07;
    if (!disc_.IsRecordableCD() || disc_.finalized || (function != 1 && function != 2)) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    auto closeOpenTrack = [&]() {
        VirtualTrack t;
        t.start = disc_.openTrackStart;
        t.length = disc_.openTrackBlocks;
        t.session = disc_.closedSessions + 1;
        t.control = disc_.TrackMode() & 0x0F;
        const bool first = disc_.tracks.empty() || disc_.tracks.back().session <= disc_.closedSessions;
        t.pregap = first && t.start == 0 ? 0 : std::min<int32_t>(disc_.AudioPause(), t.start - disc_.RecordedEnd());
        if (t.pregap < 0)
            t.pregap = 0;
        disc_.tracks.push_back(t);
        disc_.openTrackStart = -1;
        disc_.openTrackBlocks = 0;
    };

    if (function == 1) {
        if (disc_.faults.failCloseTrack) {
            CheckCondition(c, sk::kMediumError, kAscCdControl, 0x00);
            return;
        }
        if (disc_.TestWrite() && !disc_.HasOpenTrack()) {
            if (disc_.simulatedBlocks == 0) {
                CheckCondition(c, sk::kIllegalRequest, kAscSequenceError, 0x00);
                return;
            }
            disc_.simulatedBlocks = 0;
            return;
        }
        if (!disc_.HasOpenTrack() || disc_.openTrackBlocks == 0) {
            CheckCondition(c, sk::kIllegalRequest, kAscSequenceError, 0x00);
            return;
        }
        if (c.cdb[5] != 0 && c.cdb[5] != disc_.OpenTrackNumber()) {
            CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
            return;
        }
        closeOpenTrack();
        if (!Save())
            CheckCondition(c, sk::kMediumError, kAscCdControl, 0x00);
        return;
    }

    if (disc_.faults.failCloseSession) {
        CheckCondition(c, sk::kMediumError, kAscSessionFixation, 0x00);
        return;
    }
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks = 0;
        return;
    }
    if (disc_.HasOpenTrack() && disc_.openTrackBlocks > 0)
        closeOpenTrack();
    const bool sessionHasTracks = !disc_.tracks.empty() && disc_.tracks.back().session > disc_.closedSessions;
    if (!sessionHasTracks) {
        CheckCondition(c, sk::kIllegalRequest, kAscSequenceError, 0x00);
        return;
    }
    ++disc_.closedSessions;
    // Multi-session 11b keeps the disc open for a next session (MMC-5 7.5.4.7).
    disc_.finalized = disc_.MultiSession() != 3;
    if (DataFd() >= 0 && ::ftruncate(dataFd_, static_cast<off_t>(disc_.RecordedEnd()) * kRawBlock) != 0) {
        CheckCondition(c, sk::kMediumError, kAscSessionFixation, 0x00);
        return;
    }
    if (!WriteCue() || !Save())
        CheckCondition(c, sk::kMediumError, kAscSessionFixation, 0x00);
}

void VirtualRecorder::ReadTrackInformation(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int addressType = c.cdb[1] & 0x03;
    const uint32_t value = be::Get32(c.cdb + 2);
    const size_t allocation = be::Get16(c.cdb + 7);
    if (disc_.IsDVD()) {
        DvdTrackInformation(c, addressType, value, allocation);
        return;
    }
    const int closed = static_cast<int>(disc_.tracks.size());
    const bool hasOpen = disc_.IsRecordableCD() && !disc_.finalized;
    const int last = closed + (hasOpen ? 1 : 0);

    int track = 0;
    if (addressType == 1) {
        track = value == 0xFF ? (hasOpen ? last : 0) : static_cast<int>(value);
    } else if (addressType == 0) {
        const int32_t lba = static_cast<int32_t>(value);
        for (int i = 0; i < closed; ++i)
            if (lba >= disc_.tracks[i].start - disc_.tracks[i].pregap && lba < disc_.tracks[i].start + disc_.tracks[i].length)
                track = i + 1;
        if (track == 0 && hasOpen && lba >= disc_.RecordedEnd())
            track = last;
    } else if (addressType == 2) {
        const int session = value == 0xFF ? disc_.SessionCount() : static_cast<int>(value);
        for (int i = closed - 1; i >= 0; --i)
            if (disc_.tracks[i].session == session)
                track = i + 1;
        if (track == 0 && hasOpen && session == disc_.closedSessions + 1)
            track = last;
    }
    if (track < 1 || track > last) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }

    uint8_t info[48] = {};
    be::Put16(info, sizeof info - 2);
    info[2] = static_cast<uint8_t>(track);
    if (track <= closed) {
        const VirtualTrack& t = disc_.tracks[track - 1];
        info[3] = static_cast<uint8_t>(t.session);
        info[5] = t.control & 0x0F;
        info[6] = (t.control & 0x4) ? 0x01 : 0x0F;
        info[7] = 0x02;  // LRA_V
        be::Put32(info + 8, static_cast<uint32_t>(t.start));
        be::Put32(info + 24, static_cast<uint32_t>(t.length));
        be::Put32(info + 28, static_cast<uint32_t>(t.start + t.length - 1));
    } else {
        const int32_t pause = disc_.AudioPause();
        const int32_t nwa = disc_.NextWritableAddress(pause);
        const int32_t start = disc_.HasOpenTrack() ? disc_.openTrackStart : nwa - disc_.simulatedBlocks;
        const int32_t written = nwa - start;
        const int32_t freeBlocks = std::max<int32_t>(0, disc_.leadOut - nwa);
        info[3] = static_cast<uint8_t>(disc_.closedSessions + 1);
        info[5] = disc_.TrackMode() & 0x0F;
        info[6] = static_cast<uint8_t>((written == 0 ? 0x40 : 0x00) | 0x0F);  // blank, no data mode yet
        info[7] = static_cast<uint8_t>(0x01 | (written > 0 ? 0x02 : 0x00));  // NWA_V, LRA_V
        be::Put32(info + 8, static_cast<uint32_t>(start));
        be::Put32(info + 12, static_cast<uint32_t>(nwa));
        be::Put32(info + 16, static_cast<uint32_t>(freeBlocks));
        be::Put32(info + 24, static_cast<uint32_t>(written + freeBlocks));
        if (written > 0)
            be::Put32(info + 28, static_cast<uint32_t>(nwa - 1));
    }
    Answer(c, info, allocation);
}

void VirtualRecorder::DvdTrackInformation(Command& c, int addressType, uint32_t value, size_t allocation)
{
    // One track over the whole disc, in session 1.
    const bool one = addressType == 1   ? value == 1 || value == 0xFF
                     : addressType == 0 ? value < static_cast<uint32_t>(kDvdBlocks)
                                        : value == 1 || value == 0xFF;
    if (!one) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    // A pressed DVD is recorded whole; a DVD+R or DVD-R here is blank.
    const bool blank = disc_.media != MediaKind::DvdRom;
    uint8_t info[48] = {};
    be::Put16(info, sizeof info - 2);
    info[2] = 1;
    info[3] = 1;
    info[5] = 0x04;                                              // data, recorded uninterrupted
    info[6] = static_cast<uint8_t>((blank ? 0x40 : 0x00) | 0x01);  // blank; data mode 1
    info[7] = blank ? 0x01 : 0x00;                               // NWA_V
    be::Put32(info + 16, static_cast<uint32_t>(blank ? kDvdBlocks : 0));
    be::Put32(info + 24, static_cast<uint32_t>(kDvdBlocks));
    Answer(c, info, allocation);
}

std::vector<VirtualTrack> VirtualRecorder::TocTracks() const
{
    if (disc_.media == MediaKind::DvdRom)
        return {VirtualTrack{0, kDvdBlocks, 0, 1, 0x04}};
    return disc_.IsCD() ? disc_.tracks : std::vector<VirtualTrack>{};
}

void VirtualRecorder::ReadBufferCapacity(Command& c)
{
    if (!RequireMedium(c))
        return;
    const uint32_t length = static_cast<uint32_t>(disc_.drive.bufferKB) * 1024u;
    uint8_t data[12] = {};
    be::Put16(data, sizeof data - 2);
    if (c.cdb[1] & 0x01) {
        // Block form: available blocks in bytes 8..11.
        be::Put32(data + 8, disc_.bufferFull ? 0 : length / kRawBlock);
    } else {
        be::Put32(data + 4, length);
        be::Put32(data + 8, disc_.bufferFull ? 0 : length);
    }
    Answer(c, data, be::Get16(c.cdb + 7));
}

void VirtualRecorder::ReadToc(Command& c)
{
    if (!RequireMedium(c))
        return;
    const bool msf = c.cdb[1] & 0x02;
    int format = c.cdb[2] & 0x0F;
    if (format == 0)
        format = c.cdb[9] >> 6;  // the older place of the format field
    const size_t allocation = be::Get16(c.cdb + 7);
    switch (format) {
    case 0: ReadTocFormatted(c, msf, c.cdb[6], allocation); break;
    case 1: ReadSessionInfo(c, msf, allocation); break;
    case 2: ReadFullToc(c, allocation); break;
    case 4: ReadAtip(c, allocation); break;
    default: CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00); break;
    }
}

void VirtualRecorder::ReadTocFormatted(Command& c, bool msf, uint8_t start, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    const int count = static_cast<int>(tracks.size());
    if (count == 0 || (start > count && start != 0xAA)) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    std::vector<uint8_t> toc(4);
    toc[2] = 1;
    toc[3] = static_cast<uint8_t>(count);
    auto add = [&](int number, uint8_t control, int32_t lba) {
        uint8_t d[8] = {};
        d[1] = static_cast<uint8_t>(0x10 | (control & 0x0F));  // ADR 1: Q holds the position
        d[2] = static_cast<uint8_t>(number);
        PutAddress(d + 4, lba, msf);
        toc.insert(toc.end(), d, d + 8);
    };
    for (int n = std::max<int>(start, 1); n <= count && start != 0xAA; ++n)
        add(n, tracks[n - 1].control, tracks[n - 1].start);
    add(0xAA, tracks.back().control, tracks.back().start + tracks.back().length);
    be::Put16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    Answer(c, toc, allocation);
}

void VirtualRecorder::ReadSessionInfo(Command& c, bool msf, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    if (tracks.empty()) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    const bool pressed = disc_.media == MediaKind::CdRom || disc_.media == MediaKind::DvdRom;
    const int lastComplete = std::max(1, pressed ? 1 : disc_.closedSessions);
    int first = 0;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].session == lastComplete) {
            first = static_cast<int>(i);
            break;
        }
    uint8_t data[12] = {};
    be::Put16(data, sizeof data - 2);
    data[2] = 1;
    data[3] = static_cast<uint8_t>(lastComplete);
    data[5] = static_cast<uint8_t>(0x10 | (tracks[first].control & 0x0F));
    data[6] = static_cast<uint8_t>(first + 1);
    PutAddress(data + 8, tracks[first].start, msf);
    Answer(c, data, allocation);
}

void VirtualRecorder::ReadFullToc(Command& c, size_t allocation)
{
    const std::vector<VirtualTrack> tracks = TocTracks();
    if (tracks.empty()) {
        CheckCondition(c, sk::kIllegalRequest, kAscInvalidField, 0x00);
        return;
    }
    const int sessions = std::max(1, tracks.back().session);
    std::vector<uint8_t> toc(4);
    toc[2] = 1;
    toc[3] = static_cast<uint8_t>(sessions);
    auto add = [&](int session, uint8_t control, uint8_t point, int32_t lba, uint8_t pmin, uint8_t psec) {
        uint8_t d[11] = {};
        d[0] = static_cast<uint8_t>(session);
        d[1] = static_cast<uint8_t>(0x10 | (control & 0x0F));
        d[3] = point;
        if (lba != INT32_MIN) {
            uint8_t m[4];
            PutMsf(m, lba);
            d[8] = m[1];
            d[9] = m[2];
            d[10] = m[3];
        } else {
            d[8] = pmin;
            d[9] = psec;
        }
        toc.insert(toc.end(), d, d + 11);
    };
    for (int s = 1; s <= sessions; ++s) {
        int first = 0;
        int last = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session != s)
                continue;
            if (!first)
                first = static_cast<int>(i) + 1;
            last = static_cast<int>(i) + 1;
        }
        if (!first)
            continue;
        const VirtualTrack& lt = tracks[last - 1];
        add(s, tracks[first - 1].control, 0xA0, INT32_MIN, static_cast<uint8_t>(first), 0x00);
        add(s, lt.control, 0xA1, INT32_MIN, static_cast<uint8_t>(last), 0);
        add(s, lt.control, 0xA2, lt.start + lt.length, 0, 0);
        for (int n = first; n <= last; ++n)
            add(s, tracks[n - 1].control, static_cast<uint8_t>(n), tracks[n - 1].start, 0, 0);
    }
    be::Put16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    Answer(c, toc, allocation);
}

}  // namespace pyrelle
