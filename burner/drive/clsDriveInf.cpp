// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsDriveInf.h"

#include "BigEndian.h"
#include "mdlMMC.h"

#include <algorithm>
#include <array>

namespace pyrelle {

namespace {

constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kPowerConditionPage = 0x1A;
constexpr uint8_t kCDParametersPage = 0x0D;
constexpr uint8_t kRequestOneFeature = 2;
// The pages are asked for without block descriptors, so each begins right
// after the 8-byte mode parameter header.
constexpr size_t kModeHeader = 8;

constexpr uint16_t kFeatureCore = 0x0001;
constexpr uint16_t kFeatureCDRead = 0x001E;
constexpr uint16_t kFeatureMRW = 0x0028;
constexpr uint16_t kFeatureDVDPlusRW = 0x002A;
constexpr uint16_t kFeatureDVDPlusR = 0x002B;
constexpr uint16_t kFeatureDVDMinusRWrite = 0x002F;
constexpr uint16_t kFeatureDVDPlusRDL = 0x003B;

bool Bit(uint8_t byte, int bit)
{
    return (byte >> bit) & 1;
}

// One feature descriptor asked for alone (requested type 2). A drive that
// lacks the feature sends only the 8-byte header, which leaves the code zero.
struct Feature {
    bool reported = false;
    uint8_t firstByte = 0;  // first feature-dependent byte
};

Feature ReadFeature(cCDROM& cd, const std::string& drv, uint16_t code)
{
    std::array<uint8_t, 17> buf{};
    mdlMMC::GetConfiguration(cd, drv, kRequestOneFeature, code, 16, buf);
    Feature f;
    f.reported = be::Get16(buf.data() + 8) == code;
    f.firstByte = f.reported ? buf[12] : 0;
    return f;
}

// Inactivity timer multipliers of the CD device parameters page (MMC-5
// table 660); 0 is vendor specific.
constexpr std::array<int32_t, 16> kInactivityMS = {
    -1, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 120000, 240000, 480000, 960000, 1920000,
};

int32_t LoadingMechanismOf(uint8_t bits)
{
    switch (bits) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4:
    case 5: return 3;
    default: return 4;
    }
}

// Physical interface standards of the core feature (MMC-5 table 94).
int32_t InterfaceOf(uint32_t standard)
{
    switch (standard) {
    case 1: return 0;
    case 2:
    case 7: return 1;
    case 3:
    case 4:
    case 6: return 2;
    case 8: return 3;
    default: return 4;
    }
}

// A track-at-once, session-at-once or raw write parameters page with the
// audio pause of two seconds, as the drive would get it for a burn.
std::array<uint8_t, 60> ProbePage(uint8_t writeType, uint8_t dataBlockType, bool testWrite)
{
    std::array<uint8_t, 60> p{};
    be::Put16(p.data(), 0x3A);
    uint8_t* page = p.data() + kModeHeader;
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = static_cast<uint8_t>((testWrite ? 0x10 : 0) | writeType);
    page[4] = dataBlockType;
    be::Put16(page + 14, 150);
    return p;
}

}  // namespace

bool clsDriveInf::ReadDiscPresent(const std::string& DriveID)
{
    std::array<uint8_t, 8> ev{};
    if (mdlMMC::GetEventStatus(cd_, DriveID, 8, ev) && be::Get16(ev.data()) != 0)
        return Bit(ev[5], 1);  // media present
    return mdlMMC::TestUnitReadyRetry(cd_, DriveID);
}

bool clsDriveInf::QueryDriveClosed(const std::string& DriveID)
{
    if (mdlMMC::TestUnitReadyRetry(cd_, DriveID))
        return true;
    if (cd_.LastASC() != 0x3A)
        return true;
    switch (cd_.LastASCQ()) {
    case 0x01: return true;   // medium not present, tray closed
    case 0x02: return false;  // medium not present, tray open
    case 0x00: {
        std::array<uint8_t, 8> ev{};
        if (!mdlMMC::GetEventStatus(cd_, DriveID, 8, ev) || be::Get16(ev.data()) == 0)
            return false;
        return !Bit(ev[5], 0);  // door or tray open
    }
    default: return true;
    }
}

int32_t clsDriveInf::ReadPhysicalInterface(const std::string& DriveID)
{
    std::array<uint8_t, 17> buf{};
    mdlMMC::GetConfiguration(cd_, DriveID, kRequestOneFeature, kFeatureCore, 16, buf);
    int32_t result = InterfaceOf(be::Get32(buf.data() + 12));
    if (result != 4)
        return result;
    // Drives without a usable core feature: an ATAPI device answers a
    // 10-byte INQUIRY with byte 5 clear.
    mdlMMC::MmcCommand inquiry;
    inquiry.cdb[0] = op::kInquiry;
    inquiry.cdb[4] = 0x38;
    inquiry.cdbLen = 10;
    inquiry.dir = kDirIn;
    inquiry.buflen = 57;
    inquiry.timeout = 10;
    std::array<uint8_t, 57> data{};
    if (mdlMMC::Exec(cd_, DriveID, inquiry, data) && data[5] == 0)
        result = 1;
    return result;
}

