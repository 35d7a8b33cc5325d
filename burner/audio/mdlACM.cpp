// SPDX-License-Identifier: GPL-3.0-or-later
#include "mdlACM.h"

#include "AcmStream.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace pyrelle::mdlACM {

namespace {

std::mutex g_chooserLock;
FormatChooser g_chooser;

std::vector<uint8_t> RecordBytes(const WAVEFORMATEX& w)
{
    std::vector<uint8_t> b(sizeof w);
    std::memcpy(b.data(), &w, sizeof w);
    return b;
}

}  // namespace

std::vector<FormatDetails> Formats()
{
    static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    auto name = [](uint32_t rate, unsigned bits, uint16_t ch) {
        char text[64];
        std::snprintf(text, sizeof text, "%u.%03u kHz, %u Bit, %s", rate / 1000, rate % 1000, bits,
                      ch == 1 ? "Mono" : "Stereo");
        return std::string(text);
    };
    std::vector<FormatDetails> list;
    for (uint32_t rate : rates)
        for (uint16_t bits : {8, 16})
            for (uint16_t ch : {1, 2})
                list.push_back({WAVE_FORMAT_PCM, "PCM", name(rate, bits, ch), RecordBytes(MakePCMFormat(rate, ch, bits))});
    for (auto [tag, tagName] : {std::pair<uint16_t, const char*>{WAVE_FORMAT_ALAW, "CCITT A-Law"},
                                {WAVE_FORMAT_MULAW, "CCITT u-Law"}}) {
        for (uint32_t rate : {8000u, 11025u, 22050u, 44100u}) {
            for (uint16_t ch : {1, 2}) {
                WAVEFORMATEX w = MakePCMFormat(rate, ch, 8);
                w.wFormatTag = tag;
                list.push_back({tag, tagName, name(rate, 8, ch), RecordBytes(w)});
            }
        }
    }
    return list;
}

std::vector<FormatDetails> FormatsConvertibleFrom(const WAVEFORMATEX& from)
{
    std::vector<FormatDetails> list;
    for (FormatDetails& f : Formats()) {
        AcmStream probe;
        if (probe.Open(&from, reinterpret_cast<const WAVEFORMATEX*>(f.pwfx.data())) == 0)
            list.push_back(std::move(f));
    }
    return list;
}

bool Search(const std::string& tagText, const std::string& formatText, std::vector<uint8_t>& selected)
{
    if (tagText.empty() || formatText.empty())
        return false;
    const FormatDetails* match = nullptr;
    const std::vector<FormatDetails> all = Formats();
    for (const FormatDetails& f : all) {
        if (f.szFormatTag.find(tagText) != std::string::npos && f.szFormat.find(formatText) != std::string::npos)
            match = &f;
    }
    if (!match)
        return false;
    selected = match->pwfx;
    return true;
}

void SetFormatChooser(FormatChooser chooser)
{
    std::lock_guard lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

FormatChooser GetFormatChooser()
{
    std::lock_guard lock(g_chooserLock);
    return g_chooser;
}

}  // namespace pyrelle::mdlACM
