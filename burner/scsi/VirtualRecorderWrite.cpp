// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the disc: WRITE(10) into the data file, the buffer, closing tracks
// and sessions, and the faults that strike while a burn writes.
#include "VirtualRecorder.h"

#include "BigEndian.h"
#include "ScsiDefs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pyrelle {

void VirtualRecorder::Write10(Command& c)
{
    if (!disc_.drive.writesCd) {  // a reader has no WRITE command
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidOpcode, 0x00);
        return;
    }
    if (!RequireMedium(c))
        return;
    if (!disc_.IsRecordableCD()) {
        CheckCondition(c, sk::kIllegalRequest, asc::kIncompatibleMedium, 0x05);
        return;
    }
    if (disc_.finalized) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x02);
        return;
    }
    if (!disc_.writePageSet) {
        CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
        return;
    }
    const int32_t lba = static_cast<int32_t>(be::Get32(c.cdb + 2));
    const int32_t blocks = be::Get16(c.cdb + 7);
    if (blocks == 0)
        return;
    if (disc_.DataBlockType() != 0) {
        // Only raw 2352-byte audio blocks are recorded.
        CheckCondition(c, sk::kIllegalRequest, asc::kIllegalMode, 0x00);
        return;
    }
    const size_t bytes = static_cast<size_t>(blocks) * kRawBlock;
    if (c.dataIn || c.dataLen < bytes || !c.data) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    if (lba != disc_.NextWritableAddress(disc_.AudioPause())) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x02);
        return;
    }
    if (int64_t{lba} + blocks > disc_.leadOut) {
        CheckCondition(c, sk::kIllegalRequest, asc::kLbaOutOfRange, 0x00);
        return;
    }
    if (disc_.faults.bufferFullWrites > 0) {
        --disc_.faults.bufferFullWrites;
        disc_.bufferFull = true;
        Save();
        CheckCondition(c, sk::kNotReady, asc::kNotReady, 0x08);  // long write in progress
        return;
    }
    if (disc_.faults.writeErrorLba && *disc_.faults.writeErrorLba >= lba && *disc_.faults.writeErrorLba < lba + blocks) {
        CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
        return;
    }
    disc_.bufferFull = false;
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks += blocks;
        CountRecordedWrite();
        return;
    }
    const int fd = DataFd();
    if (fd < 0) {
        CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
        return;
    }
    if (!disc_.HasOpenTrack()) {
        if (disc_.tracks.empty() && disc_.closedSessions == 0 && ::ftruncate(fd, 0) != 0) {
            CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
            return;
        }
        disc_.openTrackStart = lba;
        disc_.openTrackBlocks = 0;
        if (!Save()) {
            disc_.openTrackStart = -1;
            CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
            return;
        }
    }
    // The write offset records the audio that many samples away from where
    // it was addressed; what would land before the disc's start is lost.
    const off_t shift = off_t{disc_.drive.writeOffset} * 4;
    const off_t base = static_cast<off_t>(lba) * kRawBlock + shift;
    size_t done = base < 0 ? std::min<size_t>(bytes, static_cast<size_t>(-base)) : 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, c.data + done, bytes - done, base + static_cast<off_t>(done));
        if (n <= 0) {
            // The host's disk is full or failing: the medium could not be written.
            CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
            return;
        }
        done += static_cast<size_t>(n);
    }
    // Written early, the data file still reaches the end of every sector
    // written, so that it counts them all.
    struct stat st {};
    const off_t reach = static_cast<off_t>(lba + blocks) * kRawBlock;
    if (shift < 0 && ::fstat(fd, &st) == 0 && st.st_size < reach && ::ftruncate(fd, reach) != 0) {
        CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
        return;
    }
    if (const auto bad = disc_.faults.corruptLba; bad && *bad >= lba && *bad < lba + blocks) {
        // A few flipped bytes in the middle of the sector: damage that only
        // a comparison of every byte finds.
        uint8_t sector[kRawBlock];
        const off_t at = std::max<off_t>(static_cast<off_t>(*bad) * kRawBlock + shift, 0);
        if (::pread(fd, sector, kRawBlock, at) == kRawBlock) {
            for (size_t i = kRawBlock / 2; i < kRawBlock / 2 + 4; ++i)
                sector[i] ^= 0xFF;
            if (::pwrite(fd, sector, kRawBlock, at) != kRawBlock) {
                CheckCondition(c, sk::kMediumError, asc::kWriteError, 0x00);
                return;
            }
        }
    }
    disc_.openTrackBlocks += blocks;
    CountRecordedWrite();
}

