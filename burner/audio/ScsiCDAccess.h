// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiDefs.h"
#include "cCDAccess.h"

#include <cstddef>
#include <cstdint>

namespace pyrelle {

// The operations of an access method that sends MMC command blocks itself
// (pass-through and host adapter): INQUIRY, READ TOC, READ CD, START STOP
// UNIT and TEST UNIT READY. A subclass only delivers one command to one of
// its devices.
class ScsiCDAccess : public CDAccessBase {
public:
    using CDAccessBase::CDAccessBase;

    int32_t GetTOC(cTOC& refTOC) override;
    int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* Pointer) override;
    int32_t ReadSectorsC2(int32_t LBA, int32_t sectors, void* audio, void* c2) override;
    int32_t OpenCD() override;
    int32_t CloseCD() override;
    bool IsDiscPresent() override;

protected:
    // Sends one command, data flowing from the drive, to device `index`;
    // true when it completed with good status. `sense` gets the sense of a
    // failed command (zeros when unknown).
    virtual bool Command(int32_t index, const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen,
                         unsigned timeoutSeconds, SenseTriple& sense) = 0;

    // Fills a new device's identification from INQUIRY.
    void Identify(int32_t index);

private:
    // A medium change is reported once to the next command; the command is
    // sent again after it. A drive spinning up is given a few seconds.
    bool Run(const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen, unsigned timeoutSeconds,
             SenseTriple* sense = nullptr);
};

}  // namespace pyrelle
