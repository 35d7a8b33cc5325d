// SPDX-License-Identifier: GPL-3.0-or-later
#include "clsWriterParams.h"

#include "BigEndian.h"
#include "mdlMMC.h"

namespace pyrelle {

namespace {

constexpr uint8_t kWriteParametersPage = 0x05;
// The page is 52 bytes (length 32h) or 56 bytes (36h); the object touches
// page bytes up to 55 either way.
constexpr size_t kPageSpan = 56;

}  // namespace

bool clsWriterParams::GetData(const std::string& DrvID)
{
    buf_.fill(0);
    located_ = false;
    pageSize_ = 0;
    headerSize_ = 0;
    dataSize_ = 0;
    if (!mdlMMC::ModeSense10(cd_, DrvID, kWriteParametersPage, true, false, kBufferSize, buf_))
        return false;
    pageSize_ = be::Get16(buf_.data()) + 2;
    // An answer longer than the buffer cannot be sent back whole.
    if (pageSize_ > static_cast<int32_t>(kBufferSize))
        return false;
    const size_t end = static_cast<size_t>(pageSize_);
    for (size_t i = 3; i + 1 < end && i + kPageSpan <= kBufferSize; ++i) {
        const uint8_t length = buf_[i + 1];
        if ((buf_[i] & 0x3F) != kWriteParametersPage || (length != 0x32 && length != 0x36))
            continue;
        if (i + 2 + length > end)
            continue;
        headerSize_ = static_cast<int32_t>(i) - 1;
        dataSize_ = pageSize_ - static_cast<int32_t>(i) + 2;
        located_ = true;
        return true;
    }
    return false;
}

void clsWriterParams::ExtractData()
{
    if (!located_)
        return;
    const uint8_t* p = buf_.data() + headerSize_ + 1;
    BURNProof = p[2] & 0x40;
    LinkSizeValid = p[2] & 0x20;
    TestMode = p[2] & 0x10;
    WriteType = p[2] & 0x0F;
    Multisession = static_cast<uint8_t>(p[3] >> 6);
    FixedPacket = p[3] & 0x20;
    Copy = p[3] & 0x10;
    TrackMode = p[3] & 0x0F;
    DataBlockType = p[4] & 0x0F;
    LinkSize = p[5];
    ApplicationCode = p[7] & 0x3F;
    SessionFormat = p[8];
    PacketSize = be::Get32(p + 10);
    AudioPauseLength = be::Get16(p + 14);
}

bool clsWriterParams::SendData(const std::string& DrvID)
{
    if (!located_)
        return false;
    uint8_t* p = buf_.data() + headerSize_ + 1;
    // MMC-5 table 649: byte 2 bit 7 is reserved and is sent as 0.
    p[2] = static_cast<uint8_t>((BURNProof ? 0x40 : 0) | (LinkSizeValid ? 0x20 : 0) | (TestMode ? 0x10 : 0) |
                                (WriteType & 0x0F));
    p[3] = static_cast<uint8_t>((Multisession << 6) | (FixedPacket ? 0x20 : 0) | (Copy ? 0x10 : 0) |
                                (TrackMode & 0x0F));
    p[4] = DataBlockType & 0x0F;
    // The link size is a whole byte; masking it would change a value read
    // from the drive that nobody asked to change.
    p[5] = LinkSize;
    p[7] = ApplicationCode;
    p[8] = SessionFormat;
    be::Put32(p + 10, PacketSize);
    be::Put16(p + 14, AudioPauseLength);
    return mdlMMC::ModeSelect10(cd_, DrvID, std::span<const uint8_t>(buf_.data(), static_cast<size_t>(pageSize_)));
}

}  // namespace pyrelle
