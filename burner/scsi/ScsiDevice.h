// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceUse.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pyrelle {

// One command for a device: the command block, the data phase and a time-out.
struct ScsiRequest {
    const uint8_t* cdb = nullptr;
    size_t cdbLen = 0;
    bool dataIn = true;          // drive to host; false: host to drive
    uint8_t* data = nullptr;     // caller's buffer, may be null when dataLen is 0
    size_t dataLen = 0;
    unsigned timeoutMs = 10000;
};

// What came back. `delivered` is false when the request never reached the
// device (the operating system refused it); status and sense are then unset.
struct ScsiReply {
    bool delivered = false;
    uint8_t status = 0;          // SCSI status byte; 0 = GOOD
    bool hostError = false;      // the adapter or driver reported a failure
    uint8_t sense[32] = {};
    size_t senseLen = 0;         // bytes of sense data written; 0 = none
};

struct ScsiAddress {
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;
};

// The transport seam: a device that executes command blocks. The kernel's
// SG_IO route and the library's own software recorder both implement it, and
// nothing above the transport knows which one answers.
class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;
    virtual ScsiReply Execute(const ScsiRequest& request) = 0;
    // False when the device cannot tell its address.
    virtual bool Address(ScsiAddress& address) = 0;
    // Takes the drive for exclusive use, or gives that up again (OpenMode),
    // keeping the device and all it knows. False, with `problem` saying why
    // when given, while another program holds the drive or a disc in it is
    // mounted. A device without such a notion always succeeds.
    virtual bool SetMode(OpenMode mode, OpenProblem* problem) { return true; }
};

// Opens the device a drive-table entry names: "virtual:<folder>" gives the
// software recorder, anything else is a device node opened for SG_IO. Null
// when it cannot be opened; `problem`, when given, then says why. With
// PYRELLE_TRACE set, the device writes every command it executes to that file
// (CommandTrace.h).
std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& target, char letter, OpenMode mode = OpenMode::Shared,
                                           OpenProblem* problem = nullptr);

// Opens targets in place of OpenScsiDevice's own rule, for harnesses that put
// a device of their own behind a drive letter (the fuzz targets feed drive
// answers this way). Process-wide; an empty function restores the rule.
using ScsiDeviceOpener = std::function<std::unique_ptr<ScsiDevice>(const std::string& target, char letter)>;
void SetScsiDeviceOpener(ScsiDeviceOpener opener);

}  // namespace pyrelle
