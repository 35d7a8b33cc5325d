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
    if (disc_.WriteType() == 2) {
        SaoWrite(c, lba, blocks);
        return;
    }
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
    RecordSectors(c, c.data, lba, blocks);
}

bool VirtualRecorder::RecordSectors(Command& c, const uint8_t* data, int32_t lba, int32_t blocks)
{
    const auto fail = [&](uint8_t key, uint8_t code, uint8_t qualifier) {
        CheckCondition(c, key, code, qualifier);
        return false;
    };
    if (disc_.faults.bufferFullWrites > 0) {
        --disc_.faults.bufferFullWrites;
        disc_.bufferFull = true;
        Save();
        return fail(sk::kNotReady, asc::kNotReady, 0x08);  // long write in progress
    }
    if (disc_.faults.writeErrorLba && *disc_.faults.writeErrorLba >= lba && *disc_.faults.writeErrorLba < lba + blocks) {
        return fail(sk::kMediumError, asc::kWriteError, 0x00);
    }
    disc_.bufferFull = false;
    if (disc_.TestWrite()) {
        disc_.simulatedBlocks += blocks;
        CountRecordedWrite();
        return true;
    }
    // The sectors before LBA 0 (the first track's pre-gap of a session at
    // once) are recorded on the disc but no drive reads them back.
    if (lba < 0) {
        const int32_t hidden = std::min(blocks, -lba);
        data += size_t(hidden) * kRawBlock;
        lba += hidden;
        blocks -= hidden;
        if (blocks == 0) {
            CountRecordedWrite();
            return true;
        }
    }
    const size_t bytes = static_cast<size_t>(blocks) * kRawBlock;
    const int fd = DataFd();
    if (fd < 0) {
        return fail(sk::kMediumError, asc::kWriteError, 0x00);
    }
    if (!disc_.HasOpenTrack()) {
        if (disc_.tracks.empty() && disc_.closedSessions == 0 && ::ftruncate(fd, 0) != 0) {
            return fail(sk::kMediumError, asc::kWriteError, 0x00);
        }
        disc_.openTrackStart = lba;
        disc_.openTrackBlocks = 0;
        if (!Save()) {
            disc_.openTrackStart = -1;
            return fail(sk::kMediumError, asc::kWriteError, 0x00);
        }
    }
    // The write offset records the audio that many samples away from where
    // it was addressed; what would land before the disc's start is lost.
    const off_t shift = off_t{disc_.drive.writeOffset} * 4;
    const off_t base = static_cast<off_t>(lba) * kRawBlock + shift;
    size_t done = base < 0 ? std::min<size_t>(bytes, static_cast<size_t>(-base)) : 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, bytes - done, base + static_cast<off_t>(done));
        if (n <= 0) {
            // The host's disk is full or failing: the medium could not be written.
            return fail(sk::kMediumError, asc::kWriteError, 0x00);
        }
        done += static_cast<size_t>(n);
    }
    // Written early, the data file still reaches the end of every sector
    // written, so that it counts them all.
    struct stat st {};
    const off_t reach = static_cast<off_t>(lba + blocks) * kRawBlock;
    if (shift < 0 && ::fstat(fd, &st) == 0 && st.st_size < reach && ::ftruncate(fd, reach) != 0) {
        return fail(sk::kMediumError, asc::kWriteError, 0x00);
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
                return fail(sk::kMediumError, asc::kWriteError, 0x00);
            }
        }
    }
    disc_.openTrackBlocks += blocks;
    CountRecordedWrite();
    return true;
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
    // Session at once ends when the whole stream is in: the drive writes
    // the lead-out as it flushes its buffer (MMC-5 6.33).
    if (disc_.sao && disc_.sao->next == disc_.sao->leadOut)
        FinishSao(c);
}

void VirtualRecorder::CloseTrackSession(Command& c)
{
    if (!RequireMedium(c))
        return;
    const int function = c.cdb[2] & 0x07;
    if (disc_.sao) {
        // A session at once has no tracks to close: it ends with the stream.
        CheckCondition(c, sk::kIllegalRequest, asc::kSequenceError, 0x00);
        return;
    }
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
