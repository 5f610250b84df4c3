// Reading the resource directory: file checks, the tolerant rules for what does not fit,
// and the bounds that keep a crafted section from recursing or growing without end.
#include <gtest/gtest.h>

#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/InputBuffer.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ResourceBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Reads resource sections, mostly written byte by byte, and checks which nodes, names and data
// come out and when the tree is cut short. Section puts tables, entries and data entries at chosen
// offsets, and readRoot parses the bytes straight from memory. The tests that ask wasCut go
// through readDirectory instead, which writes the bytes to a file and reads them with
// ResourceDirectory. countElements and depth measure the resulting tree against the limits on size
// and nesting. This bit, set in an entry's offset, leads to a table; set in its name field, it
// leads to a string.
constexpr std::uint32_t kSub = 0x80000000u;

// Raw resource section bytes, written field by field at chosen positions.
struct Section {
    // The zero fill matters: whatever a test does not write reads as a table without entries, an
    // empty string or an empty data entry.
    explicit Section(std::size_t size) : bytes(size, 0) {}
    // Stores the low byte first. Neither this nor the setters built on it grow the vector, so the
    // section must be sized beforehand to hold at + 1.
    Section& u16(std::uint32_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
    Section& u32(std::uint32_t at, std::uint32_t v) {
        u16(at, static_cast<std::uint16_t>(v));
        return u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // Writes only the two counts, at 12 and 14 of the 16-byte header. The entries start at at + 16
    // and are written separately, so a table can claim more entries than it has.
    Section& table(std::uint32_t at, std::uint16_t named, std::uint16_t ids) {
        return u16(at + 12, named).u16(at + 14, ids);
    }
    Section& entry(std::uint32_t at, std::uint32_t name, std::uint32_t offsetToData) {
        return u32(at, name).u32(at + 4, offsetToData);
    }
    // Fills the first half of a 16-byte data entry; code page and reserved field stay 0. The first
    // value is an address, so data at offset 40 of a section read at 0x1000 is given as 0x1028.
    Section& dataEntry(std::uint32_t at, std::uint32_t rva, std::uint32_t size) {
        return u32(at, rva).u32(at + 4, size);
    }
    ByteVector bytes;
};

// The bytes and the buffer are gone when this returns, so the names and data that tests look at
// afterwards are held by the tree itself.
ResourceNode readRoot(ByteVector bytes, std::uint32_t rva = 0x1000) {
    InputBuffer buffer(bytes);
    ResourceNode root;
    root.read(buffer, 0, rva);
    return root;
}

// Hands back the element itself, not a copy, so the root has to stay alive while the reference is
// used.
const ResourceNode& node(const ResourceElement* element) {
    EXPECT_NE(element, nullptr);
    EXPECT_FALSE(element->isLeaf());
    return static_cast<const ResourceNode&>(*element);
}

const ResourceLeaf& leaf(const ResourceElement* element) {
    EXPECT_NE(element, nullptr);
    EXPECT_TRUE(element->isLeaf());
    return static_cast<const ResourceLeaf&>(*element);
}

// Elements of a subtree, the root included.
std::uint64_t countElements(const ResourceElement& element) {
    // A table reached through two entries is counted twice, once for each node made from it, which
    // is what the test of the size bound needs.
    if (element.isLeaf()) return 1;
    const auto& n = static_cast<const ResourceNode&>(element);
    std::uint64_t count = 1;
    for (std::uint32_t i = 0; i < n.getNumberOfChildren(); ++i) {
        // An entry can exist without an element, and such an entry adds nothing.
        if (n.getChild(i) != nullptr) count += countElements(*n.getChild(i));
    }
    return count;
}

// Counts steps down from the given element: a leaf or an empty table is 0, and a root whose only
// entry leads to a leaf is 1.
std::uint32_t depth(const ResourceElement& element) {
    if (element.isLeaf()) return 0;
    const auto& n = static_cast<const ResourceNode&>(element);
    std::uint32_t deepest = 0;
    for (std::uint32_t i = 0; i < n.getNumberOfChildren(); ++i) {
        deepest = std::max(deepest, 1 + depth(*n.getChild(i)));
    }
    return deepest;
}

}  // namespace

TEST(ResourceRead, FileChecks) {
    TempDir dir;
    writeFile(dir / "f", ByteVector(0x100, 0));
    const std::string file = (dir / "f").string();
    ResourceDirectory directory;
    // Size or offset 0: nothing is opened, even a file that does not exist.
    EXPECT_NO_THROW(directory.read((dir / "missing").string(), 0, 16, 0x1000));
    EXPECT_NO_THROW(directory.read((dir / "missing").string(), 0x10, 0, 0x1000));
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), 0x10, 16, 0), CannotOpenFile, 10,
                       787);
    // The file has 0x100 bytes. 0xF1 + 16 = 0x101 ends one byte behind it, while 0xF0 + 16 below
    // ends exactly at its end and is accepted.
    EXPECT_KESTO_THROW(directory.read(file, 0xF1, 16, 0), InvalidFormat, 10, 792);
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look as if it lay inside the file.
    EXPECT_KESTO_THROW(directory.read(file, 0xFFFFFFF0u, 0x20, 0), InvalidFormat, 10, 792);
    EXPECT_NO_THROW(directory.read(file, 0xF0, 16, 0));
    // The one read that went through found 16 zero bytes, a header without entries.
    EXPECT_EQ(directory.getNumberOfResourceTypes(), 0u);
}

