// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsMSF.h"

#include "clsMISC.h"

#include <cstdio>

namespace pyrelle {

std::string clsMSF::MSF() const
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", M, s, F);
    return text;
}

void clsMSF::SetMSF(const std::string& text)
{
    *this = clsMISC::MSF2Parts(text);
}

int32_t clsMSF::LBA() const
{
    return clsMISC::MSF2LBA(M, s, F, true);
}

void clsMSF::SetLBA(int32_t lba)
{
    SetMSF(clsMISC::LBA2MSF(lba));
}

}  // namespace pyrelle
