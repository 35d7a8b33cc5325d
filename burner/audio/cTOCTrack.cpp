// SPDX-License-Identifier: GPL-3.0-or-later
#include "cTOCTrack.h"

#include "BigEndian.h"

#include <cstring>

namespace pyrelle {

int32_t cTOCTrack::StartLBA() const
{
    return static_cast<int32_t>(be::Get32(m_d + 4));
}

void cTOCTrack::SetDescriptor(const uint8_t* descriptor)
{
    std::memcpy(m_d, descriptor, sizeof m_d);
}

}  // namespace pyrelle