int32_t clsDriveInf::ProbeWriteModes(const std::string& DriveID)
{
    struct Probe {
        uint8_t writeType;
        uint8_t dataBlockType;
        int32_t bit;
    };
    // MMC-5 7.5.4: write type 1 TAO, 2 SAO, 3 raw; data block type 0 raw
    // 2352 bytes, 8 mode 1, 1 raw with P-Q sub-channel, 3 raw with P-W.
    static constexpr Probe kProbes[] = {
        {1, 0, kWriteTAO},
        {2, 8, kWriteSAO},
        {3, 1, kWriteRaw16},
        {3, 3, kWriteRaw96},
    };
    int32_t caps = 0;
    for (const Probe& probe : kProbes) {
        for (bool test : {false, true}) {
            const auto page = ProbePage(probe.writeType, probe.dataBlockType, test);
            if (mdlMMC::ModeSelect10(cd_, DriveID, page))
                caps |= test ? probe.bit << 1 : probe.bit;
        }
    }
    return caps;
}

bool clsDriveInf::GetInfo(const std::string& DriveID)
{
    const std::string letter = cd_.DrvChrFromDrvID(DriveID);
    const std::string haid = cd_.HAIDFromDrvChr(letter);
    if (haid.size() < 2)
        return false;
    hostAdapter_ = static_cast<uint8_t>(haid[0]);
    target_ = static_cast<uint8_t>(haid[1]);

    vendor_ = cd_.CDROMGetName(DriveID, 1);
    product_ = cd_.CDROMGetName(DriveID, 2);
    revision_ = cd_.CDROMGetName(DriveID, 4);

    discPresent_ = ReadDiscPresent(DriveID);
    driveClosed_ = QueryDriveClosed(DriveID);
    {
        std::array<uint8_t, 33> page{};
        driveLocked_ = !mdlMMC::ModeSense10(cd_, DriveID, kCapabilitiesPage, false, true, 32, page) ||
                       Bit(page[kModeHeader + 6], 1);
    }

    {
        std::array<uint8_t, 21> power{};
        idleTimer_ = mdlMMC::ModeSense10(cd_, DriveID, kPowerConditionPage, false, true, 20, power)
                         ? static_cast<int32_t>(be::Get32(power.data() + kModeHeader + 4))
                         : 0;
        power.fill(0);
        standbyTimer_ = mdlMMC::ModeSense10(cd_, DriveID, kPowerConditionPage, false, true, 20, power)
                            ? static_cast<int32_t>(be::Get32(power.data() + kModeHeader + 8))
                            : 0;
    }

    {
        std::array<uint8_t, 256> cd{};
        mdlMMC::ModeSense10(cd_, DriveID, kCDParametersPage, false, true, 255, cd);
        const uint8_t multiplier = cd[kModeHeader + 3];
        if (multiplier < kInactivityMS.size())
            spinDownTimer_ = kInactivityMS[multiplier];
    }

    const Feature cdRead = ReadFeature(cd_, DriveID, kFeatureCDRead);
    const Feature plusRW = ReadFeature(cd_, DriveID, kFeatureDVDPlusRW);
    const Feature plusR = ReadFeature(cd_, DriveID, kFeatureDVDPlusR);
    const Feature minusRW = ReadFeature(cd_, DriveID, kFeatureDVDMinusRWrite);
    const Feature plusRDL = ReadFeature(cd_, DriveID, kFeatureDVDPlusRDL);
    const Feature mrw = ReadFeature(cd_, DriveID, kFeatureMRW);

    std::array<uint8_t, 33> answer{};
    mdlMMC::ModeSense10(cd_, DriveID, kCapabilitiesPage, false, true, 32, answer);
    const uint8_t* pg = answer.data() + kModeHeader;

    // MMC-5 table 689 (capabilities and mechanical status page).
    int32_t readCaps = 0;
    int32_t writeCaps = 0;
    const struct {
        int byte;
        int bit;
        int32_t flag;
        bool write;
    } kPageBits[] = {
        {2, 0, kReadCDR, false},          {2, 1, kReadCDRW, false},         {2, 4, kReadDVDR, false},
        {2, 5, kReadDVDRAM, false},       {2, 3, kReadDVDROM, false},       {5, 4, kReadC2Pointers, false},
        {5, 0, kReadCDDA, false},         {5, 7, kReadBarCode, false},      {5, 5, kReadISRC, false},
        {4, 4, kReadMode2Form1, false},   {4, 5, kReadMode2Form2, false},   {4, 6, kReadMultiSession, false},
        {5, 2, kReadRWSubchannel, false}, {5, 3, kReadRWCorrected, false},  {7, 5, kReadRWLeadIn, false},
        {3, 0, kWriteCDR, true},          {3, 1, kWriteCDRW, true},         {3, 4, kWriteDVDR, true},
        {3, 5, kWriteDVDRAM, true},       {3, 2, kWriteTest, true},         {4, 7, kWriteBufferUnderrunProtection, true},
    };
    for (const auto& b : kPageBits) {
        if (Bit(pg[b.byte], b.bit))
            (b.write ? writeCaps : readCaps) |= b.flag;
    }
    if (cdRead.reported && Bit(cdRead.firstByte, 0))
        readCaps |= kReadCDText;
    if (plusRW.reported)
        readCaps |= kReadDVDPlusRW;
    if (plusR.reported)
        readCaps |= kReadDVDPlusR;
    if (plusRDL.reported)
        readCaps |= kReadDVDPlusRDL;
    if (mrw.reported)
        readCaps |= kReadMRW;
    if (Bit(plusRW.firstByte, 0))
        writeCaps |= kWriteDVDPlusRW;
    if (Bit(plusR.firstByte, 0))
        writeCaps |= kWriteDVDPlusR;
    if (Bit(minusRW.firstByte, 1))
        writeCaps |= kWriteDVDRW;
    if (Bit(plusRDL.firstByte, 0))
        writeCaps |= kWriteDVDPlusRDL;
    if (Bit(mrw.firstByte, 0))
        writeCaps |= kWriteMRW;

    writeCaps |= ProbeWriteModes(DriveID);

    // Speeds are unsigned kB/s; a 16-bit field above 32767 is a fast drive,
    // not a negative speed.
    readSpeedMax_ = be::Get16(pg + 8);
    writeSpeedMax_ = be::Get16(pg + 18);
    readSpeedCur_ = be::Get16(pg + 14);
    writeSpeedCur_ = be::Get16(pg + 20);
    physicalInterface_ = ReadPhysicalInterface(DriveID);
    bufferSizeKB_ = be::Get16(pg + 12);
    lockable_ = Bit(pg[6], 0);
    loadingMechanism_ = LoadingMechanismOf(pg[6] >> 5);
    analogAudio_ = Bit(pg[4], 0);
    jitterCorrection_ = Bit(pg[5], 1);

    readCaps_ = readCaps;
    writeCaps_ = writeCaps;
    return true;
}

