// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the disc: READ(10) for data tracks and READ CD for raw sectors,
// from the recorder's data file or the image files of a pressed disc.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pyrelle {

void VirtualRecorder::Read10(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t blocks = be::Get16(c.cdb + 7);
    if (blocks == 0)
        return;
    const int32_t end = disc_.media == MediaKind::CdRom ? disc_.RecordedEnd()
                                                        : std::max(disc_.RecordedEnd(), disc_.openTrackStart + disc_.openTrackBlocks);
    if (!disc_.IsCD() || lba < 0 || int64_t{lba} + blocks > end) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
        return;
    }
    // READ(10) reads 2048-byte user data; audio sectors have none.
    for (const auto& t : disc_.tracks) {
        if (lba < t.start + t.length && lba + blocks > t.start && !(t.control & 0x4)) {
            CheckCondition(c, sk::kIllegalRequest, asc::kIllegalMode, 0x00);
            return;
        }
    }
    if (disc_.HasOpenTrack() && lba + blocks > disc_.openTrackStart) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIllegalMode, 0x00);
        return;
    }
    // Data tracks of a pressed image: user data at byte 16 of each raw sector.
    uint8_t raw[kRawBlock];
    for (int32_t i = 0; i < blocks && static_cast<size_t>(i + 1) * 2048 <= c.dataLen; ++i) {
        const int32_t at = lba + i;
        const bool ok = at != disc_.faults.readErrorLba && ReadImageSector(at, raw);
        if (!ok) {
            CheckCondition(c, sk::kMediumError, asc::kUnrecoveredRead, 0x00);
            return;
        }
        std::memcpy(c.data + static_cast<size_t>(i) * 2048, raw + 16, 2048);
    }
}

void VirtualRecorder::ReadCd(Command& c)
{
    if (!RequireMedium(c))
        return;
    if (!disc_.IsCD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIncompatibleMedium, 0x02);
        return;
    }
    const int sectorType = (c.cdb[1] >> 2) & 0x07;
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t count = static_cast<int32_t>(be::Get24(c.cdb + 6));
    const uint8_t fields = c.cdb[9];
    if ((c.cdb[10] & 0x07) != 0) {  // sub-channel data is not offered
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    if (count == 0 || (fields & 0xF8) == 0)
        return;
    const bool pressed = disc_.media == MediaKind::CdRom;
    const int32_t end = pressed ? disc_.RecordedEnd()
                                : std::max(disc_.RecordedEnd(), disc_.openTrackStart + disc_.openTrackBlocks);
    if (lba < 0 || int64_t{lba} + count > end) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
        return;
    }
    auto controlAt = [&](int32_t at) -> uint8_t {
        for (const auto& t : disc_.tracks)
            if (at >= t.start - t.pregap && at < t.start + t.length)
                return t.control;
        return 0;
    };
    uint8_t raw[kRawBlock];
    size_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = lba + i;
        const bool data = controlAt(at) & 0x4;
        if ((sectorType == 1 && data) || (sectorType >= 2 && !data)) {
            CheckCondition(c, sk::kIllegalRequest, asc::kIllegalMode, 0x00);
            return;
        }
        // Audio sectors are 2352 bytes whatever fields are asked for; data
        // sectors give the user data alone or the whole raw sector.
        const size_t size = (data && fields == 0x10) ? 2048 : kRawBlock;
        if (written + size > c.dataLen)
            break;
        bool ok = false;
        if (at == disc_.faults.readErrorLba) {
            ok = false;
        } else if (pressed) {
            ok = ReadImageSector(at, raw);
        } else {
            const int fd = DataFd();
            ok = fd >= 0 && ::pread(fd, raw, kRawBlock, static_cast<off_t>(at) * kRawBlock) == kRawBlock;
        }
        if (!ok) {
            CheckCondition(c, sk::kMediumError, asc::kUnrecoveredRead, 0x00);
            return;
        }
        std::memcpy(c.data + written, size == kRawBlock ? raw : raw + 16, size);
        written += size;
    }
}

bool VirtualRecorder::ReadImageSector(int32_t lba, uint8_t* raw)
{
    for (const auto& seg : disc_.imageSegments) {
        if (lba < seg.start || lba >= seg.start + seg.frames)
            continue;
        // Keep the last image file open: tracks are read sector group by
        // sector group from the same file.
        if (imagePath_ != seg.path) {
            if (imageFd_ >= 0)
                ::close(imageFd_);
            imageFd_ = ::open(seg.path.c_str(), O_RDONLY | O_CLOEXEC);
            imagePath_ = imageFd_ >= 0 ? seg.path : std::string();
        }
        return imageFd_ >= 0 &&
               ::pread(imageFd_, raw, kRawBlock, seg.offset + static_cast<off_t>(lba - seg.start) * kRawBlock) == kRawBlock;
    }
    return false;
}

}  // namespace pyrelle
