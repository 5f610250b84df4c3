// Reading, changing, rebuilding and writing the base relocation table.
#include <gtest/gtest.h>

#include <kesto/PeFormat.h>
#include <kesto/RelocationDirectory.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Takes base relocation tables through real files: a table is built in memory, placed in a PE32
// image, read back by path, file offset and size, then inspected, changed, rebuilt or written out.
// The two helpers below do the placing and reading, so most tests start from a table whose bytes
// are known. The expected numbers follow from the block layout, an 8-byte head holding the address
// and SizeOfBlock, then two bytes per entry. SizeOfBlock is a stored value of its own, so several
// tests check it apart from the real entry count.
constexpr std::int32_t kUnit = 8;

// A PE32 image whose .reloc section holds `table`; `offset` is where the table landed.
struct RelocImage {
    std::string path;
    std::uint32_t offset;
    std::uint32_t fileSize;
};

// The table is the only section added, so sectionData[0] is its position in the file. Tests pass
// that file offset to read, not the address 0x3000.
RelocImage placeTable(const TempDir& dir, const ByteVector& table, const char* name = "f") {
    const Image image =
        ImageBuilder(32)
            .section(".reloc", 0x3000, table)
            .directory(kBaseRelocationTable, 0x3000, static_cast<std::uint32_t>(table.size()))
            .build();
    return {image.writeTo(dir / name), image.layout.sectionData[0],
            static_cast<std::uint32_t>(image.bytes.size())};
}

// The temporary directory object ends with this call, so the returned object has to answer from
// the blocks it loaded and not from the file.
RelocationDirectory readTable(const ByteVector& table) {
    TempDir dir;
    const RelocImage image = placeTable(dir, table);
    RelocationDirectory relocations;
    relocations.read(image.path, image.offset, static_cast<std::uint32_t>(table.size()));
    return relocations;
}

// With two entries the first block takes 8 + 2 * 2 = 12 bytes, and with three the second takes 8 +
// 3 * 2 = 14, so the table is 26 bytes long. The high four bits of an entry are its type and the
// low twelve its offset in the page: 0x3004 is type 3 at offset 4.
const ByteVector kTwoBlocks = relocationTable({
    {0x1000, {0x3004, 0x3008}},
    {0x2000, {0xA010, 0xA018, 0x0000}},
});

}  // namespace

TEST(RelocationDirectory, ThrowSites) {
    TempDir dir;
    const RelocImage image = placeTable(dir, kTwoBlocks);
    const std::uint32_t toEnd = image.fileSize - image.offset;
    const std::string missing = (dir / "missing").string();
    RelocationDirectory r;
    // The file is missing here too, yet the size is what gets reported: 7 bytes cannot hold a
    // block head, and that is checked before the file is opened.
    EXPECT_KESTO_THROW(r.read(missing, 0, 7), InvalidFormat, kUnit, 27);
    EXPECT_KESTO_THROW(r.read(missing, 0, 8), CannotOpenFile, kUnit, 35);
    EXPECT_KESTO_THROW(r.read(image.path, image.offset, toEnd + 1), InvalidFormat, kUnit, 40);
    // offset + size is 8 in 32 bits: a wrapping sum would pass the file-size check.
    EXPECT_KESTO_THROW(r.read(image.path, 0xFFFFFFF8u, 0x10), InvalidFormat, kUnit, 40);
    EXPECT_KESTO_THROW(r.write((dir / "no" / "dir").string(), 0), CannotOpenFile, kUnit, 163);
    // A range that ends exactly at the end of the file is accepted, one byte less than the refused
    // read above.
    EXPECT_NO_THROW(r.read(image.path, image.offset, toEnd));
}

TEST(RelocationDirectory, ReadsBlocksInOrderAndRebuildsTheSameBytes) {
    const RelocationDirectory r = readTable(kTwoBlocks);
    ASSERT_EQ(r.getNumberOfBlocks(), 2u);
    EXPECT_EQ(r.getBlockVirtualAddress(0), 0x1000u);
    EXPECT_EQ(r.getSizeOfBlock(0), 12u);
    ASSERT_EQ(r.getNumberOfEntries(0), 2u);
    EXPECT_EQ(r.getEntry(0, 0), 0x3004);
    EXPECT_EQ(r.getEntry(0, 1), 0x3008);
    EXPECT_EQ(r.getBlockVirtualAddress(1), 0x2000u);
    EXPECT_EQ(r.getSizeOfBlock(1), 14u);
    ASSERT_EQ(r.getNumberOfEntries(1), 3u);
    EXPECT_EQ(r.getEntry(1, 2), 0x0000);  // padding entries are kept raw

    // The leftover byte shows that rebuild replaces what the vector held instead of appending to
    // it.
    ByteVector rebuilt{0xEE};
    r.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, kTwoBlocks);
    EXPECT_EQ(r.size(), 26u);
}

