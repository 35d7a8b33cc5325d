// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pyrelle {

// Operation codes, named once (SPC-3, MMC-5).
namespace op {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRequestSense = 0x03;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kModeSelect6 = 0x15;
inline constexpr uint8_t kModeSense6 = 0x1A;
inline constexpr uint8_t kStartStopUnit = 0x1B;
inline constexpr uint8_t kPreventAllow = 0x1E;
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kSynchronizeCache = 0x35;
inline constexpr uint8_t kReadSubChannel = 0x42;
inline constexpr uint8_t kReadTocPmaAtip = 0x43;
inline constexpr uint8_t kGetConfiguration = 0x46;
inline constexpr uint8_t kGetEventStatus = 0x4A;
inline constexpr uint8_t kReadDiscInformation = 0x51;
inline constexpr uint8_t kReadTrackInformation = 0x52;
inline constexpr uint8_t kReserveTrack = 0x53;
inline constexpr uint8_t kModeSelect10 = 0x55;
inline constexpr uint8_t kModeSense10 = 0x5A;
inline constexpr uint8_t kCloseTrackSession = 0x5B;
inline constexpr uint8_t kReadBufferCapacity = 0x5C;
inline constexpr uint8_t kSendCueSheet = 0x5D;
inline constexpr uint8_t kReadDiscStructure = 0xAD;
inline constexpr uint8_t kSetCdSpeed = 0xBB;
inline constexpr uint8_t kReadCd = 0xBE;
}  // namespace op

// Sense keys (SPC-3 table 27).
namespace sk {
inline constexpr uint8_t kNoSense = 0x0;
inline constexpr uint8_t kNotReady = 0x2;
inline constexpr uint8_t kMediumError = 0x3;
inline constexpr uint8_t kHardwareError = 0x4;
inline constexpr uint8_t kIllegalRequest = 0x5;
inline constexpr uint8_t kUnitAttention = 0x6;
}  // namespace sk

// Additional sense codes (SPC-3, MMC-5 annex F).
namespace asc {
inline constexpr uint8_t kNotReady = 0x04;
inline constexpr uint8_t kWriteError = 0x0C;
inline constexpr uint8_t kUnrecoveredRead = 0x11;
inline constexpr uint8_t kParameterLength = 0x1A;
inline constexpr uint8_t kInvalidOpcode = 0x20;
inline constexpr uint8_t kLbaOutOfRange = 0x21;
inline constexpr uint8_t kInvalidField = 0x24;
inline constexpr uint8_t kInvalidParameter = 0x26;
inline constexpr uint8_t kMediumChanged = 0x28;
inline constexpr uint8_t kSequenceError = 0x2C;
inline constexpr uint8_t kIncompatibleMedium = 0x30;
inline constexpr uint8_t kSavingNotSupported = 0x39;
inline constexpr uint8_t kNoMedium = 0x3A;
inline constexpr uint8_t kInternalFailure = 0x44;
inline constexpr uint8_t kRemovalPrevented = 0x53;
inline constexpr uint8_t kIllegalMode = 0x64;
inline constexpr uint8_t kSessionFixation = 0x72;
inline constexpr uint8_t kCdControl = 0x73;
}  // namespace asc

// SCSI status bytes.
inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;

// Data direction of a command as the command layer passes it (eDir).
inline constexpr int kDirIn = 8;     // drive to host
inline constexpr int kDirOut = 16;   // host to drive

struct SenseTriple {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

// Decodes fixed-format (70h/71h) and descriptor-format (72h/73h) sense data.
// Anything shorter or of another format reads as no sense.
inline SenseTriple ParseSense(const uint8_t* sense, size_t len)
{
    SenseTriple t;
    if (len < 1)
        return t;
    const uint8_t code = sense[0] & 0x7F;
    if ((code == 0x70 || code == 0x71) && len >= 14) {
        t.key = sense[2] & 0x0F;
        t.asc = sense[12];
        t.ascq = sense[13];
    } else if ((code == 0x72 || code == 0x73) && len >= 4) {
        t.key = sense[1] & 0x0F;
        t.asc = sense[2];
        t.ascq = sense[3];
    } else if ((code == 0x70 || code == 0x71) && len >= 3) {
        t.key = sense[2] & 0x0F;
    }
    return t;
}

// INQUIRY strings are bytes of the drive's code page; Latin-1 is the common
// case, so bytes above 7Fh become their UTF-8 form and the rest stay as they
// are (trailing blanks included).
inline void AppendLatin1(std::string& out, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace pyrelle
