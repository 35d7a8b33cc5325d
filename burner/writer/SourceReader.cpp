// SPDX-License-Identifier: GPL-3.0-or-later
#include "SourceReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pyrelle {

namespace {

// Streams a byte range of a regular file as a whole number of blocks, in pieces read through two
// alternating buffers. Open and OpenRange open the file through OpenFile, set the base offset and
// the rounded length, and then call Start, which starts the first read. Each call to Next waits
// for the current record's read, switches m_current to the other record, and starts the following
// read into it before returning the finished buffer. Close waits for any read still running,
// because that read uses m_fd and a record's buffer.
constexpr uint64_t kBlock = 2352;

// Reads exactly `want` bytes at `offset` unless the file ends first; the rest
// of the buffer up to `fill` is zeroed. False on a read error or when the
// file delivers fewer bytes than it had when it was opened.
bool ReadPiece(int fd, uint8_t* buffer, uint64_t offset, uint64_t want, uint64_t fill)
{
    uint64_t got = 0;
    while (got < want) {
        // pread does not move the descriptor's offset, and the loop resumes after a short read.
        const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // want was computed from the size seen at open, so reaching end of file here means the
        // file shrank.
        if (n == 0)
            return false;
        got += static_cast<uint64_t>(n);
    }
    // Zeros the padding after the file data; with want 1000 and fill 2352, bytes 1000 to 2351
    // become zero.
    std::memset(buffer + got, 0, fill - got);
    return true;
}

}  // namespace

SourceReader::SourceReader(uint32_t pieceSize) : m_pieceSize(pieceSize) {}

SourceReader::~SourceReader() { Close(); }

bool SourceReader::OpenFile(const std::string& path, uint64_t& size)
{
    Close();
    // O_NONBLOCK so that a FIFO or device named as a track cannot hang the
    // open; anything but a regular file is refused right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Reads should block normally once the file is known to be regular.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

void SourceReader::Start()
{
    m_readPosition = 0;
    m_current = 0;
    for (Record& r : m_records) {
        // Buffers are sized here, and OpenFile has already called Close, so no read can still be
        // writing into them.
        if (r.buffer.size() != m_pieceSize)
            r.buffer.assign(m_pieceSize, 0);
        r.issued = false;
        r.bytes = 0;
    }
    // Only the first record is read now; Next starts the other one.
    StartRead(m_records[0]);
}

bool SourceReader::Open(const std::string& path)
{
    uint64_t size = 0;
    if (!OpenFile(path, size))
        return false;
    m_base = 0;
    m_fileBytes = size;
    // With 5000 bytes, (5000+2351)/2352*2352 gives 7056, which is three blocks.
    const uint64_t bytes = m_fileBytes == 0 ? kBlock : m_fileBytes;
    m_length = (bytes + kBlock - 1) / kBlock * kBlock;
    Start();
    return true;
}

bool SourceReader::OpenRange(const std::string& path, uint64_t offset, uint64_t bytes)
{
    uint64_t size = 0;
    if (!OpenFile(path, size))
        return false;
    // Compares against size - offset so the check cannot overflow.
    if (offset > size || bytes > size - offset) {
        Close();
        return false;
    }
    m_base = offset;
    m_fileBytes = bytes;
    // When bytes is 0, the length is 0 and the first Next returns End.
    m_length = (bytes + kBlock - 1) / kBlock * kBlock;
    Start();
    return true;
}

void SourceReader::Close()
{
    for (Record& r : m_records) {
        if (r.pending.valid())
            r.pending.wait();
        r.pending = {};
        r.issued = false;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SourceReader::StartRead(Record& record)
{
    record.issued = false;
    record.bytes = 0;
    // A record left unissued is what Next reports as End.
    if (m_readPosition >= m_length)
        return;
    record.position = m_readPosition;
    record.bytes = static_cast<uint32_t>(std::min<uint64_t>(m_pieceSize, m_length - m_readPosition));
    m_readPosition += m_pieceSize;
    const uint64_t fromFile =
        record.position < m_fileBytes ? std::min<uint64_t>(record.bytes, m_fileBytes - record.position) : 0;
    record.issued = true;
    record.pending = std::async(std::launch::async, [fd = m_fd, buf = record.buffer.data(),
                                                     pos = m_base + record.position, fromFile,
                                                     fill = record.bytes] {
        return ReadPiece(fd, buf, pos, fromFile, fill);
    });
}

SourceReader::Status SourceReader::Next(const uint8_t*& data, uint32_t& bytes)
{
    Record& record = m_records[m_current];
    if (!record.issued)
        return Status::End;
    const bool ok = record.pending.get();
    record.issued = false;
    if (!ok)
        return Status::Error;
    // The finished buffer is refilled only on the next call, which is why data stays valid until
    // then.
    m_current ^= 1;
    StartRead(m_records[m_current]);
    data = record.buffer.data();
    bytes = record.bytes;
    return Status::Data;
}

}  // namespace pyrelle
