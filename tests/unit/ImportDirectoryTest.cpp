// Reading the import directory of both widths from small built images.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <type_traits>

#include <kesto/ImportDirectory.h>

#include "ExpectError.h"
#include "GccFalsePositives.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::uint32_t kRva = 0x2000;
// Larger than any block a reader once took at a time: tables and names of real size.
constexpr std::uint32_t kLargeBlock = 16 * 1024;
constexpr std::int32_t kUnit = 5;

template <int bits>
using Header = std::conditional_t<bits == 32, PeHeader32, PeHeader64>;

// An image with one section at kRva holding the import tables, then `tail`, which thus
// ends the file.
template <int bits>
struct Fixture {
    static constexpr std::uint32_t W = bits / 8;

    explicit Fixture(const std::vector<ImportModule>& modules, const ByteVector& tail = {},
                     SectionOptions options = {})
        : built(buildImports(bits, modules, kRva)) {
        ByteVector body = built.bytes;
        body.insert(body.end(), tail.begin(), tail.end());
        image = ImageBuilder(bits)
                    .section(".idata", kRva, body, options)
                    .directory(kImportTable, kRva, built.directorySize)
                    .build();
    }

    // File offset and RVA of a place in the section.
    std::uint32_t at(std::uint32_t place) const { return image.layout.sectionData[0] + place; }
    static std::uint32_t rva(std::uint32_t place) { return kRva + place; }
    // Place of the end of the section, which is the end of the file.
    std::uint32_t end() const {
        return static_cast<std::uint32_t>(image.bytes.size()) - image.layout.sectionData[0];
    }
    const ImportModulePlaces& module(std::size_t i) const { return built.modules[i]; }

    void read(ImportDirectory<bits>& directory, const TempDir& dir, const char* name,
              std::optional<std::uint32_t> size = std::nullopt) const {
        const std::string path = image.writeTo(dir / name);
        Header<bits> header;
        header.read(path, 0x80);
        directory.read(path, at(0), size.value_or(built.directorySize), header);
    }
    ImportDirectory<bits> read(const TempDir& dir, const char* name) const {
        ImportDirectory<bits> directory;
        read(directory, dir, name);
        return directory;
    }

    BuiltImports built;
    Image image;
};

const std::vector<ImportModule> kTwoModules = {
    {"KERNEL32.dll", {byName("ExitProcess", 0x11), byOrdinal(16), byName("Sleep", 0x2A)}},
    {"old.dll", {byName("Legacy", 7), byOrdinal(3)}, /*lookupTable=*/false, 0x1234, 5},
};

template <typename T>
class ImportDirectoryTest : public ::testing::Test {};
using Widths = ::testing::Types<std::integral_constant<int, 32>, std::integral_constant<int, 64>>;
TYPED_TEST_SUITE(ImportDirectoryTest, Widths);

}  // namespace

TYPED_TEST(ImportDirectoryTest, ReadsModulesTablesHintsAndNames) {
    constexpr int bits = TypeParam::value;
    using Thunk = typename ThunkWidth<bits>::Thunk;
    const Thunk flag = ThunkWidth<bits>::kOrdinalFlag;
    TempDir dir;
    const Fixture<bits> f(kTwoModules);
    const auto modules = f.read(dir, "f").getModules();
    ASSERT_EQ(modules.size(), 2u);

    const ImportedModule<bits>& kernel = modules[0];
    EXPECT_EQ(kernel.name, "KERNEL32.dll");
    EXPECT_EQ(kernel.descriptor.OriginalFirstThunk, f.rva(f.module(0).lookupTable));
    EXPECT_EQ(kernel.descriptor.Name, f.rva(f.module(0).name));
    EXPECT_EQ(kernel.descriptor.FirstThunk, f.rva(f.module(0).addressTable));
    const std::vector<ImportedFunction<bits>> lookup = {
        {f.rva(f.module(0).hintNames[0]), 0x11, "ExitProcess"},
        {flag | 16, 0, ""},
        {f.rva(f.module(0).hintNames[2]), 0x2A, "Sleep"},
    };
    EXPECT_EQ(kernel.lookupTable, lookup);
    // With a lookup table, the address table keeps only its thunks, although they are equal.
    ASSERT_EQ(kernel.addressTable.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kernel.addressTable[i].thunk, lookup[i].thunk);
        EXPECT_EQ(kernel.addressTable[i].hint, 0);
        EXPECT_EQ(kernel.addressTable[i].name, "");
    }
    EXPECT_TRUE(kernel.lookupTable[1].isByOrdinal());
    EXPECT_EQ(kernel.lookupTable[1].getOrdinal(), 16);

    // Without a lookup table, the names come through the address table.
    const ImportedModule<bits>& old = modules[1];
    EXPECT_EQ(old.name, "old.dll");
    EXPECT_EQ(old.descriptor.OriginalFirstThunk, 0u);
    EXPECT_EQ(old.descriptor.TimeDateStamp, 0x1234u);
    EXPECT_EQ(old.descriptor.ForwarderChain, 5u);
    EXPECT_TRUE(old.lookupTable.empty());
    const std::vector<ImportedFunction<bits>> address = {
        {f.rva(f.module(1).hintNames[0]), 7, "Legacy"},
        {flag | 3, 0, ""},
    };
    EXPECT_EQ(old.addressTable, address);
}