TEST(ResourceRead, WellFormedTreeReadsCompletely) {
    ResourceBuilder builder;
    builder.add(16u, 1u, 1033, ByteVector(5, 0xAB), 1252)
        .add(3u, "PIC", 1033, ByteVector{1})
        .add(3u, "PIC", 1031, ByteVector{2, 2})
        .add("MYTYPE", 14u, 0, ByteVector{});
    const ResourceNode root = readRoot(builder.build(0x5000), 0x5000);
    ASSERT_EQ(root.getNumberOfChildren(), 3u);
    EXPECT_EQ(root.getChildId(0), 16u);  // table order is kept: 16, 3, then the named type
    EXPECT_EQ(root.getChildId(1), 3u);
    EXPECT_EQ(root.getChildName(2), "MYTYPE");
    EXPECT_NE(root.getChildId(2) & kSub, 0u);
    EXPECT_EQ(root.getNumberOfNamedEntries(), 1);
    EXPECT_EQ(root.getNumberOfIdEntries(), 2);
    EXPECT_EQ(root.getElementRva(), 0x5000u);

    const ResourceNode& version = node(root.getChild(0));
    // Three steps lead to the bytes: type 16, its resource 1, then the language, whose element is
    // the leaf.
    const ResourceLeaf& data = leaf(node(version.getChild(0)).getChild(0));
    EXPECT_EQ(data.getData(), ByteVector(5, 0xAB));
    EXPECT_EQ(data.getSize(), 5u);
    EXPECT_EQ(data.getCodePage(), 1252u);
    // The leaf keeps the address stored in its data entry, which counts from the section's address
    // and not from the start of the bytes.
    EXPECT_GE(data.getOffsetToData(), 0x5000u);

    const ResourceNode& pic = node(node(root.getChild(1)).getChild(0));
    EXPECT_EQ(node(root.getChild(1)).getChildName(0), "PIC");
    ASSERT_EQ(pic.getNumberOfChildren(), 2u);
    EXPECT_EQ(pic.getChildId(1), 1031u);
    EXPECT_EQ(leaf(pic.getChild(1)).getData(), (ByteVector{2, 2}));
}

