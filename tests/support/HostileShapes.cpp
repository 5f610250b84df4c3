/*
 * Builds complete PE32+ images in memory whose headers are well formed but whose layout makes a
 * small file describe a lot of content. One shape maps many sections onto the same file bytes; the
 * other has a resource tree with many types, one of them with a long name, whose branches may
 * share a single language table. Both allocate a zero-filled buffer first, then write the headers
 * and section records into it by fixed offset, so any field not written stays zero.
 */
#include "HostileShapes.h"

#include <random>

namespace KestoTest {
namespace {

using Kesto::ByteVector;

// Stores the low byte first, so 0x8664 becomes 64 86. The access through at() throws if the buffer
// is too short instead of writing past its end; the wider writers inherit this.
void put16(ByteVector& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
void put32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void put64(ByteVector& bytes, std::size_t at, std::uint64_t value) {
    put32(bytes, at, static_cast<std::uint32_t>(value));
    put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The PE signature is at 0x40, followed by its 4 bytes and the 20-byte file header: 0x40 + 4 + 20
// = 0x58.
constexpr std::size_t kOptionalHeader = 0x58;
// 0xF0 is 112 bytes of fixed PE32+ fields plus 16 directories of 8 bytes, which puts the table at
// 0x148.
constexpr std::size_t kSectionTable = kOptionalHeader + 0xF0;

// The DOS header, PE signature, file header and a PE32+ optional header of 16 data
// directories at the front of `bytes`; the section table follows at kSectionTable.
void writeHeaders(ByteVector& bytes, std::uint16_t sections, std::uint32_t entry,
                  std::uint32_t sizeOfImage, std::uint32_t sizeOfHeaders) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The PE signature directly follows the 64-byte DOS header, with no stub between.
    put32(bytes, 0x3C, 0x40);
    put32(bytes, 0x40, 0x00004550);  // "PE\0\0"
    put16(bytes, 0x44, 0x8664);
    put16(bytes, 0x46, sections);
    // Readers find the section table by adding this size to the start of the optional header, so
    // it must agree with kSectionTable.
    put16(bytes, 0x54, 0xF0);  // SizeOfOptionalHeader
    put16(bytes, 0x56, 0x22);  // EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
    const std::size_t o = kOptionalHeader;
    put16(bytes, o, 0x20B);
    bytes[o + 2] = 14;
    put32(bytes, o + 16, entry);
    put32(bytes, o + 20, entry);  // BaseOfCode
    put64(bytes, o + 24, 0x140000000);
    // SectionAlignment, then FileAlignment below; the builders round their sizes to these same
    // values.
    put32(bytes, o + 32, 0x1000);
    put32(bytes, o + 36, 0x200);
    put16(bytes, o + 40, 6);
    put16(bytes, o + 48, 6);
    put32(bytes, o + 56, sizeOfImage);
    put32(bytes, o + 60, sizeOfHeaders);
    put16(bytes, o + 68, 3);
    put16(bytes, o + 70, 0x8160);
    put64(bytes, o + 72, 0x100000);
    put64(bytes, o + 80, 0x1000);
    put64(bytes, o + 88, 0x100000);
    put64(bytes, o + 96, 0x1000);
    put32(bytes, o + 108, 16);
}

void writeSection(ByteVector& bytes, std::size_t index, const char* name, std::uint32_t virtualSize,
                  std::uint32_t virtualAddress, std::uint32_t rawSize, std::uint32_t rawOffset) {
    const std::size_t at = kSectionTable + 40 * index;
    // A name of eight characters fills the field without a terminator; a shorter one relies on the
    // buffer being zero.
    for (std::size_t i = 0; i < 8 && name[i] != '\0'; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(name[i]);
    put32(bytes, at + 8, virtualSize);
    put32(bytes, at + 12, virtualAddress);
    put32(bytes, at + 16, rawSize);
    put32(bytes, at + 20, rawOffset);
    put32(bytes, at + 36, 0x40000040);
}

}  // namespace

// Every section gets its own page of addresses but the same raw range, so reading them all yields
// count times the file's data. The size must exceed the rounded header length, because the raw
// size is an unsigned difference.
ByteVector overlappingSections(std::uint16_t count, std::uint32_t size) {
    const std::uint32_t headersEnd = static_cast<std::uint32_t>(kSectionTable) + 40u * count;
    // Rounds up to the file alignment: 10 sections end at 0x2D8, which gives 0x400.
    const std::uint32_t sizeOfHeaders = (headersEnd + 0x1FF) / 0x200 * 0x200;
    ByteVector bytes(size);
    writeHeaders(bytes, count, 0x1000, 0x1000 + count * 0x1000u, sizeOfHeaders);
    for (std::uint16_t i = 0; i < count; ++i) {
        writeSection(bytes, i, ".s", 0x1000, 0x1000 + i * 0x1000u, size - sizeOfHeaders,
                     sizeOfHeaders);
    }
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(1);
    for (std::size_t i = sizeOfHeaders; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(random());
    return bytes;
}

// The root table holds one named type and then the numbered types, each leading to one name, one
// language and the same four data bytes. With shared set, all name tables point at one language
// table; otherwise each has its own table and data entry.
ByteVector wideTypeNames(std::uint32_t types, std::uint16_t nameLength, bool shared) {
    constexpr std::uint32_t kSectionRva = 0x1000;
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    // The root table, then per type its name table (with, unshared, its language table and
    // data entry), then the shared language table and data entry, the data, the name.
    const std::uint32_t tables = 16 + 8 * (types + 1);
    // A table with one entry takes 16 + 8 = 24 bytes; unshared, another 24 for the language table
    // and 16 for the data entry make 64. With 2 types, shared, the name tables start at 40, 64 and
    // 88, the language table at 112, the data at 152 and the name at 160.
    const std::uint32_t perType = shared ? 24 : 64;
    const auto typeTable = [&](std::uint32_t i) { return tables + perType * i; };
    const std::uint32_t sharedLanguage = typeTable(types + 1);
    const std::uint32_t data = sharedLanguage + 24 + 16;
    const std::uint32_t name = data + 8;
    const std::uint32_t size = (name + 2 + 2u * nameLength + 0x1FF) / 0x200 * 0x200;
    ByteVector rsrc(size);
    put16(rsrc, 12, 1);  // one named entry
    // The count field has 16 bits, so types must not exceed 65535.
    put16(rsrc, 14, static_cast<std::uint16_t>(types));
    // In an entry's first field the high bit marks a name offset, in its second a subtable. Named
    // entries come before numbered ones, so typeTable(0) belongs to the named type.
    put32(rsrc, 16, kSubdirectory | name);
    put32(rsrc, 20, kSubdirectory | typeTable(0));
    for (std::uint32_t i = 0; i < types; ++i) {
        put32(rsrc, 24 + 8 * i, i + 1);
        put32(rsrc, 28 + 8 * i, kSubdirectory | typeTable(i + 1));
    }
    const auto languageTable = [&](std::uint32_t at) {
        put16(rsrc, at + 14, 1);
        put32(rsrc, at + 16, 1033);
        put32(rsrc, at + 20, at + 24);
        // The data entry takes an RVA, unlike the tables' offsets, which count from the start of
        // the section.
        put32(rsrc, at + 24, kSectionRva + data);
        put32(rsrc, at + 28, 4);
    };
    for (std::uint32_t i = 0; i <= types; ++i) {
        const std::uint32_t at = typeTable(i);
        put16(rsrc, at + 14, 1);
        put32(rsrc, at + 16, 1);
        put32(rsrc, at + 20, kSubdirectory | (shared ? sharedLanguage : at + 24));
        if (!shared) languageTable(at + 24);
    }
    languageTable(sharedLanguage);
    for (std::uint32_t i = 0; i < 4; ++i) rsrc[data + i] = static_cast<std::uint8_t>("DATA"[i]);
    // The length counts UTF-16 units, not bytes, and no terminator follows.
    put16(rsrc, name, nameLength);
    for (std::uint32_t i = 0; i < nameLength; ++i) rsrc[name + 2 + 2 * i] = 'A';

    ByteVector bytes(0x200);
    writeHeaders(bytes, 1, kSectionRva, kSectionRva + (size + 0xFFF) / 0x1000 * 0x1000, 0x200);
    // Directory 2 is the resource table.
    put32(bytes, kOptionalHeader + 112 + 2 * 8, kSectionRva);
    put32(bytes, kOptionalHeader + 112 + 2 * 8 + 4, size);
    writeSection(bytes, 0, ".rsrc", size, kSectionRva, size, 0x200);
    // The headers fill exactly 0x200 bytes, so the appended section lands at the raw offset its
    // record names.
    bytes.insert(bytes.end(), rsrc.begin(), rsrc.end());
    return bytes;
}

}  // namespace KestoTest
