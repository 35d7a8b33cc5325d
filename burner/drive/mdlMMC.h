// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cCDROM.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pyrelle::mdlMMC {

// One MMC command as the drive layer sends it: the block, its length, the
// data direction, how many bytes the transport moves, the time-out in seconds
// and whether the transport waits without a limit.
struct MmcCommand {
    uint8_t cdb[12] = {};
    int cdbLen = 0;
    int dir = kDirIn;
    uint32_t buflen = 0;
    uint32_t timeout = 5;
    bool wait = false;
};

// Command builders (MMC-5). Each sets only the bytes the command needs.
namespace build {
MmcCommand TestUnitReady();
MmcCommand Inquiry();
MmcCommand StartStopUnit(bool load);
MmcCommand PreventAllow(bool lock);
MmcCommand ReadCapacity();
MmcCommand Write10(int32_t lba, uint16_t blocks, uint32_t bytes);
MmcCommand SynchronizeCache();
MmcCommand GetConfiguration(uint8_t requestedType, uint16_t startingFeature, uint16_t allocation);
MmcCommand GetEventStatus(uint8_t allocation);
MmcCommand ReadDiscInformation(uint16_t allocation);
MmcCommand ReadTrackInformation(uint8_t addressType, uint8_t track, uint16_t allocation);
MmcCommand ModeSelect10(uint16_t parameterLength);
MmcCommand ModeSense10(uint8_t pageCode, bool defaults, bool noBlockDescriptors, uint16_t allocation);
MmcCommand CloseTrackSession(uint8_t function, uint8_t track);
MmcCommand ReadBufferCapacity();
MmcCommand ReadTocPmaAtip(bool msf, uint8_t format, uint8_t trackOrSession, uint16_t allocation);
MmcCommand ReadDiscStructure(uint32_t address, uint8_t layer, uint8_t format, uint16_t allocation);
MmcCommand SetCDSpeed(uint8_t rotation, uint32_t readSpeed, uint32_t writeSpeed);
MmcCommand SendCueSheet(uint32_t bytes);
MmcCommand ReadSubChannel(bool msf, uint8_t format, uint8_t track, uint16_t allocation);
}  // namespace build

inline constexpr uint8_t kCloseTrack = 1;
inline constexpr uint8_t kCloseSession = 2;
inline constexpr uint8_t kRotationCLV = 0x00;
inline constexpr uint8_t kRotationCAV = 0x01;

// Sends a built command with the caller's buffer. The transport moves at most
// buf.size() bytes, so a short buffer is never overrun. True on GOOD status;
// the sense stays in the transport.
bool Exec(cCDROM& cd, const std::string& drvID, const MmcCommand& command, std::span<uint8_t> buf = {});

// Single commands. Buffers are the caller's; reading commands want the
// allocation length (one more byte where noted) and fill what fits.
bool TestUnitReady(cCDROM& cd, const std::string& drvID);
bool Inquiry(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf57);
bool LoadMedium(cCDROM& cd, const std::string& drvID);
bool EjectMedium(cCDROM& cd, const std::string& drvID);
bool PreventAllow(cCDROM& cd, const std::string& drvID, bool lock);
bool ReadCapacity(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf8);
bool Write10(cCDROM& cd, const std::string& drvID, int32_t lba, uint16_t blocks, const void* data, uint32_t bytes);
bool SynchronizeCache(cCDROM& cd, const std::string& drvID);
bool GetConfiguration(cCDROM& cd, const std::string& drvID, uint8_t requestedType, uint16_t startingFeature,
                      uint16_t allocation, std::span<uint8_t> bufAllocPlus1);
bool GetEventStatus(cCDROM& cd, const std::string& drvID, uint8_t allocation, std::span<uint8_t> buf);
bool ReadDiscInformation(cCDROM& cd, const std::string& drvID, uint16_t allocation, std::span<uint8_t> buf);
bool ReadTrackInformation(cCDROM& cd, const std::string& drvID, uint8_t addressType, uint8_t track,
                          uint16_t allocation, std::span<uint8_t> buf);
bool ModeSelect10(cCDROM& cd, const std::string& drvID, std::span<const uint8_t> parameters);
bool ModeSense10(cCDROM& cd, const std::string& drvID, uint8_t pageCode, bool defaults, bool noBlockDescriptors,
                 uint16_t allocation, std::span<uint8_t> bufAllocPlus1);
bool CloseTrackSession(cCDROM& cd, const std::string& drvID, uint8_t function, uint8_t track);
bool ReadBufferCapacity(cCDROM& cd, const std::string& drvID, std::span<uint8_t> buf12);
bool ReadTocPmaAtip(cCDROM& cd, const std::string& drvID, bool msf, uint8_t format, uint8_t trackOrSession,
                    uint16_t allocation, std::span<uint8_t> buf);
bool ReadDiscStructure(cCDROM& cd, const std::string& drvID, uint32_t address, uint8_t layer, uint8_t format,
                       uint16_t allocation, std::span<uint8_t> buf);
// The session-at-once layout (MMC-5 6.33): 8-byte entries.
bool SendCueSheet(cCDROM& cd, const std::string& drvID, std::span<const uint8_t> cueSheet);
// READ SUB-CHANNEL with SubQ: format 1 the current position, 2 the media
// catalogue number, 3 the ISRC of `track`.
bool ReadSubChannel(cCDROM& cd, const std::string& drvID, bool msf, uint8_t format, uint8_t track,
                    uint16_t allocation, std::span<uint8_t> buf);
// Speeds in kB/s; 65535 and above ask for the drive's highest speed.
bool SetCDSpeed(cCDROM& cd, const std::string& drvID, uint8_t rotation, uint32_t readSpeed, uint32_t writeSpeed);

// TEST UNIT READY with retries: no medium (ASC 3Ah) fails at once; a drive
// becoming ready (04h/01h) or a changed medium (6/28h) is asked up to five
// more times a second apart, then once more. At most seven commands.
bool TestUnitReadyRetry(cCDROM& cd, const std::string& drvID);

// WRITE(10) that waits out a full drive buffer: a failure is retried after
// 50 ms, up to 20 times, while READ BUFFER CAPACITY shows data still in the
// buffer; a medium write error (3/0Ch) or an empty buffer fails at once.
bool WriteRetry(cCDROM& cd, const std::string& drvID, int32_t lba, uint16_t blocks, const void* data, uint32_t bytes);

// The wait between retries, in milliseconds. Tests install one that returns
// at once; nullptr restores the real sleep.
void SetSleep(std::function<void(unsigned ms)> sleep);

}  // namespace pyrelle::mdlMMC
