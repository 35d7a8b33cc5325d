// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the disc: READ(10) for data tracks and READ CD for raw sectors,
// from the recorder's data file or the image files of a pressed disc, the
// way real drives deliver audio: at their read offset, from a cache, off by
// some samples where they lack an accurate stream, and concealing scratches.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pyrelle {

namespace {

constexpr int64_t kSampleBytes = 4;
constexpr int32_t kSectorSamples = kRawBlock / kSampleBytes;
constexpr size_t kC2Bytes = kRawBlock / 8;  // one bit per byte of the sector (MMC-5 6.18.3, table 357)

// Draws a number from the seed, the place and the command's count, so that
// the same reads of the same disc misbehave the same way in every run.
uint64_t Draw(uint32_t seed, int64_t lba, uint64_t read, uint64_t salt)
{
    uint64_t x = (uint64_t{seed} << 32) ^ static_cast<uint64_t>(lba) ^ (read * 0x9E3779B97F4A7C15ull) ^ (salt << 56);
    for (int i = 0; i < 2; ++i) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    return x;
}

enum Salt : uint64_t { kJitterSalt = 1, kScratchPlace = 2, kScratchValue = 3 };

}  // namespace

void VirtualRecorder::ForgetReads()
{
    reading_.cache.clear();
    reading_.lastEnd = -1;
}

void VirtualRecorder::Read10(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t blocks = be::Get16(c.cdb + 7);
    // A read elsewhere moves the head, and one that must reach the medium
    // (FUA, SBC-3 5.7) cannot be answered from what the drive keeps.
    const auto& cache = reading_.cache;
    if ((c.cdb[1] & 0x08) || cache.empty() || lba + blocks < cache.front().lba || lba > cache.back().lba + 1)
        reading_.cache.clear();
    reading_.lastEnd = -1;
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
    // C2 error information (byte 9 bits 2-1): 01b the pointers, 10b the
    // pointers, a block error byte and a pad byte (MMC-5 table 357).
    const int c2Mode = (fields >> 1) & 0x03;
    // Of the sub-channels only the formatted Q is offered (byte 10: 010b,
    // 16 bytes after each sector, MMC-5 table 359).
    const int subChannel = c.cdb[10] & 0x07;
    if ((subChannel != 0 && subChannel != 2) || c2Mode == 3 || (c2Mode != 0 && !disc_.drive.c2)) {
        // C2 pointers only where [drive] c2 says so.
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    const size_t qSize = subChannel == 2 ? 16 : 0;
    if (count == 0 || ((fields & 0xF8) == 0 && qSize == 0))
        return;
    const bool pressed = disc_.media == MediaKind::CdRom;
    const int32_t end = pressed ? disc_.RecordedEnd()
                                : std::max(disc_.RecordedEnd(), disc_.openTrackStart + disc_.openTrackBlocks);
    if (lba < 0 || int64_t{lba} + count > end) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
        return;
    }
    // The control nibble of the track holding a block; -1 for a block of no
    // track: the lead-out and lead-in between two sessions.
    auto controlAt = [&](int32_t at) -> int {
        for (const auto& t : disc_.tracks)
            if (at >= t.start - t.pregap && at < t.start + t.length)
                return t.control;
        return disc_.HasOpenTrack() && at >= disc_.openTrackStart ? 0 : -1;
    };
    const size_t c2Size = c2Mode == 1 ? kC2Bytes : c2Mode == 2 ? kC2Bytes + 2 : 0;

    // A read that starts in the run of sectors the drive keeps, or right
    // after it, is answered from that run as far as it reaches and goes on
    // in the same stream; any other read empties it. A read that continues
    // neither the run nor the last read starts a new stream, which on a
    // drive without an accurate stream lands up to `jitter` samples off.
    auto& cache = reading_.cache;
    const bool near = !cache.empty() && lba >= cache.front().lba && lba <= cache.back().lba + 1;
    if (!near)
        cache.clear();
    const uint64_t read = ++reading_.reads;
    if (!near && lba != reading_.lastEnd) {
        const int j = disc_.drive.jitter;
        reading_.shift = j > 0 ? static_cast<int>(Draw(disc_.drive.seed, lba, read, kJitterSalt) % (2 * uint64_t(j) + 1)) - j : 0;
    }
    reading_.lastEnd = int64_t{lba} + count;

    size_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = lba + i;
        const int control = controlAt(at);
        if (control < 0) {
            CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
            return;
        }
        const bool data = control & 0x4;
        if ((sectorType == 1 && data) || (sectorType >= 2 && !data)) {
            CheckCondition(c, sk::kIllegalRequest, asc::kIllegalMode, 0x00);
            return;
        }
        // Audio sectors are 2352 bytes whatever fields are asked for; data
        // sectors give the user data alone or the whole raw sector.
        const size_t size = (fields & 0xF8) == 0 ? 0 : (data && (fields & 0xF8) == 0x10) ? 2048 : kRawBlock;
        if (written + size + c2Size + qSize > c.dataLen)
            break;
        DeliveredSector fresh;
        const DeliveredSector* sector = nullptr;
        if (!cache.empty() && at >= cache.front().lba && at <= cache.back().lba) {
            sector = &cache[static_cast<size_t>(at - cache.front().lba)];
        } else {
            fresh = ReadFromMedium(at, data, read);
            sector = &fresh;
            if (disc_.drive.cacheSectors > 0) {
                cache.push_back(std::move(fresh));
                if (cache.size() > static_cast<size_t>(disc_.drive.cacheSectors))
                    cache.erase(cache.begin());
                sector = &cache.back();
            }
        }
        if (sector->error) {
            reading_.lastEnd = at;
            CheckCondition(c, sk::kMediumError, asc::kUnrecoveredRead, 0x00);
            return;
        }
        std::memcpy(c.data + written, sector->bytes.data() + (size == kRawBlock ? 0 : 16), size);
        written += size;
        if (c2Size) {
            uint8_t* bits = c.data + written;
            std::memset(bits, 0, c2Size);
            for (size_t b = sector->damageFirst; b < sector->damageFirst + sector->damageBytes; ++b)
                bits[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
            if (c2Mode == 2 && sector->damageBytes)
                bits[kC2Bytes] = 0xFF;  // block error byte: the OR of every pointer byte
            written += c2Size;
        }
        if (qSize) {
            QSubChannel(at, c.data + written);
            written += qSize;
        }
    }
}

