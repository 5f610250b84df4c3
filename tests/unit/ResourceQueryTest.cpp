// Finding resource types and resources, fetching their bytes, and refusing trees of
// another shape.
#include <gtest/gtest.h>

#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>

#include "ExpectError.h"
#include "ResourceBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Lays out small resource trees as bytes, reads them into a ResourceDirectory and checks what its
// lookups return or throw. readDirectory builds and reads with the same address, 0x1000, because
// data entries store addresses rather than offsets and would otherwise point outside the section.
// Two tests bypass it: one reads twice into a single directory, the other reads hand-written words
// that ResourceBuilder is not used for. Fetches that fail are followed by a check that the
// caller's vector still holds its earlier bytes.
ResourceDirectory readDirectory(const ResourceBuilder& builder) {
    ByteVector bytes = builder.build(0x1000);
    InputBuffer buffer(bytes);
    ResourceDirectory directory;
    directory.getRoot()->read(buffer, 0, 0x1000);
    return directory;
}

}  // namespace

TEST(ResourceQuery, EmptyDirectory) {
    ResourceDirectory directory;
    ByteVector bytes{7};
    // Counting is the one query here that reports a missing type by a value, 0xFFFFFFFF, which
    // keeps it apart from a type with 0 resources.
    EXPECT_EQ(directory.getNumberOfResources(3), 0xFFFFFFFFu);
    EXPECT_EQ(directory.getNumberOfResources("ICON"), 0xFFFFFFFFu);
    // The two position lookups throw with different numbers, 1091 by id and 1104 by name, while
    // fetching data or an id gives 556 for a missing type.
    EXPECT_KESTO_THROW(directory.getResourceTypeIndex(14), ResourceTypeDoesNotExist, 10, 1091);
    EXPECT_KESTO_THROW(directory.getResourceTypeIndex("X"), ResourceTypeDoesNotExist, 10, 1104);
    EXPECT_KESTO_THROW(directory.getResourceData(3, 1, bytes), ResourceTypeDoesNotExist, 10, 556);
    EXPECT_KESTO_THROW(directory.getResourceId("X", "Y"), ResourceTypeDoesNotExist, 10, 556);
    EXPECT_EQ(bytes, ByteVector{7});
}

TEST(ResourceQuery, TypesByPositionAndIdentifier) {
    // Five adds give four types, because both resources of type 3 go under one entry. The
    // positions are then 3, 14, 16 and "NAMED".
    const ResourceDirectory directory = readDirectory(ResourceBuilder()
                                                          .add(3u, 1u, 0, {1})
                                                          .add(3u, 2u, 0, {2})
                                                          .add(14u, 1u, 0, {3})
                                                          .add(16u, 1u, 0, {4})
                                                          .add("NAMED", 1u, 0, {5}));
    EXPECT_EQ(directory.getNumberOfResourceTypes(), 4u);
    EXPECT_EQ(directory.getResourceTypeIndex(14), 1u);
    EXPECT_EQ(directory.getResourceTypeIndex("NAMED"), 3u);
    EXPECT_EQ(directory.getResourceTypeIdByIndex(2), 16u);
    EXPECT_EQ(directory.getResourceTypeNameByIndex(3), "NAMED");
    // Type 3 is stored by id, so its name is empty rather than an error. That is also why the
    // search for "" below stops at position 0.
    EXPECT_EQ(directory.getResourceTypeNameByIndex(0), "");
    EXPECT_EQ(directory.getNumberOfResources(3), 2u);
    EXPECT_EQ(directory.getNumberOfResources("NAMED"), 1u);
    EXPECT_EQ(directory.getNumberOfResourcesByIndex(0), 2u);
    // Searching by the empty name finds the first id entry.
    EXPECT_EQ(directory.getResourceTypeIndex(""), 0u);
}

TEST(ResourceQuery, DataOfTheFirstLanguageReplacesTheVector) {
    // Resource 1 of type 3 has two languages. The first in the table is 1033 with ten bytes, so a
    // fetch that picked the lowest language id, 1031, would return three bytes and fail.
    const ResourceDirectory directory = readDirectory(ResourceBuilder()
                                                          .add(3u, 1u, 1033, ByteVector(10, 1))
                                                          .add(3u, 1u, 1031, ByteVector(3, 2))
                                                          .add(3u, "PIC", 0, {9, 9})
                                                          .add("T", 5u, 0, {8})
                                                          .add("T", "N", 0, {7}));
    // Starting with 100 bytes, more than any result, shows a fetch that appends or only overwrites
    // the front.
    ByteVector bytes(100, 0xEE);
    directory.getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, ByteVector(10, 1));
    directory.getResourceData(3, "PIC", bytes);
    EXPECT_EQ(bytes, (ByteVector{9, 9}));
    directory.getResourceData("T", 5, bytes);
    EXPECT_EQ(bytes, ByteVector{8});
    directory.getResourceData("T", "N", bytes);
    EXPECT_EQ(bytes, ByteVector{7});
    // The position counts resources, not languages: both languages of resource 1 share position 0,
    // so "PIC" is at 1.
    directory.getResourceDataByIndex(0, 1, bytes);
    EXPECT_EQ(bytes, (ByteVector{9, 9}));

    // Here the type exists and only the resource is missing, which gives InvalidName and 563
    // instead of the missing type's 556.
    EXPECT_KESTO_THROW(directory.getResourceData(3, 7, bytes), InvalidName, 10, 563);
    EXPECT_KESTO_THROW(directory.getResourceData("T", "M", bytes), InvalidName, 10, 563);
    EXPECT_EQ(bytes, (ByteVector{9, 9}));
}

