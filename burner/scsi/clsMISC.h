// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clsMSF.h"

#include <cstdint>
#include <string>

namespace pyrelle {

// Address and bit arithmetic shared by the drive layer. LBA 0 is MSF
// 00:02:00; 75 frames a second, 60 seconds a minute.
class clsMISC {
public:
    // Bit `bit` (0 = least significant) of the low byte of InByte.
    static bool IsBitSet(int32_t InByte, int bit);
    // Logical 32-bit shifts; a count of 0 or less returns the value, above 31 gives 0.
    static int32_t RShift(int32_t lThis, int32_t lBits);
    static int32_t LShift(int32_t lThis, int32_t lBits);
    // m*4500 + s*75 + f - 150; from minute 90 on (unless positive) the
    // address stands for a negative LBA before the program area (- 450150).
    static int32_t MSF2LBA(int32_t mins, int32_t secs, int32_t Frames, bool positive);
    // "mm:ss:ff"; LBAs below -150 wrap to 90:00:00 and up.
    static std::string LBA2MSF(int32_t lba);
    // Parses "mm:ss:ff" (two-digit minutes and seconds); bad fields read as 0.
    static clsMSF MSF2Parts(const std::string& text);
};

}  // namespace pyrelle
