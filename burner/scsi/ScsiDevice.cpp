// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScsiDevice.h"

#include "CommandTrace.h"
#include "SgDevice.h"
#include "VirtualRecorder.h"

#include <cerrno>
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

std::unique_ptr<ScsiDevice> OpenByRule(const std::string& target, char letter, OpenMode mode, OpenProblem& problem)
{
    static const std::string kVirtual = "virtual:";
    if (target.compare(0, kVirtual.size(), kVirtual) == 0) {
        const std::string folder = target.substr(kVirtual.size());
        if (folder.empty()) {
            problem = {ENOENT, target, {}, {}, {}};
            return nullptr;
        }
        auto recorder = VirtualRecorder::Open(folder, letter);
        if (!recorder) {
            problem = {ENOENT, target, {}, {}, {}};
            return nullptr;
        }
        if (mode == OpenMode::Exclusive && !recorder->SetMode(mode, &problem))
            return nullptr;
        return recorder;
    }
    return SgDevice::Open(target, mode, &problem);
}

}  // namespace

std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& target, char letter, OpenMode mode,
                                           OpenProblem* problem)
{
    ScsiDeviceOpener opener;
    {
        std::lock_guard<std::mutex> lock(OpenerMutex());
        opener = TheOpener();
    }
    OpenProblem why;
    auto device = opener ? opener(target, letter) : OpenByRule(target, letter, mode, why);
    if (!device && why.error == 0)
        why = {ENODEV, target, {}, {}, {}};
    if (problem)
        *problem = device ? OpenProblem{} : why;
    return TraceCommands(std::move(device), letter);
}

void SetScsiDeviceOpener(ScsiDeviceOpener opener)
{
    std::lock_guard<std::mutex> lock(OpenerMutex());
    TheOpener() = std::move(opener);
}

}  // namespace pyrelle
