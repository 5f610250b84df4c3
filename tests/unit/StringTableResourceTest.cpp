// String table blocks and setting one string of a tree: the block and position of an id,
// what the other strings keep, the language a new block copies, and the refusals.
#include <gtest/gtest.h>

#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>

#include "ExpectError.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using KestoTest::dumpResourceTree;

namespace {

// Parses and builds single string table blocks as raw bytes, then sets and reads strings by id in
// a resource tree. The tree tests store a block with setResource, change a string through
// setResourceString and read it back through getResourceString. One sample block serves both
// groups, so strings that an edit must leave alone are recognised by their text.
constexpr std::int32_t kUnit = Units::StringTableResource;
const ResourceName kStrings = ResourceName::fromId(kRtString);

// A block with "ab" at position 1 and "c" at position 15, then two bytes of padding.
ByteVector makeBlock() {
    // Each string is a 16-bit count of units, low byte first, then the units; position 0 has count
    // 0.
    ByteVector bytes = {0, 0, 2, 0, 'a', 0, 'b', 0};
    // Thirteen zero counts fill positions 2 to 14, so the next count belongs to position 15.
    bytes.insert(bytes.end(), 13 * 2, 0);
    bytes.insert(bytes.end(), {1, 0, 'c', 0, 0xCC, 0xCC});
    return bytes;
}
const ByteVector kBlock = makeBlock();

TEST(StringTableBlock, ParsesAndBuildsTheSameBytes) {
    const StringTableBlock block = StringTableBlock::parse(kBlock);
    EXPECT_EQ(block.strings()[1], u"ab");
    EXPECT_EQ(block.strings()[15], u"c");
    EXPECT_EQ(block.strings()[2], u"");
    // The two 0xCC bytes must come back as well.
    EXPECT_EQ(block.build(), kBlock);
}

TEST(StringTableBlock, ShortDataLeavesTheLaterStringsEmpty) {
    // The fifth byte is half a count, so it starts no string and is not built again: 34 bytes
    // result.
    const StringTableBlock block = StringTableBlock::parse(ByteVector{1, 0, 'x', 0, 0});
    EXPECT_EQ(block.strings()[0], u"x");
    EXPECT_EQ(block.build().size(), 2u + 2u + 15u * 2u);
}

TEST(StringTableBlock, RefusesAStringPastTheData) {
    // Position 1 claims 3 units, 6 bytes, where only 4 remain.
    EXPECT_KESTO_THROW(StringTableBlock::parse(ByteVector{0, 0, 3, 0, 'a', 0, 'b', 0}),
                       InvalidFormat, kUnit, StringTableBlock::kLocationStringPastEnd);
}

TEST(StringTableResource, SetsTheStringInBlockIdOverSixteenPlusOne) {
    ResourceDirectory tree;
    setResource(tree, kStrings, ResourceName::fromId(2), 1033, kBlock);  // ids 16 to 31
    // Id 18 is position 2 of block 18 / 16 + 1 = 2; id 65535 is position 15 of block 4096.
    setResourceString(tree, 18, "d\xC3\xA9j\xC3\xA0", 1033);
    setResourceString(tree, 0, "zero", 1033);
    setResourceString(tree, 65535, "last", 1033);

    EXPECT_EQ(resourceNames(tree, kStrings),
              (std::vector<ResourceName>{ResourceName::fromId(1), ResourceName::fromId(2),
                                         ResourceName::fromId(4096)}));
    EXPECT_EQ(getResourceString(tree, 18), u"d\u00E9j\u00E0");
    EXPECT_EQ(getResourceString(tree, 17), u"ab");  // the block's other strings stay
    EXPECT_EQ(getResourceString(tree, 31), u"c");
    EXPECT_EQ(getResourceString(tree, 0), u"zero");
    EXPECT_EQ(getResourceString(tree, 65535), u"last");
    // Setting id 0 made block 1, so id 1 is empty there; id 40 belongs to block 3, which does not
    // exist.
    EXPECT_EQ(getResourceString(tree, 1), u"");
    EXPECT_FALSE(getResourceString(tree, 40).has_value());
}

TEST(StringTableResource, BlockNewInALanguageStartsFromTheStoredOne) {
    ResourceDirectory tree;
    setResource(tree, kStrings, ResourceName::fromId(2), 1033, kBlock);
    setResourceString(tree, 16, "neu", 1031);
    EXPECT_EQ(getResourceString(tree, 16, 1031), u"neu");
    EXPECT_EQ(getResourceString(tree, 17, 1031), u"ab");
    // Position 0 of the 1033 block is still empty: the edit went to the copy.
    EXPECT_EQ(getResourceString(tree, 16, 1033), u"");
}

TEST(StringTableResource, RefusalsChangeNothing) {
    ResourceDirectory tree;
    // The stored block is itself damaged (5 units claimed, 1 present), so the first three refusals
    // must come from checks made before it is parsed; only the last call gets that far.
    setResource(tree, kStrings, ResourceName::fromId(1), 1033, ByteVector{5, 0, 'a', 0});
    const std::string before = dumpResourceTree(tree.getRoot());
    EXPECT_KESTO_THROW(setResourceString(tree, 65536, "x", 1033), InvalidFormat, kUnit,
                       kLocationStringIdTooLarge);
    EXPECT_KESTO_THROW(setResourceString(tree, 1, "\xFF", 1033), InvalidFormat, kUnit,
                       kLocationStringNotUtf8);
    EXPECT_KESTO_THROW(setResourceString(tree, 1, std::string(65536, 'x'), 1033), InvalidFormat,
                       kUnit, kLocationStringTooLong);
    EXPECT_KESTO_THROW(setResourceString(tree, 1, "x", 1033), InvalidFormat, kUnit,
                       StringTableBlock::kLocationStringPastEnd);
    EXPECT_EQ(dumpResourceTree(tree.getRoot()), before);
}

}  // namespace
