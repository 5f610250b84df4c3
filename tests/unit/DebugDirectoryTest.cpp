// Reading, changing, rebuilding and writing the debug directory and its entries' data.
#include <gtest/gtest.h>

#include <kesto/DebugDirectory.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Lays out a PE32 image with a debug table and two data blocks at fixed file offsets, then reads
// the table by path, offset and size. Reading also copies each entry's data, cut at the end of the
// file, into the DebugDirectory. From then on entries and data are changed apart from each other,
// and rebuild and write deal with the 28-byte entries only. A refused read keeps what the object
// held before.
constexpr std::int32_t kUnit = 11;

// A PE32 image with the debug table in .rdata at file offset 0x200 and two blocks of
// debug data, "RSDS..." in .cv1 at 0x400 and a counting pattern in .cv2 at 0x600.
constexpr std::uint32_t kTableOffset = 0x200;
constexpr std::uint32_t kFirstData = 0x400;
constexpr std::uint32_t kSecondData = 0x600;
// The second block's 0x80 bytes end exactly here with no padding after them, so the tests can aim
// one byte past the end. placeTable checks that the built image really has this size.
constexpr std::uint32_t kFileSize = 0x680;

ByteVector counting(std::size_t size, std::uint8_t start) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

// 4 + 20 + 1 = 25 bytes: an RSDS record whose path is empty.
const ByteVector kCodeView = Bytes().u32(0x53445352).raw(counting(20, 0xA0)).u8(0);  // "RSDS"
const ByteVector kSecond = counting(0x80, 0x10);

// Fixes a section's place in the file, so that the offsets above hold however many entries the
// table has.
SectionOptions atOffset(std::uint32_t rawOffset) {
    SectionOptions options;
    options.rawOffset = rawOffset;
    return options;
}

struct DebugImage {
    std::string path;
    std::uint32_t tableSize;
};

// The bytes in extra follow the entries in the section but are not counted in tableSize, so a test
// can pass a larger size to read on purpose.
DebugImage placeTable(const TempDir& dir, const std::vector<DebugEntryFields>& entries,
                      ByteVector extra = {}) {
    ByteVector table = debugTable(entries);
    const auto tableSize = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), extra.begin(), extra.end());
    const Image image = ImageBuilder(32)
                            .section(".rdata", 0x2000, table, atOffset(kTableOffset))
                            .section(".cv1", 0x3000, kCodeView, atOffset(kFirstData))
                            .section(".cv2", 0x4000, kSecond, atOffset(kSecondData))
                            .directory(kDebugDirectory, 0x2000, tableSize)
                            .build();
    EXPECT_EQ(image.bytes.size(), kFileSize);
    return {image.writeTo(dir / "f"), tableSize};
}

// Describes the .cv1 block by both its addresses: 0x3000 is where it is loaded, kFirstData is
// where it lies in the file.
DebugEntryFields codeView() {
    return {.characteristics = 0,
            .timeDateStamp = 0x5F3759DF,
            .majorVersion = 1,
            .minorVersion = 2,
            .type = 2,
            .sizeOfData = static_cast<std::uint32_t>(kCodeView.size()),
            .addressOfRawData = 0x3000,
            .pointerToRawData = kFirstData};
}

// By default this names the whole .cv2 block. Other arguments change only what the entry claims;
// the block itself stays the same.
DebugEntryFields second(std::uint32_t size = 0x80, std::uint32_t pointer = kSecondData) {
    return {.characteristics = 7,
            .timeDateStamp = 1,
            .type = 16,  // build reproducibility
            .sizeOfData = size,
            .addressOfRawData = 0x4000,
            .pointerToRawData = pointer};
}

// The directory returned outlives the TempDir, so the tests using it rely on data copied during
// read.
DebugDirectory readEntries(const std::vector<DebugEntryFields>& entries) {
    TempDir dir;
    const DebugImage image = placeTable(dir, entries);
    DebugDirectory debug;
    debug.read(image.path, kTableOffset, image.tableSize);
    return debug;
}

// Has no bounds check: from + count must not exceed the size of bytes. A count of 0 at the very
// end is fine and gives an empty vector.
ByteVector tail(std::uint32_t from, std::uint32_t count, const ByteVector& bytes) {
    return ByteVector(bytes.begin() + from, bytes.begin() + from + count);
}

}  // namespace

TEST(DebugDirectory, ThrowSites) {
    TempDir dir;
    const DebugImage image = placeTable(dir, {codeView()});
    const std::string missing = (dir / "missing").string();
    DebugDirectory d;
    // One byte short of an entry is refused before the file is opened, which is why the missing
    // file only matters with 28.
    EXPECT_KESTO_THROW(d.read(missing, 0, 27), InvalidFormat, kUnit, 27);
    EXPECT_KESTO_THROW(d.read(missing, 0, 28), CannotOpenFile, kUnit, 35);
    // From this offset 27 bytes are left, one too few for an entry. The last line of the test
    // starts one byte earlier and fits.
    EXPECT_KESTO_THROW(d.read(image.path, kFileSize - 27, 28), InvalidFormat, kUnit, 40);
    // offset + size is 0x1C in 32 bits: a wrapping sum would pass the file-size check.
    EXPECT_KESTO_THROW(d.read(image.path, 0xFFFFFFF0u, 0x2C), InvalidFormat, kUnit, 40);
    EXPECT_KESTO_THROW(d.write((dir / "no" / "dir").string(), 0), CannotOpenFile, kUnit, 122);
    // The entry read here is made of pattern bytes, and its data pointer comes out as 0x8F8E8D8C,
    // far past the end. Such data is simply empty, so nothing is thrown.
    EXPECT_NO_THROW(d.read(image.path, kFileSize - 28, 28));
}