TYPED_TEST(ImportDirectoryTest, DescriptorTableEnds) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    const Fixture<bits> f({{"a.dll", {byOrdinal(1)}}, {"b.dll", {}}, {"c.dll", {}}});
    auto names = [](const ImportDirectory<bits>& d) {
        std::vector<std::string> out;
        for (const auto& m : d.getModules()) out.push_back(m.name);
        return out;
    };
    struct Case {
        const char* label;
        std::uint32_t size;
        std::vector<std::string> expected;
    };
    for (const Case& c : {
             Case{"OneDescriptorWithoutTerminator", 20, {"a.dll"}},
             Case{"RoomForTwoAndAHalf", 50, {"a.dll", "b.dll"}},
             Case{"AllFourWithTerminator", 80, {"a.dll", "b.dll", "c.dll"}},
             Case{"BytesBehindTheTerminatorIgnored", 100, {"a.dll", "b.dll", "c.dll"}},
         }) {
        SCOPED_TRACE(c.label);
        ImportDirectory<bits> directory;
        f.read(directory, dir, "f", c.size);
        EXPECT_EQ(names(directory), c.expected);
    }

    // A first descriptor of zeros gives no modules, and replaces an earlier result.
    Fixture<bits> zeroFirst = f;
    zeroFirst.image.putBytes(zeroFirst.at(0), ByteVector(20, 0));
    ImportDirectory<bits> directory = f.read(dir, "good");
    zeroFirst.read(directory, dir, "zero");
    EXPECT_EQ(directory.calcNumberOfModules(), 0u);
}

TYPED_TEST(ImportDirectoryTest, DescriptorWithOnlyATimeStampIsAModule) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    Fixture<bits> f({{"a.dll", {byOrdinal(1)}}});
    f.image.putBytes(f.at(0), ByteVector(20, 0));
    f.image.putU32(f.at(4), 0xFFFFFFFF);
    // Name and FirstThunk 0 are RVA 0, file offset 0: blank the "MZ" there so both are empty.
    f.image.putU16(0, 0);
    ImportDirectory<bits> directory;
    f.read(directory, dir, "f", 20);
    ASSERT_EQ(directory.calcNumberOfModules(), 1u);
    EXPECT_EQ(directory.getModules()[0].descriptor.TimeDateStamp, 0xFFFFFFFFu);
    EXPECT_EQ(directory.getModules()[0].name, "");
    EXPECT_TRUE(directory.getModules()[0].addressTable.empty());
}

TYPED_TEST(ImportDirectoryTest, LongNamesTakeSeveralChunks) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    const std::string hundred(100, 'h');
    const std::string long250(250, 'l');
    const Fixture<bits> f({{hundred, {byName(long250, 1)}}, {std::string(99, 'n'), {}}});
    const auto directory = f.read(dir, "f");
    EXPECT_EQ(directory.getModules()[0].name, hundred);
    EXPECT_EQ(directory.getModules()[0].lookupTable[0].name, long250);
    EXPECT_EQ(directory.getModules()[1].name, std::string(99, 'n'));
}

