// Resource bytes after a directory read: every way of reaching them gives the same
// bytes, and copies and changes of the tree are independent of the directory.
#include <gtest/gtest.h>

#include <memory>

#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "ExpectError.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::uint32_t kRva = 0x3000;

ByteVector pattern(std::size_t size, std::uint8_t seed) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Icons 1 and 2, an empty icon 3, a group, and a string table in two languages.
ResourceBuilder sample() {
    ResourceBuilder resources;
    resources.add(kRtIcon, 1, 1033, pattern(300, 1));
    resources.add(kRtIcon, 2, 1033, pattern(5000, 2));
    resources.add(kRtIcon, 3, 1033, {});
    resources.add(kRtGroupIcon, 100, 1033, makeIconGroup({{16, 16, 32, 300, 1}}));
    resources.add(kRtString, 7, 1033, pattern(40, 3));
    resources.add(kRtString, 7, 1031, pattern(41, 4));
    return resources;
}

// Reads the sample's directory from a file, as PeFile does.
void readSample(ResourceDirectory& directory, const TempDir& dir) {
    const ByteVector rsrc = sample().build(kRva);
    const Image image = ImageBuilder(32).section(".rsrc", kRva, rsrc).build();
    const std::string path = image.writeTo(dir / "sample.exe");
    directory.read(path, image.layout.sectionData[0], static_cast<std::uint32_t>(rsrc.size()),
                   kRva);
}

// The leaf of the first language of the resource at `index` of the first `type`.
ResourceLeaf& firstLeaf(const ResourceDirectory& directory, std::uint32_t type,
                        std::uint32_t index) {
    const auto* types = static_cast<const ResourceNode*>(
        directory.getRoot()->getChild(directory.getResourceTypeIndex(type)));
    const auto* languages = static_cast<const ResourceNode*>(types->getChild(index));
    return static_cast<ResourceLeaf&>(*languages->getChild(0));
}

}  // namespace

TEST(ResourceSectionBytes, EveryAccessorGivesTheResourceBytes) {
    TempDir dir;
    ResourceDirectory directory;
    readSample(directory, dir);

    const struct {
        std::uint32_t type, id, index;
        ByteVector bytes;
    } rows[] = {
        {kRtIcon, 1, 0, pattern(300, 1)},
        {kRtIcon, 2, 1, pattern(5000, 2)},
        {kRtIcon, 3, 2, {}},
        {kRtString, 7, 0, pattern(40, 3)},  // the first language only
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ByteVector fetched(100, 0xEE);  // replaced, not appended to
        directory.getResourceData(row.type, row.id, fetched);
        EXPECT_EQ(fetched, row.bytes);
        ByteVector byIndex;
        directory.getResourceDataByIndex(directory.getResourceTypeIndex(row.type), row.index,
                                         byIndex);
        EXPECT_EQ(byIndex, row.bytes);

        const ResourceLeaf& leaf = firstLeaf(directory, row.type, row.index);
        EXPECT_EQ(leaf.getData(), row.bytes);
        EXPECT_EQ(ByteVector(leaf.viewData().begin(), leaf.viewData().end()), row.bytes);
        ByteVector copied{1, 2, 3};
        leaf.copyData(copied);
        EXPECT_EQ(copied, row.bytes);
        EXPECT_EQ(leaf.getSize(), row.bytes.size());
    }

    // A failed query leaves the caller's vector alone.
    ByteVector kept{9, 9};
    EXPECT_KESTO_THROW(directory.getResourceData(kRtIcon, 4, kept), InvalidName, 10, 563);
    EXPECT_EQ(kept, (ByteVector{9, 9}));
}

TEST(ResourceSectionBytes, CopiesAndChangesAreIndependentOfTheDirectory) {
    TempDir dir;
    auto directory = std::make_unique<ResourceDirectory>();
    readSample(*directory, dir);
    ResourceLeaf& original = firstLeaf(*directory, kRtIcon, 1);

    // A copy made before anyone asked for the bytes, and a whole copied subtree.
    ResourceLeaf copy = original;
    ResourceNode iconTypes = *static_cast<const ResourceNode*>(
        directory->getRoot()->getChild(directory->getResourceTypeIndex(kRtIcon)));

    original.setData({1, 2, 3});
    EXPECT_EQ(original.getData(), (ByteVector{1, 2, 3}));
    EXPECT_EQ(original.getSize(), 5000u);  // setData leaves Size
    original.makeConsistent();
    EXPECT_EQ(original.getSize(), 3u);

    directory.reset();
    EXPECT_EQ(copy.getData(), pattern(5000, 2));
    const auto* second = static_cast<const ResourceNode*>(iconTypes.getChild(1));
    EXPECT_EQ(static_cast<const ResourceLeaf*>(second->getChild(0))->getData(), pattern(5000, 2));

    // makeConsistent counts the bytes as read.
    ResourceLeaf untouched = *static_cast<const ResourceLeaf*>(
        static_cast<const ResourceNode*>(iconTypes.getChild(0))->getChild(0));
    untouched.setSize(1);
    untouched.makeConsistent();
    EXPECT_EQ(untouched.getSize(), 300u);
}

