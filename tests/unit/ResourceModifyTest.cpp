// Changing the resource tree: adding and removing types and resources, replacing a
// resource's bytes, id and name, the counts each change keeps, and the refusals.
#include <gtest/gtest.h>

#include <functional>

#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>

#include "ExpectError.h"
#include "ResourceBuilder.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using KestoTest::dumpResourceTree;

namespace {

// Changes a resource tree through ResourceDirectory's own methods and checks what each change
// touches and what it leaves alone. The tree has three levels of entries, types, resources and
// languages, with a leaf of bytes under each language. Tests grow it with the add calls or read it
// from a built section, then look inside through the casting helpers below. Entry order, stored
// counts and a leaf's Size are separate state that most changes do not bring into line, so the
// checks cover each on its own. Refused calls are compared by text dump before and after.
constexpr std::int32_t kUnit = Units::ResourceDirectory;

// The cast is unchecked, so the caller must know that the element is present and is a node. The
// same holds for leafAt with a leaf.
ResourceNode& nodeAt(ResourceElement* element) { return static_cast<ResourceNode&>(*element); }
ResourceLeaf& leafAt(ResourceElement* element) { return static_cast<ResourceLeaf&>(*element); }

// The node of type `typeIndex` and the node of its resource `resourceIndex`.
ResourceNode& typeNode(ResourceDirectory& dir, std::uint32_t typeIndex) {
    return nodeAt(dir.getRoot()->getChild(typeIndex));
}
ResourceNode& resourceNode(ResourceDirectory& dir, std::uint32_t typeIndex,
                           std::uint32_t resourceIndex) {
    return nodeAt(typeNode(dir, typeIndex).getChild(resourceIndex));
}

// Gives the stored order, not a sorted one, which is how the tests see that additions go to the
// end.
std::vector<std::string> order(const ResourceNode& node) {
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        keys.push_back(node.getEntry(i).hasName() ? node.getChildName(i)
                                                  : std::to_string(node.getChildId(i)));
    }
    return keys;
}

// Reads a tree from section bytes at rva 0x1000 straight into the root.
void readInto(ResourceDirectory& dir, ByteVector section) {
    InputBuffer buffer(section);
    // The address has to match the one the section was built for, since data entries hold
    // addresses.
    dir.getRoot()->read(buffer, 0, 0x1000);
}

// Type 3, resource 1, language 0 holding 1 2 3, as a resource compiler lays it out: the
// root table at 0 (its entry's OffsetToData at 20), the type's table at 24 (44), the
// resource's table at 48 (its counts at 60 and 62, its entry's OffsetToData at 68), the
// data entry at 72 and the bytes at 88.
ByteVector oneResourceSection() {
    // Each table is a 16-byte head plus one 8-byte entry, so the three tables fill 72 bytes and
    // the 16-byte data entry ends at 88. An entry's OffsetToData is its second field, hence 16 + 4
    // = 20 in the root.
    return KestoTest::ResourceBuilder().add(3u, 1u, 0, {1, 2, 3}).build(0x1000);
}