void VirtualRecorder::CountRecordedWrite()
{
    if (disc_.faults.openTrayAfterWrites <= 0)
        return;
    // Opened by hand in the middle of the burn: what was written stays on
    // the disc, the track stays open.
    if (--disc_.faults.openTrayAfterWrites == 0) {
        disc_.trayOpen = true;
        disc_.locked = false;
        disc_.bufferFull = false;
    }
    Save();
}

void VirtualRecorder::SynchronizeCache(Command& c)
{
    if (!RequireMedium(c))
        return;
    disc_.bufferFull = false;
}

void VirtualRecorder::CloseTrackSession(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int function = c.cdb[2] & 0x07;
    if (!disc_.IsRecordableCD() || disc_.finalized || (function != 1 && function != 2)) {
        CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
        return;
    }
    auto closeOpenTrack = [&]() {
        VirtualTrack t;
        t.start = disc_.openTrackStart;
        t.length = disc_.openTrackBlocks;
        t.session = disc_.closedSessions + 1;
        t.control = disc_.TrackMode() & 0x0F;
        const bool first = disc_.tracks.empty() || disc_.tracks.back().session <= disc_.closedSessions;
        t.pregap = first && t.start == 0 ? 0 : std::min<int32_t>(disc_.AudioPause(), t.start - disc_.RecordedEnd());
        if (t.pregap < 0)
            t.pregap = 0;
        disc_.tracks.push_back(t);
        disc_.openTrackStart = -1;
        disc_.openTrackBlocks = 0;
    };

    if (function == 1) {
        if (disc_.faults.failCloseTrack) {
            CheckCondition(c, sk::kMediumError, asc::kCdControl, 0x00);
            return;
        }
        if (disc_.TestWrite() && !disc_.HasOpenTrack()) {
            if (disc_.simulatedBlocks == 0) {
                CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
                return;
            }
            disc_.simulatedBlocks = 0;
            return;
        }
        if (!disc_.HasOpenTrack() || disc_.openTrackBlocks == 0) {
            CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
            return;
        }
        if (c.cdb[5] != 0 && c.cdb[5] != disc_.OpenTrackNumber()) {
            CheckCondition(c, sk::kIllegalRequest, asc::kInvalidField, 0x00);
            return;
        }
        closeOpenTrack();
        if (!Save())
            CheckCondition(c, sk::kMediumError, asc::kCdControl, 0x00);
        return;
    }

    if (disc_.faults.failCloseSession) {
        CheckCondition(c, sk::kMediumError, asc::kSessionFixation, 0x00);
        return;
    }
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks = 0;
        return;
    }
    if (disc_.HasOpenTrack() && disc_.openTrackBlocks > 0)
        closeOpenTrack();
    const bool sessionHasTracks = !disc_.tracks.empty() && disc_.tracks.back().session > disc_.closedSessions;
    if (!sessionHasTracks) {
        CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
        return;
    }
    ++disc_.closedSessions;
    // Multi-session 11b keeps the disc open for a next session (MMC-5 7.5.4.7).
    disc_.finalized = disc_.MultiSession() != 3;
    if (DataFd() >= 0 && ::ftruncate(dataFd_, static_cast<off_t>(disc_.RecordedEnd()) * kRawBlock) != 0) {
        CheckCondition(c, sk::kMediumError, asc::kSessionFixation, 0x00);
        return;
    }
    if (!WriteCue() || !Save())
        CheckCondition(c, sk::kMediumError, asc::kSessionFixation, 0x00);
}

void VirtualRecorder::ReadBufferCapacity(Command& c)
{
    if (!RequireMedium(c))
        return;
    const uint32_t length = static_cast<uint32_t>(disc_.drive.bufferKB) * 1024u;
    uint8_t data[12] = {};
    be::Put16(data, sizeof data - 2);
    if (c.cdb[1] & 0x01) {
        // Block form: available blocks in bytes 8..11.
        be::Put32(data + 8, disc_.bufferFull ? 0 : length / kRawBlock);
    } else {
        be::Put32(data + 4, length);
        be::Put32(data + 8, disc_.bufferFull ? 0 : length);
    }
    Answer(c, data, be::Get16(c.cdb + 7));
}

}  // namespace pyrelle