TYPED_TEST(ImportDirectoryTest, NamesAtTheEndOfTheFileHoldOnlyTheBytesThere) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    // The file ends in hint 7 and "tail!" without a 0 byte. Before it is read, a name of
    // 199 letters leaves its last chunk full of letters.
    const ByteVector tail = {7, 0, 't', 'a', 'i', 'l', '!'};
    Fixture<bits> f({{std::string(199, 'A'), {byName("x")}}, {"b.dll", {}}}, tail);
    const std::uint32_t tailPlace = f.end() - 7;
    f.image.putU32(f.at(f.module(1).descriptor + 12), f.rva(tailPlace + 2));
    f.image.putU32(f.at(f.module(0).lookupTable), f.rva(tailPlace));
    const auto directory = f.read(dir, "f");
    EXPECT_EQ(directory.getModules()[0].name, std::string(199, 'A'));
    EXPECT_EQ(directory.getModules()[1].name, "tail!");
    EXPECT_EQ(directory.getModules()[0].lookupTable[0].hint, 7);
    EXPECT_EQ(directory.getModules()[0].lookupTable[0].name, "tail!");
}

TYPED_TEST(ImportDirectoryTest, TablesHintsAndNamesAcrossManyReadWindows) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    // Tables and hint/name entries of several windows, with names of lengths that put
    // hints and names across the window edges at every phase; the names run up to
    // 150 letters, past a single chunk of the thunk tables.
    std::vector<ImportModule> modules;
    std::uint32_t total = 0;
    for (std::uint32_t m = 0; total < 3 * kLargeBlock; ++m) {
        ImportModule module{
            std::string(1 + m % 37, static_cast<char>('a' + m % 26)) + ".dll", {}, m % 3 != 0};
        for (std::uint32_t i = 0; i < 300; ++i) {
            const std::uint32_t length = 1 + (m * 300 + i) % 150;
            module.imports.push_back(
                i % 17 == 5 ? byOrdinal(static_cast<std::uint16_t>(i))
                            : byName(std::string(length, static_cast<char>('A' + i % 26)),
                                     static_cast<std::uint16_t>(i)));
            total += length + 2 + bits / 4;
        }
        modules.push_back(std::move(module));
    }
    const Fixture<bits> f(modules);
    const auto read = f.read(dir, "f").getModules();
    ASSERT_EQ(read.size(), modules.size());
    for (std::size_t m = 0; m < modules.size(); ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(read[m].name, modules[m].name);
        const auto& table = modules[m].lookupTable ? read[m].lookupTable : read[m].addressTable;
        ASSERT_EQ(table.size(), modules[m].imports.size());
        EXPECT_EQ(read[m].addressTable.size(), modules[m].imports.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Import& expected = modules[m].imports[i];
            EXPECT_EQ(table[i].isByOrdinal(), expected.ordinal.has_value());
            EXPECT_EQ(table[i].name, expected.name);
            EXPECT_EQ(table[i].hint, expected.hint);
            EXPECT_EQ(table[i].thunk, expected.ordinal
                                          ? (ThunkWidth<bits>::kOrdinalFlag | *expected.ordinal)
                                          : f.rva(f.module(m).hintNames[i]));
        }
    }
}

TYPED_TEST(ImportDirectoryTest, TableEndingExactlyAtTheEndOfTheFileReads) {
    constexpr int bits = TypeParam::value;
    constexpr std::uint32_t W = bits / 8;
    TempDir dir;
    // The file ends in one entry of all ones and a zero entry.
    ByteVector tail(W, 0xFF);
    // GCC 12 -O2: memmove out of bounds in the inlined resize
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    tail.resize(2 * W, 0);
    KESTO_GCC12_FALSE_POSITIVE_END
    Fixture<bits> f({{"a.dll", {byOrdinal(1)}}}, tail);
    f.image.putU32(f.at(f.module(0).descriptor), f.rva(f.end() - 2 * W));
    const auto directory = f.read(dir, "f");
    ASSERT_EQ(directory.getModules()[0].lookupTable.size(), 1u);
    EXPECT_EQ(directory.getModules()[0].lookupTable[0].thunk,
              static_cast<typename ThunkWidth<bits>::Thunk>(~0ull));
}

