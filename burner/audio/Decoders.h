// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFormats.h"
#include "cSoundSTRM.h"

#include <memory>
#include <vector>

namespace pyrelle {

// A new object of one decoder.
std::unique_ptr<cSoundSTRM> MakeDecoder(DecoderId id);

// One object of every decoder, in the order in which ChooseDecoder consults
// them (kDecoderOrder: DecAPE, DecWMAMP3, DecOGG, DecWAV, DecSND, DecCDA,
// DecFFmpeg).
std::vector<std::unique_ptr<cSoundSTRM>> MakeDecoders();

// Borrowed pointers of a registry, in its order, for ChooseDecoder.
std::vector<cSoundSTRM*> DecoderList(const std::vector<std::unique_ptr<cSoundSTRM>>& decoders);

}  // namespace pyrelle
