// SPDX-License-Identifier: GPL-3.0-or-later
// The object callers hold: it checks arguments, routes each call to the reader
// or the writer, and keeps the last error in words.
#include "AudioFile.h"

#include <algorithm>
#include <vector>

#include "AtomicFile.h"
#include "AudioFileReader.h"
#include "AudioFileWriter.h"
#include "WmaProfileFile.h"

namespace tessaline {

// format_ exists from construction on, so the format calls, CreateForWrite and EffectiveBitrate
// dereference it without a check; each format call replaces the whole value.
AudioFile::AudioFile() : format_(std::make_unique<OutputFormat>()) {}
AudioFile::~AudioFile() = default;

void AudioFile::InitFlag(bool) {}

// The old reader is dropped before the attempt, so a failed open leaves nothing open for reading;
// the new reader is kept only when its Open succeeds, and otherwise its error text becomes
// lastError_.
int AudioFile::OpenForRead(const std::string& path, int, int) {
  reader_.reset();
  lastError_.clear();
  auto reader = std::make_unique<Reader>();
  int ret = reader->Open(path);
  if (ret < 0) {
    lastError_ = reader->error;
    openError_ = ret;
    return ret;
  }
  reader_ = std::move(reader);
  openError_ = kOk;
  return kOk;
}

int AudioFile::OpenError() const { return openError_; }
std::string AudioFile::FormatText() const { return reader_ ? reader_->formatText : std::string(); }
int64_t AudioFile::LengthFrames() const { return reader_ ? reader_->lengthFrames : 0; }
int AudioFile::BlockChannels() const { return reader_ ? reader_->blockChannels : 0; }
int AudioFile::BlockRate() const { return reader_ ? reader_->blockRate : 0; }
int AudioFile::FileChannels() const { return reader_ ? reader_->fileChannels : 0; }
int AudioFile::FileRate() const { return reader_ ? reader_->fileRate : 0; }
int AudioFile::SourceBits() const { return reader_ ? reader_->sourceBits : 0; }
// Negative values become 0, meaning unknown; CreateForWrite reads this only to choose the bits of
// a FLAC format set with 0 bits.
void AudioFile::SetSourceBits(int bits) { hintBits_ = std::max(0, bits); }
int AudioFile::OutputBits() const { return writer_ ? writer_->format.bits : 0; }

// Values out of range are ignored without an error. The hints are stored even with no reader open,
// because WriteBlock and CreateForWrite use them for a writer.
void AudioFile::SetReadFormat(int rate, int channels) {
  if (rate <= 0 || channels <= 0 || channels > kMaxChannels) return;
  hintRate_ = rate;
  hintChannels_ = channels;
  if (!reader_ || (reader_->blockRate == rate && reader_->blockChannels == channels)) return;
  // Samples already converted to the old block format are carried over into the
  // new one, so none is lost.
  std::vector<int16_t> old = std::move(reader_->pending);
  std::vector<float> oldFloat = std::move(reader_->pendingFloat);
  reader_->pending.clear();
  reader_->pendingFloat.clear();
  int oldRate = reader_->blockRate, oldChannels = reader_->blockChannels;
  reader_->blockRate = rate;
  reader_->blockChannels = channels;
  // ResetConverter builds a fresh converter for the new block format; the samples moved out above
  // are then run through a separate converter whose sink appends to the reader's pending buffers
  // in the new format.
  reader_->ResetConverter();
  if (old.empty() && oldFloat.empty()) return;
  const bool isFloat = reader_->floatOut;
  const AVSampleFormat fmt = isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
  SampleConverter carry;
  carry.SetOutput(rate, channels, fmt);
  std::string error;
  auto sink = [this](uint8_t** out, int n) { return reader_->AppendConverted(out, n); };
  if (!carry.SetInput(oldRate, oldChannels, fmt, error, sink)) return;
  const uint8_t* data[1] = {isFloat ? reinterpret_cast<const uint8_t*>(oldFloat.data())
                                    : reinterpret_cast<const uint8_t*>(old.data())};
  const size_t samples = isFloat ? oldFloat.size() : old.size();
  // Frames are whole samples divided by the old channel count: for example, 4410 interleaved
  // 16-bit stereo samples give 2205 frames.
  carry.Convert(data, static_cast<int>(samples / oldChannels), sink);
  // Flush pushes out what the converter still holds, so every carried-over frame reaches the
  // pending buffer before the next read.
  carry.Flush(sink);
}

SampleBlock AudioFile::ReadSamples(int64_t count) {
  if (!reader_) {
    lastError_ = "No file is open for reading";
    return {};
  }
  // A clean end of file also gives an empty block; only a failure in the reader updates
  // lastError_, so a clean end leaves it as it was.
  SampleBlock block = reader_->Read(count);
  if (block.empty() && reader_->failed) lastError_ = reader_->error;
  return block;
}

FloatBlock AudioFile::ReadFloatSamples(int64_t count) {
  if (!reader_) {
    lastError_ = "No file is open for reading";
    return {};
  }
  FloatBlock block = reader_->ReadFloat(count);
  if (block.empty() && reader_->failed) lastError_ = reader_->error;
  return block;
}

bool AudioFile::ReadFailed() const { return reader_ && reader_->failed; }

// The second argument is ignored; the reader clamps the target to the file's length and returns
// the frame actually reached.
int64_t AudioFile::SeekFrame(int64_t frame, int) {
  if (!reader_) {
    lastError_ = "No file is open for reading";
    return kNotOpen;
  }
  int64_t ret = reader_->Seek(frame);
  if (ret < 0) lastError_ = reader_->error;
  return ret;
}

// The accepted ranges are 1,000 to 384,000 Hz, 0 to 2 channels (0 follows the blocks written) and
// 8 or 16 bits. A rejected call leaves the format chosen before in place.
int AudioFile::SetWavFormat(int rate, int channels, int bits) {
  if (rate < 1000 || rate > 384000 || channels < 0 || channels > 2 || (bits != 8 && bits != 16)) {
    lastError_ = "Unsupported WAV format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kWav, rate, channels, bits, 0, 0};
  return kOk;
}

int AudioFile::SetMp2Format(int rate, int bitrate, int channels) {
  static const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000};
  if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates) || channels < 0 ||
      channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported MP2 format";
    return kBadArgument;
  }
  // The bit rate depends on the channel count, which may only be known at create.
  *format_ = {OutputFormat::kMp2, rate, channels, 16, bitrate, Writer::Mp2Bitrate(rate, channels ? channels : 2, bitrate)};
  return kOk;
}

