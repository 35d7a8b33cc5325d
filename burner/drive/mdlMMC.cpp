// SPDX-License-Identifier: GPL-3.0-or-later
#include "mdlMMC.h"

#include "BigEndian.h"
#include "MessagePump.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace pyrelle::mdlMMC {

namespace {

// After a first failed TEST UNIT READY, up to 5 more polls are made one second apart, then one
// final poll. The worst case is about 5 seconds and 7 commands.
constexpr int kTurExtraPolls = 5;
constexpr unsigned kTurPollMs = 1000;
// Allows up to 21 WRITE(10) attempts, 50 ms apart.
constexpr int kWriteRetries = 20;
constexpr unsigned kWriteRetryMs = 50;
// Standard additional sense codes: 3Ah is medium not present, 04h/01h is becoming ready, 28h is a
// medium change, and 0Ch is a write error.
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscNotReady = 0x04;
constexpr uint8_t kAscqBecomingReady = 0x01;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kAscWriteError = 0x0C;

// A function-local static holds the replaceable wait for the whole process. It starts empty and is
// set only by SetSleep.
std::function<void(unsigned)>& Sleeper()
{
    static std::function<void(unsigned)> sleep;
    return sleep;
}

void Sleep(unsigned ms)
{
    // An installed sleeper takes over completely, so the retry loops below do not really block.
    if (auto& s = Sleeper())
        s(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Fills only the opcode and the transfer settings; each builder below writes the rest of the CDB.
// dir, timeout and wait are handed to ExecCMD unchanged by Exec.
MmcCommand Make(uint8_t opcode, int length, int dir, uint32_t buflen, uint32_t timeout, bool wait)
{
    MmcCommand c;
    c.cdb[0] = opcode;
    c.cdbLen = length;
    c.dir = dir;
    c.buflen = buflen;
    c.timeout = timeout;
    c.wait = wait;
    return c;
}

}  // namespace

namespace build {

MmcCommand TestUnitReady()
{
    return Make(op::kTestUnitReady, 6, kDirIn, 0, 5, false);
}

MmcCommand Inquiry()
{
    // Sets a CDB allocation length of 56 while the transfer length is 57, which matches the buf57
    // buffer of Inquiry.
    MmcCommand c = Make(op::kInquiry, 6, kDirIn, 57, 5, true);
    c.cdb[4] = 0x38;
    return c;
}

MmcCommand StartStopUnit(bool load)
{
    MmcCommand c = Make(op::kStartStopUnit, 6, kDirIn, 0, 5, false);
    c.cdb[4] = load ? 0x03 : 0x02;  // LoEj with Start (load) or without (eject), MMC-5 6.39
    return c;
}

MmcCommand PreventAllow(bool lock)
{
    MmcCommand c = Make(op::kPreventAllow, 6, kDirIn, 0, 5, false);
    // Bit 0 is Prevent: 1 keeps the tray from opening, 0 allows it.
    c.cdb[4] = lock ? 0x01 : 0x00;
    return c;
}

MmcCommand ReadCapacity()
{
    return Make(op::kReadCapacity, 10, kDirIn, 8, 10, false);
}

MmcCommand Write10(int32_t lba, uint16_t blocks, uint32_t bytes)
{
    // The LBA goes in CDB bytes 2-5 and the count in blocks in bytes 7-8. The byte count is
    // separate, so the caller must keep blocks and bytes consistent.
    MmcCommand c = Make(op::kWrite10, 10, kDirOut, bytes, 5, true);
    be::Put32(c.cdb + 2, static_cast<uint32_t>(lba));
    be::Put16(c.cdb + 7, blocks);
    return c;
}

MmcCommand SynchronizeCache()
{
    return Make(op::kSynchronizeCache, 10, kDirOut, 0, 5, true);
}

MmcCommand GetConfiguration(uint8_t requestedType, uint16_t startingFeature, uint16_t allocation)
{
    // The addition is done in unsigned, so an allocation of FFFFh gives a transfer length of
    // 10000h without wrapping. The caller's buffer must be one byte longer than the allocation.
    MmcCommand c = Make(op::kGetConfiguration, 10, kDirIn, allocation + 1u, 10, false);
    c.cdb[1] = requestedType;
    be::Put16(c.cdb + 2, startingFeature);
    be::Put16(c.cdb + 7, allocation);
    return c;
}

MmcCommand GetEventStatus(uint8_t allocation)
{
    MmcCommand c = Make(op::kGetEventStatus, 10, kDirIn, allocation, 5, false);
    c.cdb[1] = 0x01;  // polled
    c.cdb[4] = 0x10;  // media event class
    c.cdb[8] = allocation;
    return c;
}

MmcCommand ReadDiscInformation(uint16_t allocation)
{
    MmcCommand c = Make(op::kReadDiscInformation, 10, kDirIn, allocation, 10, false);
    be::Put16(c.cdb + 7, allocation);
    return c;
}

MmcCommand ReadTrackInformation(uint8_t addressType, uint8_t track, uint16_t allocation)
{
    MmcCommand c = Make(op::kReadTrackInformation, 10, kDirIn, allocation, 5, false);
    c.cdb[1] = addressType;
    // The track number fills the low byte of the 32-bit field: track 3 becomes 00 00 00 03.
    be::Put32(c.cdb + 2, track);
    be::Put16(c.cdb + 7, allocation);
    return c;
}

MmcCommand ModeSelect10(uint16_t parameterLength)
{
    MmcCommand c = Make(op::kModeSelect10, 10, kDirOut, parameterLength, 5, true);
    c.cdb[1] = 0x10;  // PF: the list holds pages in the standard format
    be::Put16(c.cdb + 7, parameterLength);
    return c;
}

MmcCommand ModeSense10(uint8_t pageCode, bool defaults, bool noBlockDescriptors, uint16_t allocation)
{
    // Like GET CONFIGURATION, this transfers allocation + 1 bytes.
    MmcCommand c = Make(op::kModeSense10, 10, kDirIn, allocation + 1u, 5, false);
    // 08h is the DBD bit, which asks the drive to leave out block descriptors.
    c.cdb[1] = noBlockDescriptors ? 0x08 : 0x00;
    // For example, page 05h with defaults gives 85h.
    c.cdb[2] = static_cast<uint8_t>((pageCode & 0x3F) | (defaults ? 0x80 : 0x00));  // PC 10b = defaults
    be::Put16(c.cdb + 7, allocation);
    return c;
}

MmcCommand CloseTrackSession(uint8_t function, uint8_t track)
{
    MmcCommand c = Make(op::kCloseTrackSession, 10, kDirOut, 0, 5, true);
    c.cdb[2] = function;
    c.cdb[5] = track;
    return c;
}

MmcCommand ReadBufferCapacity()
{
    // The 12-byte answer has the buffer length in bytes 4-7 and the blank length in bytes 8-11,
    // which is what WriteRetry reads.
    MmcCommand c = Make(op::kReadBufferCapacity, 10, kDirIn, 12, 5, false);
    c.cdb[8] = 12;
    return c;
}

MmcCommand ReadTocPmaAtip(bool msf, uint8_t format, uint8_t trackOrSession, uint16_t allocation)
{
    MmcCommand c = Make(op::kReadTocPmaAtip, 10, kDirIn, allocation, 5, false);
    c.cdb[1] = msf ? 0x02 : 0x00;
    c.cdb[2] = format;
    c.cdb[6] = trackOrSession;
    be::Put16(c.cdb + 7, allocation);
    return c;
}

MmcCommand ReadDiscStructure(uint32_t address, uint8_t layer, uint8_t format, uint16_t allocation)
{
    MmcCommand c = Make(op::kReadDiscStructure, 12, kDirIn, allocation, 10, false);
    be::Put32(c.cdb + 2, address);
    c.cdb[6] = layer;
    c.cdb[7] = format;
    be::Put16(c.cdb + 8, allocation);
    return c;
}

MmcCommand SetCDSpeed(uint8_t rotation, uint32_t readSpeed, uint32_t writeSpeed)
{
    MmcCommand c = Make(op::kSetCdSpeed, 12, kDirOut, 0, 5, false);
    c.cdb[1] = rotation;
    // Both speeds fit in 16 bits. Any value above FFFFh becomes FFFFh, the drive's highest.
    be::Put16(c.cdb + 2, std::min<uint32_t>(readSpeed, 0xFFFF));
    be::Put16(c.cdb + 4, std::min<uint32_t>(writeSpeed, 0xFFFF));
    return c;
}

MmcCommand SendCueSheet(uint32_t bytes)
{
    // The drive may take its time checking the sheet against the disc.
    MmcCommand c = Make(op::kSendCueSheet, 10, kDirOut, bytes, 5, true);
    // The parameter list length is a 24-bit field in CDB bytes 6-8.
    be::Put24(c.cdb + 6, bytes);
    return c;
}

MmcCommand ReadSubChannel(bool msf, uint8_t format, uint8_t track, uint16_t allocation)
{
    MmcCommand c = Make(op::kReadSubChannel, 10, kDirIn, allocation, 5, false);
    c.cdb[1] = msf ? 0x02 : 0x00;
    c.cdb[2] = 0x40;  // SubQ: return the sub-channel data
    c.cdb[3] = format;
    c.cdb[6] = track;
    be::Put16(c.cdb + 7, allocation);
    return c;
}

}  // namespace build

bool Exec(cCDROM& cd, const std::string& drvID, const MmcCommand& command, std::span<uint8_t> buf)
{
    // The transfer length is the smaller of the command's length and the span's size. When that is
    // 0, a null pointer goes to the transport.
    const uint32_t buflen = static_cast<uint32_t>(std::min<size_t>(command.buflen, buf.size()));
    return cd.ExecCMD(drvID, command.cdb, command.cdbLen, command.wait, command.dir,
                      buflen ? buf.data() : nullptr, buflen, command.timeout);
}

bool TestUnitReady(cCDROM& cd, const std::string& drvID)
{
    return Exec(cd, drvID, build::TestUnitReady());
}

bool Inquiry(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf57)
{
    return Exec(cd, drvID, build::Inquiry(), buf57);
}

bool LoadMedium(cCDROM& cd, const std::string& drvID)
{
    return Exec(cd, drvID, build::StartStopUnit(true));
}

bool EjectMedium(cCDROM& cd, const std::string& drvID)
{
    return Exec(cd, drvID, build::StartStopUnit(false));
}

bool PreventAllow(cCDROM& cd, const std::string& drvID, bool lock)
{
    return Exec(cd, drvID, build::PreventAllow(lock));
}

bool ReadCapacity(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf8)
{
    return Exec(cd, drvID, build::ReadCapacity(), buf8);
}

bool Write10(cCDROM& cd, const std::string& drvID, int32_t lba, uint16_t blocks, const void* data, uint32_t bytes)
{
    // The transport's buffer pointer is not const; a write only reads from it.
    auto* p = static_cast<uint8_t*>(const_cast<void*>(data));
    // A null data pointer sends length 0, even though the CDB still names the blocks.
    return Exec(cd, drvID, build::Write10(lba, blocks, bytes), std::span<uint8_t>(p, data ? bytes : 0));
}

bool SynchronizeCache(cCDROM& cd, const std::string& drvID)
{
    return Exec(cd, drvID, build::SynchronizeCache());
}

bool GetConfiguration(cCDROM& cd, const std::string& drvID, uint8_t requestedType, uint16_t startingFeature,
                      uint16_t allocation, std::span<uint8_t> bufAllocPlus1)
{
    return Exec(cd, drvID, build::GetConfiguration(requestedType, startingFeature, allocation), bufAllocPlus1);
}

bool GetEventStatus(cCDROM& cd, const std::string& drvID, uint8_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::GetEventStatus(allocation), buf);
}

bool ReadDiscInformation(cCDROM& cd, const std::string& drvID, uint16_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::ReadDiscInformation(allocation), buf);
}