TEST(ResourceRead, WhatDoesNotFitIsSkipped) {
    // Just a table with no entries.
    EXPECT_EQ(readRoot(Section(16).table(0, 0, 0).bytes).getNumberOfChildren(), 0u);
    // Three entries need 40 bytes: all read at 40, none at 39 (the header stays).
    Section three(40);
    three.u32(0, 0x11223344).table(0, 0, 3);
    EXPECT_EQ(readRoot(three.bytes).getNumberOfChildren(), 3u);
    three.bytes.resize(39);
    const ResourceNode cut = readRoot(three.bytes);
    // Entries are taken all together or not at all: the first two end at 32 and would still fit in
    // 39 bytes. The header is kept even so, which is why the count can say 3 with no children.
    EXPECT_EQ(cut.getNumberOfChildren(), 0u);
    EXPECT_EQ(cut.getCharacteristics(), 0x11223344u);
    EXPECT_EQ(cut.getNumberOfIdEntries(), 3);
    // A table shorter than its header leaves the node as it was.
    EXPECT_EQ(readRoot(ByteVector(15, 0xFF)).getCharacteristics(), 0u);
}

TEST(ResourceRead, NamesThatDoNotFitStayEmpty) {
    struct Case {
        const char* label;
        std::size_t size;
        std::uint32_t nameAt;
        std::uint16_t length;
        std::string expected;
    };
    // A name is a 2-byte length followed by 2 bytes per character. At 40 with length 4 the
    // characters run from 42 to 50, so 50 bytes hold the name and 49 do not. Such a name is
    // dropped whole, not shortened.
    for (const Case& c : {Case{"LengthInLastTwoBytes", 48, 46, 0, ""},
                          Case{"CharactersOneBytePastTheEnd", 49, 40, 4, ""},
                          Case{"CharactersEndAtTheEnd", 50, 40, 4, "\x41\x42\xE9\x41"},
                          Case{"OffsetPastTheEnd", 48, 0x7FFFFFFF, 0, ""}}) {
        SCOPED_TRACE(c.label);
        Section s(c.size);
        s.table(0, 1, 0).entry(16, kSub | c.nameAt, 24).dataEntry(24, 0, 0);
        // Writes the length only where it has room. For 0x7FFFFFFF the sum is 0x80000001, which
        // does not wrap and so fails the test as intended.
        if (c.nameAt + 2 <= c.size) s.u16(c.nameAt, c.length);
        // The second character is 0x0142 but comes out as 0x42, because only the low byte of each
        // character is kept.
        if (c.length == 4 && c.size >= 50)
            s.u16(42, 0x0041).u16(44, 0x0142).u16(46, 0x00E9).u16(48, 0x0041);
        const ResourceNode root = readRoot(s.bytes);
        ASSERT_EQ(root.getNumberOfChildren(), 1u);
        EXPECT_EQ(root.getChildName(0), c.expected);
        // The raw field stays available even when the string it points to could not be read.
        EXPECT_EQ(root.getChildId(0), kSub | c.nameAt);
    }
}

TEST(ResourceRead, LeafDataMustLieInsideTheSection) {
    struct Case {
        const char* label;
        std::uint32_t dataRva;
        std::uint32_t dataSize;
        bool read;
    };
    const std::uint32_t rva = 0x1000;
    // The end of the data must be checked without 32-bit wrapping: an offset of 8 plus 0xFFFFFFFF
    // would give 7, which lies inside the 64 bytes. Likewise, an address below the section gives a
    // huge offset when subtracted without a sign.
    for (const Case& c : {Case{"WholeSection", rva, 64, true}, Case{"OneByteMore", rva, 65, false},
                          Case{"BelowTheSection", rva - 1, 1, false},
                          Case{"SizeWrapsPastTheEnd", rva + 8, 0xFFFFFFFF, false},
                          Case{"Empty", rva + 64, 0, true}}) {
        SCOPED_TRACE(c.label);
        Section s(64);
        s.table(0, 0, 1).entry(16, 7, 24).dataEntry(24, c.dataRva, c.dataSize);
        const ResourceNode root = readRoot(s.bytes, rva);
        const ResourceLeaf& data = leaf(root.getChild(0));
        // Size and address are what the data entry says, even when the data was not read. A leaf
        // can therefore report a size of 65 and hold no bytes, so code that uses the data must go
        // by getData().size().
        EXPECT_EQ(data.getSize(), c.dataSize);
        EXPECT_EQ(data.getOffsetToData(), c.dataRva);
        // This is the address of the data entry itself, at offset 24, not of the data it points
        // to.
        EXPECT_EQ(data.getElementRva(), rva + 24);
        EXPECT_EQ(data.getData().size(), c.read ? c.dataSize : 0u);
    }
}

