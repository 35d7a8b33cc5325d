// SPDX-License-Identifier: GPL-3.0-or-later
#include "cCDAccess.h"

namespace pyrelle {

int32_t CDAccessBase::SelectDevice(int32_t index)
{
    if (index < 0 || index >= DeviceCount())
        return kBadIndex;
    m_selected = index;
    return kOK;
}

std::string CDAccessBase::DeviceChar(int32_t index)
{
    if (index < 0 || index >= DeviceCount())
        return {};
    return m_devices[static_cast<size_t>(index)].letter;
}

std::string CDAccessBase::DeviceName(int32_t index)
{
    if (index < 0 || index >= DeviceCount())
        return {};
    const Device& d = m_devices[static_cast<size_t>(index)];
    return d.vendor + " " + d.product + " " + d.revision;
}

std::string CDAccessBase::DriveProblem(char letter) const
{
    const auto it = m_problems.find(letter);
    return it == m_problems.end() ? std::string() : it->second;
}

}  // namespace pyrelle
