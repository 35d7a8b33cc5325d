// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncWAV.h"

#include "mdlACM.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace pyrelle {

namespace {

// Builds a display name in the form of the constructor's default: 22050 Hz, 1 channel, 8 bits
// gives "22.05 kHz 8 Bit Mono", 48000 Hz gives "48 kHz", and 6 channels give "6 Channels".
std::string PCMFormatName(uint32_t rate, uint16_t channels, uint16_t bits)
{
    char khz[32];
    std::snprintf(khz, sizeof khz, "%g", rate / 1000.0);
    const std::string layout = channels == 1   ? "Mono"
                               : channels == 2 ? "Stereo"
                                               : std::to_string(channels) + " Channels";
    return std::string(khz) + " kHz " + std::to_string(bits) + " Bit " + layout;
}

// Stores v little-endian, as RIFF size fields are: 0x12345678 becomes the bytes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// When there is no NUL, find gives npos and substr keeps the whole string.
std::string CutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

// The buffer starts at kFormatBufferSize zero bytes, so records up to that size fit without
// growing it.
EncWAV::EncWAV() : m_format(kFormatBufferSize, 0)
{
    const WAVEFORMATEX cd = MakePCMFormat(44100, 2, 16);
    SetFormat(&cd, sizeof cd, "44.1 kHz 16 Bit Stereo", "PCM");
}

EncWAV::~EncWAV() { DeInit(); }

// A null pointer or zero length leaves the selection as it was. The buffer only grows, so bytes
// past m_formatLen may remain from a longer earlier record; only m_formatLen says how much is
// valid.
void EncWAV::SetFormat(const void* ptr, uint32_t bytes, const std::string& strFmtID, const std::string& strFmtTag)
{
    if (!ptr || bytes == 0)
        return;
    if (m_format.size() < bytes)
        m_format.resize(bytes, 0);
    std::memcpy(m_format.data(), ptr, bytes);
    m_formatLen = bytes;
    m_formatTag = strFmtTag;
    m_formatID = strFmtID;
}

void EncWAV::SetFormatX(uint32_t lSampleRate, uint16_t nChannels, uint16_t nBitsPerSample)
{
    const WAVEFORMATEX w = MakePCMFormat(lSampleRate, nChannels, nBitsPerSample);
    SetFormat(&w, sizeof w, PCMFormatName(lSampleRate, nChannels, nBitsPerSample), "PCM");
}

int32_t EncWAV::SetFormatACM(const std::string& sTag, const std::string& sFormat)
{
    std::vector<uint8_t> selected;
    // A search without a match must not leave the previous or an empty
    // selection in place as if it had succeeded.
    if (!mdlACM::Search(sTag, sFormat, selected))
        return kNoMatch;
    // Clearing the whole buffer means the Vorbis length below reads zeros, not leftovers of an
    // earlier format, past the copied record.
    std::fill(m_format.begin(), m_format.end(), 0);
    SetFormat(selected.data(), static_cast<uint32_t>(selected.size()), sFormat, sTag);
    std::string lower = sTag;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Lowercased first, and rfind at position 0 only tests the prefix, so a tag such as "Ogg
    // Vorbis (mode 2)" matches as well.
    if (lower.rfind("ogg vorbis", 0) == 0) {
        // Vorbis format records state their rate in the low half only and
        // carry a fixed-size header block.
        m_format[4] = 0x44;
        m_format[5] = 0xAC;
        // This length may exceed the copied record, but it stays inside the buffer, which holds at
        // least kFormatBufferSize bytes.
        m_formatLen = 2822;
    }
    return 0;
}

int32_t EncWAV::SelectFormat(uint32_t SampleRate, uint16_t channels, uint16_t bitspersample, intptr_t hwndOwner,
                             const std::string& Title)
{
    const mdlACM::FormatChooser chooser = mdlACM::GetFormatChooser();
    if (!chooser)
        return kNotChosen;
    WAVEFORMATEX initial{};
    initial.wFormatTag = WAVE_FORMAT_PCM;
    initial.nSamplesPerSec = SampleRate ? SampleRate : 44100;
    initial.nChannels = channels ? channels : 2;
    initial.wBitsPerSample = bitspersample ? bitspersample : 16;
    // The record is rebuilt from the three values alone, so every other field comes from
    // MakePCMFormat.
    initial = MakePCMFormat(initial.nSamplesPerSec, initial.nChannels, initial.wBitsPerSample);

    mdlACM::FormatDetails chosen;
    if (!chooser(mdlACM::FormatsConvertibleFrom(initial), initial, hwndOwner, Title, chosen))
        return kNotChosen;
    // The answer must hold a base record, and the size that record states must fit both the answer
    // and the buffer. Otherwise SetFormat would copy past the chooser's data.
    if (chosen.pwfx.size() < sizeof(WAVEFORMATEX))
        return kNotChosen;
    const size_t length = FormatSize(*reinterpret_cast<const WAVEFORMATEX*>(chosen.pwfx.data()));
    if (length > chosen.pwfx.size() || length > kFormatBufferSize)
        return kNotChosen;
    // Names are cut at their first NUL, so any padding behind it stays out of the stored strings.
    SetFormat(chosen.pwfx.data(), static_cast<uint32_t>(length), CutAtZero(chosen.szFormat),
              CutAtZero(chosen.szFormatTag));
    return 0;
}

int32_t EncWAV::Init(const std::string& dstFilename, uint32_t srcSampleRate, uint16_t srcChannels,
                     uint16_t srcBitsPerSample, uint32_t& cbPCMData)
{
    return InitFormat(dstFilename, MakePCMFormat(srcSampleRate, srcChannels, srcBitsPerSample), cbPCMData);
}

int32_t EncWAV::InitFormat(const std::string& dstFilename, const WAVEFORMATEX& src, uint32_t& cbPCMData)
{
    // Finishes any file still open before a new one is started.
    DeInit();
    // A record shorter than its own cbSize claims would be read past its end.
    if (m_formatLen < sizeof(WAVEFORMATEX) || FormatSize(*SelectedFormat()) > m_format.size())
        return kNoConversion;
    if (m_acm.Open(&src, SelectedFormat()) != 0)
        return kNoConversion;
    uint32_t outSize = 0;
    // At least 1, so a source with block align 0 still gets a carry byte in the input buffer.
    m_srcAlign = std::max<uint32_t>(src.nBlockAlign, 1);
    // The input buffer holds a full Encode call (kBlockSize) plus m_srcAlign bytes for a frame
    // carried over from the call before. The converter is asked for the output size of that much
    // input.
    if (m_acm.Size(kBlockSize + m_srcAlign, outSize, ACM_STREAMSIZEF_SOURCE) != 0) {
        m_acm.Close();
        return kNoConversion;
    }
    // With nothrow a failed allocation gives null and a return code instead of an exception.
    m_in.reset(new (std::nothrow) uint8_t[kBlockSize + m_srcAlign]);
    m_out.reset(new (std::nothrow) uint8_t[outSize]);
    if (!m_in || !m_out) {
        release();
        return kNoConversion;
    }
    m_header = ACMSTREAMHEADER{};
    m_header.pbSrc = m_in.get();
    m_header.pbDst = m_out.get();
    m_header.cbDstLength = outSize;

    // The file is opened only after conversion is set up; a failure from here on also releases the
    // converter and the buffers.
    m_file.reset(std::fopen(dstFilename.c_str(), "wb"));
    if (!m_file) {
        release();
        return kCannotCreate;
    }
    m_writeError = false;
    if (m_writeHeader) {
        // Reserves the header that DeInit writes later: 20 bytes for "RIFF", its size, "WAVE",
        // "fmt " and its length, then the record, then 8 bytes for "data" and its size. With an
        // 18-byte record that is 46 bytes.
        const std::vector<uint8_t> room(m_formatLen + 28, 0);
        if (std::fwrite(room.data(), 1, room.size(), m_file.get()) != room.size())
            m_writeError = true;
    }
    m_carry = 0;
    // Tells the caller that each Encode call may pass up to 8 MiB.
    cbPCMData = kBlockSize;
    m_bytesProcessed = 0;
    return 0;
}

bool EncWAV::writeOut(const uint8_t* p, uint32_t n)
{
    // Nothing to write counts as success. m_bytesProcessed counts converted data only, never the
    // header.
    if (n == 0)
        return true;
    if (std::fwrite(p, 1, n, m_file.get()) != n) {
        m_writeError = true;
        return false;
    }
    m_bytesProcessed += n;
    return true;
}

int32_t EncWAV::Encode(const void* ptr, uint32_t bytes)
{
    if (bytes > kBlockSize)
        return kTooMuch;
    if (!m_file || !m_acm.IsOpen())
        return kConvertFailed;
    if (bytes && !ptr)
        return kConvertFailed;
    // A sample frame split between two calls is joined again instead of
    // shifting every following sample by its stray bytes.
    if (bytes)
        std::memcpy(m_in.get() + m_carry, ptr, bytes);
    // The bytes carried from the last call sit at the front of m_in, so the source length covers
    // them too.
    m_header.cbSrcLength = m_carry + bytes;
    if (m_acm.Convert(m_header, ACM_STREAMCONVERTF_BLOCKALIGN) != 0)
        return m_header.cbSrcLengthUsed == 0 ? kConvertFailed : 0;
    // Example: 1003 bytes given and 1000 used leave 3, moved to the front for the next call.
    // memmove because both ranges lie in the same buffer.
    m_carry = m_header.cbSrcLength - m_header.cbSrcLengthUsed;
    if (m_carry)
        std::memmove(m_in.get(), m_in.get() + m_header.cbSrcLengthUsed, m_carry);
    if (!writeOut(m_out.get(), m_header.cbDstLengthUsed))
        return kWriteFailed;
    // Output that did not fit the block is written now too.
    while (m_acm.Pending() > 0) {
        // No new input: this pass only collects output the converter still holds.
        m_header.cbSrcLength = 0;
        m_acm.Convert(m_header, ACM_STREAMCONVERTF_BLOCKALIGN);
        if (!writeOut(m_out.get(), m_header.cbDstLengthUsed))
            return kWriteFailed;
    }
    return 0;
}

int32_t EncWAV::DeInit()
{
    // With no file there is nothing to finish, but a converter left open by a failed InitFormat is
    // still closed.
    if (!m_file) {
        release();
        return 0;
    }
    // The resampler holds the last few milliseconds until it is told that
    // the input ended; they belong to the file.
    if (m_acm.IsOpen() && !m_writeError) {
        // The guard bounds the drain to 1024 passes even if Pending never reaches zero.
        for (int guard = 0; guard < 1024; ++guard) {
            m_header.cbSrcLength = 0;
            m_acm.Convert(m_header, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
            if (!writeOut(m_out.get(), m_header.cbDstLengthUsed))
                break;
            if (m_acm.Pending() == 0)
                break;
        }
    }
    FILE* f = m_file.get();
    if (m_writeHeader && !m_writeError) {
        if (fseeko(f, 0, SEEK_END) != 0) {
            m_writeError = true;
        } else {
            const uint64_t length = static_cast<uint64_t>(ftello(f));
            std::vector<uint8_t> h(m_formatLen + 28);
            std::memcpy(h.data(), "RIFF", 4);
            // Example with a 46-byte header and 1000 data bytes: the file is 1046 bytes, RIFF
            // states 1038, and data states 1046 − 18 − 28 = 1000.
            Put32(h.data() + 4, static_cast<uint32_t>(length - 8));
            std::memcpy(h.data() + 8, "WAVEfmt ", 8);
            Put32(h.data() + 16, m_formatLen);
            std::memcpy(h.data() + 20, m_format.data(), m_formatLen);
            std::memcpy(h.data() + 20 + m_formatLen, "data", 4);
            Put32(h.data() + 24 + m_formatLen, static_cast<uint32_t>(length - m_formatLen - 28));
            if (fseeko(f, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), f) != h.size())
                m_writeError = true;
        }
    }
    // release() hands the file over, so FileCloser does not close it a second time, and a failed
    // close counts as a write error.
    if (std::fclose(m_file.release()) != 0)
        m_writeError = true;
    release();
    return m_writeError ? kWriteFailed : 0;
}

void EncWAV::release()
{
    // Closes the file without writing a header; this is used on error paths and as the last step
    // of DeInit.
    m_file.reset();
    m_acm.Close();
    m_in.reset();
    m_out.reset();
    m_header = ACMSTREAMHEADER{};
    m_carry = 0;
}

}  // namespace pyrelle
