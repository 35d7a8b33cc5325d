// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace pyrelle {

// An error that a drive operation raises to its caller, beside its Boolean
// answer: the caller reports Number and Description (the burner control puts
// its own prefix in front). Number 0 means no error.
struct DriveError {
    int32_t Number = 0;
    std::string Description;
};

// The drive's capabilities page could not be read, so it has no list of
// write speeds.
inline constexpr int32_t kErrNoWriteSpeeds = 9;

}  // namespace pyrelle
