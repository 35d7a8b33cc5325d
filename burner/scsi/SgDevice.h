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
    // Opens read-write, else read-only, both non-blocking; exclusive use adds
    // O_EXCL, which the kernel refuses while another program holds the drive
    // that way or a disc in it is mounted. Null on failure, with `problem`
    // (when given) saying why.
    static std::unique_ptr<SgDevice> Open(const std::string& path, OpenMode mode = OpenMode::Shared,
                                          OpenProblem* problem = nullptr);
    ~SgDevice() override;

    ScsiReply Execute(const ScsiRequest& request) override;
    bool Address(ScsiAddress& address) override;
    // Opens the node again with or without O_EXCL; the old descriptor is
    // closed once the new one is open.
    bool SetMode(OpenMode mode, OpenProblem* problem) override;

private:
    SgDevice(int fd, std::string path, OpenMode mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}
    static int OpenNode(const std::string& path, OpenMode mode, OpenProblem* problem);
    int fd_;
    std::string path_;
    OpenMode mode_ = OpenMode::Shared;
};

}  // namespace pyrelle
