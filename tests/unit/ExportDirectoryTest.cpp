// Reading, rebuilding and writing the export directory.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <kesto/ExportDirectory.h>

#include "ExpectError.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::uint32_t kRva = 0x3000;
// Larger than any block a reader once took at a time: tables and names of real size.
constexpr std::uint32_t kLargeBlock = 16 * 1024;
constexpr std::int32_t kUnit = 3;

// An image with one section at kRva holding the export directory, then `tail`, which
// thus ends the file.
struct Fixture {
    // The members are declared in the order bits, built, image, and the image is made from the
    // other two. The tail goes into a copy of the directory's bytes, so size() still gives the
    // directory alone while the file runs on behind it.
    explicit Fixture(const ExportTable& table, const ByteVector& tail = {}, int width = 32)
        : bits(width), built(buildExports(table, kRva)) {
        ByteVector body = built.bytes;
        body.insert(body.end(), tail.begin(), tail.end());
        image = ImageBuilder(bits).section(".edata", kRva, body).build();
    }

    // A place is an offset from the start of the directory. at() turns it into a file offset for
    // patching the image, rva() into the address that the directory's own fields store.
    std::uint32_t at(std::uint32_t place) const { return image.layout.sectionData[0] + place; }
    static std::uint32_t rva(std::uint32_t place) { return kRva + place; }
    // The place just behind the last byte of the file, tail included; it relies on the section
    // being the last thing in the file.
    std::uint32_t end() const {
        return static_cast<std::uint32_t>(image.bytes.size()) - image.layout.sectionData[0];
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(built.bytes.size()); }

    // Writes the image, reads the PE header of the matching width at 0x80, then reads the
    // directory into the caller's object. That object may already have contents, which is how the
    // tests see what a failed read leaves behind. A given size replaces the true one.
    void read(ExportDirectory& directory, const TempDir& dir, const char* name,
              std::optional<std::uint32_t> size = std::nullopt) const {
        const std::string path = image.writeTo(dir / name);
        // The parameter hides the member function of the same name, hence this->.
        const std::uint32_t length = size.value_or(this->size());
        if (bits == 32) {
            PeHeader32 header;
            header.read(path, 0x80);
            directory.read(path, at(0), length, header);
        } else {
            PeHeader64 header;
            header.read(path, 0x80);
            directory.read(path, at(0), length, header);
        }
    }
    ExportDirectory read(const TempDir& dir, const char* name) const {
        ExportDirectory directory;
        read(directory, dir, name);
        return directory;
    }

    int bits;
    BuiltExports built;
    Image image;
};

// The middle function has no name, so there are three addresses but two names, and the second
// entry of the ordinal table is 2.
const ExportTable kThreeFunctions = {
    "lib.dll", 1, 0x5F5E0FF, {{0x1000, "alpha"}, {0x1010, ""}, {0x1020, "gamma"}}};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Assembles the value byte by byte, low byte first, so the result does not depend on the host's
// byte order or on alignment.
std::uint32_t u32At(const ByteVector& bytes, std::uint32_t at) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

}  // namespace

TEST(ExportDirectory, ZeroOffsetOrSizeChangesNothing) {
    TempDir dir;
    ExportDirectory directory;
    directory.addFunction("kept", 0x1234);
    directory.setBase(7);
    // The file does not exist, so these calls can only succeed if read returns before opening it.
    // An offset or size of zero means there is no directory, not an error.
    directory.read((dir / "missing").string(), 0, 100, PeHeader32());
    directory.read((dir / "missing").string(), 0x200, 0, PeHeader32());
    EXPECT_EQ(directory.calcNumberOfFunctions(), 1u);
    EXPECT_EQ(directory.getBase(), 7u);
}

TEST(ExportDirectory, ReadsFieldsFunctionsAndNamesThroughEitherWidth) {
    // Three functions, one name, whose ordinal-table entry is 2; Base 1 adds nothing.
    const ExportTable table = {
        "lib.dll", 1, 0x5F5E0FF, {{0x1000, ""}, {0x1010, ""}, {0x1020, "third"}}};
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        const Fixture f(table, {}, bits);
        const ExportDirectory directory = f.read(dir, "f");
        EXPECT_EQ(directory.getTimeDateStamp(), 0x5F5E0FFu);
        // getName returns the address of the module name, getNameString the text found there.
        EXPECT_EQ(directory.getName(), f.rva(f.built.moduleName));
        EXPECT_EQ(directory.getNameString(), "lib.dll");
        EXPECT_EQ(directory.getBase(), 1u);
        EXPECT_EQ(directory.getNumberOfFunctions(), 3u);
        EXPECT_EQ(directory.getNumberOfNames(), 1u);
        EXPECT_EQ(directory.getAddressOfFunctions(), f.rva(f.built.addressTable));
        EXPECT_EQ(directory.getAddressOfNames(), f.rva(f.built.namePointers));
        EXPECT_EQ(directory.getAddressOfNameOrdinals(), f.rva(f.built.ordinals));
        ASSERT_EQ(directory.calcNumberOfFunctions(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(directory.getFunctionOrdinal(i), i);
            EXPECT_EQ(directory.getAddressOfFunction(i), 0x1000 + 0x10 * i);
        }
        EXPECT_EQ(directory.getFunctionName(0), "");
        // A function without a name has name address 0 as well as an empty name.
        EXPECT_EQ(directory.getAddressOfName(1), 0u);
        EXPECT_EQ(directory.getFunctionName(2), "third");
        // The builder's names are counted over named functions only, so function 2 owns names[0].
        EXPECT_EQ(directory.getAddressOfName(2), f.rva(f.built.names[0]));
    }
}

