// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiDevice.h"

#include <memory>
#include <string>

namespace pyrelle {

// A real drive reached through the kernel's SG_IO pass-through on its device
// node (/dev/srN). The only place in the library that knows SG_IO.
class SgDevice final : public ScsiDevice {
public:
    // Opens read-write, else read-only, both non-blocking. Null on failure.
    static std::unique_ptr<SgDevice> Open(const std::string& path);
    ~SgDevice() override;

    ScsiReply Execute(const ScsiRequest& request) override;
    bool Address(ScsiAddress& address) override;

private:
    explicit SgDevice(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace pyrelle
