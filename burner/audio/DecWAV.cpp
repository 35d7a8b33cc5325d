// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWAV.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelle {

DecWAV::~DecWAV() { CloseSource(); }

int32_t DecWAV::OpenSource(const std::string& Source)
{
    CloseSource();
    std::unique_ptr<FILE, FileCloser> file(std::fopen(Source.c_str(), "rb"));
    if (!file)
        return kUnusable;
    const WaveChunk data = FindWaveChunk(Source, "data");
    const WaveChunk fmt = FindWaveChunk(Source, "fmt ");
    if (data.offset == 0 || fmt.offset == 0 || fmt.size < 16)
        return kUnusable;

    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return kUnusable;
    const int64_t fileSize = ftello(file.get());
    if (fileSize < 0 || int64_t(fmt.offset) + fmt.size > fileSize || data.offset > fileSize)
        return kUnusable;

    std::vector<uint8_t> record(std::max<size_t>(fmt.size, sizeof(WAVEFORMATEX)), 0);
    if (fseeko(file.get(), fmt.offset, SEEK_SET) != 0 ||
        std::fread(record.data(), 1, fmt.size, file.get()) != fmt.size)
        return kUnusable;
    // A record whose cbSize claims more bytes than its chunk holds is padded
    // with zeros so that readers of the extra bytes stay inside the buffer.
    const size_t stated = FormatSize(*reinterpret_cast<const WAVEFORMATEX*>(record.data()));
    if (record.size() < stated)
        record.resize(stated, 0);

    // Compressed files may state no byte rate; their "fact" chunk gives the
    // length in sample frames, from which one can be derived.
    m_factFrames = 0;
    const WaveChunk fact = FindWaveChunk(Source, "fact");
    if (fact.offset != 0 && fact.size >= 4 && int64_t(fact.offset) + 4 <= fileSize) {
        uint8_t b[4];
        if (fseeko(file.get(), fact.offset, SEEK_SET) == 0 && std::fread(b, 1, 4, file.get()) == 4)
            m_factFrames = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

    m_fmt = std::move(record);
    m_dataOffset = data.offset;
    // Streamed files often state a size larger than what was written; reading
    // stops at the real end of the file.
    m_dataSize = static_cast<uint32_t>(std::min<int64_t>(data.size, fileSize - data.offset));
    m_statedSize = data.size;
    if (fseeko(file.get(), data.offset, SEEK_SET) != 0)
        return kUnusable;
    m_pos = data.offset;
    m_seekPending = false;
    m_file = std::move(file);
    return 0;
}

int32_t DecWAV::CloseSource()
{
    m_file.reset();
    return 0;
}

const WAVEFORMATEX* DecWAV::WFXPointer() const
{
    return m_file ? &wfx() : nullptr;
}

bool DecWAV::EndOfStream() const
{
    return !m_file || m_pos >= int64_t(m_dataOffset) + m_dataSize;
}

int32_t DecWAV::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_file)
        return kNotOpen;
    const int64_t end = int64_t(m_dataOffset) + m_dataSize;
    if (m_pos > end)
        return kEnd;
    const bool whole = m_pos + cBytes <= end;
    const size_t want = whole ? cBytes : static_cast<size_t>(end - m_pos);
    size_t got = 0;
    if (want > 0) {
        if (m_seekPending && fseeko(m_file.get(), m_pos, SEEK_SET) != 0)
            return kEnd;
        m_seekPending = false;
        got = std::fread(pBuffer, 1, want, m_file.get());
    }
    m_pos += static_cast<int64_t>(got);
    cBytesRead = static_cast<uint32_t>(got);
    // A short read means the file ended or failed under us: the stream ends
    // here rather than promising more.
    return whole && got == want ? 0 : kEnd;
}

int32_t DecWAV::SeekTo(int32_t Value, int32_t Mode)
{
    if (!m_file)
        return 0;
    int64_t offset = 0;
    if (Mode == 0) {
        if (Value < 0 || Value > 100)
            return kBadValue;
        offset = std::llround(Value / 100.0 * m_dataSize);
    } else if (Mode == 1) {
        if (Value < 0 || double(Value) > Duration() / 1000.0)
            return kBadValue;
        offset = int64_t(Value) * bytesPerSecond();
    }
    const uint16_t align = wfx().nBlockAlign;
    if (align > 1)
        offset -= offset % align;
    m_pos = int64_t(m_dataOffset) + offset;
    m_seekPending = true;
    return 0;
}

uint32_t DecWAV::bytesPerSecond() const
{
    if (m_fmt.empty())
        return 0;
    const WAVEFORMATEX& f = wfx();
    if (f.nAvgBytesPerSec != 0)
        return f.nAvgBytesPerSec;
    const bool plain = f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                       f.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (plain)
        return uint32_t(f.nBlockAlign) * f.nSamplesPerSec;
    if (m_factFrames != 0 && f.nSamplesPerSec != 0)
        return static_cast<uint32_t>(std::llround(double(m_dataSize) * f.nSamplesPerSec / m_factFrames));
    return 0;
}

uint32_t DecWAV::SampleRate() const { return m_fmt.empty() ? 0 : wfx().nSamplesPerSec; }
uint16_t DecWAV::channels() const { return m_fmt.empty() ? 0 : wfx().nChannels; }

uint16_t DecWAV::bitspersample() const
{
    if (m_fmt.empty())
        return 0;
    return wfx().wBitsPerSample == 0 ? 16 : wfx().wBitsPerSample;
}

uint32_t DecWAV::Bitrate() const { return m_fmt.empty() ? 0 : wfx().nAvgBytesPerSec * 8u; }

uint32_t DecWAV::Duration() const
{
    const uint32_t bps = bytesPerSecond();
    return bps == 0 ? 0 : static_cast<uint32_t>(std::llround(double(m_dataSize) / bps * 1000.0));
}

bool DecWAV::EndsEarly(uint32_t& presentMs, uint32_t& statedMs) const
{
    // A file written to a pipe cannot go back to fill in its size:
    // 0xFFFFFFFF stands for "unknown", not for a length.
    const uint32_t bps = bytesPerSecond();
    if (!m_file || bps == 0 || m_statedSize == UINT32_MAX || m_statedSize <= m_dataSize)
        return false;
    // Rounded apart, so that a file a few bytes short does not read "1000 of
    // 1000 ms".
    presentMs = static_cast<uint32_t>(std::floor(double(m_dataSize) / bps * 1000.0));
    statedMs = static_cast<uint32_t>(std::ceil(double(m_statedSize) / bps * 1000.0));
    return true;
}

uint32_t DecWAV::position() const
{
    const uint32_t bps = bytesPerSecond();
    if (bps == 0 || m_pos < m_dataOffset)
        return 0;
    return static_cast<uint32_t>(std::llround(double(m_pos - m_dataOffset) / bps * 1000.0));
}

}  // namespace pyrelle
