// Writing a changed resource tree into an image: the three layouts, what follows the
// move (overlay, symbol table, certificate table, checksum), and the refusals.
#include <gtest/gtest.h>

#include <kesto/Checksum.h>
#include <kesto/DebugDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/buffer/ImageBytes.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"
#include "ResourceTreeDump.h"

using namespace Kesto;
using namespace KestoTest;
namespace Loc = Kesto::ImageWriterLocations;

namespace {

constexpr std::int32_t kUnit = Units::ImageWriter;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kRsrcRva = 0x2000;
constexpr std::uint32_t kRelocRva = 0x3000;

ByteVector pattern(std::size_t size, std::uint8_t seed) {
    ByteVector bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

ByteVector resourcesAt(std::uint32_t rva) {
    return ResourceBuilder()
        .add(16u, 1u, 1033, pattern(120, 1))
        .add(24u, 1u, 1033, pattern(60, 2))
        .add("DATA", "FIRST", 0, pattern(33, 3))
        .build(rva);
}

std::uint32_t u32(const ByteVector& bytes, std::uint32_t at) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}
std::uint16_t u16(const ByteVector& bytes, std::uint32_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
ByteVector slice(const ByteVector& bytes, std::size_t at, std::size_t size) {
    return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// The resource tree of an image, read as a user of the library reads it.
ResourceDirectory readTree(const ByteVector& image) {
    TempDir dir;
    const std::string path = (dir / "image.exe").string();
    writeFile(path, image);
    std::unique_ptr<PeFile> file = createPeFile(path);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    file->readDosHeader();
    file->readPeHeader();
    file->readResourceDirectory();
    return file->getResourceDirectory();
}

std::string treeText(const ResourceDirectory& tree) {
    return dumpResourceTree(tree.getRoot(), false);
}

// The header fields the tests look at, at the builder's offsets.
struct Fields {
    const ByteVector& bytes;
    const Layout& layout;
    std::uint32_t optional(std::uint32_t at) const {
        return u32(bytes, layout.optionalHeader + at);
    }
    std::uint32_t sizeOfInitializedData() const { return optional(8); }
    std::uint32_t sizeOfImage() const { return optional(56); }
    std::uint32_t checkSum() const { return optional(64); }
    std::uint32_t directoryRva(std::uint32_t i) const {
        return u32(bytes, layout.dataDirectories + 8 * i);
    }
    std::uint32_t directorySize(std::uint32_t i) const {
        return u32(bytes, layout.dataDirectories + 8 * i + 4);
    }
    std::uint16_t numberOfSections() const { return u16(bytes, layout.fileHeader + 2); }
    std::uint32_t pointerToSymbolTable() const { return u32(bytes, layout.fileHeader + 8); }
    std::uint32_t section(std::uint32_t i, std::uint32_t at) const {
        return u32(bytes, layout.sectionTable + 40 * i + at);
    }
    ByteVector sectionHeader(std::uint32_t i) const {
        return slice(bytes, layout.sectionTable + 40 * i, 40);
    }
};

// The layouts: where the resource section stands and how much room it has. The Slack
// shapes map fewer bytes than their 0x1200 bytes of raw data; .reloc follows at 0x4000
// (room for all of them), at 0x3000 (room for 0x1000), or not at all. DataAfterResources
// has a .data section at 0x3000 instead, which no layout may move in the address space.
enum class Shape {
    RoomyLastSection,
    TightLastSection,
    RelocAfterResources,
    DataAfterResources,
    SlackBeforeReloc,
    SlackTooCloseToReloc,
    SlackLastSection,
};
constexpr std::uint32_t kSlackRawSize = 0x1200;

struct Fixture {
    Image image;
    ResourceDirectory tree;  // as read from the image
};

Fixture makeImage(int bits, Shape shape, const ByteVector& overlay = {}) {
    const ByteVector rsrc = resourcesAt(kRsrcRva);
    ByteVector rsrcBody = rsrc;
    SectionOptions resources;
    if (shape == Shape::RoomyLastSection) rsrcBody.resize(0x600, 0);  // room to spare
    const bool slack = shape == Shape::SlackBeforeReloc || shape == Shape::SlackTooCloseToReloc ||
                       shape == Shape::SlackLastSection;
    if (slack) {
        rsrcBody.resize(kSlackRawSize, 0);
        resources.virtualSize = static_cast<std::uint32_t>(rsrc.size());
    }
    SectionOptions code;
    code.characteristics = 0x60000020;
    ImageBuilder builder(bits);
    builder
        .sizeOfHeaders(0x400)  // room for one more section header
        .section(".text", kTextRva, pattern(0x300, 9), code)
        .section(".rsrc", kRsrcRva, rsrcBody, resources)
        .directory(kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()));
    if (shape == Shape::RelocAfterResources || shape == Shape::SlackBeforeReloc ||
        shape == Shape::SlackTooCloseToReloc) {
        const std::uint32_t relocRva = shape == Shape::SlackBeforeReloc ? 0x4000 : kRelocRva;
        SectionOptions reloc;
        reloc.characteristics = 0x42000040;
        builder.section(".reloc", relocRva, pattern(0x20, 5), reloc)
            .directory(kBaseRelocationTable, relocRva, 0x20);
    }
    if (shape == Shape::DataAfterResources) {
        builder.section(".data", kRelocRva, pattern(0x20, 5));
    }
    if (!overlay.empty()) builder.overlay(overlay).symbolTableInOverlay(0x10);
    Fixture fixture{builder.build(), {}};
    fixture.tree = readTree(fixture.image.bytes);
    return fixture;
}

// Replaces the manifest (type 24, id 1) by `size` bytes and brings its size in line.
void setManifest(ResourceDirectory& tree, std::size_t size) {
    tree.setResourceData(24u, 1u, pattern(size, 4));
    auto* type =
        static_cast<ResourceNode*>(tree.getRoot()->getChild(tree.getResourceTypeIndex(24u)));
    for (std::uint32_t i = 0; i < type->getNumberOfChildren(); ++i) {
        if (type->getChildId(i) == 1) {
            static_cast<ResourceNode*>(type->getChild(i))->getChild(0)->makeConsistent();
        }
    }
}

// The resource tree as read through the library with the section table where the loader
// finds it, which is where the writer writes it; its leaves refer into `image`.
template <int bits>
ResourceDirectory readTreeAsLoaded(const ImageBytes& image) {
    DosHeader dos;
    dos.read(image.view());
    std::conditional_t<bits == 32, PeHeader32, PeHeader64> header;
    header.read(image.view(), dos.getLfanew(), SectionTablePlace::BehindOptionalHeader);
    ResourceDirectory tree;
    tree.read(image, header.rvaToOffset(header.getResourceRva()), header.getResourceSize(),
              header.getResourceRva());
    return tree;
}
template <int bits>
ResourceDirectory readTreeAsLoaded(const ByteVector& bytes) {
    return readTreeAsLoaded<bits>(ImageBytes(ByteVector(bytes)));
}

struct LayoutCase {
    const char* name;
    int bits;
    Shape shape;
    std::size_t manifestSize;
    ResourceLayout expected;
};

class ImageWriterLayout : public ::testing::TestWithParam<LayoutCase> {};

// Whatever the layout: the new file holds exactly the edited tree, the other sections
// keep their addresses, headers and bytes (a file without relocations still runs),
// and the overlay moves intact to the new end with the symbol table pointer following.
TEST_P(ImageWriterLayout, HoldsTheEditedTreeAndMovesNothingElse) {
    const LayoutCase& c = GetParam();
    const ByteVector overlay = pattern(0x333, 0x40);
    Fixture fixture = makeImage(c.bits, c.shape, overlay);
    setManifest(fixture.tree, c.manifestSize);

    const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
    EXPECT_EQ(result.layout, c.expected);
    EXPECT_FALSE(result.signatureStripped);
    EXPECT_FALSE(result.checksumUpdated);
    EXPECT_EQ(treeText(readTree(result.image)), treeText(fixture.tree));

    const Fields before{fixture.image.bytes, fixture.image.layout};
    const Fields after{result.image, fixture.image.layout};
    EXPECT_EQ(after.sectionHeader(0), before.sectionHeader(0));
    EXPECT_EQ(slice(result.image, fixture.image.layout.sectionData[0], 0x300),
              slice(fixture.image.bytes, fixture.image.layout.sectionData[0], 0x300));
    if (before.numberOfSections() == 3) {
        // The section behind the resources keeps its bytes, wherever they now lie, and its
        // address unless it holds the relocations that were moved behind them.
        EXPECT_EQ(slice(result.image, after.section(2, 20), 0x20),
                  slice(fixture.image.bytes, before.section(2, 20), 0x20));
        EXPECT_EQ(after.section(2, 8), before.section(2, 8));
        EXPECT_EQ(after.section(2, 16), before.section(2, 16));
        if (c.expected == ResourceLayout::MovedRelocations) {
            EXPECT_EQ(after.section(2, 12),
                      (kRsrcRva + after.directorySize(kResourceTable) + 0xFFF) / 0x1000 * 0x1000);
        } else {
            EXPECT_EQ(after.section(2, 12), before.section(2, 12));
        }
        if (c.shape != Shape::DataAfterResources) {
            EXPECT_EQ(after.directoryRva(kBaseRelocationTable), after.section(2, 12));
            EXPECT_EQ(after.directorySize(kBaseRelocationTable), 0x20u);
        }
    }

    // The overlay ends the file, and the symbol table pointer still points 0x10 into it.
    ASSERT_GE(result.image.size(), overlay.size());
    const std::size_t overlayAt = result.image.size() - overlay.size();
    EXPECT_EQ(slice(result.image, overlayAt, overlay.size()), overlay);
    EXPECT_EQ(after.pointerToSymbolTable(), overlayAt + 0x10);

    // Every section's raw data ends where the overlay starts, aligned as the header says.
    const std::uint32_t sections = after.numberOfSections();
    std::uint32_t rawEnd = 0, virtualEnd = 0;
    for (std::uint32_t i = 0; i < sections; ++i) {
        rawEnd = std::max(rawEnd, after.section(i, 20) + after.section(i, 16));
        virtualEnd = std::max(virtualEnd, after.section(i, 12) + after.section(i, 8));
    }
    EXPECT_EQ(rawEnd, overlayAt);
    EXPECT_GE(after.sizeOfImage(), virtualEnd);
    EXPECT_EQ(after.sizeOfImage() % 0x1000, 0u);

    // On the file's own vector, the same bytes.
    ByteVector own = fixture.image.bytes;
    EXPECT_EQ(writeResourceTree(std::move(own), fixture.tree).image, result.image);

    // In a block of memory that holds the file, the tree read from the block itself (its
    // leaves refer there): a block too small is left as it is and told the size the new
    // file needs; in one of that size, whose bytes past the file hold anything, the same
    // bytes.
    const std::size_t size = fixture.image.bytes.size();
    const std::size_t needed = result.image.size();
    auto block = std::make_shared<ByteVector>(fixture.image.bytes);
    block->resize(std::max(size, needed), 0xCC);
    const ImageBytes blockImage(block, block->data(), size);
    ResourceDirectory blockTree =
        c.bits == 32 ? readTreeAsLoaded<32>(blockImage) : readTreeAsLoaded<64>(blockImage);
    setManifest(blockTree, c.manifestSize);
    if (needed > size) {
        const ByteVector unwritten = *block;
        const ImageBlockWrite refused =
            writeResourceTree(std::span(block->data(), needed - 1), size, blockTree);
        EXPECT_FALSE(refused.written);
        EXPECT_EQ(refused.size, needed);
        EXPECT_EQ(*block, unwritten);
    }
    const ImageBlockWrite written = writeResourceTree(*block, size, blockTree);
    EXPECT_TRUE(written.written);
    EXPECT_EQ(written.layout, c.expected);
    ASSERT_EQ(written.size, needed);
    EXPECT_EQ(slice(*block, 0, needed), result.image);

    // Writing the same tree again changes nothing.
    const ImageWriteResult again = writeResourceTree(result.image, fixture.tree);
    EXPECT_EQ(again.layout, ResourceLayout::InPlace);
    EXPECT_EQ(again.image, result.image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageWriterLayout,
    ::testing::Values(
        LayoutCase{"FitsInPlace32", 32, Shape::RoomyLastSection, 80, ResourceLayout::InPlace},
        LayoutCase{"FitsInPlace64", 64, Shape::RoomyLastSection, 80, ResourceLayout::InPlace},
        LayoutCase{"GrowsTheLastSection32", 32, Shape::TightLastSection, 5000,
                   ResourceLayout::GrewLastSection},
        LayoutCase{"GrowsTheLastSection64", 64, Shape::TightLastSection, 5000,
                   ResourceLayout::GrewLastSection},
        LayoutCase{"AddsASection32", 32, Shape::DataAfterResources, 5000,
                   ResourceLayout::AddedSection},
        LayoutCase{"AddsASection64", 64, Shape::DataAfterResources, 5000,
                   ResourceLayout::AddedSection},
        LayoutCase{"MovesTheRelocations32", 32, Shape::RelocAfterResources, 5000,
                   ResourceLayout::MovedRelocations},
        LayoutCase{"MovesTheRelocations64", 64, Shape::RelocAfterResources, 5000,
                   ResourceLayout::MovedRelocations},
        LayoutCase{"GrowsInPlaceBeforeTheNextSection", 32, Shape::SlackBeforeReloc, 4000,
                   ResourceLayout::InPlace},
        LayoutCase{"GrowsInPlaceAsTheLastSection", 64, Shape::SlackLastSection, 4000,
                   ResourceLayout::InPlace},
        LayoutCase{"AddsASectionWhereTheRawDataReachesTheNextSection", 64,
                   Shape::SlackTooCloseToReloc, 4000, ResourceLayout::AddedSection}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return param.param.name; });

// An optional header longer than the standard one: the section table that follows it is
// the one the writer reads and changes, whatever the layout, and the optional header's
// own bytes stay as they were.
TEST(ImageWriter, EditsImagesWhoseOptionalHeaderIsLonger) {
    struct Case {
        const char* name;
        int bits;
        Shape shape;
        std::size_t manifestSize;
        ResourceLayout expected;
    };
    const Case cases[] = {
        {"InPlace32", 32, Shape::RoomyLastSection, 80, ResourceLayout::InPlace},
        {"GrowsTheLastSection64", 64, Shape::TightLastSection, 5000,
         ResourceLayout::GrewLastSection},
        {"MovesTheRelocations32", 32, Shape::RelocAfterResources, 5000,
         ResourceLayout::MovedRelocations},
        {"AddsASection64", 64, Shape::DataAfterResources, 5000, ResourceLayout::AddedSection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture = makeImage(c.bits, c.shape);
        const Image image = withLongerOptionalHeader(fixture.image, 24);
        setManifest(fixture.tree, c.manifestSize);

        const ImageWriteResult result = writeResourceTree(image.bytes, fixture.tree);
        EXPECT_EQ(result.layout, c.expected);
        const ResourceDirectory back =
            c.bits == 32 ? readTreeAsLoaded<32>(result.image) : readTreeAsLoaded<64>(result.image);
        EXPECT_EQ(treeText(back), treeText(fixture.tree));

        const Fields before{image.bytes, image.layout};
        const Fields after{result.image, image.layout};
        EXPECT_EQ(slice(result.image, image.layout.sectionTable - 24, 24), ByteVector(24, 0x77));
        EXPECT_EQ(after.sectionHeader(0), before.sectionHeader(0));
        const std::uint32_t last = after.numberOfSections() - 1;
        EXPECT_EQ(after.numberOfSections(),
                  before.numberOfSections() + (c.expected == ResourceLayout::AddedSection));
        // The resources lie in the section table the loader reads.
        const std::uint32_t holder = c.expected == ResourceLayout::AddedSection ? last : 1;
        EXPECT_EQ(after.section(holder, 12), after.directoryRva(kResourceTable));
    }
}

// A smaller directory leaves the old one's tail as it was: cleared, a file whose
// resources were most of it would be mostly zeros, which readers take for damage.
TEST(ImageWriter, InPlaceLeavesWhatTheOldDirectoryLeftBehind) {
    Fixture fixture = makeImage(32, Shape::RoomyLastSection);
    fixture.tree.removeResourceType("DATA");
    const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
    ASSERT_EQ(result.layout, ResourceLayout::InPlace);
    ASSERT_EQ(result.image.size(), fixture.image.bytes.size());
    const Fields after{result.image, fixture.image.layout};
    EXPECT_EQ(after.directoryRva(kResourceTable), kRsrcRva);
    const std::uint32_t used = after.directorySize(kResourceTable);
    const std::size_t restAt = fixture.image.layout.sectionData[1] + used;
    EXPECT_EQ(slice(result.image, restAt, 0x600 - used),
              slice(fixture.image.bytes, restAt, 0x600 - used));
    EXPECT_EQ(after.sectionHeader(1),
              Fields({fixture.image.bytes, fixture.image.layout}).sectionHeader(1));
}

TEST(ImageWriter, GrowingSetsTheSectionAndImageSizes) {
    Fixture fixture = makeImage(64, Shape::TightLastSection);
    setManifest(fixture.tree, 5000);
    const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
    ASSERT_EQ(result.layout, ResourceLayout::GrewLastSection);
    const Fields before{fixture.image.bytes, fixture.image.layout};
    const Fields after{result.image, fixture.image.layout};
    const std::uint32_t size = after.directorySize(kResourceTable);
    EXPECT_GT(size, 5000u);
    EXPECT_EQ(after.section(1, 8), size);                             // VirtualSize
    EXPECT_EQ(after.section(1, 16), (size + 0x1FF) / 0x200 * 0x200);  // SizeOfRawData
    EXPECT_EQ(after.section(1, 20), before.section(1, 20));
    EXPECT_EQ(after.sizeOfImage(), (kRsrcRva + size + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(after.sizeOfInitializedData(),
              before.sizeOfInitializedData() + after.section(1, 16) - before.section(1, 16));
}

// A directory that outgrows the mapped part of the raw data, but not the raw data or the
// addresses before the next section, stays in place: the section maps more, and the
// image grows only when the section is the last one.
TEST(ImageWriter, GrowsInPlaceWithinTheRawData) {
    for (Shape shape : {Shape::SlackBeforeReloc, Shape::SlackLastSection}) {
        SCOPED_TRACE(static_cast<int>(shape));
        Fixture fixture = makeImage(32, shape);
        setManifest(fixture.tree, 4000);
        const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
        ASSERT_EQ(result.layout, ResourceLayout::InPlace);
        EXPECT_EQ(result.image.size(), fixture.image.bytes.size());
        const Fields before{fixture.image.bytes, fixture.image.layout};
        const Fields after{result.image, fixture.image.layout};
        const std::uint32_t size = after.directorySize(kResourceTable);
        ASSERT_GT(size, 0x1000u);
        EXPECT_EQ(after.numberOfSections(), before.numberOfSections());
        EXPECT_EQ(after.directoryRva(kResourceTable), kRsrcRva);
        EXPECT_EQ(after.section(1, 8), size);  // VirtualSize
        EXPECT_EQ(after.section(1, 16), kSlackRawSize);
        EXPECT_EQ(after.sizeOfInitializedData(), before.sizeOfInitializedData());
        EXPECT_EQ(after.sizeOfImage(), shape == Shape::SlackLastSection ? 0x4000u : 0x5000u);
    }
}

TEST(ImageWriter, AddedSectionFollowsTheLastAndTheOldResourcesGiveTheirBytesBack) {
    Fixture fixture = makeImage(32, Shape::DataAfterResources);
    setManifest(fixture.tree, 5000);
    const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
    ASSERT_EQ(result.layout, ResourceLayout::AddedSection);
    EXPECT_TRUE(result.oldSectionReleased);
    const Fields before{fixture.image.bytes, fixture.image.layout};
    const Fields after{result.image, fixture.image.layout};
    ASSERT_EQ(after.numberOfSections(), 4);
    EXPECT_EQ(slice(result.image, fixture.image.layout.sectionTable + 120, 8),
              (ByteVector{'.', 'r', 's', 'r', 'c', 0, 0, 0}));
    const std::uint32_t size = after.directorySize(kResourceTable);
    EXPECT_EQ(after.directoryRva(kResourceTable), 0x4000u);
    EXPECT_EQ(after.section(3, 12), 0x4000u);
    EXPECT_EQ(after.section(3, 8), size);
    EXPECT_EQ(after.section(3, 16) % 0x200, 0u);
    EXPECT_EQ(after.section(3, 20) % 0x200, 0u);
    EXPECT_EQ(after.section(3, 36), 0x40000040u);
    EXPECT_EQ(after.sizeOfImage(), (0x4000 + size + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(after.sizeOfInitializedData(),
              before.sizeOfInitializedData() + after.section(3, 16) - before.section(1, 16));
    // The old section keeps its addresses, so that the sections still follow one another
    // without a gap, under a name that readers looking for the resources by name do not
    // take; its raw data is gone, and .data's moved down in its place.
    EXPECT_EQ(slice(result.image, fixture.image.layout.sectionTable + 40, 8),
              (ByteVector{'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'}));
    EXPECT_EQ(after.section(1, 12), kRsrcRva);
    EXPECT_EQ(after.section(1, 8), before.section(1, 8));
    EXPECT_EQ(after.section(1, 16), 0u);
    EXPECT_EQ(after.section(1, 20), 0u);
    EXPECT_EQ(after.section(2, 20), before.section(1, 20));
    EXPECT_EQ(slice(result.image, after.section(2, 20), 0x20), pattern(0x20, 5));
    EXPECT_EQ(result.image.size(), after.section(3, 20) + after.section(3, 16));
}

// What the relocation and debug directories read through the library: block addresses
// with their entries, and each debug entry's type with its data.
std::string relocationsAndDebugData(const ByteVector& image) {
    TempDir dir;
    const std::string path = (dir / "image.exe").string();
    writeFile(path, image);
    std::unique_ptr<PeFile> file = createPeFileOfAnyMachine(path);
    if (!file) return "no image";
    file->readDosHeader();
    file->readPeHeader();
    file->readRelocationDirectory();
    file->readDebugDirectory();
    std::string text;
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    const RelocationDirectory& relocations = file->getRelocationDirectory();
    for (std::uint32_t b = 0; b < relocations.getNumberOfBlocks(); ++b) {
        text += "block " + std::to_string(relocations.getBlockVirtualAddress(b)) + ":";
        for (std::uint32_t e = 0; e < relocations.getNumberOfEntries(b); ++e) {
            text += " " + std::to_string(relocations.getEntry(b, e));
        }
        text += "\n";
    }
    const DebugDirectory& debug = file->getDebugDirectory();
    for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
        text += "debug " + std::to_string(debug.getType(i)) + " at " +
                std::to_string(debug.getAddressOfRawData(i)) + ":";
        for (std::uint8_t byte : debug.getData(i)) text += " " + std::to_string(byte);
        text += "\n";
    }
    KESTO_GCC12_FALSE_POSITIVE_END
    return text;
}

ByteVector relocationBlocks(int bits) {
    const std::uint16_t type = bits == 64 ? 0xA000 : 0x3000;  // DIR64 or HIGHLOW
    ByteVector blocks(0x20, 0);
    const std::uint32_t words[] = {kTextRva, 0x10};
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint32_t b = 0; b < 4; ++b)
            blocks[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint16_t entry = static_cast<std::uint16_t>(type | (0x10 * (i + 1)));
        blocks[8 + 2 * i] = static_cast<std::uint8_t>(entry);
        blocks[9 + 2 * i] = static_cast<std::uint8_t>(entry >> 8);
    }
    return blocks;
}

// Code and resources in headers that end with the section table of three sections
// (SizeOfHeaders 0x200, 16 bytes to spare, as mcs writes them), with a symbol table
// 8 bytes into the overlay and a checksum; the test adds the third section.
ImageBuilder tightHeaders(int bits, const ByteVector& rsrc, ByteVector overlay) {
    SectionOptions code;
    code.characteristics = 0x60000020;
    ImageBuilder builder(bits);
    builder.lfanew(bits == 64 ? 0x70 : 0x80)
        .section(".text", kTextRva, pattern(0x300, 9), code)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .overlay(std::move(overlay))
        .symbolTableInOverlay(0x8)
        .checksum();
    return builder;
}

// The headers end with the section table (SizeOfHeaders 0x200, 16 bytes to spare), as
// mcs writes them: the relocations move behind the grown resources without a new
// section header, and read the same.
TEST(ImageWriter, RelocationsMoveBehindTheGrownResourcesInBothWidths) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        SectionOptions reloc;
        reloc.characteristics = 0x42000040;
        const Image image = tightHeaders(bits, resourcesAt(kRsrcRva), pattern(0x80, 3))
                                .section(".reloc", kRelocRva, relocationBlocks(bits), reloc)
                                .directory(kBaseRelocationTable, kRelocRva, 0x10)
                                .build();
        ASSERT_EQ(image.layout.sectionTable + 3 * 40, 0x1F0u);
        ResourceDirectory tree = readTree(image.bytes);
        setManifest(tree, 0x2500);
        const ImageWriteResult result = writeResourceTree(image.bytes, tree);
        ASSERT_EQ(result.layout, ResourceLayout::MovedRelocations);
        const Fields before{image.bytes, image.layout};
        const Fields after{result.image, image.layout};
        const std::uint32_t size = after.directorySize(kResourceTable);
        const std::uint32_t relocRva = (kRsrcRva + size + 0xFFF) / 0x1000 * 0x1000;
        EXPECT_EQ(after.numberOfSections(), 3);
        EXPECT_EQ(after.section(1, 8), size);
        EXPECT_EQ(after.section(1, 16), (size + 0x1FF) / 0x200 * 0x200);
        EXPECT_EQ(after.section(2, 12), relocRva);
        EXPECT_EQ(after.section(2, 20), after.section(1, 20) + after.section(1, 16));
        EXPECT_EQ(after.directoryRva(kBaseRelocationTable), relocRva);
        EXPECT_EQ(after.directorySize(kBaseRelocationTable), 0x10u);
        EXPECT_EQ(after.sizeOfImage(), relocRva + 0x1000);
        EXPECT_EQ(u32(result.image, image.layout.optionalHeader + 60), 0x200u);
        EXPECT_EQ(slice(result.image, after.section(2, 20), 0x20), relocationBlocks(bits));
        EXPECT_EQ(relocationsAndDebugData(result.image), relocationsAndDebugData(image.bytes));
        EXPECT_EQ(treeText(readTree(result.image)), treeText(tree));
        EXPECT_EQ(after.pointerToSymbolTable(), result.image.size() - 0x80 + 0x8);
        EXPECT_TRUE(result.checksumUpdated);
        EXPECT_EQ(after.checkSum(),
                  referencePeChecksum(result.image, image.layout.optionalHeader + 64));
        EXPECT_NE(before.section(2, 12), after.section(2, 12));
    }
}

// In a file cut short inside the last section's raw data, no layout moves raw data: the
// cut section would claim whatever came to lie where its bytes should be.
TEST(ImageWriter, ACutFileKeepsItsSectionsWhereTheyAre) {
    for (Shape shape : {Shape::RelocAfterResources, Shape::DataAfterResources}) {
        SCOPED_TRACE(static_cast<int>(shape));
        Fixture fixture = makeImage(64, shape);
        const Fields before{fixture.image.bytes, fixture.image.layout};
        fixture.image.truncate(before.section(2, 20) + 0x10);
        setManifest(fixture.tree, 5000);
        const ImageWriteResult result = writeResourceTree(fixture.image.bytes, fixture.tree);
        EXPECT_EQ(result.layout, ResourceLayout::AddedSection);
        EXPECT_FALSE(result.oldSectionReleased);
        const Fields after{result.image, fixture.image.layout};
        EXPECT_EQ(after.section(2, 12), before.section(2, 12));
        EXPECT_EQ(after.section(2, 20), before.section(2, 20));
        EXPECT_EQ(after.section(1, 20), before.section(1, 20));
    }
}

// A debug entry's data as the library stores it: 28 bytes, PointerToRawData last.
void putDebugEntry(Image& image, std::uint32_t at, std::uint32_t type, std::uint32_t size,
                   std::uint32_t rva, std::uint32_t offset) {
    image.putU32(at + 12, type);
    image.putU32(at + 16, size);
    image.putU32(at + 20, rva);
    image.putU32(at + 24, offset);
}

// A section other than relocations follows the resources and the headers end with the
// section table: they grow by FileAlignment, every section's raw data moves down with
// them, and what points into it follows: the debug entries' data (in a section and in
// the overlay), the COFF symbol table; the certificate table is stripped. The old
// resource section gives its raw data back.
TEST(ImageWriter, HeadersGrowByFileAlignmentForTheAddedSection) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const ByteVector overlay = pattern(0x100, 3);
        Image image = tightHeaders(bits, resourcesAt(kRsrcRva), overlay)
                          .section(".data", kRelocRva, pattern(0x40, 5))
                          .directory(kDebugDirectory, kTextRva + 0x100, 2 * 28)
                          .certificate(pattern(0x48, 7))
                          .build();
        const Layout& layout = image.layout;
        putDebugEntry(image, layout.sectionData[0] + 0x100, 2, 0x20, kRelocRva,
                      layout.sectionData[2]);
        putDebugEntry(image, layout.sectionData[0] + 0x100 + 28, 4, 0x10, 0, layout.overlay + 0x40);
        const std::string readBefore = relocationsAndDebugData(image.bytes);
        ASSERT_NE(readBefore.find("debug 4 at 0:"), std::string::npos);
        ResourceDirectory tree = readTree(image.bytes);
        setManifest(tree, 0x2500);
        EXPECT_KESTO_THROW(writeResourceTree(image.bytes, tree), OperationFailed, kUnit,
                           Loc::kSigned);
        const ImageWriteResult result = writeResourceTree(image.bytes, tree, {true});
        ASSERT_EQ(result.layout, ResourceLayout::AddedSectionGrewHeaders);
        EXPECT_TRUE(result.oldSectionReleased);
        EXPECT_TRUE(result.signatureStripped);
        const Fields before{image.bytes, layout};
        const Fields after{result.image, layout};
        EXPECT_EQ(after.optional(60), 0x400u);  // SizeOfHeaders
        ASSERT_EQ(after.numberOfSections(), 4);
        EXPECT_EQ(slice(result.image, 0, layout.fileHeader),
                  slice(image.bytes, 0, layout.fileHeader));
        // Addresses stay; raw data moves down by 0x200, .data by as much less the old
        // resources' raw data.
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(after.section(i, 12), before.section(i, 12));
        EXPECT_EQ(after.section(0, 20), before.section(0, 20) + 0x200);
        EXPECT_EQ(after.section(1, 20), 0u);
        EXPECT_EQ(after.section(2, 20), before.section(1, 20) + 0x200);
        EXPECT_EQ(slice(result.image, after.section(0, 20), 0x100),
                  slice(image.bytes, before.section(0, 20), 0x100));
        EXPECT_EQ(slice(result.image, after.section(2, 20), 0x40), pattern(0x40, 5));
        EXPECT_EQ(after.section(3, 12), 0x4000u);
        EXPECT_EQ(after.directoryRva(kResourceTable), 0x4000u);
        EXPECT_EQ(after.directoryRva(kCertificateTable), 0u);
        EXPECT_EQ(after.directorySize(kCertificateTable), 0u);
        EXPECT_EQ(relocationsAndDebugData(result.image), readBefore);
        EXPECT_EQ(treeText(readTree(result.image)), treeText(tree));
        // The overlay, less the certificate table, ends the file; its symbol table follows.
        const std::size_t overlayAt = after.section(3, 20) + after.section(3, 16);
        EXPECT_EQ(slice(result.image, overlayAt, overlay.size()), overlay);
        EXPECT_EQ(after.pointerToSymbolTable(), overlayAt + 0x8);
        EXPECT_EQ(result.image.size(), overlayAt + overlay.size());
        EXPECT_EQ(after.checkSum(), referencePeChecksum(result.image, layout.optionalHeader + 64));
        // Edited again, the directory stays where it now is.
        EXPECT_EQ(writeResourceTree(result.image, tree).layout, ResourceLayout::InPlace);
    }
}

// Resources that share their section with other data leave that section's bytes as
// they were; so do resources in a file that had none.
TEST(ImageWriter, AddsASectionBesideSharedOrMissingResources) {
    const ByteVector rsrc = resourcesAt(kRsrcRva + 0x100);
    ByteVector data = pattern(0x100, 6);
    data.insert(data.end(), rsrc.begin(), rsrc.end());
    Image shared =
        ImageBuilder(32)
            .section(".data", kRsrcRva, data)
            .directory(kResourceTable, kRsrcRva + 0x100, static_cast<std::uint32_t>(rsrc.size()))
            .build();
    ResourceDirectory tree = readTree(shared.bytes);
    setManifest(tree, 800);
    ImageWriteResult result = writeResourceTree(shared.bytes, tree);
    EXPECT_EQ(result.layout, ResourceLayout::AddedSection);
    EXPECT_EQ(slice(result.image, shared.layout.sectionData[0], data.size()), data);
    EXPECT_EQ(treeText(readTree(result.image)), treeText(tree));

    Image none = ImageBuilder(64).section(".text", kTextRva, pattern(0x40, 1)).build();
    ResourceDirectory fresh;
    fresh.addResourceType(24);
    fresh.addResource(24, 1);
    setManifest(fresh, 10);
    result = writeResourceTree(none.bytes, fresh);
    EXPECT_EQ(result.layout, ResourceLayout::AddedSection);
    EXPECT_EQ(Fields({result.image, none.layout}).directoryRva(kResourceTable), 0x2000u);
    EXPECT_EQ(treeText(readTree(result.image)), treeText(fresh));

    // Without any section, the new one still goes behind the headers.
    const Image bare = ImageBuilder(32).build();
    result = writeResourceTree(bare.bytes, fresh);
    EXPECT_EQ(slice(result.image, 0, 0x40), slice(bare.bytes, 0, 0x40));
    EXPECT_GE(Fields({result.image, bare.layout}).section(0, 20), bare.bytes.size());
    EXPECT_EQ(treeText(readTree(result.image)), treeText(fresh));
}

// A section that is not one of relocations follows the resources, and the headers have
// no room for one more section header and cannot grow: the bytes behind the section
// table are in use, the first section lies where the grown headers would, or a
// section's raw data starts within the headers. Neither form of the call changes its
// input.
TEST(ImageWriter, NoRoomForASectionHeaderIsRefused) {
    const ByteVector rsrc = resourcesAt(kRsrcRva);
    constexpr std::uint32_t kTableEnd = 0x80 + 24 + 224 + 3 * 40;  // 0x1F0
    struct Case {
        const char* name;
        std::uint32_t sizeOfHeaders;
        std::uint32_t firstRva;
        std::optional<std::uint32_t> firstRaw;
        bool slotInUse;
    };
    for (const Case& c : {
             Case{"BytesBehindTheTableInUse", 0x400, kTextRva, std::nullopt, true},
             Case{"FirstSectionWithinTheGrownHeaders", kTableEnd, 0x200, std::nullopt, false},
             Case{"RawDataWithinTheHeaders", 0x400, kTextRva, 0x200, false},
         }) {
        SCOPED_TRACE(c.name);
        SectionOptions text;
        text.rawOffset = c.firstRaw;
        ImageBuilder builder(32);
        builder.sizeOfHeaders(c.sizeOfHeaders)
            .section(".text", c.firstRva, pattern(0x40, 1), text)
            .section(".rsrc", kRsrcRva, rsrc)
            .section(".data", kRelocRva, pattern(0x20, 5))
            .directory(kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()));
        Image image = builder.build();
        if (c.slotInUse) image.putU32(kTableEnd, 0x1234);
        ResourceDirectory tree = readTree(image.bytes);
        setManifest(tree, 5000);
        EXPECT_KESTO_THROW(writeResourceTree(image.bytes, tree), InsufficientSpace, kUnit,
                           Loc::kNoHeaderRoom);
        ByteVector own = image.bytes;
        EXPECT_KESTO_THROW(writeResourceTree(std::move(own), tree), InsufficientSpace, kUnit,
                           Loc::kNoHeaderRoom);
        EXPECT_EQ(own, image.bytes);
    }
}

TEST(ImageWriter, SignedFilesAreRefusedUnlessTheSignatureIsStripped) {
    const ByteVector rsrc = resourcesAt(kRsrcRva);
    const ByteVector overlay = pattern(0x41, 0x70);
    const ByteVector certificate = pattern(0x88, 0x30);
    const Image image =
        ImageBuilder(64)
            .section(".rsrc", kRsrcRva, rsrc)
            .directory(kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
            .overlay(overlay)
            .certificate(certificate)
            .checksum()
            .build();
    ResourceDirectory tree = readTree(image.bytes);
    setManifest(tree, 3000);
    EXPECT_KESTO_THROW(writeResourceTree(image.bytes, tree), OperationFailed, kUnit, Loc::kSigned);

    const ImageWriteResult result = writeResourceTree(image.bytes, tree, {.stripSignature = true});
    EXPECT_TRUE(result.signatureStripped);
    EXPECT_TRUE(result.checksumUpdated);
    const Fields after{result.image, image.layout};
    EXPECT_EQ(after.directoryRva(kCertificateTable), 0u);
    EXPECT_EQ(after.directorySize(kCertificateTable), 0u);
    // The overlay stays, padding included; the table behind it is gone.
    const std::size_t kept = image.layout.certificate - image.layout.overlay;
    EXPECT_EQ(slice(result.image, result.image.size() - kept, overlay.size()), overlay);
    EXPECT_EQ(after.checkSum(),
              referencePeChecksum(result.image, image.layout.optionalHeader + 64));

    // A certificate table that does not lie behind the sections cannot be cut out.
    Image inside = image;
    inside.putU32(image.layout.dataDirectories + 8 * kCertificateTable,
                  image.layout.sectionData[0]);
    EXPECT_KESTO_THROW(writeResourceTree(inside.bytes, tree, {.stripSignature = true}),
                       InvalidOffset, kUnit, Loc::kBadCertificateTable);
}

TEST(ImageWriter, ChecksumIsRecomputedOnlyWhenTheFileHadOne) {
    for (bool withChecksum : {false, true}) {
        SCOPED_TRACE(withChecksum);
        const ByteVector rsrc = resourcesAt(kRsrcRva);
        ImageBuilder builder(32);
        builder.section(".rsrc", kRsrcRva, rsrc)
            .directory(kResourceTable, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
            .overlay(pattern(0x1235, 3));
        if (withChecksum) builder.checksum();
        const Image image = builder.build();
        ResourceDirectory tree = readTree(image.bytes);
        setManifest(tree, 700);
        const ImageWriteResult result = writeResourceTree(image.bytes, tree);
        EXPECT_EQ(result.checksumUpdated, withChecksum);
        const std::uint32_t field = image.layout.optionalHeader + 64;
        EXPECT_EQ(u32(result.image, field),
                  withChecksum ? referencePeChecksum(result.image, field) : 0u);
    }
}

TEST(Checksum, MatchesTheWordByWordSum) {
    struct Case {
        const char* label;
        ByteVector bytes;
        std::uint32_t field;
    };
    ByteVector ones(0x20001, 0xFF);  // sums that fold over and over, odd length
    const Case cases[] = {
        {"Empty", {}, 0},
        {"AllZero", ByteVector(64, 0), 8},
        {"FieldOnlyNonZero", {0, 0, 0, 0, 1, 2, 3, 4}, 4},
        {"OddLength", pattern(1001, 5), 64},
        {"OddFieldOffset", pattern(1000, 6), 0x41},
        {"FieldAcrossPieces", pattern(1001, 8), 0x42},
        {"FieldPastTheEnd", pattern(10, 7), 0x100},
        {"AllOnes", ones, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint32_t expected = referencePeChecksum(c.bytes, c.field);
        EXPECT_EQ(computePeChecksum(c.bytes, c.field), expected);
        // In pieces, the CheckSum field split across two of them.
        for (const std::size_t piece : {std::size_t{4}, std::size_t{8}, std::size_t{0x44}}) {
            PeChecksum checksum(c.field);
            const std::span<const std::uint8_t> bytes(c.bytes);
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                checksum.add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            }
            EXPECT_EQ(checksum.value(), expected) << piece;
        }
    }
}

// The sum runs over blocks of 16 bytes, then 8, then 4, then what is left: every length around
// those blocks, with the field at every place in it and pieces (multiples of 4, as
// add() takes them) that cut the blocks.
TEST(Checksum, EveryLengthAndFieldPlace) {
    for (std::size_t size = 0; size <= 100; ++size) {
        const ByteVector bytes = pattern(size, static_cast<std::uint8_t>(size));
        for (std::uint32_t field = 0; field <= size + 1; ++field) {
            const std::uint32_t expected = referencePeChecksum(bytes, field);
            ASSERT_EQ(computePeChecksum(bytes, field), expected) << size << " " << field;
            for (const std::size_t piece : {std::size_t{4}, std::size_t{36}}) {
                PeChecksum checksum(field);
                const std::span<const std::uint8_t> view(bytes);
                for (std::size_t at = 0; at < view.size(); at += piece) {
                    checksum.add(view.subspan(at, std::min(piece, view.size() - at)));
                }
                ASSERT_EQ(checksum.value(), expected) << size << " " << field << " " << piece;
            }
        }
    }
}

// A directory size that ends before the last resource's bytes: the read leaves them
// out, and writing the tree would lose them.
TEST(ImageWriter, CutTreesAreNeverWritten) {
    Fixture fixture = makeImage(32, Shape::RoomyLastSection);
    Image cut = fixture.image;
    const std::uint32_t sizeAt = cut.layout.dataDirectories + 8 * kResourceTable + 4;
    cut.putU32(sizeAt, u32(cut.bytes, sizeAt) - 8);
    const ResourceDirectory tree = readTree(cut.bytes);
    ASSERT_TRUE(tree.wasCut());
    const ResourceDirectory copy = tree;
    EXPECT_KESTO_THROW(writeResourceTree(cut.bytes, copy), InvalidFormat, kUnit, Loc::kTreeWasCut);
    EXPECT_FALSE(fixture.tree.wasCut());
}

// Counts, sizes and ids that the written file would not read back as they are.
TEST(ImageWriter, TreesThatWouldNotReadBackAreRefused) {
    const Fixture fixture = makeImage(32, Shape::RoomyLastSection);
    struct Case {
        const char* label;
        void (*change)(ResourceDirectory&);
    };
    const Case cases[] = {
        // Adding recounts the kind added only; a stored count of the other kind that
        // was wrong in the file now adds up to more entries than there are.
        {"CountsDoNotAddUp", [](ResourceDirectory& t) { t.getRoot()->setNumberOfNamedEntries(2); }},
        {"SizeIsNotTheData",
         [](ResourceDirectory& t) {
             t.setResourceData(24u, 1u, {1, 2, 3});
         }},
        {"IdWithBit31", [](ResourceDirectory& t) { t.setResourceId(24u, 1u, 0x80000010u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResourceDirectory tree = fixture.tree;
        c.change(tree);
        EXPECT_KESTO_THROW(writeResourceTree(fixture.image.bytes, tree), InvalidFormat, kUnit,
                           Loc::kTreeInconsistent);
    }
}

TEST(ImageWriter, MalformedImagesAreRefused) {
    const Fixture fixture = makeImage(32, Shape::RoomyLastSection);
    const Layout& layout = fixture.image.layout;
    struct Case {
        const char* label;
        void (*breakIt)(Image&);
        std::int32_t location;
    };
    const Case cases[] = {
        {"TooShort", [](Image& i) { i.truncate(40); }, Loc::kNotAnImage},
        {"NoMz", [](Image& i) { i.putU16(0, 0x4D5A); }, Loc::kNotAnImage},
        {"LfanewPastTheEnd", [](Image& i) { i.putU32(60, 0xFFFFFFF0); }, Loc::kNotAnImage},
        {"NoPeSignature", [](Image& i) { i.putU32(i.layout.peHeader, 0x4551); }, Loc::kNotAnImage},
        {"UnknownMagic", [](Image& i) { i.putU16(i.layout.optionalHeader, 0x107); },
         Loc::kNotAnImage},
        {"SectionTablePastTheEnd", [](Image& i) { i.putU16(i.layout.fileHeader + 2, 0xFFFF); },
         Loc::kNotAnImage},
        // Shorter than the fields it holds: the data directories lie in the section table.
        {"OptionalHeaderTooShort", [](Image& i) { i.putU16(i.layout.fileHeader + 16, 0xD0); },
         Loc::kUnusualOptionalHeader},
        {"NoResourceDirectorySlot", [](Image& i) { i.putU32(i.layout.optionalHeader + 92, 2); },
         Loc::kNoResourceDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Image image = fixture.image;
        c.breakIt(image);
        EXPECT_KESTO_THROW(writeResourceTree(image.bytes, fixture.tree), InvalidFormat, kUnit,
                           c.location);
    }
    for (std::uint32_t alignment : {0x300u, 0x20000u}) {
        Image badFile = fixture.image;
        badFile.putU32(layout.optionalHeader + 36, alignment);
        EXPECT_KESTO_THROW(writeResourceTree(badFile.bytes, fixture.tree), InvalidFileAlignment,
                           kUnit, Loc::kBadFileAlignment);
    }
    Image badSection = fixture.image;
    badSection.putU32(layout.optionalHeader + 32, 0);
    EXPECT_KESTO_THROW(writeResourceTree(badSection.bytes, fixture.tree), InvalidSectionAlignment,
                       kUnit, Loc::kBadSectionAlignment);
}

}  // namespace
