// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cCDROM.h"
#include "clsMSF.h"

#include <cstdint>
#include <string>

namespace pyrelle {

// What is in a drive: kind of medium, blank or not, how much fits (from the
// ATIP of a recordable CD), how much is recorded, and who made the blank.
// GetInfo sends every command afresh; the properties keep the results of the
// last successful GetInfo.
class clsCDInf {
public:
    // MediaType values.
    static constexpr int32_t kPressedCD = 0;
    static constexpr int32_t kCDR = 1;
    static constexpr int32_t kCDRW = 2;
    static constexpr int32_t kOther = 3;
    static constexpr int32_t kDVDROM = 4;
    static constexpr int32_t kDVDR = 5;
    static constexpr int32_t kDVDRW = 6;
    static constexpr int32_t kDVDRAM = 7;
    static constexpr int32_t kDVDPlusR = 8;
    static constexpr int32_t kDVDPlusRW = 9;
    static constexpr int32_t kUnknownDVD = -1;

    explicit clsCDInf(cCDROM& cd) : cd_(cd) {}

    // False, with every property left as it was, when the drive is not ready
    // (no disc, or it does not become ready). The sense of that failure stays
    // in the transport.
    bool GetInfo(const std::string& DrvID);

    // 0 pressed CD (or no usable ATIP), 1 CD-R, 2 CD-RW, 3 other, 4 DVD-ROM,
    // 5 DVD-R, 6 DVD-RW, 7 DVD-RAM, 8 DVD+R, 9 DVD+RW, -1 a DVD of no kind found.
    int32_t MediaType() const { return mediaType_; }
    // Disc status: 0 empty, 1 incomplete (appendable), 2 complete, 3 other.
    int32_t MediaStatus() const { return mediaStatus_; }
    // Last session: 0 empty, 1 incomplete, 2 reserved or damaged, 3 complete.
    int32_t LastSessionState() const { return lastSessionState_; }
    bool Erasable() const { return erasable_; }
    uint8_t Sessions() const { return sessions_; }
    // Number of the last track in the last session.
    uint8_t Tracks() const { return tracks_; }
    // Disc type: 0 CD-DA or CD-ROM, 1 CD-I, 2 CD-ROM XA, 3 other.
    int32_t CDRWType() const { return cdrwType_; }
    // ATIP start time of the lead-in and last possible start of the lead-out.
    const clsMSF& LeadInMSF() const { return leadIn_; }
    const clsMSF& LeadOutMSF() const { return leadOut_; }
    // Bytes that fit: lead-out LBA x 2048, 0 when that is negative.
    int32_t Capacity() const { return capacity_; }
    // Bytes recorded: last block address from READ CAPACITY x 2048; -1 when
    // READ CAPACITY fails. A disc holding 2 GiB or more (a DVD) reads
    // 2147483647 here; SizeBytes carries the exact figure.
    int32_t size() const { return size_; }
    int64_t SizeBytes() const { return sizeBytes_; }
    // Maker of the blank from its ATIP lead-in code, or "Unbekannt".
    const std::string& CDRWVendor() const { return vendor_; }

private:
    int32_t ReadMediaType(const std::string& DrvID);
    std::string ReadVendor(const std::string& DrvID);

    cCDROM& cd_;
    int32_t mediaType_ = 0;
    int32_t mediaStatus_ = 0;
    int32_t lastSessionState_ = 0;
    bool erasable_ = false;
    uint8_t sessions_ = 0;
    uint8_t tracks_ = 0;
    int32_t cdrwType_ = 0;
    clsMSF leadIn_;
    clsMSF leadOut_;
    int32_t capacity_ = 0;
    int32_t size_ = 0;
    int64_t sizeBytes_ = 0;
    std::string vendor_;
};

}  // namespace pyrelle
