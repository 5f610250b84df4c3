// Icon files read into images, every entry checked against the file, and icon groups of
// a tree replaced by such images.
#include <gtest/gtest.h>

#include <kesto/IconFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>

#include "ExpectError.h"
#include "ResourceBuilder.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using KestoTest::dumpResourceTree;

namespace {

constexpr std::int32_t kUnit = Units::IconFile;
// The tree builders below write these two types as the plain numbers 3 and 14.
const ResourceName kIcon = ResourceName::fromId(kRtIcon);
const ResourceName kGroup = ResourceName::fromId(kRtGroupIcon);

// Stores the value low byte first. There is no bounds check, so at + 4 must not exceed the size.
void putU32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The second entry states a width of 0 while its PNG is made with 32, which lets a test see that
// the width is taken from the entry and not from the image.
ByteVector twoImageFile() {
    return KestoTest::makeIconFile(1, {{16, KestoTest::makeBitmapIcon(16, 0xFFFF0000)},
                                       {0, KestoTest::makePngIcon(32, 0xFF00FF00)}});
}

TEST(IconFile, ReadsEveryImageWithItsEntry) {
    const std::vector<IconImage> images = readIconFile(twoImageFile());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 16);
    EXPECT_EQ(images[0].height, 16);
    EXPECT_EQ(images[0].planes, 1);
    EXPECT_EQ(images[0].bitCount, 32);
    EXPECT_EQ(images[0].data, KestoTest::makeBitmapIcon(16, 0xFFFF0000));
    EXPECT_EQ(images[1].width, 0);
    EXPECT_EQ(images[1].data, KestoTest::makePngIcon(32, 0xFF00FF00));
}

TEST(IconFile, RefusesEntriesThatDoNotMatchTheFile) {
    const ByteVector good = twoImageFile();
    const std::size_t first = 6;  // first directory entry; size at +8, offset at +12
    // Works on a copy of the good file, so each case carries just its own damage.
    auto with = [&](auto change) {
        ByteVector bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        ByteVector bytes;
        std::int32_t location;
    };
    // The header takes 6 bytes and each entry 16. Five bytes therefore cut the header, 6 + 16 + 15
    // = 37 cut the second entry by one byte, and byte 38 is the first one behind both entries. An
    // offset of 0xFFFFFFF0 plus any size from 16 up wraps in 32 bits and would look as if it lay
    // inside the file.
    const Case cases[] = {
        {"FiveBytes", ByteVector(good.begin(), good.begin() + 5), kLocationIconFileTooShort},
        {"CursorFile", KestoTest::makeIconFile(2, {{16, KestoTest::makeBitmapIcon(16, 0)}}),
         kLocationNotIconFile},
        {"ReservedNotZero", with([](ByteVector& b) { b[0] = 1; }), kLocationNotIconFile},
        {"NoImages", KestoTest::makeIconFile(1, {}), kLocationNoIconImages},
        {"EntriesPastEnd", ByteVector(good.begin(), good.begin() + 6 + 16 + 15),
         kLocationIconEntriesPastEnd},
        {"ImageOneBytePastEnd", with([&](ByteVector& b) {
             // With the size of 40 set next, the image ends at (size - 39) + 40, one byte past the
             // end.
             putU32(b, first + 12, static_cast<std::uint32_t>(b.size() - 39));
             putU32(b, first + 8, 40);
         }),
         kLocationIconImagePastEnd},
        {"OffsetWrapsPastFourGiB", with([&](ByteVector& b) { putU32(b, first + 12, 0xFFFFFFF0u); }),
         kLocationIconImagePastEnd},
        {"EmptyImage", with([&](ByteVector& b) { putU32(b, first + 8, 0); }),
         kLocationIconImageEmpty},
        // Both entries name the same bytes, so together they are larger than the file.
        {"EntriesShareBytes", with([&](ByteVector& b) {
             // Copies size and offset, bytes 14 to 21, over the same fields of the second entry at
             // 30 to 37.
             std::copy(b.begin() + first + 8, b.begin() + first + 16, b.begin() + first + 24);
         }),
         kLocationIconImagesOverlap},
        {"NeitherBitmapNorPng", with([&](ByteVector& b) { b[38] = 0x55; }),
         kLocationIconImageNotBmpOrPng},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_KESTO_THROW(readIconFile(c.bytes), InvalidFormat, kUnit, c.location);
    }
}