TYPED_TEST(ImportDirectoryTest, ThrowSitesKeepTheEarlierModules) {
    constexpr int bits = TypeParam::value;
    constexpr std::uint32_t W = bits / 8;
    TempDir dir;
    // The file ends in W bytes of ones and W zero bytes.
    ByteVector tail(W, 0xFF);
    tail.resize(2 * W, 0);
    const Fixture<bits> base(kTwoModules, tail);
    const auto& m0 = base.module(0);
    const auto& m1 = base.module(1);
    const std::uint32_t end = base.end();
    // A table at end - (2W - 1): its first entry is non-zero, its second ends one byte
    // behind the end of the file.
    const std::uint32_t straddling = base.rva(end - (2 * W - 1));

    struct Case {
        const char* label;
        std::int32_t location;
        std::function<void(Image&)> patch;
        std::optional<std::uint32_t> size = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"DirectoryOneBytePastTheFile", 405, [](Image&) {},
         static_cast<std::uint32_t>(base.image.bytes.size()) - base.at(0) + 1},
        {"ModuleNameUntranslatable", 453,
         [&](Image& i) { i.putU32(base.at(m0.descriptor + 12), 0x9000); }},
        {"LookupTableUntranslatable", 486,
         [&](Image& i) { i.putU32(base.at(m0.descriptor + 0), 0x9000); }},
        {"LookupEntryOneBytePastTheFile", 493,
         [&](Image& i) { i.putU32(base.at(m0.descriptor + 0), straddling); }},
        {"AddressTableUntranslatable", 515,
         [&](Image& i) { i.putU32(base.at(m1.descriptor + 16), 0x9000); }},
        {"AddressEntryOneBytePastTheFile", 522,
         [&](Image& i) { i.putU32(base.at(m1.descriptor + 16), straddling); }},
        {"LookupHintNameUntranslatable", 552,
         [&](Image& i) { i.putU32(base.at(m0.lookupTable), 0x9000); }},
        {"LookupHintOnTheLastByte", 561,
         [&](Image& i) { i.putU32(base.at(m0.lookupTable), base.rva(end - 1)); }},
        {"AddressHintNameUntranslatable", 590,
         [&](Image& i) { i.putU32(base.at(m1.addressTable), 0x9000); }},
        {"AddressHintOnTheLastByte", 599,
         [&](Image& i) { i.putU32(base.at(m1.addressTable), base.rva(end - 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImportDirectory<bits> directory = base.read(dir, "good");
        const auto before = directory.getModules();
        Fixture<bits> broken = base;
        c.patch(broken.image);
        EXPECT_KESTO_THROW(broken.read(directory, dir, "broken", c.size), InvalidFormat, kUnit,
                           c.location);
        EXPECT_EQ(directory.getModules(), before);
    }

    // The hint on the last two bytes is read; the name behind it is empty.
    Fixture<bits> lastTwo = base;
    lastTwo.image.putU32(lastTwo.at(m0.lookupTable), base.rva(end - 2));
    EXPECT_EQ(lastTwo.read(dir, "two").getModules()[0].lookupTable[0].name, "");

    ImportDirectory<bits> directory;
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), 0x200, 40, Header<bits>()),
                       CannotOpenFile, kUnit, 400);
    // Too small for one descriptor: refused before the file is even opened.
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), 0x200, 19, Header<bits>()),
                       InvalidFormat, kUnit, 392);
}

TYPED_TEST(ImportDirectoryTest, EntryCheckTranslationFailurePassesOutUnchanged) {
    constexpr int bits = TypeParam::value;
    constexpr std::uint32_t W = bits / 8;
    TempDir dir;
    // The section's raw data ends in one non-zero entry; the file goes on with a second
    // section's non-zero bytes. The walk reads on into those, and the entry after them
    // lies in the first section's virtual tail, which has no raw data.
    const ByteVector tail(W, 0x01);
    const BuiltImports built = buildImports(bits, {{"a.dll", {byOrdinal(1)}}}, kRva);
    ByteVector body = built.bytes;
    body.resize(0x200 - W, 0);  // so that the second section's raw data follows directly
    body.insert(body.end(), tail.begin(), tail.end());
    const auto bodySize = static_cast<std::uint32_t>(body.size());
    SectionOptions withVirtualTail;
    withVirtualTail.virtualSize = 0x1000;
    Image image = ImageBuilder(bits)
                      .section(".idata", kRva, body, withVirtualTail)
                      .section(".data", 0x4000, ByteVector(64, 0x02))
                      .directory(kImportTable, kRva, built.directorySize)
                      .build();
    image.putU32(image.layout.sectionData[0] + built.modules[0].descriptor, kRva + bodySize - W);
    const std::string path = image.writeTo(dir / "f");
    Header<bits> header;
    header.read(path, 0x80);
    ImportDirectory<bits> directory;
    EXPECT_KESTO_THROW(
        directory.read(path, image.layout.sectionData[0], built.directorySize, header),
        InvalidOffset, 7, 889);
}

