// SPDX-License-Identifier: GPL-3.0-or-later
#include "Decoders.h"

#include "DecAPE.h"
#include "DecCDA.h"
#include "DecFFmpeg.h"
#include "DecOGG.h"
#include "DecSND.h"
#include "DecWAV.h"
#include "DecWMAMP3.h"

namespace pyrelle {

std::unique_ptr<cSoundSTRM> MakeDecoder(DecoderId id)
{
    switch (id) {
    case DecoderId::APE: return std::make_unique<DecAPE>();
    case DecoderId::WMAMP3: return std::make_unique<DecWMAMP3>();
    case DecoderId::OGG: return std::make_unique<DecOGG>();
    case DecoderId::WAV: return std::make_unique<DecWAV>();
    case DecoderId::SND: return std::make_unique<DecSND>();
    case DecoderId::CDA: return std::make_unique<DecCDA>();
    case DecoderId::FFMPEG: return std::make_unique<DecFFmpeg>();
    }
    return nullptr;
}

std::vector<std::unique_ptr<cSoundSTRM>> MakeDecoders()
{
    std::vector<std::unique_ptr<cSoundSTRM>> decoders;
    for (DecoderId id : kDecoderOrder)
        decoders.push_back(MakeDecoder(id));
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
