// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFile.h"

namespace tessaline {

struct AudioFile::Reader {};
struct AudioFile::Writer {};
struct AudioFile::OutputFormat {};

AudioFile::AudioFile() = default;
AudioFile::~AudioFile() = default;
void AudioFile::InitFlag(bool) {}
int AudioFile::OpenForRead(const std::string&, int, int) { return openError_ = kFailed; }
int AudioFile::OpenError() const { return openError_; }
std::string AudioFile::FormatText() const { return {}; }
int64_t AudioFile::LengthFrames() const { return 0; }
int AudioFile::BlockChannels() const { return 0; }
int AudioFile::BlockRate() const { return 0; }
int AudioFile::FileChannels() const { return 0; }
int AudioFile::FileRate() const { return 0; }
void AudioFile::SetReadFormat(int rate, int channels) { hintRate_ = rate; hintChannels_ = channels; }
SampleBlock AudioFile::ReadSamples(int64_t) { return {}; }
bool AudioFile::ReadFailed() const { return false; }
int64_t AudioFile::SeekFrame(int64_t, int) { return kNotOpen; }
int AudioFile::SetWavFormat(int, int, int) { return kFailed; }
int AudioFile::SetMp2Format(int, int, int) { return kFailed; }
int AudioFile::SetMp3Format(int, int, int) { return kFailed; }
int AudioFile::SetOggFormat(int, int, int, int, int, bool) { return kFailed; }
int AudioFile::SetVoxFormat(int) { return kFailed; }
int AudioFile::SetWmaProfile(int) { return kFailed; }
int AudioFile::CreateForWrite(const std::string&, int) { return kFailed; }
int AudioFile::WriteSamples(const SampleBlock&) { return kNotOpen; }
int AudioFile::CloseFile() { return 0; }
int AudioFile::EffectiveBitrate() const { return 0; }
std::string AudioFile::LastError() const { return lastError_; }

}  // namespace tessaline