TEST(ExportDirectory, ThrowSitesKeepTheEarlierContents) {
    TempDir dir;
    const Fixture base(kThreeFunctions, bytesOf("end"));  // the file ends in "end", no 0 byte
    // The string "end" lies inside the section, so its address translates, but no zero byte
    // follows before the file stops.
    const std::uint32_t tail = base.rva(base.end() - 3);
    const std::uint32_t fileSize = static_cast<std::uint32_t>(base.image.bytes.size());
    // Entries from the address table's start to the end of the file.
    const std::uint32_t roomForFunctions = (fileSize - base.at(base.built.addressTable)) / 4;

    struct Case {
        const char* label;
        std::int32_t location;
        std::function<void(Image&)> patch;
        // Left empty, the directory is read with its true size.
        std::optional<std::uint32_t> size = std::nullopt;
    };
    // Makes a patch that writes one 32-bit value at a place in the directory. Offset and value are
    // captured by copy because they end with this call; base is captured by reference and outlives
    // the cases.
    auto field = [&](std::uint32_t offset, std::uint32_t value) {
        return [=, &base](Image& i) { i.putU32(base.at(offset), value); };
    };
    // 0x9000 lies in no section, so it cannot be translated. The fixed part is 40 bytes, with the
    // name address at 12, the two counts at 20 and 24 and the table addresses at 28, 32 and 36. A
    // count of 0xFFFFFFFF times 4 does not fit in 32 bits, so a bounds check in that width would
    // wrap. The name table moved to end() - 4 has room for one entry where two are needed.
    const std::vector<Case> cases = {
        {"DirectoryOneBytePastTheFile", 69, [](Image&) {}, fileSize - base.at(0) + 1},
        {"SizeBelowTheFixedPart", 71, [](Image&) {}, 39},
        {"NameUntranslatable", 107, field(12, 0x9000)},
        {"NameRunsToTheEndOfTheFile", 114, field(12, tail)},
        {"AddressTableUntranslatable", 135, field(28, 0x9000)},
        {"FourBillionFunctions", 141, field(20, 0xFFFFFFFF)},
        {"AddressTableOneEntryPastTheFile", 141, field(20, roomForFunctions + 1)},
        {"OrdinalTableUntranslatable", 172, field(36, 0x9000)},
        {"FourBillionNames", 176, field(24, 0xFFFFFFFF)},
        {"OrdinalNotBelowNumberOfFunctions", 181,
         [&](Image& i) { i.putU16(base.at(base.built.ordinals + 2), 3); }},
        {"NameTableUntranslatable", 193, field(32, 0x9000)},
        {"NameTableOneEntryPastTheFile", 197, field(32, base.rva(base.end() - 4))},
        {"FunctionNameUntranslatable", 212, field(base.built.namePointers, 0x9000)},
        {"FunctionNameRunsToTheEndOfTheFile", 219, field(base.built.namePointers, tail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Filled from the good image first; the checks after the throw prove that a failed read
        // stores nothing, even when it fails at the last name.
        ExportDirectory directory = base.read(dir, "good");
        // A fresh copy for each case keeps one patch from reaching the next.
        Fixture broken = base;
        c.patch(broken.image);
        EXPECT_KESTO_THROW(broken.read(directory, dir, "broken", c.size), InvalidFormat, kUnit,
                           c.location);
        EXPECT_EQ(directory.getNameString(), "lib.dll");
        EXPECT_EQ(directory.getNumberOfNames(), 2u);
        EXPECT_EQ(directory.calcNumberOfFunctions(), 3u);
        EXPECT_EQ(directory.getFunctionName(2), "gamma");
    }

    // The other side of the table edge: an address table that ends at the end of the file.
    Fixture exact = base;
    // Entries behind the third are whatever bytes follow the table. Read as addresses they are
    // accepted, because only the table's extent is checked here, so the count must match exactly.
    exact.image.putU32(exact.at(20), roomForFunctions);
    EXPECT_EQ(exact.read(dir, "exact").calcNumberOfFunctions(), roomForFunctions);

    ExportDirectory directory;
    // Unlike the zero offset and size cases, these arguments ask for a real read, so the missing
    // file is reported.
    EXPECT_KESTO_THROW(directory.read((dir / "missing").string(), 0x200, 40, PeHeader32()),
                       CannotOpenFile, kUnit, 64);
    // A header of neither width translates nothing.
    struct OtherHeader : PeHeader {
        void readBaseOfData(InputBuffer&) override {}
        void rebuildBaseOfData(OutputBuffer&) const override {}
    };
    const std::string path = base.image.writeTo(dir / "other");
    // The file and the size are good, so the read gets as far as its first translation, the module
    // name, and fails at the same site as an address outside the sections.
    EXPECT_KESTO_THROW(directory.read(path, base.at(0), base.size(), OtherHeader()), InvalidFormat,
                       kUnit, 107);
}

TEST(ExportDirectory, ManyNamePointersAtOneLongNameAreRefused) {
    TempDir dir;
    ExportTable table{"lib.dll", 1, 0, {}};
    // Appended rather than "f" + ...: GCC 12 -O2 (mingw-w64) reports an overlapping copy in
    // the inlined concatenation, at the end of the test where no pragma reaches.
    for (int i = 0; i < 40; ++i) {
        table.functions.push_back({0x1000, std::string("f").append(std::to_string(i))});
    }
    // Function 40 owns the long name; with its zero byte it takes 601 bytes.
    table.functions.push_back({0x1000, std::string(600, 'n')});
    Fixture f(table);
    for (std::uint32_t j = 0; j < 40; ++j) {
        // Pointers 0 to 39 now lead to the long name as well. Each one is valid alone, but
        // together the 41 names ask for 41 * 601 = 24641 bytes from a file far smaller than that,
        // so the total has to be limited and not just each string.
        f.image.putU32(f.at(f.built.namePointers + 4 * j), f.rva(f.built.names[40]));
    }
    ExportDirectory directory;
    EXPECT_KESTO_THROW(f.read(directory, dir, "f"), InvalidFormat, kUnit, 226);
}

TEST(ExportDirectory, LargeDirectoryAcrossManyReadWindows) {
    TempDir dir;
    // An address table larger than a read window, and names of lengths that put them
    // across the window edges at every phase; every seventh function has no name.
    ExportTable table{"big.dll", 1, 0, {}};
    // 16384 / 4 + 1000 = 5096 entries, or 20384 bytes of address table.
    const std::uint32_t count = kLargeBlock / 4 + 1000;
    for (std::uint32_t i = 0; i < count; ++i) {
        table.functions.push_back(
            {0x1000 + 16 * i,
             i % 7 == 3 ? "" : std::string(1 + i % 150, static_cast<char>('a' + i % 26))});
    }
    // The temporary fixture ends with this statement; the directory is returned by value and stays
    // usable.
    const ExportDirectory directory = Fixture(table).read(dir, "f");
    EXPECT_EQ(directory.getNameString(), "big.dll");
    ASSERT_EQ(directory.calcNumberOfFunctions(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(directory.getAddressOfFunction(i), table.functions[i].address);
        EXPECT_EQ(directory.getFunctionOrdinal(i), i);
        EXPECT_EQ(directory.getFunctionName(i), table.functions[i].name);
    }
}

TEST(ExportDirectory, RebuildWithoutFunctions) {
    ExportDirectory directory;
    directory.setNameString("m");
    directory.setBase(5);
    directory.setAddressOfNames(0xDEAD);  // stored table addresses are not used
    ByteVector bytes;
    directory.rebuild(bytes, 0x4000);
    // 40 bytes of fixed part plus "m" and its zero byte.
    ASSERT_EQ(bytes.size(), 42u);
    EXPECT_EQ(directory.size(), 42u);
    // The module name comes directly behind the fixed part, and its address counts from the 0x4000
    // given to rebuild.
    EXPECT_EQ(u32At(bytes, 12), 0x4000u + 40);
    EXPECT_EQ(u32At(bytes, 16), 5u);
    EXPECT_EQ(u32At(bytes, 20), 0u);
    EXPECT_EQ(u32At(bytes, 24), 0u);
    // The three empty tables take no space, so all their addresses point just behind the module
    // name, at 40 + 2.
    for (std::uint32_t at : {28u, 32u, 36u}) EXPECT_EQ(u32At(bytes, at), 0x4000u + 42);
    EXPECT_EQ(bytes[40], 'm');
    EXPECT_EQ(bytes[41], 0);
}

TEST(ExportDirectory, RebuildNamedAndUnnamedFunctions) {
    ExportDirectory directory;
    directory.setNameString("m");
    directory.addFunction("first", 0x2000);
    directory.addFunction("", 0x3000);
    // Added functions start with ordinal 0, so the second needs its own. It has no name and
    // therefore no entry in the ordinal table.
    directory.setFunctionOrdinal(1, 1);
    ByteVector bytes;
    directory.rebuild(bytes, 0x4000);
    // The blocks follow each other: fixed part 0 to 39, module name 40 to 41, two addresses from
    // 42, one name pointer from 50, one ordinal from 54 and "first" with its zero byte from 56 to
    // 61.
    ASSERT_EQ(bytes.size(), 62u);
    EXPECT_EQ(directory.size(), 62u);
    EXPECT_EQ(u32At(bytes, 20), 2u);
    EXPECT_EQ(u32At(bytes, 24), 1u);
    EXPECT_EQ(u32At(bytes, 28), 0x4000u + 42);
    EXPECT_EQ(u32At(bytes, 32), 0x4000u + 50);
    EXPECT_EQ(u32At(bytes, 36), 0x4000u + 54);
    EXPECT_EQ(u32At(bytes, 42), 0x2000u);
    EXPECT_EQ(u32At(bytes, 46), 0x3000u);
    EXPECT_EQ(u32At(bytes, 50), 0x4000u + 56);
    // The bytes are unsigned, so their sum is 0 only when both are.
    EXPECT_EQ(bytes[54] + bytes[55], 0);  // the ordinal of an added function is 0
    EXPECT_EQ(std::string(bytes.begin() + 56, bytes.begin() + 61), "first");
    EXPECT_EQ(bytes[61], 0);
}

TEST(ExportDirectory, RebuiltDirectoryReadsBack) {
    TempDir dir;
    const ExportDirectory original = Fixture(kThreeFunctions).read(dir, "f");
    ByteVector rebuilt;
    // Read at 0x3000 but rebuilt for 0x5000, so an internal address carried over unchanged would
    // no longer translate in the new image. The functions' own addresses must stay as they were.
    original.rebuild(rebuilt, 0x5000);
    Image image = ImageBuilder(32).section(".edata", 0x5000, rebuilt).build();
    const std::string path = image.writeTo(dir / "rebuilt");
    PeHeader32 header;
    header.read(path, 0x80);
    ExportDirectory copy;
    // original.size() must equal the length of the rebuilt block, since it is used here as the
    // directory size.
    copy.read(path, image.layout.sectionData[0], original.size(), header);
    EXPECT_EQ(copy.getNameString(), "lib.dll");
    EXPECT_EQ(copy.getBase(), 1u);
    ASSERT_EQ(copy.calcNumberOfFunctions(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.getFunctionName(i), original.getFunctionName(i));
        EXPECT_EQ(copy.getFunctionOrdinal(i), i);
        EXPECT_EQ(copy.getAddressOfFunction(i), original.getAddressOfFunction(i));
    }
}

TEST(ExportDirectory, FunctionIndexIgnoresCase) {
    ExportDirectory directory;
    directory.addFunction("Other", 1);
    directory.addFunction("GetValue", 2);
    directory.addFunction("GETVALUE", 3);
    // Entries 1 and 2 both match when case is ignored, and the first one wins.
    EXPECT_EQ(directory.getFunctionIndex("getvalue"), 1u);
    // A leading part of a name is no match, and a failed search throws instead of returning a
    // special index.
    EXPECT_KESTO_THROW(directory.getFunctionIndex("GetValu"), InvalidName, kUnit, 43);
}

TEST(ExportDirectory, WriteCreatesOrOverwritesOnlyTheBlock) {
    TempDir dir;
    ExportDirectory directory;
    directory.setNameString("m");
    ByteVector expected;
    directory.rebuild(expected, 0x4000);

    // The file offset 16 and the address 0x4000 are independent: the first says where the bytes
    // go, the second is what the stored addresses count from.
    directory.write((dir / "new").string(), 16, 0x4000);
    ByteVector created = readFile(dir / "new");
    ASSERT_EQ(created.size(), 16 + expected.size());
    EXPECT_EQ(ByteVector(created.begin() + 16, created.end()), expected);

    writeFile(dir / "old", ByteVector(100, 0xEE));
    directory.write((dir / "old").string(), 16, 0x4000);
    ByteVector old = readFile(dir / "old");
    ASSERT_EQ(old.size(), 100u);
    // The block is 42 bytes long and so covers bytes 16 to 57; bytes 15 and 58 are its untouched
    // neighbours.
    EXPECT_EQ(ByteVector(old.begin() + 16, old.begin() + 58), expected);
    EXPECT_EQ(old[15], 0xEE);
    EXPECT_EQ(old[58], 0xEE);

    // The parent directory is missing, so the file can be neither opened nor created.
    EXPECT_KESTO_THROW(directory.write((dir / "no" / "such").string(), 0, 0), CannotOpenFile, kUnit,
                       338);
}
