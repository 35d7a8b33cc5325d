// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDevice.h"

#include "CommandTrace.h"
#include "SgDevice.h"
#include "VirtualRecorder.h"

#include <mutex>
#include <utility>

namespace pyrelle {

namespace {

std::mutex& OpenerMutex()
{
    static std::mutex m;
    return m;
}

ScsiDeviceOpener& TheOpener()
{
    static ScsiDeviceOpener opener;
    return opener;
}

std::unique_ptr<ScsiDevice> OpenByRule(const std::string& target, char letter)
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

}  // namespace

std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& target, char letter)
{
    ScsiDeviceOpener opener;
    {
        std::lock_guard<std::mutex> lock(OpenerMutex());
        opener = TheOpener();
    }
    return TraceCommands(opener ? opener(target, letter) : OpenByRule(target, letter), letter);
}

void SetScsiDeviceOpener(ScsiDeviceOpener opener)
{
    std::lock_guard<std::mutex> lock(OpenerMutex());
    TheOpener() = std::move(opener);
}

}  // namespace pyrelle
