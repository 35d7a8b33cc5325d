// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

// The conversion before a burn: each track becomes a temporary 44.1 kHz,
// 16-bit, stereo WAV file that the CD-writer control hands to the recorder.
namespace tessaline::BurnConversion {

// False for an input that has vanished or whose name has no "." (it cannot
// tell its format).
bool ValidInput(const std::string& path);

enum class Outcome {
  kConverted,
  kStopped,  // go() turned false: the file holds what was converted so far
  kFailed,   // see Result::error; the file may be incomplete
};

struct Result {
  Outcome outcome = Outcome::kFailed;
  std::string error;  // what went wrong, in the reader's or writer's words
};

// Converts `input` into `output`, creating the output's folder when missing.
// `progress` gets the bar's value (0.001 at the start, then 0 to 100 by the
// share of the input read); `pump` runs once per block, after which `go` is
// asked whether to go on.
Result ConvertTrack(const std::string& input, const std::string& output, const std::function<void(double)>& progress,
                    const std::function<void()>& pump, const std::function<bool()>& go);

}  // namespace tessaline::BurnConversion