// build() and read() must be given the same RVA, because resource data entries hold RVAs and not
// offsets into the section.
ResourceDirectory treeOf(const KestoTest::ResourceBuilder& builder) {
    ByteVector section = builder.build(0x1000);
    ResourceDirectory tree;
    InputBuffer buffer(section);
    tree.getRoot()->read(buffer, 0, 0x1000);
    return tree;
}

std::vector<std::uint32_t> iconIds(const ResourceDirectory& tree) {
    std::vector<std::uint32_t> ids;
    for (const ResourceName& name : resourceNames(tree, kIcon)) ids.push_back(name.id);
    return ids;
}

// Group 1 (in two languages) names icons 1 and 2, group 2 names icons 2 and 3; icon 7
// belongs to no group.
ResourceDirectory sharedIconsTree() {
    using KestoTest::makeIconGroup;
    // Each icon's data is its own id as a single byte, so a test can tell an old icon from a new
    // one stored under the same id. A group entry lists width, height, bit count, data size and
    // icon id.
    return treeOf(KestoTest::ResourceBuilder()
                      .add(3u, 1u, 1033, {1})
                      .add(3u, 2u, 1033, {2})
                      .add(3u, 3u, 1033, {3})
                      .add(3u, 7u, 1033, {7})
                      .add(14u, 1u, 1033, makeIconGroup({{16, 16, 32, 1, 1}, {32, 32, 32, 1, 2}}))
                      .add(14u, 1u, 1031, makeIconGroup({{16, 16, 32, 1, 1}}))
                      .add(14u, 2u, 1033, makeIconGroup({{16, 16, 32, 1, 2}, {16, 16, 8, 1, 3}})));
}

TEST(IconFile, ReplacedGroupTakesItsOwnIconsAlongAndNewOnesTakeFreeIds) {
    ResourceDirectory tree = sharedIconsTree();
    const std::vector<IconImage> images =
        readIconFile(KestoTest::makeIconFile(1, {{16, KestoTest::makeBitmapIcon(16, 1)},
                                                 {32, KestoTest::makeBitmapIcon(32, 2)},
                                                 {0, KestoTest::makePngIcon(48, 3)}}));
    // Both language versions of group 1 name icon 1, and both are replaced, which is what frees
    // that id. Icon 7 stays although no group names it: only icons of the replaced group are
    // candidates for removal.
    setIconGroup(tree, ResourceName::fromId(1), 1033, images);

    // Icon 1 went with the group; 2 is kept for group 2; the new images take 1, 4 and 5.
    EXPECT_EQ(iconIds(tree), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 7}));
    // The 1031 version must go too, or it would still name icon 1, which now holds a different
    // image.
    EXPECT_EQ(resourceLanguages(tree, kGroup, ResourceName::fromId(1)),
              std::vector<std::uint16_t>{1033});
    const ResourceLeaf* group = findResource(tree, kGroup, ResourceName::fromId(1));
    ASSERT_NE(group, nullptr);
    // Ids are handed out in image order, lowest free one first: 2 and 3 are taken, so the second
    // image gets 4.
    EXPECT_EQ(group->getData(), buildIconGroup(images, {1, 4, 5}));
    EXPECT_EQ(findResource(tree, kIcon, ResourceName::fromId(5), 1033)->getData(), images[2].data);
    // The old single byte shows that the shared icon was neither removed nor overwritten.
    EXPECT_EQ(findResource(tree, kIcon, ResourceName::fromId(2))->getData(), ByteVector{2});

    // Setting the same images again gives the same tree.
    const std::string once = dumpResourceTree(tree.getRoot(), false);
    // This holds only if the group's own icons 1, 4 and 5 are released before new ids are picked;
    // otherwise the images would move to 6, 8 and 9.
    setIconGroup(tree, ResourceName::fromId(1), 1033, images);
    EXPECT_EQ(dumpResourceTree(tree.getRoot(), false), once);
}

