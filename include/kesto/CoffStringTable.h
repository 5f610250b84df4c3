// The COFF string table that follows the symbol table, and the long section names that
// point into it: a section name "/4" is the string at offset 4 of the table (and
// "//AAAAAA" one at a base-64 offset, for tables past 9,999,999 bytes). Read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class CoffStringTable {
  public:
    // Throw sites, unit 19.
    static constexpr std::int32_t kLocationCannotOpen = 10;
    static constexpr std::int32_t kLocationTablePastEnd = 11;
    static constexpr std::int32_t kLocationSizeBelowField = 12;

    // Size of one symbol table record.
    static constexpr std::uint32_t kSymbolSize = 18;

    // Reads the table at file offset pointerToSymbolTable + 18 * numberOfSymbols (the
    // file header's fields): its 4-byte size, which counts itself, and the strings.
    // Returns false and changes nothing when pointerToSymbolTable is 0. Throws
    // InvalidFormat when the size field or the table it gives lies past the end of the
    // file (11) or the size is below 4 (12); CannotOpenFile (10). A throw changes nothing.
    bool read(const std::string& fileName, std::uint32_t pointerToSymbolTable,
              std::uint32_t numberOfSymbols);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    bool read(ByteView image, std::uint32_t pointerToSymbolTable, std::uint32_t numberOfSymbols);

    // The table's bytes, its size field included.
    const ByteVector& getBytes() const noexcept { return m_bytes; }
    // The string at `offset` in the table, up to its 0 byte or the end of the table;
    // nothing when the offset lies in the size field or past the table.
    std::optional<std::string> getString(std::uint64_t offset) const;
    // The long name that a section name of the "/digits" or "//base64" form points at,
    // or nothing when the name has neither form or points outside the table.
    std::optional<std::string> resolveSectionName(const std::string& name) const;

  private:
    ByteVector m_bytes;
};

}  // namespace Kesto