// Checks the old little-endian value before writing the new one, so a change in the builder's
// layout shows up here and not as a puzzling failure later. The write goes low byte first: 0x18 is
// stored as 18 00 00 00. A failed ASSERT leaves only this function, so the caller carries on.
void patchU32(ByteVector& bytes, std::uint32_t at, std::uint32_t expected, std::uint32_t value) {
    const std::uint32_t old = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                              std::uint32_t{bytes[at + 2]} << 16 |
                              std::uint32_t{bytes[at + 3]} << 24;
    ASSERT_EQ(old, expected) << "the fixture's layout moved";
    for (std::uint32_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

}  // namespace

TEST(ResourceModify, AddResourceNeedsItsTypeThenBuildsOneEmptyLanguage) {
    ResourceDirectory dir;
    EXPECT_KESTO_THROW(dir.addResource(3, 1), ResourceTypeDoesNotExist, kUnit, 625);
    // The refused call has not created the missing type on the side.
    EXPECT_EQ(dir.getNumberOfResourceTypes(), 0u);

    dir.addResourceType(3);
    // Besides the resource entry this creates a language entry with id 0 and an empty leaf, so the
    // data can be read or set straight away.
    dir.addResource(3, 1);
    EXPECT_EQ(dir.getNumberOfResources(3), 1u);
    EXPECT_EQ(dir.getRoot()->getNumberOfIdEntries(), 1);
    EXPECT_EQ(typeNode(dir, 0).getNumberOfIdEntries(), 1);
    EXPECT_EQ(dumpResourceTree(dir.getRoot()),
              "node at 00000000: 00000000 00000000 0.0 named 0 id 1\n"
              "- entry 00000003 00000000 \"\"\n"
              "    node at 00000000: 00000000 00000000 0.0 named 0 id 1\n"
              "    - entry 00000001 00000000 \"\"\n"
              "        node at 00000000: 00000000 00000000 0.0 named 0 id 1\n"
              "        - entry 00000000 00000000 \"\"\n"
              "            leaf at 00000000: data 00000000 size 0 code page 0 reserved 0:\n");
    // Starts with a byte in it to show that reading empty data clears the vector.
    ByteVector bytes{9};
    dir.getResourceData(3, 1, bytes);
    EXPECT_TRUE(bytes.empty());

    EXPECT_KESTO_THROW(dir.addResource(3, 1), EntryAlreadyExists, kUnit, 632);
    EXPECT_EQ(dir.getNumberOfResources(3), 1u);
}

TEST(ResourceModify, AddResourceTypeRefusesAMatchAndAppendsUnsorted) {
    ResourceDirectory dir;
    dir.addResourceType(3);
    EXPECT_KESTO_THROW(dir.addResourceType(3), EntryAlreadyExists, kUnit, 870);
    EXPECT_EQ(dir.getNumberOfResourceTypes(), 1u);

    dir.addResourceType(1);
    dir.addResourceType("X");
    EXPECT_KESTO_THROW(dir.addResourceType("X"), EntryAlreadyExists, kUnit, 888);
    EXPECT_EQ(order(*dir.getRoot()), (std::vector<std::string>{"3", "1", "X"}));
    EXPECT_EQ(dir.getRoot()->getNumberOfNamedEntries(), 1);
    EXPECT_EQ(dir.getRoot()->getNumberOfIdEntries(), 2);

    // Sorting happens only here: named entries first, then ids in rising order, so 3, 1, X becomes
    // X, 1, 3.
    dir.makeConsistent();
    EXPECT_EQ(order(*dir.getRoot()), (std::vector<std::string>{"X", "1", "3"}));
    // A named type's entry keeps Name 0, so looking for id 0 finds it.
    EXPECT_KESTO_THROW(dir.addResourceType(0), EntryAlreadyExists, kUnit, 870);
}

TEST(ResourceModify, AddingAndRemovingRecountOnlyTheKindOfTheIdentifier) {
    ResourceDirectory dir;
    readInto(dir, KestoTest::ResourceBuilder()
                      .add(3u, 1u, 0, {1})
                      .add(3u, "ZZ", 0, {2})
                      .add("NAMED", 1u, 0, {3})
                      .add(14u, 1u, 0, {4})
                      .build(0x1000));
    // Stored counts that disagree with the entries show which count a change touches.
    ResourceNode& icons = typeNode(dir, 0);
    icons.setNumberOfNamedEntries(7);
    icons.setNumberOfIdEntries(7);

    // The named count is taken afresh from the entries ZZ and AB, giving 2; adding one to the
    // stored 7 would give 8. The id count keeps its false 7.
    dir.addResource(3, "AB");
    EXPECT_EQ(icons.getNumberOfNamedEntries(), 2);
    EXPECT_EQ(icons.getNumberOfIdEntries(), 7);
    // Index 2 is the resource just appended. Its single language has an id, so it counts as an id
    // entry even though the resource itself is named.
    EXPECT_EQ(resourceNode(dir, 0, 2).getNumberOfNamedEntries(), 0);
    EXPECT_EQ(resourceNode(dir, 0, 2).getNumberOfIdEntries(), 1);
    // Now the id count is redone, for entries 1 and 5, and the named count is left alone.
    dir.addResource(3, 5);
    EXPECT_EQ(icons.getNumberOfNamedEntries(), 2);
    EXPECT_EQ(icons.getNumberOfIdEntries(), 2);
    EXPECT_EQ(order(icons), (std::vector<std::string>{"1", "ZZ", "AB", "5"}));

    // A new false value, so that removing a named resource can be seen not to touch the id count.
    icons.setNumberOfIdEntries(9);
    dir.removeResource(3, "ZZ");
    EXPECT_EQ(icons.getNumberOfNamedEntries(), 1);
    EXPECT_EQ(icons.getNumberOfIdEntries(), 9);
    // Only entry 5 still has an id, so the 9 is replaced by 1.
    dir.removeResource(3, 1);
    EXPECT_EQ(icons.getNumberOfIdEntries(), 1);
    EXPECT_EQ(order(icons), (std::vector<std::string>{"AB", "5"}));

    // Root: one named type and two id types.
    dir.removeResourceType(14);
    EXPECT_EQ(dir.getRoot()->getNumberOfNamedEntries(), 1);
    EXPECT_EQ(dir.getRoot()->getNumberOfIdEntries(), 1);
    dir.removeResourceType("NAMED");
    EXPECT_EQ(dir.getRoot()->getNumberOfNamedEntries(), 0);
    EXPECT_EQ(dir.getRoot()->getNumberOfIdEntries(), 1);
    EXPECT_EQ(order(*dir.getRoot()), (std::vector<std::string>{"3"}));
    // Removal by position also recounts the entries, leaving the root with none.
    dir.removeResourceTypeByIndex(0);
    EXPECT_EQ(dir.getNumberOfResourceTypes(), 0u);
    EXPECT_EQ(dir.getRoot()->getNumberOfIdEntries(), 0);
}

TEST(ResourceModify, RemovingTakesTheFirstMatchOnly) {
    ResourceDirectory dir;
    dir.addResourceType(3);
    dir.addResource(3, 1);
    dir.addResource(3, 2);
    dir.setResourceId(3, 2, 1);  // two resources with id 1 now
    // With two resources under id 1 the bytes go to the first, so the two can be told apart by
    // their data.
    dir.setResourceData(3, 1, {0xAA});
    dir.removeResource(3, 1);
    ByteVector bytes;
    dir.getResourceData(3, 1, bytes);  // the second one, untouched
    // Empty data means that the filled first resource was removed and the second is the one left.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(dir.getNumberOfResources(3), 1u);
}

// Every refusal of an absent type or resource, with the tree left exactly as it was.
TEST(ResourceModify, AbsentTypeOrResourceIsRefusedBeforeAnyChange) {
    struct Case {
        const char* name;
        std::function<void(ResourceDirectory&)> call;
        // Checked as a number because the rows expect different exception types: 10 for a missing
        // type, 3 for a missing resource and 4 for one that already exists.
        std::int32_t errorCode;
        std::int32_t location;
    };
    const ByteVector data{1, 2};
    // The location tells which lookup refused the call. Setting data, id or name shares 591 for
    // the type and 598 for the resource; adding uses 625 and 632, removing 666 and 673. Id and
    // name arguments lead to the same locations, except when a whole type is removed, where they
    // are 906 and 927.
    const std::vector<Case> cases{
        {"removeResourceTypeById", [](auto& d) { d.removeResourceType(7); }, 10, 906},
        {"removeResourceTypeByName", [](auto& d) { d.removeResourceType("T"); }, 10, 927},
        {"addResourceIdId", [](auto& d) { d.addResource(7, 1); }, 10, 625},
        {"addResourceIdName", [](auto& d) { d.addResource(7, "R"); }, 10, 625},
        {"addResourceNameId", [](auto& d) { d.addResource("T", 1); }, 10, 625},
        {"addResourceNameName", [](auto& d) { d.addResource("T", "R"); }, 10, 625},
        {"addResourceNamedPresent", [](auto& d) { d.addResource(3, "R"); }, 4, 632},
        {"removeResourceTypeAbsent", [](auto& d) { d.removeResource(7, 1); }, 10, 666},
        {"removeResourceNamedTypeAbsent", [](auto& d) { d.removeResource("T", "R"); }, 10, 666},
        {"removeResourceAbsent", [](auto& d) { d.removeResource(3, 9); }, 3, 673},
        {"removeResourceNamedAbsent", [](auto& d) { d.removeResource(3, "Q"); }, 3, 673},
        {"setDataTypeAbsent", [&](auto& d) { d.setResourceData(7, 1, data); }, 10, 591},
        {"setDataNamedTypeAbsent", [&](auto& d) { d.setResourceData("T", "R", data); }, 10, 591},
        {"setDataResourceAbsent", [&](auto& d) { d.setResourceData(3, 9, data); }, 3, 598},
        {"setDataNamedResourceAbsent", [&](auto& d) { d.setResourceData(3, "Q", data); }, 3, 598},
        {"setIdTypeAbsent", [](auto& d) { d.setResourceId("T", 1, 5); }, 10, 591},
        {"setIdResourceAbsent", [](auto& d) { d.setResourceId(3, "Q", 5); }, 3, 598},
        {"setNameTypeAbsent", [](auto& d) { d.setResourceName(7, "R", "N"); }, 10, 591},
        {"setNameResourceAbsent", [](auto& d) { d.setResourceName(3, 9, "N"); }, 3, 598},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new tree with type 3 holding resources 1 and "R", so no row depends on
        // the one before it.
        ResourceDirectory dir;
        dir.addResourceType(3);
        dir.addResource(3, 1);
        dir.addResource(3, "R");
        const std::string before = dumpResourceTree(dir.getRoot());
        try {
            c.call(dir);
            // This records the failure without leaving the test, so the dump is still compared and
            // the remaining rows still run.
            ADD_FAILURE() << "threw nothing";
        } catch (const Exceptions::KestoException& e) {
            EXPECT_EQ(e.getErrorCode(), c.errorCode);
            EXPECT_EQ(e.getUnitNumber(), kUnit);
            EXPECT_EQ(e.getLocationNumber(), c.location);
        }
        EXPECT_EQ(dumpResourceTree(dir.getRoot()), before);
    }
}

TEST(ResourceModify, SetResourceDataReplacesTheFirstLanguageAndLeavesSize) {
    ResourceDirectory dir;
    readInto(dir, KestoTest::ResourceBuilder()
                      .add(3u, 1u, 1033, {1, 2, 3}, 1252)
                      .add(3u, 1u, 1031, {4, 5})
                      .build(0x1000));
    const ByteVector ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The first language is 1033, the first added, although 1031 is the lower id. The reference
    // stays in use across the change to show that the same leaf is kept.
    ResourceLeaf& first = leafAt(resourceNode(dir, 0, 0).getChild(0));
    const std::uint32_t offsetToData = first.getOffsetToData();
    dir.setResourceData(3, 1, ten);
    EXPECT_EQ(first.getData(), ten);
    // The leaf now holds ten bytes but still reports 3. Size, address and code page stay as read
    // until something else updates them.
    EXPECT_EQ(first.getSize(), 3u);
    EXPECT_EQ(first.getOffsetToData(), offsetToData);
    EXPECT_EQ(first.getCodePage(), 1252u);
    EXPECT_EQ(leafAt(resourceNode(dir, 0, 0).getChild(1)).getData(), (ByteVector{4, 5}));
    ByteVector bytes;
    dir.getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, ten);
    // Takes Size from the bytes really held, so 3 becomes 10.
    first.makeConsistent();
    EXPECT_EQ(first.getSize(), 10u);

    // A freshly added resource's leaf keeps Size 0 until made consistent.
    dir.addResource(3, "AB");
    dir.setResourceData(3, "AB", ten);
    ResourceLeaf& added = leafAt(resourceNode(dir, 0, 1).getChild(0));
    EXPECT_EQ(added.getSize(), 0u);
    // Ten bytes come back although Size is 0, so reading goes by the stored bytes and not by Size.
    dir.getResourceData(3, "AB", bytes);
    EXPECT_EQ(bytes, ten);
}

