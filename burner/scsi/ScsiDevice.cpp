// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDevice.h"

#include "SgDevice.h"
#include "VirtualRecorder.h"

namespace pyrelle {

std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& target, char letter)
{
    static const std::string kVirtual = "virtual:";
    if (target.compare(0, kVirtual.size(), kVirtual) == 0) {
        const std::string folder = target.substr(kVirtual.size());
        if (folder.empty())
            return nullptr;
        return VirtualRecorder::Open(folder, letter);
    }
    return SgDevice::Open(target);
}

}  // namespace pyrelle
