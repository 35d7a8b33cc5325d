// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace pyrelle {

// The length an MP3 file states for itself in the Xing/Info or VBRI header of
// its first frame: the frame count times the samples per frame, less the
// encoder delay and padding that a LAME extension names (the part a decoder
// leaves out). Only MPEG layer III files carry such a header.
struct Mp3StatedLength {
    int64_t frames = 0;       // sample frames per channel
    int sampleRate = 0;       // Hz
    int samplesPerFrame = 0;  // 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
};

// False when the file cannot be read, does not start (after ID3v2 tags) with
// an MPEG audio frame, or its first frame holds no length header.
bool ReadMp3StatedLength(const std::string& path, Mp3StatedLength& out);

}  // namespace pyrelle
