// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriveTable.h"
#include "cTOC.h"

#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pyrelle {

// One way of talking to the machine's CD drives for reading audio. Codes:
// 0 success; 3 an index outside the device list; 4 the method is not
// available (InitMe) or the command failed (GetTOC, OpenCD, CloseCD); 5 a
// raw read failed; 9 no device is selected.
class cCDAccess {
public:
    static constexpr int32_t kOK = 0;
    static constexpr int32_t kBadIndex = 3;
    static constexpr int32_t kUnavailable = 4;
    static constexpr int32_t kReadFailed = 5;
    static constexpr int32_t kNoDevice = 9;

    virtual ~cCDAccess() = default;

    // Finds the drives; 0 when at least one can be used, else 4.
    virtual int32_t InitMe() = 0;
    virtual int32_t DeInitMe() = 0;
    virtual int32_t SelectDevice(int32_t index) = 0;
    // The drive letter of device `index` ("D"); empty when it has none.
    virtual std::string DeviceChar(int32_t index) = 0;
    // Vendor + " " + product + " " + revision.
    virtual std::string DeviceName(int32_t index) = 0;
    virtual int32_t DeviceCount() = 0;
    // Reads the selected drive's table of contents (READ TOC format 0).
    virtual int32_t GetTOC(cTOC& refTOC) = 0;
    // Fills sectors x 2352 bytes at Pointer with raw audio from LBA on.
    virtual int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* Pointer) = 0;
    virtual int32_t OpenCD() = 0;   // eject
    virtual int32_t CloseCD() = 0;  // load
    virtual bool IsDiscPresent() = 0;
    // Why InitMe could not open the drive of `letter`, as one line for a
    // person (a device the user may not open, ...); empty when it opened.
    virtual std::string DriveProblem(char letter) const = 0;
    // As ReadSectorsRAW, with the drive's C2 error pointers: 294 bytes per
    // sector at `c2`, one bit per byte of audio, the first byte in the top
    // bit. 4 when the drive offers no C2 pointers (or the method cannot ask).
    virtual int32_t ReadSectorsC2(int32_t LBA, int32_t sectors, void* audio, void* c2) = 0;
};

// Where the access methods look for drives.
struct CDAccessOptions {
    // Unset: /dev and PYRELLE_DRIVES, read by InitMe.
    std::optional<DriveTable> drives;
    // File name or path handed to dlopen for the host-adapter method.
    std::string aspiLibrary = "libwnaspi32.so";
    // Waits while a drive spins up (milliseconds); unset: sleeps.
    std::function<void(unsigned)> pause;
};

// The device list every access method keeps.
class CDAccessBase : public cCDAccess {
public:
    explicit CDAccessBase(CDAccessOptions options) : m_options(std::move(options)) {}

    int32_t SelectDevice(int32_t index) override;
    std::string DeviceChar(int32_t index) override;
    std::string DeviceName(int32_t index) override;
    int32_t DeviceCount() override { return static_cast<int32_t>(m_devices.size()); }
    std::string DriveProblem(char letter) const override;
    int32_t ReadSectorsC2(int32_t, int32_t, void*, void*) override { return kUnavailable; }

protected:
    struct Device {
        std::string letter;
        std::string vendor;
        std::string product;
        std::string revision;
    };

    DriveTable Drives() const { return m_options.drives ? *m_options.drives : DriveTable::FromEnvironment(); }
    bool HasSelection() const { return m_ready && m_selected >= 0 && m_selected < static_cast<int32_t>(m_devices.size()); }

    CDAccessOptions m_options;
    std::vector<Device> m_devices;
    std::map<char, std::string> m_problems;  // drives InitMe could not open
    int32_t m_selected = -1;
    bool m_ready = false;
};

}  // namespace pyrelle
