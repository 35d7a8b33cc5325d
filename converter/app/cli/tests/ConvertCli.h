// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "../../../kit/tests/TestSupport.h"

// Runs tessaline-convert in `dir` with its own working folder; `input` is piped
// to its standard input. Standard error joins standard output.
inline testsupport::CommandResult Convert(const testsupport::TempDir& dir, const std::string& args,
                                          const std::string& input = "") {
  using testsupport::Quote;
  std::string cmd = "cd " + Quote(dir.path()) + " && printf %s " + Quote(input) +
                    " | env HOME=" + Quote(dir.path()) + " XDG_DATA_HOME=" + Quote(dir / "data") +
                    " " + TESSALINE_CONVERT + " " + args;
  return testsupport::Run(cmd, /*withStderr=*/true);
}
