// SPDX-License-Identifier: GPL-3.0-or-later
#include "WmaTagFile.h"

namespace tessaline {

int WmaTagFile::GetAudioInformation(const std::string&) { return kFailed; }
int WmaTagFile::SetAudioInformation(const std::string&) { return kFailed; }

}  // namespace tessaline