bool ReadTrackInformation(cCDROM& cd, const std::string& drvID, uint8_t addressType, uint8_t track,
                          uint16_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::ReadTrackInformation(addressType, track, allocation), buf);
}

bool ModeSelect10(cCDROM& cd, const std::string& drvID, std::span<const uint8_t> parameters)
{
    // Lists longer than 65535 bytes are cut to fit the 16-bit parameter length.
    const auto length = static_cast<uint16_t>(std::min<size_t>(parameters.size(), 0xFFFF));
    // Copying lets the header be cleared without touching the caller's buffer; clsWriterParams
    // keeps its buffer as MODE SENSE gave it.
    std::vector<uint8_t> list(parameters.begin(), parameters.begin() + length);
    // Pages are usually sent back as MODE SENSE gave them, but in MODE SELECT
    // the header's mode data length is reserved: drives may refuse a list that
    // carries one.
    for (size_t i = 0; i < 2 && i < list.size(); ++i)
        list[i] = 0;
    return Exec(cd, drvID, build::ModeSelect10(length), std::span<uint8_t>(list.data(), list.size()));
}

bool ModeSense10(cCDROM& cd, const std::string& drvID, uint8_t pageCode, bool defaults, bool noBlockDescriptors,
                 uint16_t allocation, std::span<uint8_t> bufAllocPlus1)
{
    return Exec(cd, drvID, build::ModeSense10(pageCode, defaults, noBlockDescriptors, allocation), bufAllocPlus1);
}