TEST(ResourceQuery, NamedResourceIdsAreTheStoredRawValue) {
    const ResourceDirectory directory =
        readDirectory(ResourceBuilder().add(14u, "MAINICON", 0, {1, 2}).add(14u, 5u, 0, {3}));
    // For a named entry the id is the whole name field as stored: the high bit marks a name and
    // the lower 31 bits are the offset of its string in the section.
    const std::uint32_t raw = directory.getResourceIdByIndex(0, 0);
    EXPECT_NE(raw & 0x80000000u, 0u);
    EXPECT_EQ(directory.getResourceId(14, "MAINICON"), raw);
    EXPECT_EQ(directory.getResourceNameByIndex(0, 0), "MAINICON");
    EXPECT_EQ(directory.getResourceName(14, raw), "MAINICON");
    // An entry found by a plain number has no string, so its name is empty.
    EXPECT_EQ(directory.getResourceName(14, 5), "");
    ByteVector bytes;
    // Ids are matched against the stored field, so the raw value works as an id here and reaches
    // the same data as the name "MAINICON".
    directory.getResourceData(14, raw, bytes);
    EXPECT_EQ(bytes, (ByteVector{1, 2}));
}

TEST(ResourceQuery, DuplicateTypeIdsSeeTheFirstOnly) {
    ResourceDirectory directory;
    // The first pass adds type 3 with resource 1, the second another type 3 with resource 2.
    // Reading appends to the root and does not merge equal ids.
    for (std::uint32_t i = 0; i < 2; ++i) {
        ByteVector bytes =
            ResourceBuilder().add(3u, i + 1, 0, {static_cast<std::uint8_t>(i)}).build(0);
        InputBuffer buffer(bytes);
        directory.getRoot()->read(buffer, 0, 0);
    }
    EXPECT_EQ(directory.getNumberOfResourceTypes(), 2u);
    ByteVector bytes;
    directory.getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, ByteVector{0});
    // Resource 2 exists, but under the second type 3. The search stops at the first matching type
    // and does not go on when the resource is not there.
    EXPECT_KESTO_THROW(directory.getResourceData(3, 2, bytes), InvalidName, 10, 563);
}

TEST(ResourceQuery, TreesOfAnotherShapeAreRefused) {
    // Crafted sections, each breaking the usual shape at one level.
    ByteVector bytes{5};
    struct Case {
        const char* label;
        ByteVector section;
        std::int32_t location;
    };
    // Writes each word low byte first, so 1u << 16 becomes 00 00 01 00: no named entries, then one
    // id entry.
    auto raw = [](std::initializer_list<std::uint32_t> words) {
        ByteVector out;
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return out;
    };
    // With this bit an entry's offset leads to another table, without it to a data entry. A table
    // with one entry takes 16 + 8 = 24 bytes, hence the offsets 24, 48 and 72 in the cases.
    const std::uint32_t kSub = 0x80000000u;
    // Tables are written as four words: Characteristics, TimeDateStamp, versions, counts
    // (ids in the upper half); entries as two words.
    const std::vector<Case> cases{
        {"TypeIsALeaf", raw({0, 0, 0, 1u << 16, 3, 24, 0, 0, 0, 0}), 1200},
        {"ResourceIsALeaf",
         raw({0, 0, 0, 1u << 16, 3, kSub | 24, 0, 0, 0, 1u << 16, 1, 48, 0, 0, 0, 0}), 1201},
        {"ResourceHasNoLanguage",
         raw({0, 0, 0, 1u << 16, 3, kSub | 24, 0, 0, 0, 1u << 16, 1, kSub | 48, 0, 0, 0, 0}), 1202},
        {"LanguageIsANode", raw({0, 0, 0, 1u << 16, 3, kSub | 24, 0, 0, 0, 1u << 16, 1, kSub | 48,
                                 0, 0, 0, 1u << 16, 0, kSub | 72, 0, 0, 0, 0}),
         1203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ByteVector section = c.section;
        InputBuffer buffer(section);
        ResourceDirectory directory;
        directory.getRoot()->read(buffer, 0, 0);
        // Only a leaf in place of the type stops these three, as they need nothing below the
        // type's own table.
        if (c.location == 1200) {
            EXPECT_KESTO_THROW(directory.getNumberOfResources(3), InvalidFormat, 10, 1200);
            EXPECT_KESTO_THROW(directory.getResourceIdByIndex(0, 0), InvalidFormat, 10, 1200);
            EXPECT_KESTO_THROW(directory.getNumberOfResourcesByIndex(0), InvalidFormat, 10, 1200);
        }
        // The number tells the level: 1200 for the type, 1201 for the resource, 1202 for a missing
        // language and 1203 for a language that is a table.
        EXPECT_KESTO_THROW(directory.getResourceData(3, 1, bytes), InvalidFormat, 10, c.location);
        EXPECT_EQ(bytes, ByteVector{5});
    }

    // Entries added without elements.
    ResourceDirectory built;
    // addChild makes an entry without an element. Id 3 lets the search find it, and the missing
    // element is then refused with the same 1200 as a leaf.
    built.getRoot()->addChild();
    built.getRoot()->setChildId(0, 3);
    EXPECT_KESTO_THROW(built.getNumberOfResources(3), InvalidFormat, 10, 1200);
    EXPECT_KESTO_THROW(built.getResourceData(3, 1, bytes), InvalidFormat, 10, 1200);
}
