// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriveTable.h"
#include "ScsiDefs.h"
#include "ScsiDevice.h"
#include "clsMISC.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pyrelle {

class AspiLibrary;

// The SCSI command transport: one object per library, shared by every drive
// operation. Two routes reach the drives:
//  - pass-through (2): the drive table's devices (SG_IO on /dev/srN, or the
//    software recorder for "virtual:<folder>"); the drive identifier is the
//    drive letter;
//  - host adapter (1): libwnaspi32.so loaded at run time; the identifier is
//    two characters whose codes are the adapter and target numbers.
// Every failure is a false result; the sense of the last command stays in
// LastSK/LastASC/LastASCQ.
class cCDROM {
public:
    static constexpr int16_t kASPI = 1;
    static constexpr int16_t kSPTI = 2;

    struct Options {
        // File name or path handed to dlopen for the host-adapter route.
        std::string aspiLibrary = "libwnaspi32.so";
        // Drive table to use; unset = /dev and PYRELLE_DRIVES, read when the
        // handle table is filled.
        std::optional<DriveTable> drives;
    };

    cCDROM();
    explicit cCDROM(Options options);
    ~cCDROM();
    cCDROM(const cCDROM&) = delete;
    cCDROM& operator=(const cCDROM&) = delete;

    // Runs the route tests: host adapter first, then (unless ForceASPI)
    // pass-through, which wins when it works. True when a route works.
    bool ChooseInterface(bool ForceASPI);
    int16_t CurrentInterface() const { return route_; }
    // 1: host-adapter test, 2: pass-through test, else false. The route stays.
    bool InterfaceAvailable(int n);

    // Sends the first CmdLen bytes of cmd (1..16) with buflen bytes at BufPtr.
    // eDir 8 = data in, anything else = data out. TimeOut in seconds (0 = 10
    // on the pass-through route); waitNoLimit waits without a limit. True on
    // GOOD status.
    bool ExecCMD(const std::string& DrvID, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                 void* BufPtr, uint32_t buflen, uint32_t TimeOut);

    int16_t LastSK() const { return lastSK_; }
    int16_t LastASC() const { return lastASC_; }
    int16_t LastASCQ() const { return lastASCQ_; }

    // Identifier for the drive letter that is the first character of strDrv;
    // empty when the host-adapter route finds no such drive.
    std::string DrvIDFromDrvChr(const std::string& strDrv);
    // Drive letter of an identifier; empty when it names no drive.
    std::string DrvChrFromDrvID(const std::string& strDrvID);
    // Two characters: the drive's host adapter number and target number;
    // empty when the address cannot be read.
    std::string HAIDFromDrvChr(const std::string& strDrv);
    // The drive table maps the letter (first character) to an optical drive.
    bool IsCDROM(const std::string& strDrv);
    // INQUIRY identification: Flags bit 0 vendor (8 bytes), bit 1 product (16),
    // bit 2 revision (4), joined in that order, trailing blanks kept. Zero
    // bytes when the command fails.
    std::string CDROMGetName(const std::string& strDrvID, int Flags);
    // Closes every drive; the next command opens them again.
    void Goodbye();

    // Why the drive letter (first character) has no open device, as one line
    // for a person (DescribeOpenProblem); empty when it opened or is no drive.
    std::string OpenProblemText(const std::string& strDrv);
    // Holds the drive for exclusive use, as a recorder is held while it
    // writes or moves its tray: the device is opened again exclusively. False
    // when another program holds it or its disc is mounted; ClaimProblemText
    // then says so. Reading through other programs stays possible. The
    // host-adapter route has no such hold and always succeeds.
    bool Claim(const std::string& DrvID);
    // Gives the hold up: the device is opened shared again.
    void Unclaim(const std::string& DrvID);
    std::string ClaimProblemText() const { return claimProblem_; }

    static bool IsBitSet(int32_t InByte, int bit) { return clsMISC::IsBitSet(InByte, bit); }
    static int32_t MSF2LBA(int32_t m, int32_t s, int32_t f, bool positive) { return clsMISC::MSF2LBA(m, s, f, positive); }
    static std::string LBA2MSF(int32_t lba) { return clsMISC::LBA2MSF(lba); }
    static int32_t RShift(int32_t v, int32_t n) { return clsMISC::RShift(v, n); }
    static int32_t LShift(int32_t v, int32_t n) { return clsMISC::LShift(v, n); }

private:
    bool AspiTest();
    bool SptiTest();
    void LoadTable();
    void FillHandles();
    ScsiDevice* Lookup(const std::string& id);
    bool ExecPassThrough(const std::string& id, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                         void* BufPtr, uint32_t buflen, uint32_t TimeOut);
    bool ExecAspi(const std::string& id, const uint8_t* cmd, int CmdLen, bool waitNoLimit, int eDir,
                  void* BufPtr, uint32_t buflen, uint32_t TimeOut);
    std::string AspiLetterOf(int ha, int target);
    void SetSense(const uint8_t* sense, size_t len);

    Options options_;
    int16_t route_ = kSPTI;
    int16_t lastSK_ = 0;
    int16_t lastASC_ = 0;
    int16_t lastASCQ_ = 0;
    std::optional<DriveTable> table_;
    std::array<std::unique_ptr<ScsiDevice>, 26> handles_;
    std::array<OpenProblem, 26> problems_;
    std::string claimProblem_;
    bool filled_ = false;
    std::unique_ptr<AspiLibrary> aspi_;
};

}  // namespace pyrelle
