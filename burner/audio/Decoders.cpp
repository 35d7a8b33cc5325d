// SPDX-License-Identifier: GPL-3.0-or-later
#include "Decoders.h"

#include "DecAPE.h"
#include "DecCDA.h"
#include "DecOGG.h"
#include "DecSND.h"
#include "DecWAV.h"
#include "DecWMAMP3.h"

namespace pyrelle {

std::vector<std::unique_ptr<cSoundSTRM>> MakeDecoders()
{
    std::vector<std::unique_ptr<cSoundSTRM>> decoders;
    decoders.push_back(std::make_unique<DecAPE>());
    decoders.push_back(std::make_unique<DecWMAMP3>());
    decoders.push_back(std::make_unique<DecOGG>());
    decoders.push_back(std::make_unique<DecWAV>());
    decoders.push_back(std::make_unique<DecSND>());
    decoders.push_back(std::make_unique<DecCDA>());
    return decoders;
}

std::vector<cSoundSTRM*> DecoderList(const std::vector<std::unique_ptr<cSoundSTRM>>& decoders)
{
    std::vector<cSoundSTRM*> list;
    list.reserve(decoders.size());
    for (const auto& d : decoders)
        list.push_back(d.get());
    return list;
}

}  // namespace pyrelle
