// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsCDInf.h"

#include "AtipMakers.h"
#include "BigEndian.h"
#include "clsMISC.h"
#include "mdlMMC.h"

#include <array>
#include <limits>
#include <vector>

namespace pyrelle {

namespace {

constexpr uint16_t kDiscInfoLength = 30;
constexpr uint16_t kAtipLength = 28;
constexpr uint8_t kTocFormatAtip = 4;
constexpr uint16_t kStructureProbeLength = 512;
constexpr uint16_t kStructureLength = 2051;
constexpr uint16_t kConfigurationLength = 512;
constexpr uint8_t kRequestOneFeature = 2;

using DiscInfo = std::array<uint8_t, kDiscInfoLength>;
using Atip = std::array<uint8_t, kAtipLength>;

// An MSF time of the ATIP (MMC-5 table 490): minutes up to 99, seconds and
// frames in range.
bool IsAtipTime(const uint8_t* msf)
{
    return msf[0] <= 99 && msf[1] < 60 && msf[2] < 75;
}

// Whether an answer to READ TOC format 4 can be an ATIP at all. Some drives
// ignore the format field and answer with a plain table of contents, whose
// descriptors then read as nonsense times: a lead-in start must lie before
// the program area (90 minutes and on), both times must be times, and the
// answer must reach the lead-out field. A lead-in of all zeros or all ones
// is how a pressed disc answers, and stays.
bool IsAtip(const Atip& atip)
{
    const uint8_t* leadIn = atip.data() + 8;
    const uint8_t* leadOut = atip.data() + 12;
    const bool none = (leadIn[0] == 0 && leadIn[1] == 0 && leadIn[2] == 0) ||
                      (leadIn[0] == 0xFF && leadIn[1] == 0xFF && leadIn[2] == 0xFF);
    if (none)
        return true;
    return size_t{be::Get16(atip.data())} + 2 >= 15 && IsAtipTime(leadIn) && leadIn[0] >= 90 && IsAtipTime(leadOut);
}

// A failed command, or an answer that is no ATIP, leaves the buffer
// zero-filled; callers read those zeros.
bool ReadAtip(cCDROM& cd, const std::string& drv, Atip& atip)
{
    atip.fill(0);
    if (!mdlMMC::ReadTocPmaAtip(cd, drv, true, kTocFormatAtip, 0, kAtipLength, atip))
        return false;
    if (IsAtip(atip))
        return true;
    atip.fill(0);
    return false;
}

void ReadDiscInfo(cCDROM& cd, const std::string& drv, DiscInfo& info)
{
    info.fill(0);
    mdlMMC::ReadDiscInformation(cd, drv, kDiscInfoLength, info);
}

// Book type of the DVD physical format descriptor (MMC-5 table 401).
int32_t MediaTypeOfBook(uint8_t book)
{
    switch (book) {
    case 0x0: return clsCDInf::kDVDROM;
    case 0x1: return clsCDInf::kDVDRAM;
    case 0x2: return clsCDInf::kDVDR;
    case 0x3: return clsCDInf::kDVDRW;
    case 0x9: return clsCDInf::kDVDPlusRW;
    case 0xA: return clsCDInf::kDVDPlusR;
    default: return clsCDInf::kUnknownDVD;
    }
}

// Current profile of GET CONFIGURATION (MMC-5 table 89).
int32_t MediaTypeOfProfile(uint16_t profile)
{
    switch (profile) {
    case 0x0008: return clsCDInf::kPressedCD;
    case 0x0009: return clsCDInf::kCDR;
    case 0x000A: return clsCDInf::kCDRW;
    case 0x0010: return clsCDInf::kDVDROM;
    case 0x0011: return clsCDInf::kDVDR;
    case 0x0012: return clsCDInf::kDVDRAM;
    case 0x0013:
    case 0x0014: return clsCDInf::kDVDRW;
    case 0x001A: return clsCDInf::kDVDPlusRW;
    case 0x001B: return clsCDInf::kDVDPlusR;
    default: return clsCDInf::kOther;
    }
}

int32_t CDRWTypeOf(uint8_t discType)
{
    switch (discType) {
    case 0x00: return 0;
    case 0x10: return 1;
    case 0x20: return 2;
    default: return 3;
    }
}

int32_t AtipLBA(const uint8_t* msf)
{
    return clsMISC::MSF2LBA(msf[0], msf[1], msf[2], false);
}

}  // namespace

int32_t clsCDInf::ReadMediaType(const std::string& DrvID)
{
    DiscInfo info;
    ReadDiscInfo(cd_, DrvID, info);
    Atip atip;
    int32_t type;
    if (!ReadAtip(cd_, DrvID, atip)) {
        // Without an ATIP only a disc that reports no last possible lead-out
        // (FF:FF:FF, MMC-5 6.22.3.1.14) is a pressed CD.
        type = AtipLBA(info.data() + 21) == clsMISC::MSF2LBA(0xFF, 0xFF, 0xFF, false) ? kPressedCD : kOther;
    } else {
        const uint8_t* leadIn = atip.data() + 8;
        const bool allZero = leadIn[0] == 0 && leadIn[1] == 0 && leadIn[2] == 0;
        const bool allOnes = leadIn[0] == 0xFF && leadIn[1] == 0xFF && leadIn[2] == 0xFF;
        if (allZero || allOnes)
            type = kPressedCD;
        else
            type = (atip[6] & 0x40) ? kCDRW : kCDR;  // ATIP disc type bit
    }

    std::vector<uint8_t> structure(kStructureProbeLength, 0);
    if (!mdlMMC::ReadDiscStructure(cd_, DrvID, 0, 0, 0, kStructureProbeLength, structure) ||
        be::Get16(structure.data()) == 0)
        return type;

    structure.assign(kStructureLength, 0);
    mdlMMC::ReadDiscStructure(cd_, DrvID, 0, 0, 0, kStructureLength, structure);
    type = MediaTypeOfBook(structure[4] >> 4);
    if (type != kUnknownDVD)
        return type;

    std::vector<uint8_t> config(kConfigurationLength + 1, 0);
    if (!mdlMMC::GetConfiguration(cd_, DrvID, kRequestOneFeature, 0, kConfigurationLength, config))
        return kUnknownDVD;
    return MediaTypeOfProfile(be::Get16(config.data() + 6));
}

std::string clsCDInf::ReadVendor(const std::string& DrvID)
{
    Atip atip;
    ReadAtip(cd_, DrvID, atip);
    return LookUpAtipMaker(atip[8], atip[9], atip[10]);
}

bool clsCDInf::GetInfo(const std::string& DrvID)
{
    if (!mdlMMC::TestUnitReadyRetry(cd_, DrvID))
        return false;

    DiscInfo info;
    ReadDiscInfo(cd_, DrvID, info);
    Atip atip;
    ReadAtip(cd_, DrvID, atip);
    const int32_t leadInLBA = AtipLBA(atip.data() + 8);
    // The lead-out never lies before the program area: on 90- and 99-minute
    // blanks it starts at 90:00:00 or later and is still a positive address.
    // An unreadable ATIP (all zero) gives -150 either way.
    const int32_t leadOutLBA = clsMISC::MSF2LBA(atip[12], atip[13], atip[14], true);

    mediaStatus_ = info[2] & 0x03;
    lastSessionState_ = (info[2] >> 2) & 0x03;
    erasable_ = info[2] & 0x10;
    sessions_ = info[4];
    tracks_ = info[6];
    cdrwType_ = CDRWTypeOf(info[8]);
    mediaType_ = ReadMediaType(DrvID);
    vendor_ = ReadVendor(DrvID);

    const int64_t capacity = int64_t{leadOutLBA} * 2048;
    capacity_ = capacity < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(capacity, std::numeric_limits<int32_t>::max()));

    std::array<uint8_t, 8> cap{};
    if (mdlMMC::ReadCapacity(cd_, DrvID, cap)) {
        sizeBytes_ = int64_t{be::Get32(cap.data())} * 2048;
        size_ = static_cast<int32_t>(std::min<int64_t>(sizeBytes_, std::numeric_limits<int32_t>::max()));
    } else {
        sizeBytes_ = -1;
        size_ = -1;
    }

    leadIn_.SetLBA(leadInLBA);
    leadOut_.SetLBA(leadOutLBA);
    return true;
}

}  // namespace pyrelle