TEST(ResourceRead, SharedSubdirectoryGivesSeparateEqualNodes) {
    Section s(64);
    s.table(0, 0, 2).entry(16, 1, kSub | 32).entry(24, 2, kSub | 32);
    s.table(32, 0, 1).entry(48, 9, 56);
    const ResourceNode root = readRoot(s.bytes);
    ASSERT_EQ(root.getNumberOfChildren(), 2u);
    // The pointers must differ because the table at 32 is read once for each entry that leads to
    // it; the nodes are equal in content but not shared.
    ASSERT_NE(root.getChild(0), root.getChild(1));
    EXPECT_EQ(node(root.getChild(0)).getChildId(0), 9u);
    EXPECT_EQ(node(root.getChild(1)).getChildId(0), 9u);
}

TEST(ResourceRead, ReadingAgainAppendsBehindWhatIsThere) {
    TempDir dir;
    const ByteVector rsrc =
        ResourceBuilder().add(3u, 1u, 0, {1}).add(14u, 1u, 0, {2}).build(0x2000);
    Image image = ImageBuilder(32).section(".rsrc", 0x2000, rsrc).build();
    const std::string path = image.writeTo(dir / "f");
    ResourceDirectory directory;
    const auto size = static_cast<std::uint32_t>(rsrc.size());
    directory.read(path, image.layout.sectionData[0], size, 0x2000);
    directory.read(path, image.layout.sectionData[0], size, 0x2000);
    EXPECT_EQ(directory.getNumberOfResourceTypes(), 4u);
    // Position 2 is the first type of the second read, so the new entries follow the old ones and
    // equal types are not merged.
    EXPECT_EQ(directory.getResourceTypeIdByIndex(2), 3u);
}

TEST(ResourceRead, TableOnItsOwnPathIsNotEnteredAgain) {
    // Root entry leading back to the root, and a child table leading back to itself.
    Section s(64);
    s.table(0, 0, 2).entry(16, 1, kSub | 0).entry(24, 2, kSub | 32);
    s.table(32, 0, 1).entry(48, 3, kSub | 32);
    const ResourceNode root = readRoot(s.bytes);
    ASSERT_EQ(root.getNumberOfChildren(), 2u);
    // The repeated table still gets a node, only one without children, so each entry keeps its
    // element and the positions do not shift.
    EXPECT_EQ(node(root.getChild(0)).getNumberOfChildren(), 0u);
    const ResourceNode& child = node(root.getChild(1));
    ASSERT_EQ(child.getNumberOfChildren(), 1u);
    EXPECT_EQ(node(child.getChild(0)).getNumberOfChildren(), 0u);
}

TEST(ResourceRead, NestingStopsAt32Levels) {
    // A chain of 40 tables, each with one entry leading to the next.
    Section s(40 * 24 + 16);
    for (std::uint32_t level = 0; level < 40; ++level) {
        s.table(level * 24, 0, 1).entry(level * 24 + 16, level, kSub | ((level + 1) * 24));
    }
    const ResourceNode root = readRoot(s.bytes);
    // The section's 976 bytes allow for 122 entries, far more than the 40 used here, so it is the
    // limit on nesting that stops the read and not the one on size.
    EXPECT_EQ(depth(root), 32u);
}

TEST(ResourceRead, TablesSharedAtEveryLevelCannotMultiplyTheTree) {
    // 30 tables, each with two entries leading to the next: 2^30 paths in 720 bytes.
    const std::uint32_t levels = 30;
    // Thirty levels stay below the limit of 32, so nesting does not stop this read and only the
    // bound on entries can. With 30 * 32 + 16 = 976 bytes that bound is 122 entries, or 123
    // elements with the root.
    Section s(levels * 32 + 16);
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t next = kSub | ((level + 1) * 32);
        s.table(level * 32, 0, 2).entry(level * 32 + 16, 1, next).entry(level * 32 + 24, 2, next);
    }
    const ResourceNode root = readRoot(s.bytes);
    // One entry per 8 bytes, each with its element, and the root.
    EXPECT_LE(countElements(root), s.bytes.size() / 8 + 1);
}