bool CloseTrackSession(cCDROM& cd, const std::string& drvID, uint8_t function, uint8_t track)
{
    return Exec(cd, drvID, build::CloseTrackSession(function, track));
}

bool ReadBufferCapacity(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf12)
{
    return Exec(cd, drvID, build::ReadBufferCapacity(), buf12);
}

bool ReadTocPmaAtip(cCDROM& cd, const std::string& drvID, bool msf, uint8_t format, uint8_t trackOrSession,
                    uint16_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::ReadTocPmaAtip(msf, format, trackOrSession, allocation), buf);
}

bool ReadDiscStructure(cCDROM& cd, const std::string& drvID, uint32_t address, uint8_t layer, uint8_t format,
                       uint16_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::ReadDiscStructure(address, layer, format, allocation), buf);
}

bool SendCueSheet(cCDROM& cd, const std::string& drvID, std::span<const uint8_t> cueSheet)
{
    // As with WRITE(10), the transport's pointer is not const but only read.
    std::vector<uint8_t> sheet(cueSheet.begin(), cueSheet.end());
    return Exec(cd, drvID, build::SendCueSheet(static_cast<uint32_t>(sheet.size())),
                std::span<uint8_t>(sheet.data(), sheet.size()));
}

bool ReadSubChannel(cCDROM& cd, const std::string& drvID, bool msf, uint8_t format, uint8_t track,
                    uint16_t allocation, std::span<uint8_t> buf)
{
    return Exec(cd, drvID, build::ReadSubChannel(msf, format, track, allocation), buf);
}

