// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>

namespace pyrelle {

// Drive letters A..Z mapped to device targets. Optical devices /dev/sr0,
// /dev/sr1, ... take D, E, ... in order; PYRELLE_DRIVES ("V=virtual:/x;E=/dev/sr1")
// adds or overrides entries. An empty target means "no optical drive". An
// entry may end in ",read_offset=N": the drive's read offset in samples.
class DriveTable {
public:
    // Scans `devDir` for sr devices, then applies `overrides`.
    static DriveTable Build(const std::string& devDir, const std::string& overrides);
    // The machine's table: /dev and the PYRELLE_DRIVES environment variable.
    static DriveTable FromEnvironment();

    // Applies "L=target;L=target" entries; a letter with an empty target removes
    // the drive. Malformed entries are skipped.
    void ApplyOverrides(const std::string& overrides);

    const std::string& Target(char letter) const;
    void Set(char letter, const std::string& target);
    bool Has(char letter) const { return !Target(letter).empty(); }
    // The read offset an entry names for the drive; none when it names none.
    std::optional<int> ReadOffset(char letter) const;

private:
    std::array<std::string, 26> targets_;
    std::array<std::optional<int>, 26> readOffsets_;
};

}  // namespace pyrelle