TEST(ResourceModify, IdAndNameChangesTouchOneFieldWithoutRecountOrDuplicateTest) {
    ResourceDirectory dir;
    dir.addResourceType(3);
    dir.addResource(3, 1);
    dir.addResource(3, 2);
    dir.setResourceData(3, 1, {0x11});
    dir.setResourceData(3, 2, {0x22});

    // No duplicate test is made, so two resources now answer to id 1.
    dir.setResourceId(3, 2, 1);
    ByteVector bytes;
    dir.getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, ByteVector{0x11});  // the first in stored order wins
    // Only the first match moves to id 9. That uncovers the second resource, which the next read
    // finds under id 1.
    dir.setResourceId(3, 1, 9);
    dir.getResourceData(3, 1, bytes);
    EXPECT_EQ(bytes, ByteVector{0x22});

    // An id entry given a name turns named; the counts stay as they were.
    dir.setResourceName(3, 9, "NINE");
    // The entry keeps its id 9 beside the new name, so it can be found by name and still tell its
    // id.
    EXPECT_EQ(dir.getResourceId(3, "NINE"), 9u);
    EXPECT_EQ(typeNode(dir, 0).getNumberOfNamedEntries(), 0);
    // A recount would give one named and one id entry. The stored 0 and 2 show that renaming
    // leaves the counts to the caller.
    EXPECT_EQ(typeNode(dir, 0).getNumberOfIdEntries(), 2);
    dir.setResourceName(3, "NINE", "");
    EXPECT_EQ(dir.getResourceName(3, 9), "");

    dir.addResourceType("T");
    dir.addResource("T", "R");
    dir.setResourceId("T", "R", 40);
    // The entry is still named "R" and now carries id 40 as well. Searching for 40 finds it, so an
    // id search here also matches the id kept in a named entry.
    dir.setResourceName("T", 40, "S");
    dir.setResourceData("T", "S", {0x33});
    dir.getResourceData("T", "S", bytes);
    EXPECT_EQ(bytes, ByteVector{0x33});
    EXPECT_EQ(dir.getResourceId("T", "S"), 40u);
}

