// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder itself: opening its folder, the command observer, the reply
// helpers every handler shares, the dispatch of command blocks, and the unit's
// own state (readiness, sense, tray, lock, a medium changed under a burn).
// Each group of commands has a file of its own: VirtualRecorderIdentity.cpp
// (identity and capabilities), VirtualRecorderDiscInfo.cpp (disc and track
// information), VirtualRecorderRead.cpp, VirtualRecorderWrite.cpp, and
// VirtualRecorderState.cpp keeps the folder.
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

namespace pyrelle {

namespace {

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
    // InitDriveState runs before Load and the speeds are set only after it, so the read and write
    // speeds start at whatever maxima the loaded state holds.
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
    // Example: letter 'D' gives target 3; a letter outside 'A' to 'Z', lowercase included, gives
    // target 0.
    address = {0, 0, slot, 0};
    return true;
}

ScsiReply VirtualRecorder::Execute(const ScsiRequest& request)
{
    ScsiReply reply;
    // The reply counts as delivered even for a missing or empty block, which comes back with its
    // default status and no sense.
    reply.delivered = true;
    if (!request.cdb || request.cdbLen == 0)
        return reply;
    // Copied into a zeroed 16-byte buffer so handlers may read any byte up to 15 whatever the
    // block's length; a longer block is cut to 16 bytes, for the observer as well.
    uint8_t cdb[16] = {};
    std::memcpy(cdb, request.cdb, std::min<size_t>(request.cdbLen, sizeof cdb));
    {
        // The one mutex guards both replacing the observer and calling it, so a call never sees it
        // half replaced; both statics are built on first use.
        std::lock_guard<std::mutex> lock(ObserverMutex());
        if (TheObserver())
            TheObserver()(folder_, std::span<const uint8_t>(cdb, std::min<size_t>(request.cdbLen, sizeof cdb)));
    }
    // Runs before dispatch, so a hand edit of disc.ini already counts for this very command.
    ReloadIfEdited();
    // The data pointer is dropped when the length is zero and the length when the pointer is null,
    // so handlers see either both or neither.
    Command c{cdb, request.cdbLen, request.dataIn, request.dataLen ? request.data : nullptr,
              request.data ? request.dataLen : 0, &reply};
    Dispatch(c);
    return reply;
}

void VirtualRecorder::CheckCondition(Command& c, uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Fixed-format sense of 18 bytes with only the low four bits of the key kept; a copy stays in
    // lastSense_ for a later REQUEST SENSE.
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
    // The smallest of the three wins: a 34-byte answer, allocation 8 and a 255-byte buffer copy 8
    // bytes; nothing is copied when any is zero or no buffer was given.
    const size_t n = std::min({answer.size(), allocation, c.dataLen});
    if (n && c.data)
        std::memcpy(c.data, answer.data(), n);
}

bool VirtualRecorder::RequireMedium(Command& c)
{
    if (disc_.MediumPresent())
        return true;
    CheckCondition(c, sk::kNotReady, asc::kNoMedium, disc_.trayOpen ? 0x02 : 0x01);
    return false;
}

void VirtualRecorder::Dispatch(Command& c)
{
    const uint8_t opcode = c.cdb[0];
    // REQUEST SENSE must see the sense of the command before it, so only that opcode leaves
    // lastSense_ in place.
    if (opcode != op::kRequestSense)
        std::memset(lastSense_, 0, sizeof lastSense_);
    if (disc_.faults.changeMediumOpcode == opcode) {
        // The fault counts down once per matching command: a count of 3 swaps the disc on the
        // third; until then the lowered count is saved to disc.ini.
        if (--disc_.faults.changeMediumCount <= 0)
            ChangeMedium();
        else
            Save();
    }
    // A changed medium is reported once, to the first command that is not
    // allowed to pass a unit attention (SPC-3 5.9.7).
    if (disc_.unitAttention && opcode != op::kInquiry && opcode != op::kRequestSense &&
        opcode != op::kGetConfiguration && opcode != op::kGetEventStatus) {
        // Cleared before it is reported, so the attention reaches only this one command.
        disc_.unitAttention = false;
        CheckCondition(c, sk::kUnitAttention, asc::kMediumChanged, 0x00);
        return;
    }
    // A drive spinning up answers every command that needs the disc turning
    // with "becoming ready" until it is up to speed.
    const bool needsSpin = opcode == op::kTestUnitReady || opcode == op::kReadTocPmaAtip || opcode == op::kReadCd ||
                           opcode == op::kRead10;
    if (needsSpin && disc_.MediumPresent() && disc_.faults.becomingReady > 0) {
        // Each refused command uses up one of the count and saves it: becomingReady 2 refuses two
        // such commands and lets the third through. Without a medium the count is left alone.
        --disc_.faults.becomingReady;
        Save();
        CheckCondition(c, sk::kNotReady, asc::kNotReady, 0x01);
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
    case op::kSendCueSheet: SendCueSheet(c); break;
    case op::kReadSubChannel: ReadSubChannel(c); break;
    case op::kReadDiscStructure: ReadDiscStructure(c); break;
    case op::kSetCdSpeed: SetCdSpeed(c); break;
    case op::kReadCd: ReadCd(c); break;
    default: CheckCondition(c, sk::kIllegalRequest, asc::kInvalidOpcode, 0x00); break;
    }
}

void VirtualRecorder::TestUnitReady(Command& c)
{
    // Good status is the reply's default; only a missing medium or a pressed CD-ROM whose image is
    // marked bad changes it.
    if (!RequireMedium(c))
        return;
    if (disc_.media == MediaKind::CdRom && disc_.imageBad)
        CheckCondition(c, sk::kNotReady, asc::kIncompatibleMedium, 0x01);
}

void VirtualRecorder::RequestSense(Command& c)
{
    uint8_t sense[18] = {};
    // A zero first byte means nothing is stored; the answer is then a fixed-format block with key,
    // ASC and ASCQ all zero.
    if (lastSense_[0]) {
        std::memcpy(sense, lastSense_, sizeof sense);
    } else {
        sense[0] = 0x70;
        sense[7] = 10;
    }
    // Cleared after reading, so a second REQUEST SENSE in a row answers with no sense; byte 4 is
    // the allocation length.
    std::memset(lastSense_, 0, sizeof lastSense_);
    Answer(c, sense, c.cdb[4]);
}

void VirtualRecorder::StartStopUnit(Command& c)
{
    // Byte 4: bit 1 is LoEj, bit 0 Start. Without LoEj a start only checks for a medium and a stop
    // does nothing.
    const bool loadEject = c.cdb[4] & 0x02;
    const bool start = c.cdb[4] & 0x01;
    if (!loadEject) {
        if (start)
            RequireMedium(c);
        return;
    }
    if (!start) {
        if (disc_.locked) {
            CheckCondition(c, sk::kIllegalRequest, asc::kRemovalPrevented, 0x02);
            return;
        }
        if (!disc_.trayOpen) {
            // Opening drops any session-at-once stream and the read cache; if disc.ini cannot be
            // saved the tray goes back to closed and the command fails, so file and memory agree.
            disc_.trayOpen = true;
            disc_.sao.reset();
            ForgetReads();
            if (!Save()) {
                disc_.trayOpen = false;
                CheckCondition(c, sk::kHardwareError, asc::kInternalFailure, 0x00);
            }
        }
        return;
    }
    // Closing a closed tray, like opening an open one, does nothing and leaves any pending unit
    // attention as it was.
    if (disc_.trayOpen) {
        disc_.trayOpen = false;
        if (!Save()) {
            disc_.trayOpen = true;
            CheckCondition(c, sk::kHardwareError, asc::kInternalFailure, 0x00);
            return;
        }
        // Only a tray that closes on a disc reports a medium change to the next command.
        disc_.unitAttention = disc_.media != MediaKind::None;
    }
}

void VirtualRecorder::PreventAllow(Command& c)
{
    // Only bit 0 of byte 4 counts, and the lock is not saved to disc.ini here.
    disc_.locked = c.cdb[4] & 0x01;
}

void VirtualRecorder::ChangeMedium()
{
    // The new disc keeps the drive, fault settings, speeds and mode pages; the change fault itself
    // is reset to opcode -1 and count 1.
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
    // A changedMedium of "recorded", or any name ParseMedia rejects, gives a CD-R.
    if (recorded || !ParseMedia(next.faults.changedMedium, next.media))
        next.media = MediaKind::CdR;
    next.tracks.clear();
    int32_t blocks = 0;
    if (recorded) {
        // A finished audio CD-R of four seconds of silence.
        VirtualTrack t;
        // 300 blocks at 75 per second; with one closed, finalized session the data file must hold
        // 300 raw sectors.
        t.length = 300;
        next.tracks.push_back(t);
        next.closedSessions = 1;
        next.finalized = true;
        blocks = t.length;
    }
    next.unitAttention = next.media != MediaKind::None;
    disc_ = std::move(next);
    // The old disc's cached reads must not be served for the new one.
    ForgetReads();
    std::error_code ec;
    // The old cue sheet goes; one is written again only for the recorded disc.
    std::filesystem::remove(std::filesystem::path(folder_) / "disc.cue", ec);
    const int fd = DataFd();
    // The data file is emptied, then grown to the new disc's size, 300 × kRawBlock bytes or none;
    // any failure is ignored.
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t{blocks} * kRawBlock) != 0) {
        // Sectors the folder could not take read back as unreadable, as on a damaged disc.
    }
    if (recorded)
        WriteCue();
    Save();
}

}  // namespace pyrelle
