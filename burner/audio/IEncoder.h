// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace pyrelle {

// An encoder writes PCM it is given to a file. Calling order: Init, Encode
// any number of times with at most cbPCMData bytes each, DeInit. Codes are
// per encoder, 0 = success. The text properties are stored and returned
// unchanged.
class IEncoder {
public:
    virtual ~IEncoder() = default;

    virtual void Title(const std::string& v) = 0;
    virtual const std::string& Title() const = 0;
    virtual void Album(const std::string& v) = 0;
    virtual const std::string& Album() const = 0;
    virtual void Artist(const std::string& v) = 0;
    virtual const std::string& Artist() const = 0;
    virtual void SongYear(const std::string& v) = 0;
    virtual const std::string& SongYear() const = 0;
    virtual void Genre(const std::string& v) = 0;
    virtual const std::string& Genre() const = 0;
    virtual void Comment(const std::string& v) = 0;
    virtual const std::string& Comment() const = 0;
    virtual void TrackNr(const std::string& v) = 0;
    virtual const std::string& TrackNr() const = 0;
    virtual void EncodedBy(const std::string& v) = 0;
    virtual const std::string& EncodedBy() const = 0;
    virtual void LinkTo(const std::string& v) = 0;
    virtual const std::string& LinkTo() const = 0;
    virtual void Copyright(const std::string& v) = 0;
    virtual const std::string& Copyright() const = 0;
    virtual void Composer(const std::string& v) = 0;
    virtual const std::string& Composer() const = 0;
    virtual void OrigArtist(const std::string& v) = 0;
    virtual const std::string& OrigArtist() const = 0;

    // Output bytes written so far for the current file.
    virtual double BytesProcessed() const = 0;
    // File extension of the output, without the dot.
    virtual std::string Extension() const = 0;
    virtual int32_t DeInit() = 0;
    // cbPCMData receives the most bytes one Encode call takes.
    virtual int32_t Init(const std::string& dstFilename, uint32_t srcSampleRate, uint16_t srcChannels,
                         uint16_t srcBitsPerSample, uint32_t& cbPCMData) = 0;
    virtual int32_t Encode(const void* ptr, uint32_t bytes) = 0;
};

}  // namespace pyrelle
