// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cSoundSTRM.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Enumeration of the output formats the conversion component offers, the
// search by tag text and format text, and the format chooser a host may
// install in place of a system dialog.
namespace pyrelle::mdlACM {

struct FormatDetails {
    uint32_t dwFormatTag = 0;
    std::string szFormatTag;   // e.g. "PCM"
    std::string szFormat;      // e.g. "44.100 kHz, 16 Bit, Stereo"
    std::vector<uint8_t> pwfx; // the full WAVEFORMATEX record
};

// Every format the component can write, tag by tag, in a stable order.
std::vector<FormatDetails> Formats();

// Formats a conversion from `from` can produce.
std::vector<FormatDetails> FormatsConvertibleFrom(const WAVEFORMATEX& from);

// Walks every offered format; a format whose tag name contains tagText and
// whose format name contains formatText (case-sensitive) becomes the
// selection, the last match winning. Empty texts select nothing. True when a
// format was selected; `selected` is left alone otherwise.
bool Search(const std::string& tagText, const std::string& formatText, std::vector<uint8_t>& selected);

// A host's format chooser: shows `offered` (owned by `owner`, titled
// `title`), and returns true with the chosen format filled in, or false when
// the user cancelled or nothing could be shown.
using FormatChooser = std::function<bool(const std::vector<FormatDetails>& offered, const WAVEFORMATEX& initial,
                                         intptr_t owner, const std::string& title, FormatDetails& chosen)>;

// Installs the process's chooser (an empty function removes it).
void SetFormatChooser(FormatChooser chooser);
FormatChooser GetFormatChooser();

}  // namespace pyrelle::mdlACM
