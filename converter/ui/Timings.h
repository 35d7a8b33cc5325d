// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tessaline {

// The windows' one-shot timers, in milliseconds. Tests shorten them.
struct Timings {
  int splashMs = 2000;
  int cleanUpMs = 4000;
  int progressStartMs = 800;
  int burnConversionMs = 800;  // the burn progress window, before converting
  int burnWritingMs = 1500;    // and between converting and writing
  int mixStartMs = 1500;
};

}  // namespace tessaline
