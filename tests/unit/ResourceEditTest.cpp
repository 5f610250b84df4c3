// Setting and removing one resource by type, name and language: where entries go, what
// is created and removed with them, and the refusal of a tree of another shape.
#include <gtest/gtest.h>

#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceEdit.h>
#include <kesto/buffer/InputBuffer.h>

#include "ExpectError.h"
#include "ResourceBuilder.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using KestoTest::dumpResourceTree;

namespace {

// Edits a resource tree through the free functions that address a resource by type, name and
// language, then checks entry order, counts, bytes and return values. Trees start empty or come
// from here: a section is built for address 0x1000 and read back with that same address, which
// must agree because data entries store addresses and not section offsets. The section bytes are
// local, so the returned tree cannot depend on them. Where the on-disk form matters, the edited
// tree is also rebuilt, reread and compared as a text dump.
ResourceDirectory treeOf(const KestoTest::ResourceBuilder& builder) {
    ByteVector section = builder.build(0x1000);
    ResourceDirectory tree;
    InputBuffer buffer(section);
    tree.getRoot()->read(buffer, 0, 0x1000);
    return tree;
}

// The tree as the loader would find it after a rebuild: rebuilt, read back, dumped
// without addresses.
std::string rebuiltDump(const ResourceDirectory& tree) {
    ByteVector bytes;
    // Rebuilding and rereading must use the same address, or the data entries would point to the
    // wrong bytes.
    tree.rebuild(bytes, 0x1000);
    ResourceDirectory reread;
    InputBuffer buffer(bytes);
    reread.getRoot()->read(buffer, 0, 0x1000);
    return dumpResourceTree(reread.getRoot(), false);
}

// Lists the entries in stored order, names as they are and ids in decimal, so one comparison
// checks both order and content.
std::vector<std::string> keys(const ResourceNode& node) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        out.push_back(node.getEntry(i).hasName() ? node.getChildName(i)
                                                 : std::to_string(node.getChildId(i)));
    }
    return out;
}

const ResourceName kType3 = ResourceName::fromId(3);

TEST(ResourceEdit, SetInsertsWhereTheLoaderSearchesAndCounts) {
    ResourceDirectory tree =
        treeOf(KestoTest::ResourceBuilder().add(3u, 2u, 1033, {1}).add(24u, 1u, 1033, {2}));
    // Type 16 must land between 3 and 24, because the format wants named entries first and then
    // ids in rising order. For the same reason PNG goes to the front, resource 1 before 2, and
    // language 1031 before 1033.
    setResource(tree, ResourceName::fromId(16), ResourceName::fromId(1), 1033, {9, 9});
    setResource(tree, ResourceName::fromName("PNG"), ResourceName::fromName("LOGO"), 1031, {7});
    setResource(tree, kType3, ResourceName::fromId(1), 1031, {5});
    setResource(tree, kType3, ResourceName::fromId(2), 1031, {6});

    const ResourceNode& root = *tree.getRoot();
    EXPECT_EQ(keys(root), (std::vector<std::string>{"PNG", "3", "16", "24"}));
    EXPECT_EQ(root.getNumberOfNamedEntries(), 1);
    EXPECT_EQ(root.getNumberOfIdEntries(), 3);
    EXPECT_EQ(resourceNames(tree, kType3),
              (std::vector<ResourceName>{ResourceName::fromId(1), ResourceName::fromId(2)}));
    EXPECT_EQ(resourceLanguages(tree, kType3, ResourceName::fromId(2)),
              (std::vector<std::uint16_t>{1031, 1033}));
    const ResourceLeaf* leaf =
        findResource(tree, ResourceName::fromId(16), ResourceName::fromId(1));
    ASSERT_NE(leaf, nullptr);
    // The size follows the two new bytes at once, without a separate call to bring the leaf up to
    // date.
    EXPECT_EQ(leaf->getSize(), 2u);
    EXPECT_EQ(findResource(tree, kType3, ResourceName::fromId(2), 1033)->getData(), ByteVector{1});
    // With no language given the first stored one is taken. That is now 1031, inserted ahead of
    // the original 1033.
    EXPECT_EQ(findResource(tree, kType3, ResourceName::fromId(2))->getData(), ByteVector{6});
    // A language that is asked for but absent gives null and does not fall back to another one.
    EXPECT_EQ(findResource(tree, kType3, ResourceName::fromId(2), 2052), nullptr);
    // What was set survives the on-disk form.
    EXPECT_EQ(rebuiltDump(tree), dumpResourceTree(tree.getRoot(), false));
}

