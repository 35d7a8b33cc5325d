// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace pyrelle {
class _cAudioBurner2;
}

namespace tessaline {

// Finds the burner library and makes its control, without linking it: first
// the library registered for the control's program identifier in the user's
// class registry, then the copies beside Tessaline (the build tree's, or the
// one in the install prefix's library folder).
namespace BurnerLibrary {

// Where Tessaline looks when nothing usable is registered, in order.
std::vector<std::string> FallbackPaths();

struct Loaded {
  pyrelle::_cAudioBurner2* control = nullptr;  // one reference, the caller's
  std::string library;                         // the file it came from
  std::string problem;                         // why nothing could be made
};

// The control, or a problem in words a person understands. `fallbacks` are
// tried in order after the registry.
Loaded CreateControl(const std::vector<std::string>& fallbacks = FallbackPaths());

}  // namespace BurnerLibrary
}  // namespace tessaline
