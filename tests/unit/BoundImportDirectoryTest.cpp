// Reading, changing, rebuilding and writing the bound import directory.
#include <gtest/gtest.h>

#include <kesto/BoundImportDirectory.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 1;
constexpr std::uint32_t kOffset = 0x40;  // where the block is put in the file

// A file of kOffset filler bytes followed by the block.
std::string fileWith(const TempDir& dir, const char* name, const ByteVector& block) {
    ByteVector bytes(kOffset, 0xCC);
    // GCC 12 -O2: memmove out of bounds in the inlined insert
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    bytes.insert(bytes.end(), block.begin(), block.end());
    KESTO_GCC12_FALSE_POSITIVE_END
    writeFile(dir / name, bytes);
    return (dir / name).string();
}

std::vector<std::string> names(const BoundImportDirectory& directory) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < directory.calcNumberOfModules(); ++i) {
        out.push_back(directory.getModuleName(i));
    }
    return out;
}

}  // namespace

TEST(BoundImportDirectory, ZeroOffsetOrSizeChangesNothingEvenWithoutAFile) {
    TempDir dir;
    BoundImportDirectory directory;
    directory.addBoundImport("a.dll", 1, 0, 0);
    directory.read((dir / "missing").string(), 0, 16);
    directory.read((dir / "missing").string(), 16, 0);
    EXPECT_EQ(names(directory), std::vector<std::string>{"a.dll"});
}

TEST(BoundImportDirectory, ReadsDescriptorsAndForwarderReferences) {
    TempDir dir;
    // KERNEL32 forwards to NTDLL, which is also bound: the names are stored once.
    const BuiltBoundImports built = buildBoundImports({{"KERNEL32.dll", 0x11111111, 1},
                                                       {"NTDLL.DLL", 0x22222222, 0},
                                                       {"NTDLL.DLL", 0x22222222, 0},
                                                       {"USER32.dll", 0x33333333, 0}});
    BoundImportDirectory directory;
    directory.read(fileWith(dir, "f", built.bytes), kOffset,
                   static_cast<std::uint32_t>(built.bytes.size()));
    EXPECT_EQ(names(directory),
              (std::vector<std::string>{"KERNEL32.dll", "NTDLL.DLL", "NTDLL.DLL", "USER32.dll"}));
    EXPECT_EQ(directory.getTimeDateStamp(0), 0x11111111u);
    EXPECT_EQ(directory.getNumberOfModuleForwarderRefs(0), 1);
    EXPECT_EQ(directory.getOffsetModuleName(1), built.nameOffsets[1]);
    EXPECT_EQ(directory.getOffsetModuleName(2), built.nameOffsets[1]);

    // Kept offsets reproduce the entries byte for byte.
    ByteVector rebuilt;
    directory.rebuild(rebuilt, false);
    EXPECT_EQ(ByteVector(rebuilt.begin(), rebuilt.begin() + 40),
              ByteVector(built.bytes.begin(), built.bytes.begin() + 40));
}

TEST(BoundImportDirectory, BlockEdges) {
    TempDir dir;
    const ByteVector terminatorOnly(8, 0);
    // One entry whose name runs to the end of the block, and no all-zero entry: the
    // entry stays and the name ends where the block does. The last 7 bytes are not a
    // whole entry.
    const ByteVector unterminated = {1, 0, 0, 0, 8, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    // An entry whose name offset points at the last byte, a 0 byte.
    const ByteVector emptyName = {1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* label;
        ByteVector block;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{"OnlyTheTerminator", terminatorOnly, {}},
                          Case{"NoTerminatorNoNameEnd", unterminated, {"abcdefg"}},
                          Case{"NameOnTheLastByte", emptyName, {""}}}) {
        SCOPED_TRACE(c.label);
        BoundImportDirectory directory;
        directory.read(fileWith(dir, "f", c.block), kOffset,
                       static_cast<std::uint32_t>(c.block.size()));
        EXPECT_EQ(names(directory), c.expected);
    }
}

TEST(BoundImportDirectory, ReadAppendsAndLeavesEarlierNamesAlone) {
    TempDir dir;
    const BuiltBoundImports first = buildBoundImports({{"first.dll", 1, 0}});
    // A longer block whose bytes at the first block's name offset hold another name.
    const BuiltBoundImports second = buildBoundImports({{"x.dll", 2, 0}, {"second.dll", 3, 0}});
    BoundImportDirectory directory;
    directory.read(fileWith(dir, "a", first.bytes), kOffset,
                   static_cast<std::uint32_t>(first.bytes.size()));
    directory.read(fileWith(dir, "b", second.bytes), kOffset,
                   static_cast<std::uint32_t>(second.bytes.size()));
    EXPECT_EQ(names(directory), (std::vector<std::string>{"first.dll", "x.dll", "second.dll"}));
}

