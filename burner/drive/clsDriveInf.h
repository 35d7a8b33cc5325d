// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriveError.h"
#include "cCDROM.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrelle {

// One write speed of a drive, in kB/s (1000 bytes a second), and whether the
// drive lists it for constant angular velocity writing.
struct WriteSpeed {
    uint16_t kBps = 0;
    bool cav = false;
    bool operator==(const WriteSpeed&) const = default;
};

// Everything the library wants to know about one drive, read in one call:
// identification, SCSI address, tray and lock, power timers, the
// capabilities page (mode page 2Ah, MMC-5 7.5.11) decoded into two bit sets,
// speeds, buffer, loading mechanism and physical interface.
class clsDriveInf {
public:
    // ReadCapabilities bits.
    enum : int32_t {
        kReadCDR = 0x1, kReadCDRW = 0x2, kReadDVDR = 0x4, kReadDVDRAM = 0x8, kReadDVDROM = 0x10,
        kReadC2Pointers = 0x20, kReadCDDA = 0x40, kReadBarCode = 0x80, kReadISRC = 0x100,
        kReadMode2Form1 = 0x200, kReadMode2Form2 = 0x400, kReadMultiSession = 0x800,
        kReadRWSubchannel = 0x1000, kReadRWCorrected = 0x2000, kReadRWLeadIn = 0x4000,
        kReadCDText = 0x8000, kReadDVDPlusRW = 0x10000, kReadDVDPlusR = 0x20000,
        kReadDVDPlusRDL = 0x40000, kReadMRW = 0x80000,
    };
    // WriteCapabilities bits.
    enum : int32_t {
        kWriteCDR = 0x1, kWriteCDRW = 0x2, kWriteDVDR = 0x4, kWriteDVDRAM = 0x8, kWriteTest = 0x10,
        kWriteBufferUnderrunProtection = 0x20,
        kWriteTAO = 0x40, kWriteTAOTest = 0x80, kWriteSAO = 0x100, kWriteSAOTest = 0x200,
        kWriteRaw16 = 0x400, kWriteRaw16Test = 0x800, kWriteRaw96 = 0x1000, kWriteRaw96Test = 0x2000,
        kWriteDVDPlusRW = 0x4000, kWriteDVDPlusR = 0x8000, kWriteDVDRW = 0x10000,
        kWriteDVDPlusRDL = 0x20000, kWriteMRW = 0x40000,
    };

    explicit clsDriveInf(cCDROM& cd) : cd_(cd) {}

    // Fills every property. A command that fails does not stop it: its
    // property takes what a failed or zero-filled answer gives. False only
    // when the drive's SCSI address cannot be read; the properties are then
    // partly filled. Leaves the drive with the last write parameters page
    // that one of the eight probes got accepted.
    bool GetInfo(const std::string& DriveID);

    // The drive's write speeds in its own order, kB/s. When the drive lists
    // write speed descriptors, they come first and the maximum write speed
    // last; otherwise multiples of 4x (4 x 177 kB/s) below the maximum and
    // the maximum. A drive that writes slower than 1x gives the single entry
    // 0. False, with `error` filled, when the capabilities page cannot be read.
    bool GetWriteSpeeds(const std::string& DriveID, std::vector<uint16_t>& speeds, DriveError* error = nullptr);
    // The same list with the CAV marks.
    // The few figures of the capabilities page that a host asks about
    // before a burn, read with one command instead of GetInfo's thirty (and
    // without GetInfo's probes, which leave a write parameters page behind).
    struct WriteFigures {
        bool underrunProtection = false;  // BUF, page byte 4 bit 7
        uint16_t currentWriteSpeed = 0;   // kB/s, the speed the drive set last
    };
    static bool ReadWriteFigures(cCDROM& cd, const std::string& DriveID, WriteFigures& figures);

    static bool WriteSpeedList(cCDROM& cd, const std::string& DriveID, std::vector<WriteSpeed>& list,
                               DriveError* error = nullptr);
    // Only the tray test of GetInfo (TEST UNIT READY and its sense, then the
    // media event): true when the tray is closed. Sends no mode page.
    bool QueryDriveClosed(const std::string& DriveID);

    const std::string& vendor() const { return vendor_; }
    const std::string& product() const { return product_; }
    const std::string& revision() const { return revision_; }
    int16_t HostAdapter() const { return hostAdapter_; }
    int16_t Target() const { return target_; }
    bool DiscPresent() const { return discPresent_; }
    bool DriveClosed() const { return driveClosed_; }
    // True also when the capabilities page cannot be read.
    bool DriveLocked() const { return driveLocked_; }
    // Power condition timers in units of 100 ms; 0 when page 1Ah cannot be read.
    int32_t IdleTimer100MS() const { return idleTimer_; }
    int32_t StandbyTimer100MS() const { return standbyTimer_; }
    // Inactivity timer of page 0Dh in ms; -1 when vendor specific (or unread).
    int32_t SpinDownTimerMS() const { return spinDownTimer_; }
    bool AnalogAudioPlayback() const { return analogAudio_; }
    bool JitterEffectCorrection() const { return jitterCorrection_; }
    bool Lockable() const { return lockable_; }
    int32_t BufferSizeKB() const { return bufferSizeKB_; }
    // Speeds in kB/s as the capabilities page gives them.
    int32_t ReadSpeedMax() const { return readSpeedMax_; }
    int32_t ReadSpeedCur() const { return readSpeedCur_; }
    int32_t WriteSpeedMax() const { return writeSpeedMax_; }
    int32_t WriteSpeedCur() const { return writeSpeedCur_; }
    // 0 caddy, 1 tray, 2 pop-up, 3 changer, 4 other.
    int32_t LoadingMechanism() const { return loadingMechanism_; }
    // 0 SCSI, 1 ATAPI, 2 IEEE 1394, 3 USB, 4 other.
    int32_t PhysicalInterface() const { return physicalInterface_; }
    int32_t ReadCapabilities() const { return readCaps_; }
    int32_t WriteCapabilities() const { return writeCaps_; }

private:
    bool ReadDiscPresent(const std::string& DriveID);
    int32_t ReadPhysicalInterface(const std::string& DriveID);
    int32_t ProbeWriteModes(const std::string& DriveID);

    cCDROM& cd_;
    std::string vendor_;
    std::string product_;
    std::string revision_;
    int16_t hostAdapter_ = 0;
    int16_t target_ = 0;
    bool discPresent_ = false;
    bool driveClosed_ = false;
    bool driveLocked_ = false;
    int32_t idleTimer_ = 0;
    int32_t standbyTimer_ = 0;
    int32_t spinDownTimer_ = 0;
    bool analogAudio_ = false;
    bool jitterCorrection_ = false;
    bool lockable_ = false;
    int32_t bufferSizeKB_ = 0;
    int32_t readSpeedMax_ = 0;
    int32_t readSpeedCur_ = 0;
    int32_t writeSpeedMax_ = 0;
    int32_t writeSpeedCur_ = 0;
    int32_t loadingMechanism_ = 0;
    int32_t physicalInterface_ = 0;
    int32_t readCaps_ = 0;
    int32_t writeCaps_ = 0;
};

}  // namespace pyrelle