TYPED_TEST(ImportDirectoryTest, TablesSharedByEveryDescriptorAreRefused) {
    constexpr int bits = TypeParam::value;
    TempDir dir;
    // A real pattern first: OriginalFirstThunk and FirstThunk at one table reads.
    Fixture<bits> shared({{"a.dll", {byName("f", 1), byName("g", 2)}}});
    shared.image.putU32(shared.at(shared.module(0).descriptor + 16),
                        shared.rva(shared.module(0).lookupTable));
    const auto module = shared.read(dir, "shared").getModules()[0];
    EXPECT_EQ(module.lookupTable.size(), 2u);
    EXPECT_EQ(module.addressTable.size(), 2u);

    // 200 descriptors all aimed at one table of 200 entries would take far more than
    // the file holds.
    std::vector<ImportModule> modules(200, ImportModule{"m", {}});
    modules[0].imports.assign(200, byOrdinal(1));
    Fixture<bits> f(modules);
    for (std::uint32_t i = 1; i < 200; ++i) {
        f.image.putU32(f.at(f.module(i).descriptor), f.rva(f.module(0).lookupTable));
        f.image.putU32(f.at(f.module(i).descriptor + 16), f.rva(f.module(0).addressTable));
    }
    ImportDirectory<bits> directory;
    EXPECT_KESTO_THROW(f.read(directory, dir, "f"), InvalidFormat, kUnit, 610);
    EXPECT_EQ(directory.calcNumberOfModules(), 0u);
}

// The ordinal flag is bit 31 in PE32 and only bit 63 in PE32+, where a by-name entry's
// hint/name RVA is its low 32 bits.
TEST(ImportDirectoryWidths, OrdinalFlagAndHintNameRva) {
    TempDir dir;
    ByteVector high(0x20, 0);
    high[0x10] = 9;  // hint 9, name "hi"
    high[0x12] = 'h';
    high[0x13] = 'i';
    auto build = [&](int bits) {
        return ImageBuilder(bits)
            .section(".idata", kRva, buildImports(bits, {{"a.dll", {byName("f")}}}, kRva).bytes)
            .section(".high", 0x80000000, high)
            .build();
    };
    const BuiltImports places = buildImports(32, {{"a.dll", {byName("f")}}}, kRva);
    const std::uint32_t slot = places.modules[0].lookupTable;

    Image narrow = build(32);
    narrow.putU32(narrow.layout.sectionData[0] + slot, 0x80000010);
    const std::string narrowPath = narrow.writeTo(dir / "32");
    PeHeader32 header32;
    header32.read(narrowPath, 0x80);
    ImportDirectory<32> directory32;
    directory32.read(narrowPath, narrow.layout.sectionData[0], 40, header32);
    const ImportedFunction<32>& byOrdinal16 = directory32.getModules()[0].lookupTable[0];
    EXPECT_TRUE(byOrdinal16.isByOrdinal());
    EXPECT_EQ(byOrdinal16.getOrdinal(), 16);
    EXPECT_EQ(byOrdinal16.name, "");

    const BuiltImports places64 = buildImports(64, {{"a.dll", {byName("f")}}}, kRva);
    for (std::uint64_t thunk : {0x0000000080000010ull, 0x7FFFFFFF80000010ull}) {
        SCOPED_TRACE(thunk);
        Image wide = build(64);
        wide.putU64(wide.layout.sectionData[0] + places64.modules[0].lookupTable, thunk);
        const std::string widePath = wide.writeTo(dir / "64");
        PeHeader64 header64;
        header64.read(widePath, 0x80);
        ImportDirectory<64> directory64;
        directory64.read(widePath, wide.layout.sectionData[0], 40, header64);
        const ImportedFunction<64>& entry = directory64.getModules()[0].lookupTable[0];
        EXPECT_FALSE(entry.isByOrdinal());
        EXPECT_EQ(entry.thunk, thunk);
        EXPECT_EQ(entry.hint, 9);
        EXPECT_EQ(entry.name, "hi");
    }
}
