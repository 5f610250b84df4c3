// Rebuilding the resource tree into its on-disk form, byte for byte, writing it into a
// file, and refusing trees that have no on-disk form.
#include <gtest/gtest.h>

#include <filesystem>

#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using KestoTest::dumpResourceTree;
using KestoTest::TempDir;

namespace {

constexpr std::int32_t kUnit = Units::ResourceDirectory;
const ByteVector kFive{0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

std::uint32_t u32At(const ByteVector& bytes, std::uint32_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

ResourceNode& nodeAt(ResourceElement* element) { return static_cast<ResourceNode&>(*element); }
ResourceLeaf& leafAt(ResourceElement* element) { return static_cast<ResourceLeaf&>(*element); }
ResourceLeaf& firstLeaf(ResourceDirectory& dir) {
    return leafAt(nodeAt(nodeAt(dir.getRoot()->getChild(0)).getChild(0)).getChild(0));
}

// One type holding one resource holding one language entry (id 0) whose leaf holds the
// five bytes, every node counting 0 named and 1 id entry (or 1 named, 0 id at the root
// when the type is named).
ResourceDirectory oneResource(const std::string& typeName = "") {
    ResourceDirectory dir;
    if (typeName.empty()) {
        dir.addResourceType(3);
        dir.addResource(3, 1);
        dir.setResourceData(3, 1, kFive);
    } else {
        dir.addResourceType(typeName);
        dir.addResource(typeName, 1);
        dir.setResourceData(typeName, 1, kFive);
    }
    firstLeaf(dir).makeConsistent();
    return dir;
}

ByteVector rebuilt(const ResourceDirectory& dir, std::uint32_t rva) {
    ByteVector bytes;
    dir.rebuild(bytes, rva);
    return bytes;
}

// Reads rebuilt bytes back into a fresh directory, the way a section is read.
ResourceDirectory readBack(ByteVector bytes, std::uint32_t rva) {
    ResourceDirectory dir;
    InputBuffer buffer(bytes);
    dir.getRoot()->read(buffer, 0, rva);
    return dir;
}

// clang-format off
const ByteVector kOneResourceAt0x1000{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // root table: 0 named, 1 id
    3, 0, 0, 0, 0x18, 0, 0, 0x80,                    // 16: id 3, table at 24
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // 24: the type's table
    1, 0, 0, 0, 0x30, 0, 0, 0x80,                    // 40: id 1, table at 48
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // 48: the resource's table
    0, 0, 0, 0, 0x48, 0, 0, 0,                       // 64: id 0, data entry at 72
    0x58, 0x10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 72: data at 0x1058, size 5
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5,                    // 88: the data
};
const ByteVector kNamedTypeAt0x1000{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // root table: 1 named, 0 id
    0x18, 0, 0, 0x80, 0x1E, 0, 0, 0x80,              // 16: name at 24, table at 30
    2, 0, 'A', 0, 'B', 0,                            // 24: "AB"
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // 30: the type's table
    1, 0, 0, 0, 0x36, 0, 0, 0x80,                    // 46: id 1, table at 54
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  // 54: the resource's table
    0, 0, 0, 0, 0x4E, 0, 0, 0,                       // 70: id 0, data entry at 78
    0x60, 0x10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 78: data at 0x1060, size 5
    0, 0,                                            // 94: up to a multiple of 4
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5,                    // 96: the data
};
// clang-format on

}  // namespace

TEST(ResourceRebuild, NeverReadDirectoryIsSixteenZeroBytes) {
    ResourceDirectory dir;
    EXPECT_EQ(rebuilt(dir, 0x1000), ByteVector(16, 0));
}

TEST(ResourceRebuild, OneResourceLaysOutDepthFirst) {
    ResourceDirectory dir = oneResource();
    EXPECT_EQ(rebuilt(dir, 0x1000), kOneResourceAt0x1000);
}

TEST(ResourceRebuild, NamedTypeMovesEverythingBehindItsString) {
    ResourceDirectory dir = oneResource("AB");
    EXPECT_EQ(rebuilt(dir, 0x1000), kNamedTypeAt0x1000);
}

// Names of every length up to a few hundred characters, all different bytes: the string
// is the length and then one code unit per character, and what follows comes right behind.
TEST(ResourceRebuild, NameStringsOfAnyLengthAreWrittenUnitByUnit) {
    for (const std::size_t length : {1u, 30u, 31u, 32u, 33u, 63u, 64u, 95u, 300u}) {
        std::string name(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            name[i] = static_cast<char>(0x41 + (i * 7) % 190);  // up to 0xFE
        }
        const ByteVector bytes = rebuilt(oneResource(name), 0x1000);
        // The three tables, two entries and the data entry behind the string, then the data
        // at the next multiple of 4.
        const std::size_t dataEntryEnd = 24 + 2 + 2 * length + 16 + 8 + 16 + 8 + 16;
        ASSERT_EQ(bytes.size(), ((dataEntryEnd + 3) & ~std::size_t{3}) + kFive.size()) << length;
        EXPECT_EQ(bytes[24] | bytes[25] << 8, static_cast<int>(length));
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(bytes[26 + 2 * i], static_cast<std::uint8_t>(name[i])) << length << " " << i;
            ASSERT_EQ(bytes[27 + 2 * i], 0) << length << " " << i;
        }
        // The type's table behind the string, and the entry that points at it.
        const std::uint32_t table = 26 + 2 * static_cast<std::uint32_t>(length);
        EXPECT_EQ(u32At(bytes, 20), table | 0x80000000u);
        EXPECT_EQ(u32At(bytes, table + 12), 0x00010000u) << length;
        EXPECT_EQ(readBack(bytes, 0x1000).getResourceTypeNameByIndex(0), name);
    }
}

TEST(ResourceRebuild, StoredCountsAndSizeAreWrittenAsTheyAre) {
    ResourceDirectory dir = oneResource();
    nodeAt(dir.getRoot()->getChild(0)).setNumberOfIdEntries(0);
    ByteVector expected = kOneResourceAt0x1000;
    expected[38] = 0;  // the type's table counts 0 and 0, its one entry follows all the same
    EXPECT_EQ(rebuilt(dir, 0x1000), expected);

    dir = oneResource();
    const ByteVector ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    dir.setResourceData(3, 1, ten);
    expected = kOneResourceAt0x1000;
    expected.resize(88);
    expected.insert(expected.end(), ten.begin(), ten.end());  // Size still says 5
    EXPECT_EQ(rebuilt(dir, 0x1000), expected);
}

// The resource's node holds two languages: the first leaf's data entry lies at 80, its k
// bytes at 96, so the second data entry ends at 112 + k.
TEST(ResourceRebuild, DataStartsOnTheNextMultipleOfFour) {
    struct Row {
        const char* name;
        std::uint32_t firstDataLength;
        std::uint32_t zeroBytes;
    };
    for (const Row& row : {Row{"EndsOnMultipleOf4", 0, 0}, Row{"EndsOn4Plus1", 1, 3},
                           Row{"EndsOn4Plus2", 2, 2}, Row{"EndsOn4Plus3", 3, 1}}) {
        SCOPED_TRACE(row.name);
        ResourceDirectory dir = readBack(KestoTest::ResourceBuilder()
                                             .add(3u, 1u, 0, ByteVector(row.firstDataLength, 0xEE))
                                             .add(3u, 1u, 1, {0x77})
                                             .build(0x4000),
                                         0x4000);
        const ByteVector bytes = rebuilt(dir, 0x2000);
        const std::uint32_t entryEnd = 112 + row.firstDataLength;
        const std::uint32_t dataAt = entryEnd + row.zeroBytes;
        ASSERT_EQ(bytes.size(), dataAt + 1);
        EXPECT_EQ(u32At(bytes, 80), 0x2000u + 96);
        EXPECT_EQ(u32At(bytes, entryEnd - 16), 0x2000u + dataAt);
        EXPECT_EQ(u32At(bytes, entryEnd - 12), 1u);
        EXPECT_EQ(ByteVector(bytes.begin() + entryEnd, bytes.end()), [&] {
            ByteVector tail(row.zeroBytes, 0);
            tail.push_back(0x77);
            return tail;
        }());
    }
}

TEST(ResourceRebuild, OddDataLeavesTheNextTableAtAnOddPosition) {
    // Type 3 holds resource 1 (5 bytes) and resource 2 (1 byte): the type's table at 24
    // with two entries, resource 1's table at 56, its data entry at 80 and its bytes at
    // 96 to 100, so resource 2's table starts at 101.
    ResourceDirectory dir;
    dir.addResourceType(3);
    dir.addResource(3, 1);
    dir.addResource(3, 2);
    dir.setResourceData(3, 1, kFive);
    dir.setResourceData(3, 2, {0x42});
    const ByteVector bytes = rebuilt(dir, 0x1000);
    EXPECT_EQ(u32At(bytes, 52), 0x80000065u);        // resource 2's table at 101
    EXPECT_EQ(u32At(bytes, 101 + 12), 0x00010000u);  // its counts, unaligned
    EXPECT_EQ(u32At(bytes, 121), 125u);              // its data entry at 125
    EXPECT_EQ(u32At(bytes, 125), 0x1000u + 144);     // 141 rounded up to 144
    EXPECT_EQ(bytes.size(), 145u);
}

TEST(ResourceRebuild, ReadsBackAsTheSameTreeAndRebuildsToTheSameBytes) {
    ResourceDirectory dir = readBack(KestoTest::ResourceBuilder()
                                         .add(3u, 1u, 1033, kFive, 1252)
                                         .add(3u, "\xE9t\xE9", 1031, {1, 2, 3})
                                         .add(3u, "\xE9t\xE9", 1033, {})
                                         .add("PNG", 7u, 0, {9})
                                         .add(16u, "A", 0, ByteVector(13, 6))
                                         .build(0x3000),
                                     0x3000);
    dir.getRoot()->setCharacteristics(0x11223344);
    dir.getRoot()->setTimeDateStamp(0x55667788);
    dir.getRoot()->setMajorVersion(4);
    dir.getRoot()->setMinorVersion(0xFFFF);
    firstLeaf(dir).setReserved(0xCAFEF00D);
    const std::string before = dumpResourceTree(dir.getRoot());

    const ByteVector bytes = rebuilt(dir, 0x8000);
    EXPECT_EQ(rebuilt(dir, 0x8000), bytes);
    EXPECT_EQ(dumpResourceTree(dir.getRoot()), before);  // rebuilding changes nothing

    ResourceDirectory again = readBack(bytes, 0x8000);
    EXPECT_EQ(dumpResourceTree(again.getRoot(), false), dumpResourceTree(dir.getRoot(), false));
    EXPECT_EQ(rebuilt(again, 0x8000), bytes);
    // The name's code units are the bytes' values: 0x00E9, 't', 0x00E9.
    const std::uint32_t nameAt = again.getResourceId(3, "\xE9t\xE9") & 0x7FFFFFFF;
    EXPECT_EQ(ByteVector(bytes.begin() + nameAt, bytes.begin() + nameAt + 8),
              (ByteVector{3, 0, 0xE9, 0, 't', 0, 0xE9, 0}));
}

TEST(ResourceRebuild, WriteUpdatesInPlaceOrCreatesTheFile) {
    TempDir dir;
    const ResourceDirectory resources = oneResource();

    const auto created = dir / "new.bin";
    resources.write(created.string(), 0x20, 0x1000);
    ByteVector expected(0x20, 0);
    // GCC 12 -O2: memmove out of bounds in the inlined insert
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    expected.insert(expected.end(), kOneResourceAt0x1000.begin(), kOneResourceAt0x1000.end());
    KESTO_GCC12_FALSE_POSITIVE_END
    EXPECT_EQ(KestoTest::readFile(created), expected);

    const auto existing = dir / "old.bin";
    KestoTest::writeFile(existing, ByteVector(200, 0x5A));
    resources.write(existing.string(), 10, 0x1000);
    const ByteVector result = KestoTest::readFile(existing);
    ASSERT_EQ(result.size(), 200u);
    EXPECT_EQ(ByteVector(result.begin() + 10, result.begin() + 103), kOneResourceAt0x1000);
    EXPECT_EQ(ByteVector(result.begin(), result.begin() + 10), ByteVector(10, 0x5A));
    EXPECT_EQ(ByteVector(result.begin() + 103, result.end()), ByteVector(97, 0x5A));

    EXPECT_KESTO_THROW(resources.write((dir / "missing" / "x.bin").string(), 0, 0x1000),
                       CannotOpenFile, kUnit, 847);
}

// A tree the format cannot hold is refused before the first byte: the caller's vector
// keeps its contents, and write neither changes nor creates the file.
TEST(ResourceRebuild, EntryWithoutElementAnywhereIsRefusedBeforeWriting) {
    ResourceDirectory atRoot = oneResource();
    atRoot.getRoot()->addChild();
    ResourceDirectory deep = oneResource();
    nodeAt(nodeAt(deep.getRoot()->getChild(0)).getChild(0)).addChild();
    TempDir dir;
    const auto existing = dir / "old.bin";
    KestoTest::writeFile(existing, ByteVector(64, 0x5A));
    for (const ResourceDirectory* tree : {&atRoot, &deep}) {
        ByteVector bytes{1, 2, 3};
        EXPECT_KESTO_THROW(tree->rebuild(bytes, 0x1000), InvalidFormat, kUnit, 1220);
        EXPECT_EQ(bytes, (ByteVector{1, 2, 3}));
        EXPECT_KESTO_THROW(tree->write(existing.string(), 0, 0x1000), InvalidFormat, kUnit, 1220);
        EXPECT_EQ(KestoTest::readFile(existing), ByteVector(64, 0x5A));
        EXPECT_KESTO_THROW(tree->write((dir / "new.bin").string(), 0, 0x1000), InvalidFormat, kUnit,
                           1220);
        EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
    }
}

TEST(ResourceRebuild, NameLongerThanItsLengthFieldIsRefused) {
    ResourceDirectory dir;
    dir.addResourceType(std::string(65535, 'n'));
    const ByteVector bytes = rebuilt(dir, 0x1000);
    EXPECT_EQ(bytes.size(), 24u + 2 + 2 * 65535 + 16);
    EXPECT_EQ(readBack(bytes, 0x1000).getResourceTypeNameByIndex(0), std::string(65535, 'n'));

    dir.addResourceType(std::string(65536, 'n'));
    ByteVector untouched{7};
    EXPECT_KESTO_THROW(dir.rebuild(untouched, 0x1000), InvalidFormat, kUnit, 1221);
    EXPECT_EQ(untouched, ByteVector{7});
}

// Every byte, and every data entry's address, must have a 32-bit relative virtual
// address: 93 bytes end exactly at the top at 0xFFFFFFA3 (data at 0xFFFFFFFB), one
// higher would wrap; an empty directory fits at 0xFFFFFFF0.
TEST(ResourceRebuild, AddressesPastThirtyTwoBitsAreRefused) {
    const ResourceDirectory dir = oneResource();
    const ByteVector highest = rebuilt(dir, 0xFFFFFFA3);
    EXPECT_EQ(u32At(highest, 72), 0xFFFFFFFBu);
    ByteVector bytes;
    EXPECT_KESTO_THROW(dir.rebuild(bytes, 0xFFFFFFA4), InvalidFormat, kUnit, 1223);
    EXPECT_TRUE(bytes.empty());

    const ResourceDirectory empty;
    EXPECT_EQ(rebuilt(empty, 0xFFFFFFF0).size(), 16u);
    EXPECT_KESTO_THROW(empty.rebuild(bytes, 0xFFFFFFF1), InvalidFormat, kUnit, 1223);

    // Empty data at the very end still needs an address in its data entry: 88 bytes at
    // 0xFFFFFFA8 would put it at 0x100000000.
    ResourceDirectory emptyData = oneResource();
    emptyData.setResourceData(3, 1, {});
    EXPECT_EQ(u32At(rebuilt(emptyData, 0xFFFFFFA7), 72), 0xFFFFFFFFu);
    EXPECT_KESTO_THROW(emptyData.rebuild(bytes, 0xFFFFFFA8), InvalidFormat, kUnit, 1223);
}

// Directory entries point with 31 bits. The check works on positions alone, so an
// element rebuilt from a start position near 2 GiB stands in for the tree in front of it.
TEST(ResourceRebuild, RecordsPastThirtyOneBitPositionsAreRefused) {
    ResourceLeaf leaf;
    leaf.setData({1, 2});
    leaf.makeConsistent();
    ByteVector bytes;
    OutputBuffer buffer(bytes);
    std::uint32_t offset = 0x7FFFFFFF;  // the last position an entry can point at
    leaf.rebuild(buffer, offset, 0);
    EXPECT_EQ(offset, 0x80000012u);
    EXPECT_EQ(bytes, (ByteVector{0x10, 0, 0, 0x80, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));

    struct Row {
        const char* name;
        std::uint32_t start;
        std::string entryName;
    };
    for (const Row& row :
         {Row{"LeafAt2GiB", 0x80000000, ""}, Row{"NameStringAt2GiB", 0x7FFFFFE8, "N"},
          Row{"TableBehindTableAt2GiB", 0x7FFFFFE8, ""}}) {
        SCOPED_TRACE(row.name);
        ByteVector out;
        OutputBuffer appending(out);
        appending << std::uint8_t{9};
        std::uint32_t position = row.start;
        if (row.start == 0x80000000) {
            EXPECT_KESTO_THROW(leaf.rebuild(appending, position, 0), InvalidFormat, kUnit, 1222);
        } else {
            ResourceDirectory tree;
            if (row.entryName.empty()) {
                tree.addResourceType(1);
            } else {
                tree.addResourceType(row.entryName);
            }
            // Table at start, its entry behind it: the next record starts at start + 24.
            EXPECT_KESTO_THROW(tree.getRoot()->rebuild(appending, position, 0), InvalidFormat,
                               kUnit, 1222);
        }
        EXPECT_EQ(position, row.start);
        EXPECT_EQ(out, ByteVector{9});
    }
}
