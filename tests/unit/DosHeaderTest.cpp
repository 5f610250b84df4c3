// Reading, rebuilding and writing the MS-DOS header.
#include <gtest/gtest.h>

#include <stdexcept>

#include <kesto/DosHeader.h>

#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Byte i holds i * 7 + 3 modulo 256. Because 7 is odd, the values repeat only after 256 bytes, so
// a field read from the wrong offset gives a wrong number. Bytes 0 and 1 are 0x03 and 0x0A, which
// is why the tests expect the little-endian magic 0x0A03.
ByteVector countingBytes(std::size_t size) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

}  // namespace

TEST(DosHeader, ThrowSites) {
    TempDir dir;
    // One byte less than the 64-byte header, the largest size that must still be refused.
    writeFile(dir / "short", ByteVector(63, 0));
    DosHeader header;
    EXPECT_KESTO_THROW(header.read((dir / "missing").string()), CannotOpenFile, 6, 91);
    EXPECT_KESTO_THROW(header.read((dir / "short").string()), InvalidFormat, 6, 96);
    const ByteVector block(10, 0);
    EXPECT_KESTO_THROW(header.read(block.data(), 10), InvalidFormat, 6, 119);
    // The parent directory "no" does not exist, so the file cannot be created; write makes a
    // missing file but no missing directories.
    EXPECT_KESTO_THROW(header.write((dir / "no" / "dir").string(), 0), CannotOpenFile, 6, 196);
}

TEST(DosHeader, ReadsFieldsInOrderAndRebuildsTheSameBytes) {
    TempDir dir;
    const ByteVector bytes = countingBytes(64);
    writeFile(dir / "f", bytes);
    DosHeader header;
    header.read((dir / "f").string());
    EXPECT_EQ(header.getMagic(), 0x0A03);
    // Bytes 2 and 3 are 2 * 7 + 3 = 0x11 and 3 * 7 + 3 = 0x18, low byte first.
    EXPECT_EQ(header.getCblp(), 0x1811);
    EXPECT_EQ(header.getOvno(), bytes[26] | bytes[27] << 8);
    EXPECT_EQ(header.getRes(0), bytes[28] | bytes[29] << 8);
    EXPECT_EQ(header.getOemid(), bytes[36] | bytes[37] << 8);
    EXPECT_EQ(header.getRes2(9), bytes[58] | bytes[59] << 8);
    EXPECT_EQ(header.getLfanew(),
              std::uint32_t(bytes[60] | bytes[61] << 8 | bytes[62] << 16 | bytes[63] << 24));
    // The three old bytes must be gone afterwards: rebuild replaces the buffer's contents and does
    // not append to them.
    ByteVector rebuilt{1, 2, 3};
    header.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, bytes);
    EXPECT_EQ(header.size(), 64u);
}

TEST(DosHeader, FailedReadKeepsThePreviousFields) {
    TempDir dir;
    writeFile(dir / "good", countingBytes(64));
    // Filled with 0xFF so that a field stored before the length is checked would show up as
    // 0xFFFF.
    writeFile(dir / "short", ByteVector(63, 0xFF));
    DosHeader header;
    header.read((dir / "good").string());
    EXPECT_THROW(header.read((dir / "short").string()), Exceptions::InvalidFormat);
    EXPECT_EQ(header.getMagic(), 0x0A03);
}

TEST(DosHeader, MemoryBlockUsesOnlyItsFirst64Bytes) {
    ByteVector block = countingBytes(200);
    DosHeader header;
    header.read(block.data(), 200);
    ByteVector rebuilt;
    header.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, ByteVector(block.begin(), block.begin() + 64));
}

TEST(DosHeader, MagicIsTestedOnlyByIsInvalid) {
    TempDir dir;
    ByteVector bytes(64, 0);
    bytes[0] = 0x5A;  // "ZM": the magic's bytes swapped
    bytes[1] = 0x4D;
    writeFile(dir / "f", bytes);
    DosHeader header;
    // A wrong magic does not make read throw; a caller that needs a real header has to ask
    // isInvalid itself.
    header.read((dir / "f").string());
    EXPECT_TRUE(header.isInvalid());
    header.makeValid();
    EXPECT_FALSE(header.isInvalid());
    EXPECT_EQ(header.getMagic(), 0x5A4D);
}

TEST(DosHeader, WriteChangesOnlyItsBytesOrCreatesTheFile) {
    TempDir dir;
    const ByteVector original = countingBytes(1000);
    writeFile(dir / "f", original);
    DosHeader header;
    header.setLfanew(0x80);
    header.makeValid();
    header.write((dir / "f").string(), 0);
    const ByteVector written = readFile(dir / "f");
    ASSERT_EQ(written.size(), 1000u);
    EXPECT_EQ(written[0], 0x4D);
    // Low byte of the 0x80 set through setLfanew; the field occupies bytes 60 to 63.
    EXPECT_EQ(written[60], 0x80);
    // An existing file is patched in place: its length stays 1000 and the bytes behind the header
    // survive.
    EXPECT_EQ(ByteVector(written.begin() + 64, written.end()),
              ByteVector(original.begin() + 64, original.end()));

    // Writing at offset 16 of a new file gives 16 + 64 = 80 bytes, with the magic at byte 16.
    header.write((dir / "new").string(), 16);
    const ByteVector created = readFile(dir / "new");
    ASSERT_EQ(created.size(), 80u);
    EXPECT_EQ(created[16], 0x4D);
}

TEST(DosHeader, FreshHeaderIsZero) {
    DosHeader header;
    ByteVector rebuilt;
    header.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, ByteVector(64, 0));
}

TEST(DosHeader, ReservedWordsOutOfRangeThrowAndTouchNothing) {
    DosHeader header;
    // Indexes 3 and 9 are the last valid ones. The word after the first array is Oemid at byte 36,
    // and the field after the second is Lfanew at byte 60, so an unchecked write one place too far
    // would change those. That is why both are checked for zero below.
    header.setRes(3, 0x1111);
    header.setRes2(9, 0x2222);
    EXPECT_THROW(header.setRes(4, 1), std::out_of_range);
    EXPECT_THROW(header.setRes2(10, 1), std::out_of_range);
    EXPECT_THROW((void)header.getRes(4), std::out_of_range);
    EXPECT_THROW((void)header.getRes2(10), std::out_of_range);
    EXPECT_EQ(header.getRes(3), 0x1111);
    EXPECT_EQ(header.getOemid(), 0);
    EXPECT_EQ(header.getRes2(9), 0x2222);
    EXPECT_EQ(header.getLfanew(), 0u);
}