bool SetCDSpeed(cCDROM& cd, const std::string& drvID, uint8_t rotation, uint32_t readSpeed, uint32_t writeSpeed)
{
    return Exec(cd, drvID, build::SetCDSpeed(rotation, readSpeed, writeSpeed));
}

bool TestUnitReadyRetry(cCDROM& cd, const std::string& drvID)
{
    // Success on the first try ends at once. After that, only the last sense data decides whether
    // it is worth waiting.
    if (TestUnitReady(cd, drvID))
        return true;
    // No medium is checked first, whatever the sense key is, because waiting will not make a disc
    // appear.
    if (cd.LastASC() == kAscMediumNotPresent)
        return false;
    const bool becomingReady = cd.LastASC() == kAscNotReady && cd.LastASCQ() == kAscqBecomingReady;
    const bool mediumChanged = cd.LastSK() == sk::kUnitAttention && cd.LastASC() == kAscMediumChanged;
    if (!becomingReady && !mediumChanged)
        return false;
    // Waits one second after each failed poll and stops early on success.
    for (int i = 0; i < kTurExtraPolls; ++i) {
        if (TestUnitReady(cd, drvID))
            break;
        Sleep(kTurPollMs);
    }
    // The final poll decides the result even when the loop ended on a success. That costs one more
    // command, but the answer reflects the drive's latest state.
    return TestUnitReady(cd, drvID);
}

// Retries a failed write only while the drive's buffer still holds data it is working off. A
// failure with a full or part-full buffer is taken as busy, not broken.
bool WriteRetry(cCDROM& cd, const std::string& drvID, int32_t lba, uint16_t blocks, const void* data, uint32_t bytes)
{
    for (int retries = 0;; ++retries) {
        if (Write10(cd, drvID, lba, blocks, data, bytes))
            return true;
        // A medium error with ASC 0Ch is a real write error, so it fails at once without retrying.
        if (cd.LastSK() == sk::kMediumError && cd.LastASC() == kAscWriteError)
            return false;
        if (retries >= kWriteRetries)
            return false;
        uint8_t capacity[12] = {};
        // If the buffer capacity cannot be read, the failure cannot be told apart from an error,
        // so the write gives up.
        if (!ReadBufferCapacity(cd, drvID, capacity))
            return false;
        const uint32_t length = be::Get32(capacity + 4);
        const uint32_t blank = be::Get32(capacity + 8);
        // An empty buffer (blank == length) means nothing is pending that could explain the
        // failure. A length of 0 gives no information, and blank > length is not a valid answer.
        // For example, length 2 MiB with blank 512 KiB retries, while length 2 MiB with blank 2
        // MiB stops.
        if (blank == length || length == 0 || blank > length)
            return false;
        // DoEvents runs after the pause, between attempts.
        Sleep(kWriteRetryMs);
        DoEvents();
    }
}

// Replaces the wait used by TestUnitReadyRetry and WriteRetry. An empty function brings back the
// real sleep.
void SetSleep(std::function<void(unsigned ms)> sleep)
{
    Sleeper() = std::move(sleep);
}

}  // namespace pyrelle::mdlMMC