TEST(BoundImportDirectory, ReadThrowSites) {
    TempDir dir;
    // Two entries, the all-zero one, and "ok": the second entry's name offset equals
    // the block's size (27).
    const ByteVector badOffset = {1, 0, 0, 0, 24, 0, 0, 0, 2, 0, 0,   0,   27, 0,
                                  0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 'o', 'k', 0};
    const std::string path = fileWith(dir, "f", badOffset);
    BoundImportDirectory directory;
    directory.addBoundImport("old.dll", 9, 0, 0);
    EXPECT_KESTO_THROW(directory.read(path, kOffset, 27), InvalidFormat, kUnit, 118);
    // The entries of the call stay, with the names read before the failing one.
    EXPECT_EQ(names(directory), (std::vector<std::string>{"old.dll", "ok", ""}));

    EXPECT_KESTO_THROW(directory.read(path, kOffset, 28), InvalidFormat, kUnit, 91);
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), kOffset, 8), CannotOpenFile,
                       kUnit, 86);

    // Many entries aimed at one long name would hold more than the file.
    ByteVector shared;
    for (int i = 0; i < 100; ++i) {
        shared.insert(shared.end(), {1, 0, 0, 0, 0x28, 0x03, 0, 0});  // name at 0x328 = 808
    }
    shared.resize(808, 0);
    shared.resize(808 + 500, 'n');
    shared.push_back(0);
    BoundImportDirectory overlapping;
    EXPECT_KESTO_THROW(overlapping.read(fileWith(dir, "shared", shared), kOffset,
                                        static_cast<std::uint32_t>(shared.size())),
                       InvalidFormat, kUnit, 121);
}

TEST(BoundImportDirectory, NamesByCaseAndExactly) {
    BoundImportDirectory directory;
    directory.addBoundImport("Kernel32.dll", 1, 0, 0);
    directory.addBoundImport("user32.dll", 2, 0, 0);
    EXPECT_KESTO_THROW(directory.addBoundImport("KERNEL32.DLL", 3, 0, 0), EntryAlreadyExists, kUnit,
                       33);
    EXPECT_EQ(directory.calcNumberOfModules(), 2u);
    EXPECT_EQ(directory.getModuleIndex("user32.dll"), 1u);
    EXPECT_KESTO_THROW(directory.getModuleIndex("kernel32.dll"), InvalidName, kUnit, 58);

    // Remove takes every exact match; entries set to the same name count too.
    directory.addBoundImport("gdi32.dll", 3, 0, 0);
    directory.setModuleName(2, "user32.dll");
    directory.removeBoundImport("USER32.DLL");
    EXPECT_EQ(directory.calcNumberOfModules(), 3u);
    directory.removeBoundImport("user32.dll");
    EXPECT_EQ(names(directory), std::vector<std::string>{"Kernel32.dll"});
    directory.clear();
    EXPECT_EQ(directory.calcNumberOfModules(), 0u);
}

TEST(BoundImportDirectory, RebuildLayout) {
    BoundImportDirectory directory;
    ByteVector bytes;
    directory.rebuild(bytes, true);
    EXPECT_EQ(bytes, ByteVector(8, 0));
    EXPECT_EQ(directory.size(), 8u);

    directory.addBoundImport("ten-chars!", 0xAABBCCDD, 100, 0);
    directory.addBoundImport("twelve-chars", 1, 200, 3);
    for (bool recompute : {true, false}) {
        SCOPED_TRACE(recompute);
        directory.rebuild(bytes, recompute);
        ASSERT_EQ(bytes.size(), 48u);
        EXPECT_EQ(directory.size(), 48u);
        EXPECT_EQ(ByteVector(bytes.begin(), bytes.begin() + 4),
                  (ByteVector{0xDD, 0xCC, 0xBB, 0xAA}));
        EXPECT_EQ(bytes[4], recompute ? 24 : 100);
        EXPECT_EQ(bytes[12], recompute ? 35 : 200);
        EXPECT_EQ(bytes[14], 3);
        EXPECT_EQ(ByteVector(bytes.begin() + 16, bytes.begin() + 24), ByteVector(8, 0));
        EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 34), "ten-chars!");
        EXPECT_EQ(std::string(bytes.begin() + 35, bytes.begin() + 47), "twelve-chars");
        EXPECT_EQ(bytes[47], 0);
    }
    EXPECT_EQ(directory.getOffsetModuleName(0), 100);
}

TEST(BoundImportDirectory, WriteCreatesOrOverwritesOnlyTheBlock) {
    TempDir dir;
    BoundImportDirectory directory;
    directory.addBoundImport("a.dll", 1, 0, 0);
    ByteVector expected;
    directory.rebuild(expected, true);

    directory.write((dir / "new").string(), 4, true);
    ByteVector created = readFile(dir / "new");
    EXPECT_EQ(ByteVector(created.begin() + 4, created.end()), expected);

    writeFile(dir / "old", ByteVector(64, 0xEE));
    directory.write((dir / "old").string(), 4, true);
    ByteVector old = readFile(dir / "old");
    ASSERT_EQ(old.size(), 64u);
    EXPECT_EQ(ByteVector(old.begin() + 4, old.begin() + 4 + 22), expected);
    EXPECT_EQ(old[3], 0xEE);
    EXPECT_EQ(old[26], 0xEE);

    EXPECT_KESTO_THROW(directory.write((dir / "no" / "such").string(), 0, true), CannotOpenFile,
                       kUnit, 204);
}
