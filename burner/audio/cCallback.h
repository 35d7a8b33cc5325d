// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace pyrelle {

// DSP hook a host may give the PCM converter. Samples receives each converted
// block of 16-bit output, interleaved, and may change it in place: datalength
// is the count of valid bytes, channels the channel count.
class cCallback {
public:
    virtual ~cCallback() = default;
    virtual void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) = 0;
};

}  // namespace pyrelle