TEST(ResourceRead, SharedDataAndNamesAreCopiedOnlyUpToTheSectionsSize) {
    // 200 entries whose leaves all name the same 1000 bytes, and whose names all name
    // the same 500-character string.
    const std::uint32_t entries = 200, leafAt = 16 + 8 * entries, nameAt = leafAt + 16;
    const std::uint32_t dataAt = nameAt + 2 + 1000;
    // The offsets come to 1616 for the data entry, 1632 for the name and 2634 for the data, 3634
    // bytes in all. Copied for every entry, they would give 200,000 bytes of data and 100,000
    // characters of names.
    Section s(dataAt + 1000);
    s.table(0, entries, 0).dataEntry(leafAt, 0x1000 + dataAt, 1000).u16(nameAt, 500);
    for (std::uint32_t i = 0; i < entries; ++i) s.entry(16 + 8 * i, kSub | nameAt, leafAt);
    const ResourceNode root = readRoot(s.bytes);
    // The limit on copying takes away contents, not entries: all 200 are still there, some with an
    // empty name or no data.
    ASSERT_EQ(root.getNumberOfChildren(), entries);
    std::uint64_t data = 0, names = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        data += leaf(root.getChild(i)).getData().size();
        names += root.getChildName(i).size();
    }
    // Without the two checks against 0, a reader that copied nothing at all would pass.
    EXPECT_GT(data, 0u);
    EXPECT_LE(data, 2 * s.bytes.size());
    EXPECT_GT(names, 0u);
    EXPECT_LE(names, s.bytes.size());
}

namespace {

// Reads the bytes as a resource section at 0x1000 through the file, as PeFile does.
ResourceDirectory readDirectory(const ByteVector& bytes) {
    TempDir dir;
    ByteVector file(16, 0);  // a read at file offset 0 reads nothing
    // GCC 12 -O2: memcpy out of bounds in the inlined insert
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    file.insert(file.end(), bytes.begin(), bytes.end());
    KESTO_GCC12_FALSE_POSITIVE_END
    writeFile(dir / "rsrc", file);
    ResourceDirectory directory;
    // The size leaves out the 16 bytes in front, so the section's bounds count from its own first
    // byte, just as they do in readRoot.
    directory.read((dir / "rsrc").string(), 16, static_cast<std::uint32_t>(bytes.size()), 0x1000);
    return directory;
}

}  // namespace

// The bound counts entries, which each have 8 bytes of their own: a tree whose tables
// are each reached once is read whole however densely it is packed.
TEST(ResourceRead, TreesWithoutSharedTablesAreNeverCut) {
    // A root of five entries filling a 56-byte section (each leads to an empty node).
    Section five(56);
    five.table(0, 0, 5);
    for (std::uint32_t i = 0; i < 5; ++i) five.entry(16 + 8 * i, i + 1, kSub | 0x7FFFFFF0);
    EXPECT_EQ(readDirectory(five.bytes).getNumberOfResourceTypes(), 5u);

    // Two types sharing one table of 100 resources, each its own empty data entry.
    const std::uint32_t tableAt = 32, dataAt = tableAt + 16 + 800;
    // 848 + 1600 = 2448 bytes allow 306 entries. The shared table is read twice, which makes 2 + 2
    // * 100 = 202, so even this sharing fits and nothing is left out.
    Section shared(dataAt + 1600);
    shared.table(0, 0, 2).entry(16, 3, kSub | tableAt).entry(24, 14, kSub | tableAt);
    shared.table(tableAt, 0, 100);
    for (std::uint32_t i = 0; i < 100; ++i) {
        shared.entry(tableAt + 16 + 8 * i, i + 1, dataAt + 16 * i).dataEntry(dataAt + 16 * i, 0, 0);
    }
    const ResourceDirectory sharedRead = readDirectory(shared.bytes);
    EXPECT_EQ(sharedRead.getNumberOfResources(3), 100u);
    EXPECT_EQ(sharedRead.getNumberOfResources(14), 100u);
    EXPECT_FALSE(sharedRead.wasCut());

    ResourceBuilder many;
    // i % 7 + 1 spreads the resources over types 1 to 7, and each i also goes into "N". That makes
    // 8 types, 600 resources and 600 languages, with both small and empty data.
    for (std::uint32_t i = 1; i <= 300; ++i)
        many.add(i % 7 + 1, i, 1033, {1, 2, 3}).add("N", i, 0, {});
    const ResourceDirectory manyRead = readDirectory(many.build(0x1000));
    EXPECT_EQ(manyRead.getNumberOfResources("N"), 300u);
    EXPECT_FALSE(manyRead.wasCut());
}

