// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace pyrelle {

// Streams one track's source file in pieces of a fixed size through two
// buffers: while the caller writes one piece, a reader thread fills the other.
// The source counts as a whole number of 2352-byte blocks (an empty file as
// one block of silence); what lies past the file's end reads as zeros.
class SourceReader {
public:
    enum class Status { Data, End, Error };

    explicit SourceReader(uint32_t pieceSize);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Opens a regular file for reading; false when it cannot be opened or is
    // not a regular file. Starts reading the first piece.
    bool Open(const std::string& path);
    // Opens `bytes` bytes of a regular file from `offset` on as the source:
    // whole blocks, the last one padded with zeros, none when `bytes` is 0.
    // False when the file cannot be opened or ends before them.
    bool OpenRange(const std::string& path, uint64_t offset, uint64_t bytes);
    void Close();

    // Bytes of the file as opened.
    uint64_t FileBytes() const { return m_fileBytes; }
    // The source's length in whole blocks, in bytes.
    uint64_t Length() const { return m_length; }

    // Waits for the piece being read, starts reading the one after it into
    // the other buffer, and hands out the finished piece: Data with its bytes
    // (valid until the next call), End when every piece was handed out, or
    // Error when the file could not be read (it failed or shrank).
    Status Next(const uint8_t*& data, uint32_t& bytes);

private:
    struct Record {
        std::vector<uint8_t> buffer;
        uint64_t position = 0;
        uint32_t bytes = 0;           // bytes of the source in this piece
        std::future<bool> pending;    // true when the read succeeded
        bool issued = false;
    };

    void StartRead(Record& record);
    bool OpenFile(const std::string& path, uint64_t& size);
    void Start();

    uint32_t m_pieceSize;
    int m_fd = -1;
    uint64_t m_base = 0;       // where the source starts in the file
    uint64_t m_fileBytes = 0;
    uint64_t m_length = 0;
    uint64_t m_readPosition = 0;
    Record m_records[2];
    int m_current = 0;
};

}  // namespace pyrelle
