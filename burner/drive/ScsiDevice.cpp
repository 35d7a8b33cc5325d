// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDevice.h"

#include "SgDevice.h"
#include "VirtualRecorder.h"

namespace pyrelle {

std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& spec, char letter)
{
    static const std::string kVirtual = "virtual:";
    if (spec.compare(0, kVirtual.size(), kVirtual) == 0) {
        const std::string folder = spec.substr(kVirtual.size());
        if (folder.empty())
            return nullptr;
        return VirtualRecorder::Open(folder, letter);
    }
    return SgDevice::Open(spec);
}

}  // namespace pyrelle
