// The COFF string table and the long section names that point into it.
#include <gtest/gtest.h>

#include <kesto/CoffStringTable.h>
#include <kesto/PeFile.h>

#include "DirectoryBuilder.h"
#include "ExpectError.h"
#include "ImageBuilder.h"

using namespace Kesto;
using namespace KestoTest;

namespace {

// Builds an image whose section names are "/4" and "/16", offsets into a string table that follows
// two symbols, and resolves them once the DOS and PE headers are read. Other tests call read
// directly with a symbol table offset and a symbol count, from which the place of the string table
// follows.
constexpr std::int32_t kUnit = 19;
constexpr std::uint32_t kSymbols = 0x400;  // PointerToSymbolTable

// An image with two symbols at 0x400 and the string table after them (0x424):
// ".debug_info" at 4 and ".debug_line" at 16.
Image withStrings(std::uint32_t sizeField = 28) {
    Image image = ImageBuilder(32)
                      .section("/4", 0x1000, ByteVector(0x200, 1))
                      .section("/16", 0x2000, ByteVector(0x10, 2))
                      .build();
    image.putU32(image.layout.fileHeader + 8, kSymbols);
    image.putU32(image.layout.fileHeader + 12, 2);
    ByteVector table = Bytes().u32(sizeField);
    // The length 23 is needed because the text has a 0 in the middle; without it the string would
    // end after ".debug_info". With the size field and the last 0 the table takes 4 + 23 + 1 = 28
    // bytes.
    for (const char c : std::string(".debug_info\0.debug_line", 23)) {
        table.push_back(static_cast<std::uint8_t>(c));
    }
    table.push_back(0);
    image.putBytes(kSymbols + 2 * CoffStringTable::kSymbolSize, table);
    return image;
}

TEST(CoffStringTable, ResolvesLongSectionNames) {
    TempDir dir;
    PeFile32 file(withStrings().writeTo(dir / "debug.exe"));
    file.readDosHeader();
    file.readPeHeader();
    ASSERT_TRUE(file.readCoffStringTable());
    const CoffStringTable& strings = file.getCoffStringTable();
    EXPECT_EQ(strings.resolveSectionName(file.getPeHeader().getSectionName(0)), ".debug_info");
    EXPECT_EQ(strings.resolveSectionName("/16"), ".debug_line");
    EXPECT_EQ(strings.resolveSectionName("//AAAAAQ"), ".debug_line");  // 16 in base 64
    // Not resolved are a name without a slash, missing or invalid digits, offsets 0 and 3 inside
    // the size field, and 28, the first offset past the table.
    for (const char* name : {".text", "/", "/x4", "/0", "/3", "/28", "//", "//A*"}) {
        EXPECT_FALSE(strings.resolveSectionName(name).has_value()) << name;
    }
}

TEST(CoffStringTable, AbsentOrDamaged) {
    TempDir dir;
    CoffStringTable strings;
    // A symbol table offset of 0 means there is no table. The result is false, not an error,
    // although the file is missing and the count is 5.
    EXPECT_FALSE(strings.read((dir / "none").string(), 0, 5));
    // The size field counts its own 4 bytes, so 3 is impossible. The 29 used below is one more
    // than the file holds.
    const std::string small = withStrings(3).writeTo(dir / "small.exe");
    EXPECT_KESTO_THROW(strings.read(small, kSymbols, 2), InvalidFormat, kUnit,
                       CoffStringTable::kLocationSizeBelowField);
    const std::string large = withStrings(29).writeTo(dir / "large.exe");
    EXPECT_KESTO_THROW(strings.read(large, kSymbols, 2), InvalidFormat, kUnit,
                       CoffStringTable::kLocationTablePastEnd);
    // A symbol count whose table would lie far past the file.
    EXPECT_KESTO_THROW(strings.read(large, kSymbols, 0xFFFFFFFF), InvalidFormat, kUnit,
                       CoffStringTable::kLocationTablePastEnd);
    EXPECT_TRUE(strings.getBytes().empty());
}

}  // namespace