TEST(DebugDirectory, ReadsWholeEntriesInOrderAndRebuildsTheTable) {
    TempDir dir;
    // 60 bytes: two whole entries and 4 bytes that are ignored.
    const DebugImage image = placeTable(dir, {codeView(), second()}, ByteVector{1, 2, 3, 4});
    DebugDirectory d;
    d.read(image.path, kTableOffset, 60);
    ASSERT_EQ(d.getNumberOfDebugEntries(), 2u);
    // The size counts whole entries, 2 * 28, and not the 60 bytes that were asked for.
    EXPECT_EQ(d.size(), 56u);
    EXPECT_EQ(d.getCharacteristics(0), 0u);
    EXPECT_EQ(d.getTimeDateStamp(0), 0x5F3759DFu);
    EXPECT_EQ(d.getMajorVersion(0), 1);
    EXPECT_EQ(d.getMinorVersion(0), 2);
    EXPECT_EQ(d.getType(0), 2u);
    EXPECT_EQ(d.getSizeOfData(0), kCodeView.size());
    EXPECT_EQ(d.getAddressOfRawData(0), 0x3000u);
    EXPECT_EQ(d.getPointerToRawData(0), kFirstData);
    EXPECT_EQ(d.getCharacteristics(1), 7u);
    EXPECT_EQ(d.getType(1), 16u);

    EXPECT_EQ(d.getData(0), kCodeView);
    EXPECT_EQ(d.getData(1), kSecond);

    // The two old bytes must disappear, since rebuild replaces the contents of the vector.
    ByteVector rebuilt{9, 9};
    d.rebuild(rebuilt);
    EXPECT_EQ(rebuilt, debugTable({codeView(), second()}));
}

// Each entry holds what the file has of the block it names, whatever the other entries
// name: a block running past the end costs nothing beyond the file.
struct DataCase {
    const char* name;
    std::uint32_t sizeOfData;
    std::uint32_t pointerToRawData;
    std::uint32_t expectedFrom;  // file offset of the data expected
    // Smaller than sizeOfData where the block is cut at the end of the file.
    std::uint32_t expectedSize;
};

class DebugEntryData : public ::testing::TestWithParam<DataCase> {};

TEST_P(DebugEntryData, HoldsTheFileBytesUpToTheEndAndSparesLaterEntries) {
    TempDir dir;
    const DataCase& row = GetParam();
    // The entry under test comes first, so a wrong length or file position left over from it would
    // spoil the CodeView data read after it.
    const DebugImage image =
        placeTable(dir, {second(row.sizeOfData, row.pointerToRawData), codeView()});
    DebugDirectory d;
    d.read(image.path, kTableOffset, image.tableSize);
    const ByteVector file = readFile(image.path);
    EXPECT_EQ(d.getData(0), tail(row.expectedFrom, row.expectedSize, file));
    EXPECT_EQ(d.getSizeOfData(0), row.sizeOfData);  // the field stays as stored
    EXPECT_EQ(d.getData(1), kCodeView);
}

