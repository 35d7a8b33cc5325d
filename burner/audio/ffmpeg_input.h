// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pyrelle {

// One audio file decoded by FFmpeg into interleaved little-endian PCM, with
// sample-exact positions counted from the first sample the encoder was given
// (MP3 encoder delay and padding are dropped as the LAME/Xing header says, an
// AAC's in an MP4 as its edit list or iTunSMPB says, Opus pre-skip and end
// trimming as the Ogg stream says). Used by the APE, the MP3/WMA and the
// FFmpeg decoders; FFmpeg types stay in the .cpp.
class FFmpegInput {
public:
    enum class Width {
        Pcm16,   // signed 16-bit whatever the source holds
        Native,  // the source's own integer width (8 unsigned, 16, 24 packed)
        Float,   // 32-bit float, full scale at +-1.0, as most codecs produce it
    };

    // Open results.
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = 1;  // unreadable, or no demuxer took it
    static constexpr int kNoAudio = 2;     // no audio stream or no decoder

    FFmpegInput();
    ~FFmpegInput();
    FFmpegInput(const FFmpegInput&) = delete;
    FFmpegInput& operator=(const FFmpegInput&) = delete;

    // How TotalFrames is found at open.
    enum class Length {
        // Walk every packet once: the audio really present, not what a
        // header claims (a cut-off file is decoded through to count it).
        Scan,
        // The header's figure, unless the seek table points past the end
        // of the file: then the file is decoded through to count it.
        Header,
        // The header's figure as it stands.
        HeaderOnly,
    };

    // `formats` is FFmpeg's comma-separated list of demuxers allowed to take
    // the file (e.g. "mp3,asf"): a renamed playlist or script must not make
    // the demuxer reach other files or the network.
    int Open(const std::string& path, const char* formats, Width width, Length length);
    void Close();
    bool IsOpen() const;

    int SampleRate() const;
    int Channels() const;
    int BitsPerSample() const;   // of the delivered PCM
    int SourceBits() const;      // of the codec's own samples (16 when it has none)
    int BlockAlign() const;      // bytes per delivered sample frame
    int64_t TotalFrames() const; // sample frames the stream delivers
    int64_t Position() const;    // sample frame the next Read starts at
    int64_t BitRate() const;     // of the source, bits per second; 0 unknown
    bool AtEnd() const;          // the decoder has nothing more to give

    // Container and stream metadata in the order the demuxer listed it.
    const std::vector<std::pair<std::string, std::string>>& Metadata() const;

    // Copies up to `bytes` bytes (whole sample frames only) into `buffer`.
    // Returns the count copied; less than asked only at the end of the audio
    // or after an unrecoverable read error.
    size_t Read(uint8_t* buffer, size_t bytes);

    // Moves to sample frame `frame` (0..TotalFrames()). False when refused.
    bool SeekToFrame(int64_t frame);

    // Delivers samples in `width` from the start: before the first Read
    // only, since what was decoded ahead in the old width is decoded again
    // and a seek into the middle of a stream is not sample-exact for every
    // codec. False (nothing changed) once something was read, with no file
    // open, or for Native, which only an open can work out.
    bool SetWidth(Width width);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace pyrelle