TEST(ResourceSectionBytes, RebuiltDirectoryReadsBackTheSameBytes) {
    TempDir dir;
    ResourceDirectory directory;
    readSample(directory, dir);
    ByteVector rebuilt;
    directory.rebuild(rebuilt, kRva);

    ResourceNode root;
    InputBuffer buffer(rebuilt);
    root.read(buffer, 0, kRva);
    rebuilt.assign(rebuilt.size(), 0);  // the leaves read from a caller's buffer own copies
    const auto* icons = static_cast<const ResourceNode*>(root.getChild(0));
    ASSERT_EQ(icons->getNumberOfChildren(), 3u);
    const auto* second = static_cast<const ResourceNode*>(icons->getChild(1));
    EXPECT_EQ(static_cast<const ResourceLeaf*>(second->getChild(0))->getData(), pattern(5000, 2));
}

TEST(ResourceSectionBytes, ReadingAgainAppendsWithTheirOwnBytes) {
    TempDir dir;
    ResourceDirectory directory;
    readSample(directory, dir);
    readSample(directory, dir);
    EXPECT_EQ(directory.getNumberOfResourceTypes(), 6u);
    ByteVector bytes;
    directory.getResourceDataByIndex(3, 1, bytes);  // the second read's icon 2
    EXPECT_EQ(bytes, pattern(5000, 2));
}

// Fault: leaves copied their bytes at read time against a budget of twice the section,
// so three types sharing one table whose one resource held most of the section gave
// the first two their bytes and the third none (and the tree counted as cut). Leaves
// now refer to the image's bytes: sharing costs nothing and nothing is cut.
TEST(ResourceSectionBytes, TablesSharingOneLargeResourceEachGetAllOfIt) {
    constexpr std::uint32_t kSize = 0x10000;
    constexpr std::uint32_t kDataAt = 0x100;
    ByteVector rsrc = pattern(kSize, 5);
    const auto put32 = [&](std::uint32_t at, std::uint32_t value) {
        for (std::uint32_t i = 0; i < 4; ++i)
            rsrc[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // A table at `at` whose id entries lead to `targets`.
    const auto table = [&](std::uint32_t at,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        std::fill(rsrc.begin() + at, rsrc.begin() + at + 16, std::uint8_t{0});
        rsrc[at + 14] = static_cast<std::uint8_t>(entries.size());
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            put32(at + 16 + 8 * i, entries[i].first);
            put32(at + 20 + 8 * i, entries[i].second);
        }
    };
    constexpr std::uint32_t kTable = 0x80000000u;
    table(0, {{10, kTable | 0x40}, {11, kTable | 0x40}, {12, kTable | 0x40}});
    table(0x40, {{1, kTable | 0x60}});
    table(0x60, {{1033, 0x80}});
    put32(0x80, kRva + kDataAt);
    put32(0x84, kSize - kDataAt);
    put32(0x88, 0);
    put32(0x8C, 0);
    const ByteVector data(rsrc.begin() + kDataAt, rsrc.end());

    const Image image = ImageBuilder(32)
                            .section(".rsrc", kRva, rsrc)
                            .directory(kResourceTable, kRva, kSize)
                            .build();
    auto file = createPeFile(ImageBytes(image.bytes), "shared.exe");
    ASSERT_NE(file, nullptr);
    file->readDosHeader();
    file->readPeHeader();
    ASSERT_TRUE(file->readResourceDirectory());
    const ResourceDirectory& directory = file->getResourceDirectory();
    EXPECT_FALSE(directory.wasCut());
    for (std::uint32_t type : {10u, 11u, 12u}) {
        SCOPED_TRACE(type);
        const ResourceLeaf& leaf = firstLeaf(directory, type, 0);
        // The one copy of the bytes is the image's.
        EXPECT_EQ(leaf.viewData().data(),
                  file->getImage().view().data() + image.layout.sectionData[0] + kDataAt);
        EXPECT_EQ(leaf.getData(), data);
    }
    // The tree outlives the PeFile: its leaves keep the image's bytes.
    const ResourceDirectory copied = directory;
    file.reset();
    EXPECT_EQ(firstLeaf(copied, 12, 0).getData(), data);
}