TEST(IconFile, GroupEntriesCarryTheFileEntries) {
    const std::vector<IconImage> images = readIconFile(twoImageFile());
    const ByteVector group = buildIconGroup(images, {7, 9});
    // A group entry repeats the file entry's fields but ends in a 16-bit icon id where the file
    // has a 32-bit offset. Ids match images by position, and the second entry's 0 for width and
    // height is carried over as it is.
    const ByteVector expected = KestoTest::makeIconGroup(
        {{16, 16, 32, static_cast<std::uint32_t>(images[0].data.size()), 7},
         {0, 0, 32, static_cast<std::uint32_t>(images[1].data.size()), 9}});
    EXPECT_EQ(group, expected);
}

TEST(IconFile, MissingGroupIsAdded) {
    ResourceDirectory tree = treeOf(KestoTest::ResourceBuilder().add(3u, 1u, 1033, {1}));
    // Icon 1 belongs to no group and keeps its id, so the two images take 2 and 3. The group is
    // identified by a string here, not a number.
    setIconGroup(tree, ResourceName::fromName("MAINICON"), 1031, readIconFile(twoImageFile()));
    EXPECT_EQ(iconIds(tree), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(resourceLanguages(tree, kGroup, ResourceName::fromName("MAINICON")),
              std::vector<std::uint16_t>{1031});
}

TEST(IconFile, FailureHalfWayLeavesTheTreeAsItWasAndSuccessKeepsTheOtherTypes) {
    ResourceDirectory tree = treeOf(KestoTest::ResourceBuilder()
                                        .add(3u, 1u, 1033, {1})
                                        .add(6u, 1u, 1033, {6, 6})
                                        .add(24u, 1u, 1033, {'<', '?'}));
    // A group type entry leading to a leaf: the group cannot be set once the icons are.
    ResourceNode& root = *tree.getRoot();
    // Index 2 lies between types 6 and 24, which keeps the ids in ascending order.
    root.insertChild(2, ResourceEntry(kRtGroupIcon, "", std::make_unique<ResourceLeaf>()));
    const std::string before = dumpResourceTree(tree.getRoot());
    // The expected unit is the resource directory's and not kUnit, since it is the tree edit that
    // fails.
    EXPECT_KESTO_THROW(
        setIconGroup(tree, ResourceName::fromId(1), 1033, readIconFile(twoImageFile())),
        InvalidFormat, Units::ResourceDirectory, kLocationEditNotANode);
    // The icons are already set when the group fails, so they have to be undone as well: icon 1 is
    // back and no new ids remain.
    EXPECT_EQ(dumpResourceTree(tree.getRoot()), before);

    // Takes the bad entry out again, so type 24 returns to index 2 for the dumps below.
    root.removeChild(2);
    const std::string strings = dumpResourceTree(root.getChild(1));
    const std::string manifest = dumpResourceTree(root.getChild(2));
    setIconGroup(tree, ResourceName::fromId(1), 1033, readIconFile(twoImageFile()));
    // The root reference was taken before both calls, so setIconGroup() has to keep the same root
    // node alive, on failure as on success.
    ASSERT_EQ(root.getNumberOfChildren(), 4u);
    EXPECT_EQ(dumpResourceTree(root.getChild(1)), strings);
    // The new group type 14 is inserted at index 2 and pushes the manifest from 2 to 3.
    EXPECT_EQ(dumpResourceTree(root.getChild(3)), manifest);
    EXPECT_EQ(iconIds(tree), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(IconFile, TooFewFreeIdsChangeNothing) {
    ResourceDirectory tree;
    // Group entries hold the icon id in 16 bits, and 0 is not handed out, which leaves 1 to
    // 0xFFFF.
    const std::vector<IconImage> images(0x10000);  // one more than there are ids
    EXPECT_KESTO_THROW(setIconGroup(tree, ResourceName::fromId(1), 1033, images), InsufficientSpace,
                       kUnit, kLocationNoFreeIconIds);
    // Not even an empty icon type entry may be left behind.
    EXPECT_EQ(tree.getRoot()->getNumberOfChildren(), 0u);
}

}  // namespace