VirtualRecorder::DeliveredSector VirtualRecorder::ReadFromMedium(int32_t lba, bool data, uint64_t read)
{
    DeliveredSector s;
    s.lba = lba;
    s.bytes.assign(kRawBlock, 0);
    bool ok = false;
    if (lba == disc_.faults.readErrorLba) {
        ok = false;
    } else if (disc_.media == MediaKind::CdRom) {
        ok = ReadImageSector(lba, s.bytes.data());
    } else {
        const int fd = DataFd();
        ok = fd >= 0 && ::pread(fd, s.bytes.data(), kRawBlock, static_cast<off_t>(lba) * kRawBlock) == kRawBlock;
    }
    if (!ok) {
        s.error = true;
        return s;
    }
    if (data)
        return s;  // a data sector carries its address: no offset, no jitter
    // Delivered early by the read offset, off by the stream's shift.
    const int64_t shift = reading_.shift - int64_t{disc_.drive.readOffset};
    if (shift != 0)
        DiscBytes((int64_t{lba} * kSectorSamples + shift) * kSampleBytes, s.bytes.data(), kRawBlock);
    if (disc_.faults.Scratched(lba)) {
        const int32_t n = std::clamp(disc_.faults.scratchSamples, 1, kSectorSamples);
        const uint32_t seed = disc_.drive.seed;
        const auto first = static_cast<int32_t>(Draw(seed, lba, read, kScratchPlace) % uint64_t(kSectorSamples - n + 1));
        for (int32_t k = first; k < first + n; ++k) {
            const auto v = static_cast<uint32_t>(Draw(seed, lba * int64_t{kSectorSamples} + k, read, kScratchValue));
            std::memcpy(s.bytes.data() + k * kSampleBytes, &v, kSampleBytes);
        }
        s.damageFirst = static_cast<size_t>(first) * kSampleBytes;
        s.damageBytes = static_cast<size_t>(n) * kSampleBytes;
    }
    return s;
}

void VirtualRecorder::DiscBytes(int64_t offset, uint8_t* out, size_t len)
{
    std::memset(out, 0, len);
    const bool pressed = disc_.media == MediaKind::CdRom;
    const int fd = pressed ? -1 : DataFd();
    uint8_t raw[kRawBlock];
    for (int64_t pos = std::max<int64_t>(offset, 0); pos < offset + static_cast<int64_t>(len);) {
        const int64_t sector = pos / kRawBlock;
        const int64_t inSector = pos % kRawBlock;
        const size_t n = static_cast<size_t>(std::min<int64_t>(kRawBlock - inSector, offset + static_cast<int64_t>(len) - pos));
        std::memset(raw, 0, sizeof raw);
        if (pressed) {
            ReadImageSector(static_cast<int32_t>(sector), raw);
        } else if (fd >= 0 && ::pread(fd, raw, kRawBlock, static_cast<off_t>(sector) * kRawBlock) < 0) {
            std::memset(raw, 0, sizeof raw);
        }
        std::memcpy(out + (pos - offset), raw + inSector, n);
        pos += static_cast<int64_t>(n);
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
