// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SampleBlock.h"
#include "TagAccess.h"

namespace tessaline {

class AtomicFile;

// The kit's audio file object: a reader that decodes any accepted input (MP3, MP2,
// WMA, WAV, OGG and whatever else FFmpeg opens) into 16-bit blocks, and a writer
// that encodes blocks into MP2, MP3, OGG, WAV, WMA, Dialogic VOX, FLAC or Opus. One object can
// read one file and write another at the same time.
//
// Results: operations that can fail return 0 on success and a negative code on
// failure, and LastError() then describes the failure in words. No exception
// leaves the object. Positions and lengths count frames; rates are Hz, bit rates
// kbit/s.
class AudioFile {
 public:
  enum Result : int {
    kOk = 0,
    kFailed = -1,        // the library refused; see LastError()
    kNotOpen = -2,       // no file open for this operation
    kNoFormat = -3,      // CreateForWrite before any format call
    kBadArgument = -4,   // a rate, channel count, bit rate or profile out of reach
    kNoSpace = -5,       // the disk is full
  };

  AudioFile();
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Kept for callers that set it on every new object; it changes nothing.
  void InitFlag(bool flag);

  // Opens a file for decoding; closes any file open for reading first. The two
  // trailing arguments are accepted and ignored. Returns 0 or a negative code;
  // OpenError() returns the same until the next open.
  int OpenForRead(const std::string& path, int reserved1 = 0, int reserved2 = 1);
  int OpenError() const;

  // "MPEG Audio Layer 3; 44,100 Hz; Stereo; 128 kbps" and the like; empty when
  // nothing is open for reading.
  std::string FormatText() const;
  // Length of the open file in frames (0 when nothing is open or it is unknown).
  int64_t LengthFrames() const;
  // Format of the blocks ReadSamples delivers: the file's own until SetReadFormat.
  int BlockChannels() const;
  int BlockRate() const;
  int FileChannels() const;
  int FileRate() const;
  // Bits of precision the open file's samples hold: 8, 16, 24 or 32 for PCM and
  // lossless codecs (32 also for float PCM), 0 for lossy codecs and when nothing
  // is open.
  int SourceBits() const;

  // On a reader: later reads deliver this rate and channel count. On a writer: the
  // format of the blocks it will be given when a block carries none.
  void SetReadFormat(int rate, int channels);
  // On a writer: the precision of the audio it will be given (SourceBits() of its
  // source; 0 unknown). A FLAC format that follows the source is 24-bit for more
  // than 16 bits, else 16-bit.
  void SetSourceBits(int bits);

  // The next block of up to `count` samples (whole frames only). Empty at the end
  // of the file, on a read error (LastError() set, ReadFailed() true) or when
  // nothing is open.
  SampleBlock ReadSamples(int64_t count);
  // The same at the file's own precision: float samples, 1.0 full scale, never
  // rounded to 16 bits nor clipped. A reader delivers one kind of block: the
  // first read chooses it.
  FloatBlock ReadFloatSamples(int64_t count);
  // True when the last empty block came from a decoding or I/O failure, or the
  // file ended clearly before its stated length, rather than a clean end.
  bool ReadFailed() const;
  // Moves the read position; returns the frame reached, or a negative code.
  int64_t SeekFrame(int64_t frame, int mode = 3);

