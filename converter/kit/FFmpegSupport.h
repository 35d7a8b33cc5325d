// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

struct AVDictionary;

namespace tessaline::ffmpeg {

// Quietens FFmpeg's own logging once per process; its error lines are kept so
// that a failure can be described with FFmpeg's reason.
void Init();
// The text of an AVERROR code.
std::string AvError(int code);
// AvError(code), followed by FFmpeg's last error line of this thread when there
// is one ("Invalid argument (bitrate too low: got 20000, need 24000 or higher)").
std::string Describe(int code);

// FFmpeg reads "pipe:1.wav" or "Disc1:Intro.wav" as a protocol and a resource;
// with "file:" in front and no other protocol allowed, every name is a file.
std::string FileUrl(const std::string& path);
// Open options that allow the file protocol alone; the caller frees them.
AVDictionary* FileOnly();

}  // namespace tessaline::ffmpeg
