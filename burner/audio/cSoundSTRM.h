// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The sound-stream contract every decoder keeps. One object implements both
// cSoundSTRM (the byte stream) and cSoundInf (its description); Info() returns
// that same object. Results are plain 32-bit codes, 0 = success; each decoder
// names its own codes.

namespace pyrelle {

static_assert(std::endian::native == std::endian::little,
              "format records are read and written in host order");

// The multimedia format record, byte for byte as it sits in a RIFF "fmt "
// chunk: 18 bytes followed by cbSize format-specific bytes.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;       // 1 = PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;   // Hz
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;      // bytes per sample frame
    uint16_t wBitsPerSample;
    uint16_t cbSize;           // count of bytes that follow the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;       // Microsoft ADPCM
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;        // MPEG layer 1/2
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Total size of a record in bytes (18 + cbSize).
inline size_t FormatSize(const WAVEFORMATEX& wfx) { return sizeof(WAVEFORMATEX) + wfx.cbSize; }

// PCM record: nBlockAlign = bits / 8 x channels rounded half to even,
// nAvgBytesPerSec = nBlockAlign x rate, cbSize 0.
WAVEFORMATEX MakePCMFormat(uint32_t SampleRate, uint16_t channels, uint16_t bitspersample);

struct WaveChunk {
    uint32_t offset = 0;  // file offset of the chunk's data (after its 8-byte header)
    uint32_t size = 0;    // size stored in the chunk's header
};

// Finds the first chunk named chunkId (four characters, exact) inside the first
// RIFF/WAVE form of the file. Both values are 0 when the file cannot be
// opened, holds no RIFF/WAVE form or lacks the chunk.
WaveChunk FindWaveChunk(const std::string& path, std::string_view chunkId);

class StrmTag {
public:
    StrmTag() = default;
    StrmTag(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}

    const std::string& TagName() const { return m_name; }
    const std::string& TagValue() const { return m_value; }
    void SetTag(std::string name, std::string value)
    {
        m_name = std::move(name);
        m_value = std::move(value);
    }

private:
    std::string m_name;
    std::string m_value;
};

// Ordered tag list without keys; duplicates allowed, insertion order kept.
class StrmTags {
public:
    // Result of TagItem for an index outside 1..TagCount.
    static constexpr int32_t kInvalidArgument = 5;

    int32_t TagCount() const { return static_cast<int32_t>(m_tags.size()); }
    // 1-based. Returns 0 and sets tag, or kInvalidArgument and leaves tag alone.
    int32_t TagItem(int32_t index, StrmTag& tag) const;
    void AddTag(std::string name, std::string value) { m_tags.emplace_back(std::move(name), std::move(value)); }
    void ClearTags()
    {
        while (!m_tags.empty())
            m_tags.pop_back();
    }

    using const_iterator = std::vector<StrmTag>::const_iterator;
    const_iterator begin() const { return m_tags.begin(); }
    const_iterator end() const { return m_tags.end(); }

private:
    std::vector<StrmTag> m_tags;
};

class cSoundInf {
public:
    virtual ~cSoundInf() = default;

    virtual const StrmTags& Tags() const = 0;
    virtual bool Force16Bit() const = 0;
    virtual uint32_t SampleRate() const = 0;   // Hz
    virtual uint16_t channels() const = 0;
    virtual uint16_t bitspersample() const = 0;
    virtual uint32_t Bitrate() const = 0;
    virtual uint32_t position() const = 0;     // ms from the start of the audio
    virtual uint32_t Duration() const = 0;     // ms
};

class cSoundSTRM {
public:
    virtual ~cSoundSTRM() = default;

    virtual cSoundInf& Info() = 0;
    // Lower case, without the dot.
    virtual std::vector<std::string> Extensions() const = 0;
    virtual bool EndOfStream() const = 0;
    virtual bool Seekable() const = 0;
    // The record describing the delivered bytes, including its cbSize extra
    // bytes; valid and unchanged while the source is open, null before.
    virtual const WAVEFORMATEX* WFXPointer() const = 0;

    // Opens a file (UTF-8 path) and positions at the first audio byte.
    virtual int32_t OpenSource(const std::string& Source) = 0;
    virtual int32_t CloseSource() = 0;
    // Copies up to cBytes bytes into pBuffer. 0: more may follow; 5 (in the
    // decoders that say so): the end was reached in or before this call.
    virtual int32_t Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead) = 0;
    // Mode 0: Value in percent of the duration; 1: seconds; other: start.
    virtual int32_t SeekTo(int32_t Value, int32_t Mode) = 0;
};

// Convenience base for decoders: one object, both interfaces, its own tags.
class cSoundDecoder : public cSoundSTRM, public cSoundInf {
public:
    cSoundInf& Info() override { return *this; }
    const StrmTags& Tags() const override { return m_tags; }
    StrmTags& MutableTags() { return m_tags; }

    // A file that ends before the length its header states (a cut-off copy
    // or download) opens and delivers what is there. For such a file, while
    // it is open: true, with the audio present and the length stated, in ms.
    // False for a whole file and for one whose header states no length.
    virtual bool EndsEarly(uint32_t& presentMs, uint32_t& statedMs) const { return false; }

    // A decoder whose codec works in floating point can hand its samples out
    // as they are: 32-bit float, full scale at +-1.0, at the stream's own rate
    // and channel count. Switches a stream opened but not read yet to that
    // (WFXPointer then describes WAVE_FORMAT_IEEE_FLOAT) until it is opened
    // again; false, with nothing changed, for a decoder that cannot and
    // once the stream was read.
    virtual bool DeliverFloat() { return false; }

protected:
    StrmTags m_tags;
};

// EndsEarly of the stream's decoder; false for a stream that is no decoder.
bool EndsEarly(const cSoundSTRM& stream, uint32_t& presentMs, uint32_t& statedMs);

// The file's extension: the text after the last "." of its name, empty when
// the name has none.
std::string FileExtension(const std::string& path);

// The first decoder, in registry order, whose Extensions joined with ";"
// contain the file's extension (case-insensitive substring). Null when the
// file has no extension or no decoder claims it.
cSoundSTRM* ChooseDecoder(const std::vector<cSoundSTRM*>& decoders, const std::string& path);

}  // namespace pyrelle
