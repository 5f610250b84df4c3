// Reading, changing, rebuilding and writing the import address table directory.
#include <gtest/gtest.h>

#include <kesto/IatDirectory.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Passed to each EXPECT_KESTO_THROW here beside a location number, so a check names the throw site
// as well as the exception type.
constexpr std::int32_t kUnit = 4;

// The filler gives the block a nonzero offset: a read that ignored the offset would return
// 0xCCCCCCCC as its first address.
std::string fileWith(const TempDir& dir, const ByteVector& block) {
    ByteVector bytes(4, 0xCC);  // the block starts at offset 4
    // GCC 12 -O2: memmove out of bounds in the inlined insert
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    bytes.insert(bytes.end(), block.begin(), block.end());
    KESTO_GCC12_FALSE_POSITIVE_END
    writeFile(dir / "f", bytes);
    return (dir / "f").string();
}

std::vector<std::uint32_t> addresses(const IatDirectory& directory) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < directory.calcNumberOfAddresses(); ++i) {
        out.push_back(directory.getAddress(i));
    }
    return out;
}

}  // namespace

TEST(IatDirectory, ReadKeepsZerosAndIgnoresAPartialEntry) {
    TempDir dir;
    // Addresses are stored low byte first, so 0x10 0x20 0 0 is 0x2010. The third entry is zero
    // with a real one after it, and the last three bytes are too few for a fifth.
    const ByteVector block = {0x10, 0x20, 0,    0,    0x14, 0x20, 0,    0,    0,   0,
                              0,    0,    0x30, 0x20, 0,    0,    0xAA, 0xBB, 0xCC};
    const std::string path = fileWith(dir, block);
    struct Case {
        std::uint32_t size;
        std::vector<std::uint32_t> expected;
    };
    // The number of entries is the size divided by 4, rounded down: 19 gives 4, 7 gives 1 and 3
    // gives none, even though the file holds more bytes behind the stated size.
    for (const Case& c : {Case{16, {0x2010, 0x2014, 0, 0x2030}}, Case{7, {0x2010}},
                          Case{19, {0x2010, 0x2014, 0, 0x2030}}, Case{3, {}}}) {
        SCOPED_TRACE(c.size);
        IatDirectory directory;
        directory.addAddress(0xFFFF);  // replaced by every read
        directory.read(path, 4, c.size);
        EXPECT_EQ(addresses(directory), c.expected);
    }

    IatDirectory directory;
    directory.read(path, 4, 16);
    ByteVector rebuilt;
    directory.rebuild(rebuilt);
    // The zero entry has to come back too; dropping it would shift 0x2030 forward and shorten the
    // block to 12 bytes.
    EXPECT_EQ(rebuilt, ByteVector(block.begin(), block.begin() + 16));
    EXPECT_EQ(directory.size(), 16u);
}

TEST(IatDirectory, ReadEdgesAndThrowSites) {
    TempDir dir;
    const std::string path = fileWith(dir, ByteVector(8, 1));
    IatDirectory directory;
    directory.addAddress(7);
    // An offset of 0 or a size of 0 means there is no table: the call returns without opening the
    // file, so a missing one does not throw, and the list keeps its 7.
    directory.read((dir / "missing").string(), 0, 8);
    directory.read((dir / "missing").string(), 4, 0);
    EXPECT_EQ(addresses(directory), std::vector<std::uint32_t>{7});

    EXPECT_NO_THROW(directory.read(path, 4, 8));  // ends exactly at the end of the file
    EXPECT_KESTO_THROW(directory.read(path, 4, 9), InvalidFormat, kUnit, 37);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a check against the 12-byte file; the
    // range check must not be fooled by that.
    EXPECT_KESTO_THROW(directory.read(path, 0xFFFFFFFF, 2), InvalidFormat, kUnit, 37);
    // The two addresses come from the last good read, so a read that fails its range check must
    // leave the list alone.
    EXPECT_EQ(directory.calcNumberOfAddresses(), 2u);
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), 4, 8), CannotOpenFile, kUnit, 32);
}

TEST(IatDirectory, ChangingTheList) {
    IatDirectory directory;
    for (std::uint32_t value : {1u, 2u, 3u}) directory.addAddress(value);
    directory.removeAddress(0);
    EXPECT_EQ(addresses(directory), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(directory.size(), 8u);
    // After the removal index 1 holds the former third address, 3.
    directory.setAddress(1, 9);
    EXPECT_EQ(directory.getAddress(1), 9u);
    directory.clear();
    EXPECT_EQ(directory.size(), 0u);
}

TEST(IatDirectory, WriteCreatesOrOverwritesOnlyTheBlock) {
    TempDir dir;
    IatDirectory directory;
    directory.addAddress(0x04030201);
    directory.write((dir / "new").string(), 2);
    // The new file has nothing before offset 2, so the gap reads as zeros, and the address follows
    // low byte first.
    EXPECT_EQ(readFile(dir / "new"), (ByteVector{0, 0, 1, 2, 3, 4}));

    writeFile(dir / "old", ByteVector(8, 0xEE));
    directory.write((dir / "old").string(), 2);
    // An existing file must not be truncated: bytes 2 to 5 change, and both the bytes around them
    // and the length of 8 stay.
    EXPECT_EQ(readFile(dir / "old"), (ByteVector{0xEE, 0xEE, 1, 2, 3, 4, 0xEE, 0xEE}));

    // The folder "no" does not exist, so the file can be neither opened nor created.
    EXPECT_KESTO_THROW(directory.write((dir / "no" / "such").string(), 0), CannotOpenFile, kUnit,
                       147);
}
