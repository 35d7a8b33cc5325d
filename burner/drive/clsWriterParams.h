// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cCDROM.h"

#include <array>
#include <cstdint>
#include <string>

namespace pyrelle {

// Read-modify-write of the write parameters mode page (05h, MMC-5 7.5.4).
// Calling order: GetData, ExtractData, set what matters, SendData. Fields the
// object does not model (page bytes 6, 9, 31, 47, catalogue number, ISRC,
// sub-header, vendor bytes) go back to the drive exactly as it sent them.
class clsWriterParams {
public:
    static constexpr size_t kBufferSize = 512;

    explicit clsWriterParams(cCDROM& cd) : cd_(cd) {}

    // MODE SENSE(10) of the page's default values, block descriptors allowed,
    // and finds the page in the answer. False when the command fails, when
    // the answer claims more than the buffer holds, or when no page is found.
    bool GetData(const std::string& DrvID);
    // Copies the located page's fields into the properties.
    void ExtractData();
    // Writes the properties into the page and sends header, block
    // descriptors and page with MODE SELECT(10). False, without sending
    // anything, when no page was located by GetData.
    bool SendData(const std::string& DrvID);

    // Length of the answer: mode data length + 2; what SendData sends.
    int32_t PageSize() const { return pageSize_; }
    // Offset of the page code minus 1: page byte k is at HeaderSize + 1 + k.
    int32_t HeaderSize() const { return headerSize_; }
    // PageSize minus the page's offset, plus 2.
    int32_t DataSize() const { return dataSize_; }
    const std::array<uint8_t, kBufferSize>& Buffer() const { return buf_; }

    bool BURNProof = false;       // page byte 2 bit 6: buffer underrun protection
    bool LinkSizeValid = false;   // byte 2 bit 5
    bool TestMode = false;        // byte 2 bit 4: test write, laser off
    uint8_t WriteType = 0;        // byte 2 bits 3-0: 0 packet, 1 TAO, 2 SAO, 3 raw
    uint8_t Multisession = 0;     // byte 3 bits 7-6, 0..3
    bool FixedPacket = false;     // byte 3 bit 5
    bool Copy = false;            // byte 3 bit 4
    uint8_t TrackMode = 0;        // byte 3 bits 3-0: control nibble of the track
    uint8_t DataBlockType = 0;    // byte 4 bits 3-0: 0 raw 2352, 8 mode 1 ...
    uint8_t LinkSize = 0;         // byte 5
    uint8_t ApplicationCode = 0;  // byte 7 bits 5-0
    uint8_t SessionFormat = 0;    // byte 8: 00h CD-DA/CD-ROM, 10h CD-I, 20h XA
    uint32_t PacketSize = 0;      // bytes 10-13
    uint16_t AudioPauseLength = 0;  // bytes 14-15, frames (75 a second)

private:
    cCDROM& cd_;
    std::array<uint8_t, kBufferSize> buf_{};
    int32_t pageSize_ = 0;
    int32_t headerSize_ = 0;
    int32_t dataSize_ = 0;
    bool located_ = false;
};

}  // namespace pyrelle