TEST(ResourceModify, IndexFormsChangeTheEntryAtThatPosition) {
    ResourceDirectory dir;
    dir.addResourceType(3);
    dir.addResourceType(14);
    dir.addResource(14, 1);
    dir.addResource(14, 2);
    // The first index picks the type and the second the resource within it, both from 0: here type
    // 14 and its resource 2.
    dir.setResourceDataByIndex(1, 1, {7, 7});
    dir.setResourceIdByIndex(1, 1, 20);
    dir.setResourceNameByIndex(1, 0, "FIRST");
    // A new id or name does not move an entry, so both stay at their positions.
    EXPECT_EQ(order(typeNode(dir, 1)), (std::vector<std::string>{"FIRST", "20"}));
    ByteVector bytes;
    dir.getResourceData(14, 20, bytes);
    EXPECT_EQ(bytes, (ByteVector{7, 7}));
    // Setting the bytes by position leaves Size at 0, as setting them by id or name does.
    EXPECT_EQ(leafAt(resourceNode(dir, 1, 1).getChild(0)).getSize(), 0u);
}

// A tree of another shape (read from a damaged section, or grown with addChild) is
// refused with InvalidFormat before anything changes.
TEST(ResourceModify, TreeOfAnotherShapeIsRefusedBeforeAnyChange) {
    // Each value spoils one level of the tree. The element there is of the wrong kind, is absent,
    // or, for a resource, is a node without entries.
    enum class Shape {
        TypeIsALeaf,
        TypeWithoutElement,
        ResourceIsALeaf,
        ResourceWithoutElement,
        ResourceWithoutLanguages,
        LanguageIsANode,
        LanguageWithoutElement
    };
    // Shapes that a section can express are made by patching its bytes before reading. Entries
    // without an element are made with addChild on a tree in memory.
    auto make = [](Shape shape, ResourceDirectory& dir) {
        ByteVector section = oneResourceSection();
        switch (shape) {
            case Shape::TypeIsALeaf:
                // The high bit of OffsetToData marks a table. Without it the reader takes offset
                // 0x18, where the type's table lies, as a data entry and makes a leaf of it.
                patchU32(section, 20, 0x80000018, 0x18);
                return readInto(dir, section);
            case Shape::ResourceIsALeaf:
                // The same change one level down, at the resource's entry, whose table lies at
                // 0x30 = 48.
                patchU32(section, 44, 0x80000030, 0x30);
                return readInto(dir, section);
            case Shape::ResourceWithoutLanguages:
                // These four bytes hold both counts, named in the low half and ids in the high
                // half. 0x00010000 is therefore one id entry, and 0 leaves the table empty.
                patchU32(section, 60, 0x00010000, 0);
                return readInto(dir, section);
            case Shape::LanguageIsANode:  // the data entry at 72 read as a table of 0 entries
                patchU32(section, 68, 72, 0x80000048);
                return readInto(dir, section);
            case Shape::TypeWithoutElement:
                dir.getRoot()->addChild();
                // addChild makes an entry with no element behind it. It needs id 3 so that the
                // lookup succeeds and the call gets as far as the missing element.
                return dir.getRoot()->setChildId(0, 3);
            case Shape::ResourceWithoutElement:
                dir.addResourceType(3);
                typeNode(dir, 0).addChild();
                return typeNode(dir, 0).setChildId(0, 1);
            case Shape::LanguageWithoutElement:
                dir.addResourceType(3);
                dir.addResource(3, 1);
                // The language that addResource created is removed first, so the bare entry added
                // next is at index 0, where the data calls look.
                resourceNode(dir, 0, 0).removeChild(0);
                return resourceNode(dir, 0, 0).addChild();
        }
    };
    using Call = std::function<void(ResourceDirectory&)>;
    const Call addResource = [](auto& d) { d.addResource(3, 2); };
    const Call removeResource = [](auto& d) { d.removeResource(3, 1); };
    const Call setData = [](auto& d) { d.setResourceData(3, 1, {5}); };
    const Call setDataByIndex = [](auto& d) { d.setResourceDataByIndex(0, 0, {5}); };
    const Call setId = [](auto& d) { d.setResourceId(3, 1, 8); };
    const Call setNameByIndex = [](auto& d) { d.setResourceNameByIndex(0, 0, "N"); };
    struct Case {
        const char* name;
        Shape shape;
        Call call;
        std::int32_t location;
    };
    // The location names the level at which the walk stopped: 1210 for the type, 1211 for the
    // resource, 1212 for a resource without languages and 1213 for the language. Calls by index
    // report the same locations as calls by id, so both forms check the path to the leaf alike.
    const std::vector<Case> cases{
        {"AddToTypeLeaf", Shape::TypeIsALeaf, addResource, 1210},
        {"AddToTypeWithoutElement", Shape::TypeWithoutElement, addResource, 1210},
        {"RemoveFromTypeLeaf", Shape::TypeIsALeaf, removeResource, 1210},
        {"SetDataInTypeLeaf", Shape::TypeIsALeaf, setData, 1210},
        {"SetIdInTypeWithoutElement", Shape::TypeWithoutElement, setId, 1210},
        {"SetNameByIndexInTypeLeaf", Shape::TypeIsALeaf, setNameByIndex, 1210},
        {"SetDataInResourceLeaf", Shape::ResourceIsALeaf, setData, 1211},
        {"SetDataInResourceWithoutElement", Shape::ResourceWithoutElement, setData, 1211},
        {"SetDataByIndexInResourceLeaf", Shape::ResourceIsALeaf, setDataByIndex, 1211},
        {"SetDataWithoutLanguages", Shape::ResourceWithoutLanguages, setData, 1212},
        {"SetDataByIndexWithoutLanguages", Shape::ResourceWithoutLanguages, setDataByIndex, 1212},
        {"SetDataInLanguageNode", Shape::LanguageIsANode, setData, 1213},
        {"SetDataInLanguageWithoutElement", Shape::LanguageWithoutElement, setData, 1213},
        {"SetDataByIndexInLanguageNode", Shape::LanguageIsANode, setDataByIndex, 1213},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceDirectory dir;
        make(c.shape, dir);
        const std::string before = dumpResourceTree(dir.getRoot());
        EXPECT_KESTO_THROW(c.call(dir), InvalidFormat, kUnit, c.location);
        // Equal dumps show that the shape is checked on the way down, before any entry, id or byte
        // is changed.
        EXPECT_EQ(dumpResourceTree(dir.getRoot()), before);
    }

    // What does not reach the faulty element still works.
    ResourceDirectory dir;
    make(Shape::ResourceIsALeaf, dir);
    // Changing the id and removing the entry need only the type's node, so a resource that is a
    // leaf does not stop them. Setting its data would be refused with 1211.
    dir.setResourceId(3, 1, 8);
    dir.removeResource(3, 8);
    EXPECT_EQ(dir.getNumberOfResources(3), 0u);
}