// A size of 0x81 at 0x600 ends at 0x681, one past the file, so 0x80 bytes remain. In the last row
// 0xFFFFFFF8 + 0x10 is 8 in 32 bits, so a wrapped sum would look like a block inside the file. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugEntryData,
    ::testing::Values(DataCase{"SizeOfDataZero", 0, kSecondData, kSecondData, 0},
                      DataCase{"EndsExactlyAtTheEndOfTheFile", 0x80, kSecondData, kSecondData,
                               0x80},
                      DataCase{"OneBytePastTheEnd", 0x81, kSecondData, kSecondData, 0x80},
                      // Four bytes of table asking for 4 GiB.
                      DataCase{"SizeOfDataAllOnes", 0xFFFFFFFF, kSecondData, kSecondData, 0x80},
                      DataCase{"PointerAtTheEnd", 0x10, kFileSize, kFileSize, 0},
                      DataCase{"PointerFarPastTheEnd", 0x10, 0xFFFFFFF8, kFileSize, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DebugDirectory, EntriesSharingMoreBytesThanTheFileHoldsAreRefused) {
    // A few bytes of table per entry naming the whole file would copy the file once per
    // entry. Data that adds up to the file's size reads; one byte more does not.
    const DebugEntryFields whole{.sizeOfData = kFileSize, .pointerToRawData = 0};
    const DebugEntryFields oneByte{.sizeOfData = 1, .pointerToRawData = kSecondData};
    // Two halves of 0x340 bytes add up to exactly 0x680, the most that one read accepts.
    const DebugEntryFields halfA{.sizeOfData = kFileSize / 2, .pointerToRawData = 0};
    const DebugEntryFields halfB{.sizeOfData = kFileSize / 2, .pointerToRawData = kFileSize / 2};
    TempDir dir;
    DebugDirectory d;
    const DebugImage fits = placeTable(dir, {halfA, halfB});
    d.read(fits.path, kTableOffset, fits.tableSize);
    EXPECT_EQ(d.getData(0).size() + d.getData(1).size(), kFileSize);

    // Each entry lies within the file on its own; only the sum, 0x681 bytes, is too large.
    const DebugImage over = placeTable(dir, {whole, oneByte});
    EXPECT_KESTO_THROW(d.read(over.path, kTableOffset, over.tableSize), InvalidFormat, kUnit, 47);
    const DebugImage many = placeTable(dir, {whole, whole, whole, whole});
    EXPECT_KESTO_THROW(d.read(many.path, kTableOffset, many.tableSize), InvalidFormat, kUnit, 47);
    ASSERT_EQ(d.getNumberOfDebugEntries(), 2u);  // the earlier read is kept
    EXPECT_EQ(d.getSizeOfData(0), kFileSize / 2);
}

TEST(DebugDirectory, FailedReadKeepsThePreviousEntriesAndData) {
    TempDir dir;
    const DebugImage image = placeTable(dir, {codeView()});
    DebugDirectory d;
    d.read(image.path, kTableOffset, image.tableSize);
    // Offset 0x200 plus 0x680 bytes ends at 0x880, past the end of the file.
    EXPECT_THROW(d.read(image.path, kTableOffset, kFileSize), Exceptions::InvalidFormat);
    ASSERT_EQ(d.getNumberOfDebugEntries(), 1u);
    EXPECT_EQ(d.getData(0), kCodeView);
}

TEST(DebugDirectory, AddRemoveAndSettersChangeOnlyWhatTheySay) {
    DebugDirectory d = readEntries({codeView(), second()});
    // An entry and its data go together: the second entry moves to index 0 and brings its own
    // block along.
    d.removeDebugEntry(0);
    ASSERT_EQ(d.getNumberOfDebugEntries(), 1u);
    EXPECT_EQ(d.getType(0), 16u);
    EXPECT_EQ(d.getData(0), kSecond);

    d.addDebugEntry();
    ASSERT_EQ(d.getNumberOfDebugEntries(), 2u);
    EXPECT_EQ(d.size(), 56u);
    ByteVector rebuilt;
    d.rebuild(rebuilt);
    // The new entry is the last one, bytes 28 to 55 of the table. All its fields are 0 and it has
    // no data.
    EXPECT_EQ(tail(28, 28, rebuilt), ByteVector(28, 0));
    EXPECT_TRUE(d.getData(1).empty());

    d.setSizeOfData(0, 4);
    d.setPointerToRawData(0, 0);
    EXPECT_EQ(d.getData(0), kSecond);  // the data is not re-read
    // Each field gets a different repeated digit, so a value stored in the wrong field or cut
    // short shows in the rebuilt entry.
    d.setCharacteristics(1, 0x11111111);
    d.setTimeDateStamp(1, 0x22222222);
    d.setMajorVersion(1, 0x3333);
    d.setMinorVersion(1, 0x4444);
    d.setType(1, 0x55555555);
    d.setSizeOfData(1, 0x66666666);
    d.setAddressOfRawData(1, 0x77777777);
    d.setPointerToRawData(1, 0x88888888);
    // Setting three bytes of data leaves SizeOfData at 0x66666666, as the rebuilt entry shows. A
    // caller who wants the two to agree has to set both.
    d.setData(1, {1, 2, 3});
    d.rebuild(rebuilt);
    EXPECT_EQ(tail(28, 28, rebuilt),
              debugTable({{0x11111111, 0x22222222, 0x3333, 0x4444, 0x55555555, 0x66666666,
                           0x77777777, 0x88888888}}));
    EXPECT_EQ(d.getData(1), (ByteVector{1, 2, 3}));

    // Entries can be added without any read before.
    DebugDirectory fresh;
    fresh.addDebugEntry();
    EXPECT_EQ(fresh.size(), 28u);
    EXPECT_EQ(fresh.getType(0), 0u);
    EXPECT_EQ(fresh.getPointerToRawData(0), 0u);
}

TEST(DebugDirectory, WriteChangesOnlyTheTableOrCreatesTheFile) {
    TempDir dir;
    const DebugDirectory d = readEntries({codeView(), second()});
    const ByteVector table = debugTable({codeView(), second()});
    const ByteVector original(100, 0x77);
    writeFile(dir / "f", original);
    // Two entries replace bytes 20 to 75 of 100. The debug data is not written along with them,
    // and the filler on both sides must survive.
    d.write((dir / "f").string(), 20);
    ByteVector expected = original;
    std::copy(table.begin(), table.end(), expected.begin() + 20);
    EXPECT_EQ(readFile(dir / "f"), expected);

    d.write((dir / "new").string(), 0);
    EXPECT_EQ(readFile(dir / "new"), table);
}