bool clsDriveInf::ReadWriteFigures(cCDROM& cd, const std::string& DriveID, WriteFigures& figures)
{
    figures = {};
    std::vector<uint8_t> answer(kModeHeader + 32, 0);
    if (!mdlMMC::ModeSense10(cd, DriveID, kCapabilitiesPage, false, true, static_cast<uint16_t>(answer.size()),
                             answer))
        return false;
    const uint8_t* pg = answer.data() + kModeHeader;
    const uint32_t pageLength = pg[1];
    figures.underrunProtection = Bit(pg[4], 7);
    // MMC-3 moved the current write speed from bytes 20-21 to 28-29; older
    // drives send a page too short for the new field.
    figures.currentWriteSpeed = pageLength >= 28 ? be::Get16(pg + 28) : be::Get16(pg + 20);
    if (figures.currentWriteSpeed == 0)
        figures.currentWriteSpeed = be::Get16(pg + 20);
    return true;
}

bool clsDriveInf::WriteSpeedList(cCDROM& cd, const std::string& DriveID, std::vector<WriteSpeed>& list,
                                 DriveError* error)
{
    list.clear();
    auto fail = [&] {
        if (error)
            *error = {kErrNoWriteSpeeds, "The drive's capabilities page cannot be read."};
        return false;
    };

    std::vector<uint8_t> buf(513, 0);
    if (!mdlMMC::ModeSense10(cd, DriveID, kCapabilitiesPage, false, true, 512, buf))
        return fail();
    const uint32_t L = be::Get16(buf.data());
    const uint32_t length = L + 2;
    buf.assign(length, 0);
    if (!mdlMMC::ModeSense10(cd, DriveID, kCapabilitiesPage, false, true,
                             static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF)), buf))
        return fail();

    const uint16_t maxWrite = length >= 28 ? be::Get16(buf.data() + kModeHeader + 18) : 0;
    uint32_t n = L > 38 ? be::Get16(buf.data() + 38) : 0;
    // Descriptor i (from 1) sits at byte 36 + 4i; never read past the answer
    // whatever count the drive claims.
    n = std::min<uint32_t>(n, length >= 40 ? (length - 40) / 4 : 0);
    if (n > 0) {
        for (uint32_t i = 1; i <= n; ++i) {
            const uint8_t* d = buf.data() + 36 + 4 * i;
            list.push_back({be::Get16(d + 2), (d[1] & 0x07) != 0});
        }
        list.push_back({maxWrite, false});
        return true;
    }

    const int32_t x = maxWrite / 176;
    if (x <= 0) {
        list.push_back({0, false});
        return true;
    }
    for (int32_t m = 4; m <= x - 4; m += 4)
        list.push_back({static_cast<uint16_t>(m * 177), false});
    list.push_back({maxWrite, false});
    return true;
}

bool clsDriveInf::GetWriteSpeeds(const std::string& DriveID, std::vector<uint16_t>& speeds, DriveError* error)
{
    speeds.clear();
    std::vector<WriteSpeed> list;
    if (!WriteSpeedList(cd_, DriveID, list, error))
        return false;
    for (const WriteSpeed& s : list)
        speeds.push_back(s.kBps);
    return true;
}

}  // namespace pyrelle
