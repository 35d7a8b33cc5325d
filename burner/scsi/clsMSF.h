// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace pyrelle {

// A minute/second/frame address.
class clsMSF {
public:
    int32_t M = 0;
    int32_t s = 0;
    int32_t F = 0;

    // "mm:ss:ff" as clsMISC::LBA2MSF writes it.
    std::string MSF() const;
    void SetMSF(const std::string& text);
    // MSF2LBA(M, s, F, positive = true).
    int32_t LBA() const;
    void SetLBA(int32_t lba);
};

}  // namespace pyrelle
