// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "Presets.h"

namespace tessaline {

class AudioFile;

// The formats the mixing and normalising tools write: MP2, MP3, OGG, WAV, WMA.
bool IsToolFormat(int format);

// Gives the writer the output format with the quality settings mapped exactly as
// the conversion run maps them; a format whose quality list has no entry chosen
// is written at its default. WMA takes its profile from the profile file. Returns
// an empty text, or the failure's description.
std::string SetOutputFormat(AudioFile& writer, int format, const QualitySettings& quality,
                            const std::string& wmaProfilesPath);

// The call SetOutputFormat makes, with the rate and channel count of a WMA
// profile filled in: what the output will hold. kind is kNone for a format the
// tools do not write.
WriterCall OutputCall(int format, const QualitySettings& quality, const std::string& wmaProfilesPath);

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tessaline
