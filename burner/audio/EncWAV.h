// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AcmStream.h"
#include "IEncoder.h"
#include "cSoundSTRM.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pyrelle {

// Converts the PCM it is given to the selected format and writes it raw or
// inside a RIFF/WAVE header. Created with 44.1 kHz 16-bit stereo PCM selected
// and the header on.
//
// Codes: Init 1 = output file cannot be created, 4 = no conversion to the
// selected format; Encode 6 = more than 8 MiB at once, 8 = conversion failed
// without using input, 9 = the output could not be written (full disk);
// SelectFormat 7 = no chooser, chooser cancelled or its answer unusable;
// SetFormatACM 2 = no offered format matches; DeInit 9 = the file could not
// be completed.
class EncWAV : public IEncoder {
public:
    static constexpr int32_t kCannotCreate = 1;
    static constexpr int32_t kNoMatch = 2;
    static constexpr int32_t kNoConversion = 4;
    static constexpr int32_t kTooMuch = 6;
    static constexpr int32_t kNotChosen = 7;
    static constexpr int32_t kConvertFailed = 8;
    static constexpr int32_t kWriteFailed = 9;
    static constexpr uint32_t kBlockSize = 8u * 1024 * 1024;
    static constexpr size_t kFormatBufferSize = 131072;

    EncWAV();
    ~EncWAV() override;
    EncWAV(const EncWAV&) = delete;
    EncWAV& operator=(const EncWAV&) = delete;

    void Title(const std::string& v) override { m_text[0] = v; }
    const std::string& Title() const override { return m_text[0]; }
    void Album(const std::string& v) override { m_text[1] = v; }
    const std::string& Album() const override { return m_text[1]; }
    void Artist(const std::string& v) override { m_text[2] = v; }
    const std::string& Artist() const override { return m_text[2]; }
    void SongYear(const std::string& v) override { m_text[3] = v; }
    const std::string& SongYear() const override { return m_text[3]; }
    void Genre(const std::string& v) override { m_text[4] = v; }
    const std::string& Genre() const override { return m_text[4]; }
    void Comment(const std::string& v) override { m_text[5] = v; }
    const std::string& Comment() const override { return m_text[5]; }
    void TrackNr(const std::string& v) override { m_text[6] = v; }
    const std::string& TrackNr() const override { return m_text[6]; }
    void EncodedBy(const std::string& v) override { m_text[7] = v; }
    const std::string& EncodedBy() const override { return m_text[7]; }
    void LinkTo(const std::string& v) override { m_text[8] = v; }
    const std::string& LinkTo() const override { return m_text[8]; }
    void Copyright(const std::string& v) override { m_text[9] = v; }
    const std::string& Copyright() const override { return m_text[9]; }
    void Composer(const std::string& v) override { m_text[10] = v; }
    const std::string& Composer() const override { return m_text[10]; }
    void OrigArtist(const std::string& v) override { m_text[11] = v; }
    const std::string& OrigArtist() const override { return m_text[11]; }

    double BytesProcessed() const override { return m_bytesProcessed; }
    std::string Extension() const override { return "wav"; }
    int32_t DeInit() override;
    int32_t Init(const std::string& dstFilename, uint32_t srcSampleRate, uint16_t srcChannels,
                 uint16_t srcBitsPerSample, uint32_t& cbPCMData) override;
    int32_t Encode(const void* ptr, uint32_t bytes) override;
    // Init for a source described by its full format record, which may be
    // any the conversion component reads (32-bit float among them).
    int32_t InitFormat(const std::string& dstFilename, const WAVEFORMATEX& src, uint32_t& cbPCMData);

    bool WriteWAVHeader() const { return m_writeHeader; }
    void WriteWAVHeader(bool v) { m_writeHeader = v; }
    const std::string& FormatTag() const { return m_formatTag; }
    const std::string& FormatID() const { return m_formatID; }

    void SetFormatX(uint32_t lSampleRate, uint16_t nChannels, uint16_t nBitsPerSample);
    int32_t SetFormatACM(const std::string& sTag, const std::string& sFormat);
    void SetFormat(const void* ptr, uint32_t bytes, const std::string& strFmtID, const std::string& strFmtTag);
    // Asks the host's chooser (mdlACM::SetFormatChooser) for a format that
    // PCM of the given shape (0 = 44,100 Hz, 2 channels, 16 bits) converts to.
    int32_t SelectFormat(uint32_t SampleRate, uint16_t channels, uint16_t bitspersample, intptr_t hwndOwner,
                         const std::string& Title);

    // The selected format record and its length in bytes.
    const WAVEFORMATEX* SelectedFormat() const { return reinterpret_cast<const WAVEFORMATEX*>(m_format.data()); }
    uint32_t SelectedFormatLength() const { return m_formatLen; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    bool writeOut(const uint8_t* p, uint32_t n);
    void release();

    std::vector<uint8_t> m_format;
    uint32_t m_formatLen = 0;
    std::string m_formatTag, m_formatID;
    bool m_writeHeader = true;
    std::array<std::string, 12> m_text;

    AcmStream m_acm;
    // Left uninitialised: only the part a block fills is ever touched.
    std::unique_ptr<uint8_t[]> m_in, m_out;
    uint32_t m_srcAlign = 1;
    uint32_t m_carry = 0;  // bytes of a split sample frame kept for the next block
    ACMSTREAMHEADER m_header;
    std::unique_ptr<FILE, FileCloser> m_file;
    double m_bytesProcessed = 0;
    bool m_writeError = false;
};

}  // namespace pyrelle
