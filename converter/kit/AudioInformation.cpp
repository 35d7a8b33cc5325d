// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioInformation.h"

namespace tessaline {

void AudioInformation::InfoMode(int mode) { mode_ = mode; }
void AudioInformation::InfoFlag(bool flag) { flag_ = flag; }
int AudioInformation::GetAudioInformation(const std::string&) { return kFailed; }
int AudioInformation::SetAudioInformation(const std::string&) { return kFailed; }

}  // namespace tessaline
