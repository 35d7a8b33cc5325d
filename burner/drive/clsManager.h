// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriveError.h"
#include "cCDROM.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrelle {

// The drive manager: command route, list of optical drives, letters and
// identifiers, speeds, readiness and the tray. It keeps no state of its own;
// every call goes to the shared transport.
class clsManager {
public:
    explicit clsManager(cCDROM& cd) : cd_(cd) {}

    // Chooses the command route; true when one works.
    bool Init(bool blnForceASPI);
    void Goodbye();
    // Letters "A".."Z" of every optical drive in order, then one empty string.
    std::vector<std::string> GetCDVDROMs();
    bool IsCDVDDrive(const std::string& letter);
    std::string DrvChr2DrvID(const std::string& letter);
    std::string DrvID2DrvChr(const std::string& DrvID);

    // Sets read and write speed (kB/s; 65535 or more, or below 0, asks for the
    // drive's highest). The write speed is set for constant angular velocity
    // when the drive lists it for CAV, else for constant linear velocity.
    // False when the drive refuses SET CD SPEED. When the drive has no list
    // of write speeds the result is false and `error` (if given) is filled.
    bool SetCDRomSpeed(const std::string& DrvID, int32_t ReadSpeed, int32_t WriteSpeed, DriveError* error = nullptr);

    bool ASPISupport();
    bool SPTISupport();
    int16_t CurrentInterface() const;

    // TEST UNIT READY with the retry policy: a drive that is ready with a disc.
    bool TestUnitReady(const std::string& DrvID);
    bool LoadDrive(const std::string& DrvID);
    bool UnLoadDrive(const std::string& DrvID);
    bool LockDrive(const std::string& DrvID);
    bool UnLockDrive(const std::string& DrvID);

private:
    cCDROM& cd_;
};

}  // namespace pyrelle
