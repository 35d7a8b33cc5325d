// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <utility>

namespace tessaline {

// The nine looks of the visualisation offered as "Visualization - Preset 1" to
// "Visualization - Preset 9": a type (0 to 6, the position in the type list) and
// fifteen numbered properties of the visualisation control, in the order they are
// set (what each number means is written in the control's header).
struct VisualPreset {
  int type;
  std::array<std::pair<int, int>, 15> properties;  // {number, value}
};

constexpr int kVisualPresetCount = 9;
// Preset n, counted from 0; n is kept within 0 to 8.
const VisualPreset& VisualPresetAt(int n);

}  // namespace tessaline
