// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SourceReader.h"
#include "WriterFixtures.h"

namespace pyrelle {
namespace {

using test::TempFolder;

// Every piece and the padded total come out as whole multiples of this, and kPiece makes each full
// read four of them.
constexpr uint32_t kBlock = 2352;
constexpr uint32_t kPiece = kBlock * 4;

// Byte i is (i * 131 + 7) & 0xFF, so byte 0 is 7, byte 1 is 138 and byte 2 is 13. A shifted,
// repeated or zero-filled region therefore cannot match the expected content by chance.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

struct SizeCase {
    size_t fileBytes;
    std::vector<uint32_t> pieces;  // bytes handed out per piece
};

// Example: kPiece + 1 bytes gives a full piece of 9408 bytes, then the single leftover byte padded
// out to one 2352-byte block.
TEST(SourceReader, HandsOutWholeBlocksPaddedWithZeros)
{
    const SizeCase cases[] = {
        {0, {kBlock}},                       // an empty file is one block of silence
        {1000, {kBlock}},                    // a partial block is padded
        {kBlock * 3, {kBlock * 3}},
        {kPiece, {kPiece}},                  // exactly one piece: at its end after one read
        {kPiece + 1, {kPiece, kBlock}},
        {kPiece * 2 + 5, {kPiece, kPiece, kBlock}},
    };
    TempFolder dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.fileBytes);
        const std::string content = test::WriteBytes(dir / "src.raw", Pattern(c.fileBytes));
        SourceReader reader(kPiece);
        ASSERT_TRUE(reader.Open(dir / "src.raw"));
        // FileBytes is the size on disk without padding; Length, used further down, is the padded
        // total that Next hands out.
        EXPECT_EQ(reader.FileBytes(), c.fileBytes);

        std::string got;
        std::vector<uint32_t> pieces;
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        SourceReader::Status st;
        // The loop stops at the first status other than Data, and the check after it requires that
        // status to be End and not Error.
        while ((st = reader.Next(data, bytes)) == SourceReader::Status::Data) {
            pieces.push_back(bytes);
            got.append(reinterpret_cast<const char*>(data), bytes);
        }
        EXPECT_EQ(st, SourceReader::Status::End);
        EXPECT_EQ(pieces, c.pieces);
        std::string expected = content;
        // The padded tail must be zeros: a 1000-byte file yields 2352 bytes, and the last 1352 of
        // them are zero.
        expected.resize(reader.Length(), '\0');
        EXPECT_EQ(got.size(), reader.Length());
        EXPECT_TRUE(got == expected);
        // A finished reader keeps answering End.
        EXPECT_EQ(reader.Next(data, bytes), SourceReader::Status::End);
    }
}

TEST(SourceReader, BufferReuseDoesNotLeakOldBytesIntoPadding)
{
    // The second piece is shorter than the first and reuses a buffer: its
    // padding must be zeros, not the tail of an earlier piece.
    TempFolder dir;
    const std::string content = test::WriteBytes(dir / "src.raw", Pattern(kPiece * 2 + 10));
    SourceReader reader(kPiece);
    ASSERT_TRUE(reader.Open(dir / "src.raw"));
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    std::string got;
    while (reader.Next(data, bytes) == SourceReader::Status::Data)
        got.append(reinterpret_cast<const char*>(data), bytes);
    // The total is two full pieces plus one block: 2 * 9408 + 2352 = 21168.
    ASSERT_EQ(got.size(), kPiece * 2 + kBlock);
    // After the last 10 real bytes, the remaining 2342 bytes of that block must be zero.
    EXPECT_EQ(got.substr(kPiece * 2 + 10), std::string(kBlock - 10, '\0'));
}

TEST(SourceReader, FileThatShrinksWhileReadIsAnErrorNotAnEndlessWait)
{
    TempFolder dir;
    test::WriteBytes(dir / "src.raw", Pattern(kPiece * 4));
    SourceReader reader(kPiece);
    ASSERT_TRUE(reader.Open(dir / "src.raw"));
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(reader.Next(data, bytes), SourceReader::Status::Data);
    // This shrinks the file to zero bytes after the first piece has been read; truncate returns 0
    // on success.
    ASSERT_EQ(truncate((dir / "src.raw").c_str(), 0), 0);
    SourceReader::Status st;
    int pieces = 1;
    while ((st = reader.Next(data, bytes)) == SourceReader::Status::Data)
        ++pieces;
    EXPECT_EQ(st, SourceReader::Status::Error);
    // Fewer than the four pieces the file first held may arrive before the Error.
    EXPECT_LT(pieces, 4);
}

TEST(SourceReader, RefusesWhatIsNotARegularFile)
{
    TempFolder dir;
    // A named pipe opened for reading would normally wait for a writer, so Open has to reject it
    // without opening it.
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    SourceReader reader(kPiece);
    EXPECT_FALSE(reader.Open(dir / "missing.wav"));
    EXPECT_FALSE(reader.Open(dir.path()));
    EXPECT_FALSE(reader.Open(dir / "pipe.wav"));  // must not block on a FIFO
}

}  // namespace
}  // namespace pyrelle