  // Format calls: each chooses the format of the next CreateForWrite. A channel
  // count of 0 keeps the channel count of the blocks written (at most two). Bit
  // rates a codec cannot do at that rate and channel count are replaced by the
  // nearest it can (see EffectiveBitrate()).
  int SetWavFormat(int rate, int channels, int bits);
  int SetMp2Format(int rate, int bitrate, int channels);
  int SetMp3Format(int rate, int bitrate, int channels);
  int SetOggFormat(int rate, int channels, int bitrate, int reserved1 = 0, int reserved2 = 0,
                   bool reserved3 = true);
  int SetVoxFormat(int rate);
  // FLAC at compression level 0 to 8. A rate of 0 keeps the rate of the blocks
  // written; bits are 16 or 24, or 0 to follow the source (SetSourceBits). The
  // samples decode exactly as they were given: 16-bit samples, and float samples
  // of up to 24 bits in a 24-bit file; wider ones are rounded to 24 bits.
  int SetFlacFormat(int rate, int channels, int bits, int level);
  // Ogg Opus at a variable bit rate of 6 to 510 kbit/s, always 48,000 Hz: other
  // rates are resampled. Pre-skip and end trimming are written so the file
  // decodes to as many samples as it was given.
  int SetOpusFormat(int bitrate, int channels);
  // Profile `profile` (1 to count) of the profile file loaded last by a
  // WmaProfileFile, or of the default profile set when none was loaded.
  int SetWmaProfile(int profile);

  // Starts the output file in the format set last. It is written under a hidden
  // temporary name beside `path` (AtomicFile) and takes the name only when
  // CloseFile() has finished it: until then a file of that name keeps what it had,
  // and a write that fails or is discarded leaves nothing behind.
  int CreateForWrite(const std::string& path, int reserved = 0);
  // Tags the file takes when CloseFile() finishes it, before it takes its name (as
  // tags::Write, with an empty value writing no such tag). VOX holds none.
  void SetTags(const tags::TagValues& values);
  // With SetTags: the file whose other tags (every property the output's format
  // can hold, all values of each) and front cover the output takes as well, the
  // nine of SetTags over them.
  void SetTagSource(const std::string& path);
  // A last step on the finished file before it takes its name, after its tags:
  // `fd` is the whole file, open for reading and writing, and `tempPath` its
  // temporary name (the output's format, not its extension). False with `error`
  // discards the file as a failed write does. Not taken for a file written
  // directly (a device or a pipe). CloseFile() and DiscardFile() clear it.
  using FinishStep = std::function<bool(int fd, const std::string& tempPath, std::string& error)>;
  void SetFinishStep(FinishStep step);
  // Converts the block to the output format (resampling with quality, mixing or
  // duplicating channels) and appends it. A block without a rate or channel count
  // is taken to be in the format given by SetReadFormat, else the output's own.
  int WriteSamples(const SampleBlock& block);
  // The same for float samples (1.0 full scale), converted once into what the
  // output format holds.
  int WriteFloatSamples(const FloatBlock& block);
  // Finishes the written file, writes its tags and puts it in place under its
  // name, then closes the read file. Returns the writer's result (0 when nothing was
  // being written). A file whose encoding or writing failed on the way is discarded
  // instead, and the failure returned.
  int CloseFile();
  // Abandons the file being written (nothing appears under its name; the earlier
  // file of that name stays as it was) and closes the read file.
  void DiscardFile();

  // Bits per sample the file being written holds (after CreateForWrite): 8 or 16,
  // or 24 for 24-bit FLAC, whose precision only float blocks fill; 0 when nothing
  // is being written.
  int OutputBits() const;

  // Bit rate (kbit/s) the encoder was given for the format set last; differs from
  // the one asked for when the codec cannot do that one.
  int EffectiveBitrate() const;
  // Description of the last failure of any operation; empty after success.
  std::string LastError() const;
  // What the last CloseFile that succeeded left undone, in words: "The tags were
  // not written: ..." when the output holds nothing TagLib can tag (an MP3 of an
  // empty source has no audio frame). Empty otherwise.
  std::string Notice() const;

 private:
  struct Reader;
  struct Writer;
  template <typename Block>
  int WriteBlock(const Block& block);
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<AtomicFile> output_;
  std::unique_ptr<tags::TagValues> tags_;
  std::string tagSource_;
  FinishStep finish_;
  bool writeFailed_ = false;
  struct OutputFormat;
  std::unique_ptr<OutputFormat> format_;
  int openError_ = 0;
  int hintRate_ = 0;
  int hintChannels_ = 0;
  int hintBits_ = 0;
  std::string lastError_;
  std::string notice_;
};

}  // namespace tessaline
