// SPDX-License-Identifier: GPL-3.0-or-later
#include "VisualPresets.h"

#include <algorithm>

namespace tessaline {
namespace {

constexpr int kOrder[15] = {29, 28, 34, 35, 24, 27, 26, 25, 22, 23, 20, 21, 14, 15, 16};
constexpr int kTable[kVisualPresetCount][16] = {
    // type, then the values in kOrder's order
    {0, 0, 0, 0, 0, 100, 1, 80, 60, 2, 1, 200, 10, 65280, 65535, 255},
    {1, 1, 1, 0, 0, 100, 1, 60, 10, 2, 1, 200, 10, 65280, 65535, 255},
    {1, 1, 1, 3, 1, 500, 0, 60, 0, 1, 0, 200, 10, 65280, 65535, 255},
    {1, 0, 0, 3, 1, 147, 1, 70, 20, 2, 1, 2000, 10, 65280, 65535, 255},
    {3, 0, 0, 3, 1, 42, 1, 70, 20, 2, 1, 2000, 10, 65280, 65535, 255},
    {4, 0, 0, 3, 0, 300, 1, 70, 20, 2, 1, 200, 100, 65280, 65535, 255},
    {6, 0, 0, 3, 0, 300, 1, 70, 20, 2, 1, 200, 100, 65280, 65535, 255},
    {6, 1, 1, 3, 0, 300, 1, 70, 20, 2, 1, 200, 100, 65280, 65535, 255},
    {1, 1, 1, 3, 0, 500, 0, 60, 20, 1, 0, 200, 10, 33023, 65535, 16777215},
};

std::array<VisualPreset, kVisualPresetCount> Build() {
  std::array<VisualPreset, kVisualPresetCount> out{};
  for (int n = 0; n < kVisualPresetCount; ++n) {
    out[n].type = kTable[n][0];
    for (int i = 0; i < 15; ++i) out[n].properties[i] = {kOrder[i], kTable[n][i + 1]};
  }
  return out;
}

}  // namespace

const VisualPreset& VisualPresetAt(int n) {
  static const auto presets = Build();
  return presets[static_cast<size_t>(std::clamp(n, 0, kVisualPresetCount - 1))];
}

}  // namespace tessaline