TEST(RelocationDirectory, BlockWithAddressZeroIsKeptAndEndsTheTable) {
    ByteVector table = relocationTable({{0x1000, {0x3004}}, {0, {}}, {0x2000, {0x3008}}});
    const RelocationDirectory r = readTable(table);
    ASSERT_EQ(r.getNumberOfBlocks(), 2u);
    EXPECT_EQ(r.getBlockVirtualAddress(1), 0u);
    // Eight bytes are the head alone, so (8 - 8) / 2 gives no entries. The block at 0x2000 behind
    // it is never reached.
    EXPECT_EQ(r.getSizeOfBlock(1), 8u);
    EXPECT_EQ(r.getNumberOfEntries(1), 0u);
}

TEST(RelocationDirectory, OddSizeOfBlockRoundsDownAndTheNextBlockFollowsTheLastEntry) {
    // SizeOfBlock 13 gives two entries; the next head starts at byte 12, not 13.
    const ByteVector table = relocationTable({{0x1000, {0x3004, 0x3008}, 13}, {0x2000, {0x3010}}});
    const RelocationDirectory r = readTable(table);
    ASSERT_EQ(r.getNumberOfBlocks(), 2u);
    // The stored 13 is reported unchanged, although the head and two entries cover only 12 bytes.
    EXPECT_EQ(r.getSizeOfBlock(0), 13u);
    EXPECT_EQ(r.getNumberOfEntries(0), 2u);
    EXPECT_EQ(r.getBlockVirtualAddress(1), 0x2000u);
    EXPECT_EQ(r.getEntry(1, 0), 0x3010);
}

// Blocks that cannot be read as they say end the walk; the blocks before them stay.
struct MalformedCase {
    const char* name;
    ByteVector table;
    // Counts the good block that most rows put in front of the malformed one.
    std::uint32_t blocksKept;
};

class RelocationMalformedBlock : public ::testing::TestWithParam<MalformedCase> {};

// The rows that keep a block begin with the same good one, so its address and single entry can be
// checked for all of them.
TEST_P(RelocationMalformedBlock, StopsBeforeItKeepingEarlierBlocks) {
    const RelocationDirectory r = readTable(GetParam().table);
    ASSERT_EQ(r.getNumberOfBlocks(), GetParam().blocksKept);
    if (r.getNumberOfBlocks() > 0) {
        EXPECT_EQ(r.getBlockVirtualAddress(0), 0x1000u);
        EXPECT_EQ(r.getNumberOfEntries(0), 1u);
    }
}

const ByteVector kGood = relocationTable({{0x1000, {0x3004}}});