int AudioFile::SetMp3Format(int rate, int bitrate, int channels) {
  static const int rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates) || channels < 0 ||
      channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported MP3 format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kMp3, rate, channels, 16, bitrate, Writer::Mp3Bitrate(rate, bitrate)};
  return kOk;
}

int AudioFile::SetOggFormat(int rate, int channels, int bitrate, int, int, bool) {
  if (rate < 8000 || rate > 192000 || channels < 0 || channels > 2 || bitrate <= 0) {
    lastError_ = "Unsupported OGG format";
    return kBadArgument;
  }
  // A result of 0 or less means Vorbis has no bit rate at this sample rate; that is reported as a
  // bad argument rather than deferred to CreateForWrite.
  int effective = Writer::VorbisBitrate(rate, channels ? channels : 2, bitrate);
  if (effective <= 0) {
    lastError_ = "Ogg Vorbis cannot encode " + std::to_string(rate) + " Hz";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kOgg, rate, channels, 16, bitrate, effective};
  return kOk;
}

int AudioFile::SetVoxFormat(int rate) {
  if (rate < 1000 || rate > 192000) {
    lastError_ = "Unsupported VOX rate";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kVox, rate, 1, 16, 0, 0};
  return kOk;
}

int AudioFile::SetFlacFormat(int rate, int channels, int bits, int level) {
  if ((rate != 0 && (rate < 1000 || rate > 384000)) || channels < 0 || channels > 2 ||
      (bits != 0 && bits != 16 && bits != 24) || level < 0 || level > 8) {
    lastError_ = "Unsupported FLAC format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kFlac, rate, channels, bits, 0, 0, level};
  return kOk;
}

int AudioFile::SetOpusFormat(int bitrate, int channels) {
  if (bitrate < 6 || bitrate > 510 || channels < 0 || channels > 2) {
    lastError_ = "Unsupported Opus format";
    return kBadArgument;
  }
  *format_ = {OutputFormat::kOpus, 48000, channels, 16, bitrate, bitrate};
  return kOk;
}

int AudioFile::SetWmaProfile(int profile) {
  // The profile list is fetched on every call, so the numbering follows the profile file loaded
  // most recently. Profile 1 is profiles[0].
  std::vector<WmaProfile> profiles = WmaProfileFile::ActiveProfiles();
  if (profile < 1 || profile > static_cast<int>(profiles.size())) {
    lastError_ = "There is no WMA profile " + std::to_string(profile);
    return kBadArgument;
  }
  const WmaProfile& p = profiles[profile - 1];
  *format_ = {OutputFormat::kWma, p.rate, p.channels, 16, p.bitrate, p.bitrate};
  return kOk;
}

int AudioFile::CreateForWrite(const std::string& path, int) {
  // A file begun before and not finished is given up; what this object reads stays.
  writer_.reset();
  output_.reset();
  tags_.reset();
  tagSource_.clear();
  writeFailed_ = false;
  lastError_.clear();
  if (format_->kind == OutputFormat::kNone) {
    lastError_ = "No output format was chosen";
    return kNoFormat;
  }
  // The channel count of the incoming blocks comes from SetReadFormat, else from the open reader,
  // else it is taken as 2.
  int blockChannels = hintChannels_ > 0 ? hintChannels_ : (reader_ ? reader_->blockChannels : 2);
  OutputFormat f = *format_;
  // A format channel count of 0 follows the blocks, clamped to 1 or 2: a 6-channel source gives
  // stereo and a mono source gives mono.
  int channels = f.channels > 0 ? f.channels : std::clamp(blockChannels, 1, 2);
  if (f.kind == OutputFormat::kMp2) f.effectiveBitrate = Writer::Mp2Bitrate(f.rate, channels, f.bitrate);
  if (f.kind == OutputFormat::kOgg) f.effectiveBitrate = Writer::VorbisBitrate(f.rate, channels, f.bitrate);
  // FLAC with 0 bits follows SetSourceBits: a 24-bit or 32-bit source gives 24, while 16 bits or
  // unknown gives 16.
  if (f.kind == OutputFormat::kFlac && f.bits == 0) f.bits = hintBits_ > 16 ? 24 : 16;
  // Only a FLAC format can carry rate 0. It takes the SetReadFormat rate, else the reader's block
  // rate, else 44,100 Hz.
  if (f.rate == 0) f.rate = hintRate_ > 0 ? hintRate_ : (reader_ && reader_->blockRate > 0 ? reader_->blockRate : 44100);
  // The effective bit rate recomputed for the actual channel count is copied back, so
  // EffectiveBitrate reports what the encoder was really given.
  format_->effectiveBitrate = f.effectiveBitrate;
  auto output = std::make_unique<AtomicFile>();
  std::string error;
  if (!output->Begin(path, error)) {
    lastError_ = "Cannot create " + path + ": " + error;
    return kFailed;
  }
  auto writer = std::make_unique<Writer>();
  // The writer receives both names: it writes into the temporary path, while the final path is
  // passed alongside.
  int ret = writer->Create(path, output->TempPath(), f, blockChannels);
  if (ret < 0) {
    lastError_ = writer->error;
    return ret;  // the temporary file goes with `output`
  }
  writer_ = std::move(writer);
  output_ = std::move(output);
  writeFailed_ = false;
  return kOk;
}

void AudioFile::SetTags(const tags::TagValues& values) {
  tags_ = std::make_unique<tags::TagValues>(values);
}

void AudioFile::SetTagSource(const std::string& path) { tagSource_ = path; }
void AudioFile::SetFinishStep(FinishStep step) { finish_ = std::move(step); }

template <typename Block>
int AudioFile::WriteBlock(const Block& block) {
  if (!writer_) {
    lastError_ = "No file is open for writing";
    return kNotOpen;
  }
  Block b;
  const Block* in = &block;
  // A block without a rate or channel count is copied into `b` with the SetReadFormat values, or
  // else the writer's own format.
  if (block.rate <= 0 || block.channels <= 0) {
    b.samples = block.samples;
    b.rate = hintRate_ > 0 ? hintRate_ : writer_->format.rate;
    b.channels = hintChannels_ > 0 ? hintChannels_ : writer_->channels;
    in = &b;
  }
  // For example, 5 samples at 2 channels is a part frame. Setting writeFailed_ makes CloseFile
  // discard the file instead of finishing it.
  if (in->channels > kMaxChannels || in->samples.size() % in->channels != 0) {
    lastError_ = "A block holds a part frame";
    writeFailed_ = true;
    return kBadArgument;
  }
  int ret = writer_->Write(*in);
  if (ret < 0) {
    lastError_ = writer_->error;
    writeFailed_ = true;
  }
  return ret;
}

int AudioFile::WriteSamples(const SampleBlock& block) { return WriteBlock(block); }
int AudioFile::WriteFloatSamples(const FloatBlock& block) { return WriteBlock(block); }

// The steps run in order: close the encoder, write the tags, run the finish step, then commit.
// Each later step runs only while ret is still kOk.
int AudioFile::CloseFile() {
  int ret = kOk;
  notice_.clear();
  if (writer_) {
    if (writeFailed_) {
      // A file that lost a block on the way would pass for a whole one.
      DiscardFile();
      return kFailed;
    }
    ret = writer_->Close();
    if (ret < 0) lastError_ = writer_->error;
    // Read before the writer is destroyed: a failed commit after the encoder hit a full disk is
    // then reported as kNoSpace.
    const bool noSpace = writer_->noSpace;
    writer_.reset();
    std::string error;
    const tags::Kind kind = tags::KindOf(output_->FinalPath());
    // Tags are written only after a clean close, with tags set, into a temporary file, and for a
    // final path whose kind TagLib handles.
    bool tagging = ret == kOk && tags_ && !output_->Direct() && kind != tags::Kind::kNone;
    // The audio is whole; tags that cannot go in are no reason to lose it.
    if (tagging && !tags::Taggable(output_->Fd(), output_->FinalPath(), kind)) {
      tagging = false;
      notice_ = "The tags were not written: " + output_->FinalPath() + " cannot take them";
    }
    if (tagging) {
      bool tagged = true;
      // With a tag source, its tags and cover are transferred and SetTags' values go over them.
      // Without one, tags are written only when some value differs from an all-empty set.
      if (!tagSource_.empty())
        tagged = tags::TransferInto(output_->Fd(), output_->FinalPath(), kind, tagSource_, *tags_, error);
      else if (tags::ChangedFields(*tags_, {}) != 0)
        tagged = tags::WriteInto(output_->Fd(), output_->FinalPath(), kind, *tags_, error);
      if (!tagged) {
        lastError_ = error;
        ret = kFailed;
      }
    }
    if (ret == kOk && finish_ && !output_->Direct() && !finish_(output_->Fd(), output_->TempPath(), error)) {
      lastError_ = error;
      ret = kFailed;
    }
    // When any earlier step failed, Commit is skipped, and destroying output_ below removes the
    // temporary file, so the final name keeps what it had.
    if (ret == kOk && !output_->Commit(error)) {
      lastError_ = error;
      ret = noSpace ? kNoSpace : kFailed;
    }
    output_.reset();
    tags_.reset();
    tagSource_.clear();
    finish_ = nullptr;
  }
  // The read file is closed whether or not anything was being written.
  reader_.reset();
  return ret;
}

// Resetting output_ without a Commit removes the temporary file. The format and the SetReadFormat
// and SetSourceBits hints are kept for the next CreateForWrite.
void AudioFile::DiscardFile() {
  writer_.reset();
  output_.reset();
  tags_.reset();
  tagSource_.clear();
  finish_ = nullptr;
  writeFailed_ = false;
  reader_.reset();
}

// This is the value of the last format call, or the last CreateForWrite's recomputation for the
// actual channel count, whichever came later.
int AudioFile::EffectiveBitrate() const { return format_->effectiveBitrate; }
std::string AudioFile::LastError() const { return lastError_; }
std::string AudioFile::Notice() const { return notice_; }

}  // namespace tessaline