// wasCut says the tree read is not all that the bytes describe.
TEST(ResourceRead, WhatIsLeftOutMarksTheReadAsCut) {
    struct Case {
        const char* label;
        void (*shape)(Section&);
        bool cut;
    };
    // Each shape is written into 160 zero bytes read at 0x1000. Data of size 0 is never missing,
    // so its address does not matter, while 0x1FF0 is offset 0xFF0 and lies outside. Twenty
    // entries would need 16 + 160 = 176 bytes. The string at 40 can be read, but its length is 0,
    // and a named entry without a name counts as cut too.
    const Case cases[] = {
        {"WellFormed",
         [](Section& s) { s.table(0, 0, 1).entry(16, 3, 24).dataEntry(24, 0x1028, 4); }, false},
        {"EmptyDataAnywhere",
         [](Section& s) { s.table(0, 0, 1).entry(16, 3, 24).dataEntry(24, 0xDEAD0000, 0); }, false},
        {"DataOutsideTheSection",
         [](Section& s) { s.table(0, 0, 1).entry(16, 3, 24).dataEntry(24, 0x1FF0, 4); }, true},
        {"DataEntryOutside", [](Section& s) { s.table(0, 0, 1).entry(16, 3, 0x7000); }, true},
        {"TableOutside", [](Section& s) { s.table(0, 0, 1).entry(16, 3, kSub | 0x7000); }, true},
        {"EntriesOutside", [](Section& s) { s.table(0, 0, 20); }, true},
        {"NameOutside",
         [](Section& s) { s.table(0, 1, 0).entry(16, kSub | 0x7000, 24).dataEntry(24, 0, 0); },
         true},
        {"EmptyName",
         [](Section& s) { s.table(0, 1, 0).entry(16, kSub | 40, 24).dataEntry(24, 0, 0); }, true},
        {"TableOnItsOwnPath", [](Section& s) { s.table(0, 0, 1).entry(16, 3, kSub | 0); }, true},
        {"TablesSharedAtEveryLevel",
         [](Section& s) {
             // 30 entries on the paths, 20 in the bound.
             for (std::uint32_t level = 0; level < 4; ++level) {
                 // The four levels hold 2 + 4 + 8 + 16 = 30 entries, against 160 / 8 = 20. The
                 // last offset, 128, leads to zero bytes inside the section, an empty table, so
                 // only the bound can cause the cut.
                 const std::uint32_t next = kSub | ((level + 1) * 32);
                 s.table(level * 32, 0, 2)
                     .entry(level * 32 + 16, 1, next)
                     .entry(level * 32 + 24, 2, next);
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Section s(160);
        c.shape(s);
        EXPECT_EQ(readDirectory(s.bytes).wasCut(), c.cut);
    }
}

TEST(ResourceRead, NestingPastTheLimitMarksTheReadAsCut) {
    // The same chain as in the nesting test above. Its last table lies inside the section and its
    // 40 entries are well within the bound, so nothing but the nesting limit can set the mark.
    Section s(40 * 24 + 16);
    for (std::uint32_t level = 0; level < 40; ++level) {
        s.table(level * 24, 0, 1).entry(level * 24 + 16, level, kSub | ((level + 1) * 24));
    }
    EXPECT_TRUE(readDirectory(s.bytes).wasCut());
}
