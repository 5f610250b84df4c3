// The resource tree model: entry ordering, consistency and deep copies.
#include <gtest/gtest.h>

#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceElement.h>
#include <kesto/buffer/InputBuffer.h>

#include "ResourceBuilder.h"

using namespace Kesto;

namespace {

// The new entry has no element yet, so getChild returns null for it. A named entry keeps id 0 and
// an id entry keeps an empty name.
void addEntry(ResourceNode& node, std::uint32_t id, const std::string& name = "") {
    node.addChild();
    node.setChildId(node.getNumberOfChildren() - 1, id);
    node.setChildName(node.getNumberOfChildren() - 1, name);
}

// Gives one string per entry in stored order, the name if it has one and otherwise the id in
// decimal, so a single comparison checks the whole order.
std::vector<std::string> order(const ResourceNode& node) {
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        keys.push_back(node.getEntry(i).hasName() ? node.getChildName(i)
                                                  : std::to_string(node.getChildId(i)));
    }
    return keys;
}

}  // namespace

TEST(ResourceTree, MakeConsistentSortsNamedFirstByBytesThenIdsAndRecounts) {
    ResourceNode node;
    addEntry(node, 5);
    addEntry(node, 0, "b");
    addEntry(node, 2);
    addEntry(node, 0, "a");
    addEntry(node, 0, "abc");
    addEntry(node, 0, "ab");
    addEntry(node, 0, "B");
    addEntry(node, 0, "\xE9");
    addEntry(node, 0xFFFFFFFF);
    node.makeConsistent();
    // Names compare as unsigned bytes: "B" (0x42) comes before "a" (0x61), a prefix before the
    // longer name, and 0xE9 last, where a signed char would put it first. Ids are unsigned too, so
    // 0xFFFFFFFF ends the list.
    EXPECT_EQ(order(node), (std::vector<std::string>{"B", "a", "ab", "abc", "b", "\xE9", "2", "5",
                                                     "4294967295"}));
    EXPECT_EQ(node.getNumberOfNamedEntries(), 6);
    EXPECT_EQ(node.getNumberOfIdEntries(), 3);
}

TEST(ResourceTree, EntryMatchingLooksAtOneFieldEach) {
    ResourceNode node;
    addEntry(node, 0, "named");
    addEntry(node, 7);
    // The named entry matches id 0 and the id entry matches the empty name, so a lookup has to ask
    // hasName as well to tell the two kinds apart.
    EXPECT_TRUE(node.getEntry(0).equalId(0));
    EXPECT_TRUE(node.getEntry(1).equalName(""));
    EXPECT_FALSE(node.getEntry(0).equalName("NAMED"));
    EXPECT_FALSE(node.getEntry(1).hasName());
    EXPECT_EQ(node.getChild(0), nullptr);
}

TEST(ResourceTree, CopiesAreDeepAndIndependent) {
    // The address given to build and to read must agree, here 0, because data entries hold
    // addresses and not section offsets.
    ByteVector section = KestoTest::ResourceBuilder().add(3u, 1u, 1033, {1, 2, 3}, 1252).build(0);
    InputBuffer buffer(section);
    auto source = std::make_unique<ResourceNode>();
    source->read(buffer, 0, 0);

    ResourceNode copy = *source;
    const ResourceNode untouched = *source;
    // Goes down type, resource and language with unchecked casts, so the tree must have exactly
    // these levels. The leaf comes back mutable even from a const root.
    auto leafOf = [](const ResourceNode& root) {
        const auto* type = static_cast<const ResourceNode*>(root.getChild(0));
        const auto* resource = static_cast<const ResourceNode*>(type->getChild(0));
        return static_cast<ResourceLeaf*>(resource->getChild(0));
    };
    ASSERT_NE(leafOf(copy), leafOf(*source));
    leafOf(copy)->setData({9});
    EXPECT_EQ(leafOf(*source)->getData(), (ByteVector{1, 2, 3}));
    EXPECT_EQ(leafOf(copy)->getCodePage(), 1252u);
    EXPECT_EQ(leafOf(copy)->getElementRva(), leafOf(*source)->getElementRva());
    // Destroying the source first shows that neither copy leans on its nodes.
    source.reset();
    EXPECT_EQ(leafOf(copy)->getData(), (ByteVector{9}));
    // The bytes a copy holds are its own, also when the source's are gone.
    EXPECT_EQ(leafOf(untouched)->getData(), (ByteVector{1, 2, 3}));
    ResourceLeaf assignedLeaf;
    assignedLeaf = *leafOf(untouched);
    leafOf(untouched)->setData({7});
    EXPECT_EQ(assignedLeaf.getData(), (ByteVector{1, 2, 3}));

    ResourceEntry empty;
    ResourceEntry assigned(5, "x", std::make_unique<ResourceLeaf>());
    assigned = empty;  // an entry without an element copies to one without
    EXPECT_EQ(assigned.getElement(), nullptr);
    EXPECT_EQ(assigned.getName(), 0u);
    ResourceEntry self(5, "x", std::make_unique<ResourceLeaf>());
    const ResourceElement* before = self.getElement();
    // Assigning to itself must keep the element: freeing the old one before copying would lose it.
    self = *&self;
    EXPECT_EQ(self.getElement(), before);
}

TEST(ResourceTree, DirectoryMakeConsistentTouchesTheRootOnly) {
    ResourceDirectory directory;
    ResourceNode* root = directory.getRoot();
    addEntry(*root, 14);
    addEntry(*root, 3);
    directory.makeConsistent();
    // Ids sort by value; as text, "14" would come before "3".
    EXPECT_EQ(order(*root), (std::vector<std::string>{"3", "14"}));
    EXPECT_EQ(root->getNumberOfIdEntries(), 2);

    ResourceLeaf leaf;
    leaf.setSize(99);
    leaf.setData(ByteVector(10, 0));
    // Size is stored apart from the data, so it stays 99 until makeConsistent sets it to the 10
    // bytes held.
    EXPECT_EQ(leaf.getSize(), 99u);
    leaf.makeConsistent();
    EXPECT_EQ(leaf.getSize(), 10u);
}
