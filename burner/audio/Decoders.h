// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cSoundSTRM.h"

#include <memory>
#include <vector>

namespace pyrelle {

// One object of every decoder, in the order in which ChooseDecoder consults
// them: DecAPE, DecWMAMP3, DecOGG, DecWAV, DecSND, DecCDA.
std::vector<std::unique_ptr<cSoundSTRM>> MakeDecoders();

// Borrowed pointers of a registry, in its order, for ChooseDecoder.
std::vector<cSoundSTRM*> DecoderList(const std::vector<std::unique_ptr<cSoundSTRM>>& decoders);

}  // namespace pyrelle