TEST(ResourceEdit, SetReplacesTheBytesOfAnExistingLanguage) {
    ResourceDirectory tree = treeOf(KestoTest::ResourceBuilder().add(3u, 2u, 1033, {1, 2, 3}));
    setResource(tree, kType3, ResourceName::fromId(2), 1033, {4});
    EXPECT_EQ(resourceLanguages(tree, kType3, ResourceName::fromId(2)),
              std::vector<std::uint16_t>{1033});
    // One language remains, and its size drops from 3 to 1 with the new bytes.
    EXPECT_EQ(findResource(tree, kType3, ResourceName::fromId(2))->getSize(), 1u);
}

TEST(ResourceEdit, RemoveTakesEmptiedResourcesAndTypesAlong) {
    ResourceDirectory tree = treeOf(KestoTest::ResourceBuilder()
                                        .add(3u, 1u, 1033, {1})
                                        .add(3u, 1u, 1031, {2})
                                        .add(3u, 2u, 1033, {3})
                                        .add(24u, 1u, 1033, {4}));
    EXPECT_TRUE(removeResource(tree, kType3, ResourceName::fromId(1), 1031));
    EXPECT_EQ(resourceLanguages(tree, kType3, ResourceName::fromId(1)),
              std::vector<std::uint16_t>{1033});
    // This was the last language of resource 1, so the resource goes as well, while type 3 stays
    // because resource 2 is still in it.
    EXPECT_TRUE(removeResource(tree, kType3, ResourceName::fromId(1), 1033));
    EXPECT_EQ(resourceNames(tree, kType3), std::vector<ResourceName>{ResourceName::fromId(2)});
    // No language is named here. Resource 2 was the last one of type 3, so the type entry
    // disappears and the root's id count falls to 1.
    EXPECT_TRUE(removeResource(tree, kType3, ResourceName::fromId(2)));
    EXPECT_EQ(keys(*tree.getRoot()), std::vector<std::string>{"24"});
    EXPECT_EQ(tree.getRoot()->getNumberOfIdEntries(), 1);

    const std::string before = dumpResourceTree(tree.getRoot());
    EXPECT_FALSE(removeResource(tree, kType3, ResourceName::fromId(2)));
    // Type and resource exist and only the language is missing; that too returns false and leaves
    // the tree as it was.
    EXPECT_FALSE(removeResource(tree, ResourceName::fromId(24), ResourceName::fromId(1), 1031));
    EXPECT_EQ(dumpResourceTree(tree.getRoot()), before);
}

TEST(ResourceEdit, NamesAndIdsDoNotMatchEachOther) {
    ResourceDirectory tree;
    // On an empty tree this one call creates the type, the resource and the language. The name "1"
    // and the id 1 remain different keys.
    setResource(tree, kType3, ResourceName::fromName("1"), 0, {1});
    EXPECT_EQ(findResource(tree, kType3, ResourceName::fromId(1)), nullptr);
    EXPECT_NE(findResource(tree, kType3, ResourceName::fromName("1")), nullptr);
}

TEST(ResourceEdit, SetRefusesATreeOfAnotherShapeAndChangesNothing) {
    ResourceDirectory tree = treeOf(KestoTest::ResourceBuilder().add(3u, 1u, 1033, {1}));
    // The type entry of 3 now leads to a leaf.
    ResourceNode& root = *tree.getRoot();
    root.insertChild(0, ResourceEntry(16, "", std::make_unique<ResourceLeaf>()));
    const std::string before = dumpResourceTree(tree.getRoot());
    // The entry for id 16 is found but holds a leaf where a node of resources is needed. The call
    // has to notice this before it inserts anything, which the equal dumps confirm.
    EXPECT_KESTO_THROW(
        setResource(tree, ResourceName::fromId(16), ResourceName::fromId(1), 1033, {2}),
        InvalidFormat, Units::ResourceDirectory, kLocationEditNotANode);
    EXPECT_EQ(dumpResourceTree(tree.getRoot()), before);
}

TEST(ResourceEdit, DefaultLanguageIsTheFirstOneStored) {
    // An empty tree has no language to offer, so the constant is returned. Otherwise the answer
    // comes from the tree, here 1031.
    EXPECT_EQ(defaultLanguage(ResourceDirectory()), kDefaultLanguage);
    EXPECT_EQ(defaultLanguage(treeOf(KestoTest::ResourceBuilder().add(3u, 1u, 1031, {1}))), 1031);
}

}  // namespace