ByteVector concat(ByteVector a, const ByteVector& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The good block takes 10 bytes, and each row decides what follows it. A block with one entry is
// also 10 bytes: SizeOfBlock 12 claims (12 - 8) / 2 = 2 entries and runs past the end, while 10
// fits exactly and is kept. An address of zero does not save a block whose size is below 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationMalformedBlock,
    ::testing::Values(
        // (0 - 8) / 2 in 32 bits would be 0x7FFFFFFC entries.
        MalformedCase{"SizeOfBlockZero", concat(kGood, Bytes().u32(0x2000).u32(0)), 1},
        MalformedCase{"SizeOfBlockSeven", concat(kGood, Bytes().u32(0x2000).u32(7)), 1},
        MalformedCase{"SizeOfBlockZeroFirst", Bytes().u32(0x1000).u32(0).u16(0x3004), 0},
        MalformedCase{"AddressZeroSizeZeroPadding", concat(kGood, ByteVector(8, 0)), 1},
        MalformedCase{"EntriesOneEntryPastTheEnd",
                      concat(kGood, relocationTable({{0x2000, {0x3008}, 12}})), 1},
        MalformedCase{"EntriesFarPastTheEnd",
                      concat(kGood, relocationTable({{0x2000, {0x3008}, 0xFFFFFFFF}})), 1},
        MalformedCase{"EntriesEndExactlyAtTheEnd",
                      concat(kGood, relocationTable({{0x2000, {0x3008}, 10}})), 2},
        MalformedCase{"HeadCutShort", concat(kGood, Bytes().u32(0x2000)), 1},
        MalformedCase{"OneByteLeft", concat(kGood, ByteVector{0x55}), 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RelocationDirectory, FailedReadKeepsThePreviousBlocks) {
    TempDir dir;
    const RelocImage image = placeTable(dir, kTwoBlocks);
    RelocationDirectory r;
    r.read(image.path, image.offset, static_cast<std::uint32_t>(kTwoBlocks.size()));
    // The table starts after the headers, so a size equal to the whole file must run past its end.
    EXPECT_THROW(r.read(image.path, image.offset, image.fileSize), Exceptions::InvalidFormat);
    EXPECT_THROW(r.read((dir / "missing").string(), 0, 8), Exceptions::CannotOpenFile);
    ASSERT_EQ(r.getNumberOfBlocks(), 2u);
    EXPECT_EQ(r.getNumberOfEntries(1), 3u);
}

TEST(RelocationDirectory, EntryChangesLeaveSizeOfBlockAsStored) {
    RelocationDirectory r = readTable(kTwoBlocks);
    r.addEntry(0, 0x300C);
    // size() counts the entries really held, 26 + 2 = 28, whereas the stored SizeOfBlock stays 12.
    EXPECT_EQ(r.size(), 28u);
    EXPECT_EQ(r.getSizeOfBlock(0), 12u);
    ByteVector rebuilt;
    r.rebuild(rebuilt);
    EXPECT_EQ(rebuilt.size(), 28u);
    EXPECT_EQ(ByteVector(rebuilt.begin(), rebuilt.begin() + 14),
              relocationTable({{0x1000, {0x3004, 0x3008, 0x300C}, 12}}));

    // The caller has to store the new size, 8 + 3 * 2 = 14. With 12 left in place, a reader would
    // look for the next head at byte 12, inside the third entry.
    r.setSizeOfBlock(0, 14);
    r.setBlockVirtualAddress(1, 0x5000);
    r.setEntry(1, 0, 0x3FFF);
    r.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, relocationTable({{0x1000, {0x3004, 0x3008, 0x300C}},
                                        {0x5000, {0x3FFF, 0xA018, 0x0000}}}));
}

TEST(RelocationDirectory, RemoveEntryTakesEveryEqualEntryAndKeepsTheOrder) {
    RelocationDirectory r =
        readTable(relocationTable({{0x1000, {0x3004, 0x3008, 0x3004, 0x300C, 0x3004}}}));
    r.removeEntry(0, 0x1234);  // absent: nothing happens
    EXPECT_EQ(r.getNumberOfEntries(0), 5u);
    r.removeEntry(0, 0x3004);
    ASSERT_EQ(r.getNumberOfEntries(0), 2u);
    EXPECT_EQ(r.getEntry(0, 0), 0x3008);
    EXPECT_EQ(r.getEntry(0, 1), 0x300C);
    // Still 8 + 5 * 2 = 18 from the five entries read, although the two that remain need only 12.
    EXPECT_EQ(r.getSizeOfBlock(0), 18u);
}

TEST(RelocationDirectory, WriteChangesOnlyItsBytesOrCreatesTheFile) {
    TempDir dir;
    const RelocationDirectory r = readTable(kTwoBlocks);
    const ByteVector original(100, 0x77);
    writeFile(dir / "f", original);
    // Bytes 10 to 35 are overwritten. Opening the file with truncation would lose the 0x77 bytes
    // on both sides and fail the comparison.
    r.write((dir / "f").string(), 10);
    ByteVector expected = original;
    std::copy(kTwoBlocks.begin(), kTwoBlocks.end(), expected.begin() + 10);
    EXPECT_EQ(readFile(dir / "f"), expected);

    r.write((dir / "new").string(), 4);
    const ByteVector created = readFile(dir / "new");
    // The new file reaches from 0 to the end of the table, 4 + 26 = 30 bytes. The content of the
    // first four is not checked.
    ASSERT_EQ(created.size(), 4 + kTwoBlocks.size());
    EXPECT_EQ(ByteVector(created.begin() + 4, created.end()), kTwoBlocks);
}
