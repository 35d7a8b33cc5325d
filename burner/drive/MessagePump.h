// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace pyrelle {

// The host's message loop, run once. Long drive operations call DoEvents so
// that a host's handlers (a cancel button) can run; with no pump installed it
// does nothing. Single-threaded like the rest of the library.
void SetMessagePump(std::function<void()> pump);
void DoEvents();

}  // namespace pyrelle
