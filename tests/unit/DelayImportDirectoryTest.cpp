// Reading the delay-load import directory in both address forms, and its refusals.
#include <gtest/gtest.h>

#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

constexpr std::int32_t kUnit = 13;
constexpr std::uint32_t kRva = 0x1000;  // the section, at file offset 0x200

// One module, "USER32.dll", importing MessageBoxA (hint 5) by name and #7 by ordinal:
// descriptors at 0x1000, the name table at 0x1040, the address table at 0x1060, the
// hint/name entry at 0x1080, the module name at 0x10A0. `base` is added to every
// address: 0 for the RVA form (Attributes 1), the image base for the old VA form.
template <int bits>
ByteVector delayTable(std::uint64_t base, std::uint32_t attributes) {
    const std::uint64_t ordinal = bits == 64 ? kOrdinalFlag64 : kOrdinalFlag32;
    const auto a = [&](std::uint32_t rva) { return static_cast<std::uint32_t>(base + rva); };
    Bytes bytes;
    bytes.u32(attributes).u32(a(0x10A0)).u32(a(0x10C0)).u32(a(0x1060)).u32(a(0x1040));
    bytes.u32(0).u32(0).u32(0x12345678);
    bytes.raw(ByteVector(32, 0));  // the all-zero descriptor ends the table
    bytes.address(bits, base + 0x1080).address(bits, ordinal | 7).address(bits, 0);
    ByteVector out = bytes;
    out.resize(0x80, 0);
    out.push_back(5);
    out.push_back(0);
    for (const char c : std::string("MessageBoxA")) out.push_back(static_cast<std::uint8_t>(c));
    out.resize(0xA0, 0);
    for (const char c : std::string("USER32.dll")) out.push_back(static_cast<std::uint8_t>(c));
    out.resize(0xD0, 0);
    return out;
}

template <int bits, typename File>
File writeImage(const TempDir& dir, const ByteVector& section, std::uint32_t size) {
    const Image image = ImageBuilder(bits)
                            .section(".didat", kRva, section)
                            .directory(kDelayImportDescriptor, kRva, size)
                            .build();
    File file(image.writeTo(dir / "delay.exe"));
    file.readDosHeader();
    file.readPeHeader();
    return file;
}

template <typename File>
void expectUser32(const File& file) {
    const auto& modules = file.getDelayImportDirectory().getModules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].name, "USER32.dll");
    EXPECT_EQ(modules[0].descriptor.TimeDateStamp, 0x12345678u);
    ASSERT_EQ(modules[0].functions.size(), 2u);
    EXPECT_FALSE(modules[0].functions[0].isByOrdinal());
    EXPECT_EQ(modules[0].functions[0].hint, 5);
    EXPECT_EQ(modules[0].functions[0].name, "MessageBoxA");
    EXPECT_TRUE(modules[0].functions[1].isByOrdinal());
    EXPECT_EQ(modules[0].functions[1].getOrdinal(), 7);
}

TEST(DelayImportDirectory, ReadsTheRvaFormOfBothWidths) {
    TempDir dir;
    auto narrow = writeImage<32, PeFile32>(dir, delayTable<32>(0, 1), 64);
    ASSERT_TRUE(narrow.readDelayImportDirectory());
    expectUser32(narrow);
    EXPECT_EQ(narrow.getDelayImportDirectory().getModules()[0].getSlotAddress(1), 0x1064u);

    auto wide = writeImage<64, PeFile64>(dir, delayTable<64>(0, 1), 64);
    ASSERT_TRUE(wide.readDelayImportDirectory());
    expectUser32(wide);
    EXPECT_EQ(wide.getDelayImportDirectory().getModules()[0].getSlotAddress(1), 0x1068u);
}

TEST(DelayImportDirectory, ReadsTheOldVirtualAddressForm) {
    TempDir dir;
    auto file = writeImage<32, PeFile32>(dir, delayTable<32>(0x400000, 0), 64);
    ASSERT_TRUE(file.readDelayImportDirectory());
    expectUser32(file);
    EXPECT_FALSE(file.getDelayImportDirectory().getModules()[0].descriptor.usesRvas());
}

TEST(DelayImportDirectory, EndsWithTheLastWholeDescriptorWithoutAZeroOne) {
    TempDir dir;
    // 40 bytes: one whole descriptor and 8 bytes of the next, which are ignored.
    auto file = writeImage<32, PeFile32>(dir, delayTable<32>(0, 1), 40);
    ASSERT_TRUE(file.readDelayImportDirectory());
    EXPECT_EQ(file.getDelayImportDirectory().getModules().size(), 1u);
}

TEST(DelayImportDirectory, RefusesDamagedTables) {
    TempDir dir;
    using Directory = DelayImportDirectory<32>;
    auto small = writeImage<32, PeFile32>(dir, delayTable<32>(0, 1), 31);
    EXPECT_KESTO_THROW(small.readDelayImportDirectory(), InvalidFormat, kUnit,
                       Directory::kLocationDirectoryTooSmall);

    ByteVector badName = delayTable<32>(0, 1);
    badName[4] = 0xFF;  // DllNameRVA 0x10FF -> 0x100010FF, in no section
    badName[7] = 0x10;
    auto name = writeImage<32, PeFile32>(dir, badName, 64);
    EXPECT_KESTO_THROW(name.readDelayImportDirectory(), InvalidFormat, kUnit,
                       Directory::kLocationBadModuleName);

    // A VA below the image base cannot be an address of the image.
    auto belowBase = writeImage<32, PeFile32>(dir, delayTable<32>(0, 0), 64);
    EXPECT_KESTO_THROW(belowBase.readDelayImportDirectory(), InvalidFormat, kUnit,
                       Directory::kLocationBadModuleName);

    // A name table without its zero entry runs into the end of the file.
    ByteVector unterminated = delayTable<32>(0, 1);
    unterminated.resize(0xD0, 0x41);
    for (std::size_t i = 0x48; i < 0xD0; ++i) unterminated[i] = 0x80;  // ordinal imports
    auto open = writeImage<32, PeFile32>(dir, unterminated, 64);
    EXPECT_KESTO_THROW(open.readDelayImportDirectory(), InvalidFormat, kUnit,
                       Directory::kLocationNameEntryPastEnd);
}

TEST(DelayImportDirectory, RefusesDescriptorsThatReadOneNameOverAndOver) {
    // 15 descriptors name one module name of 0x1A0 bytes: 15 times that is more than
    // the whole file, which no real table asks for.
    Bytes table;
    for (int i = 0; i < 15; ++i) table.u32(1).u32(0x1200).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1);
    ByteVector section = table;
    section.resize(0x200, 0);
    section.resize(0x3A0, 'x');
    section.push_back(0);
    TempDir dir;
    auto file = writeImage<32, PeFile32>(dir, section, 15 * 32);
    EXPECT_KESTO_THROW(file.readDelayImportDirectory(), InvalidFormat, kUnit,
                       DelayImportDirectory<32>::kLocationTablesExceedFile);
    EXPECT_TRUE(file.getDelayImportDirectory().getModules().empty());
}

}  // namespace
