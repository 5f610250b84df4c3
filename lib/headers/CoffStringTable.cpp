// Reading the COFF string table and resolving long section names.
#include <kesto/CoffStringTable.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/ImageBytes.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

// Copies an image's COFF string table into m_bytes and resolves the section names that are offsets
// into it. The copy keeps the leading size field, so the offsets that names carry index it
// directly. Lookups work on that copy alone, so a read has to come first, and they answer nothing
// instead of throwing when a name or an offset does not fit.
[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::CoffStringTable, location);
}

// The value of the base-64 digits of "//" names (A-Z, a-z, 0-9, +, /), or -1.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool CoffStringTable::read(const std::string& fileName, std::uint32_t pointerToSymbolTable,
                           std::uint32_t numberOfSymbols) {
    if (pointerToSymbolTable == 0) {
        return false;
    }
    return read(ImageBytes::readFile(fileName, Units::CoffStringTable, kLocationCannotOpen).view(),
                pointerToSymbolTable, numberOfSymbols);
}

bool CoffStringTable::read(ByteView image, std::uint32_t pointerToSymbolTable,
                           std::uint32_t numberOfSymbols) {
    if (pointerToSymbolTable == 0) {
        return false;
    }
    // The table starts where the symbol records end. The product is taken in 64 bits, as a large
    // symbol count would wrap in 32.
    const std::uint64_t offset =
        std::uint64_t{pointerToSymbolTable} + std::uint64_t{kSymbolSize} * numberOfSymbols;
    const std::uint32_t size =
        blockOf(image, offset, 4, Units::CoffStringTable, kLocationTablePastEnd).u32(0);
    // The size counts its own four bytes: 4 is a table without strings.
    if (size < 4) {
        fail(kLocationSizeBelowField);
    }
    // Copied aside and swapped in last, so a read that throws leaves the earlier table in place.
    ByteVector bytes =
        blockOf(image, offset, size, Units::CoffStringTable, kLocationTablePastEnd).copy(0, size);
    m_bytes.swap(bytes);
    return true;
}

std::optional<std::string> CoffStringTable::getString(std::uint64_t offset) const {
    // Offsets 0 to 3 lie in the size field, where no string can start.
    if (offset < 4 || offset >= m_bytes.size()) {
        return std::nullopt;
    }
    const auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    // A last string without a closing zero ends with the table.
    return std::string(begin, std::find(begin, m_bytes.end(), std::uint8_t{0}));
}

std::optional<std::string> CoffStringTable::resolveSectionName(const std::string& name) const {
    if (name.size() < 2 || name[0] != '/') {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    if (name[1] == '/') {
        if (name.size() == 2) return std::nullopt;
        for (std::size_t i = 2; i < name.size(); ++i) {
            const int digit = base64Digit(name[i]);
            if (digit < 0) return std::nullopt;
            // For "//BA", B is 1 and A is 0, which gives 1 * 64 + 0 = 64.
            offset = offset * 64 + static_cast<std::uint64_t>(digit);
        }
    } else {
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            offset = offset * 10 + static_cast<std::uint64_t>(name[i] - '0');
        }
    }
    return getString(offset);
}

}  // namespace Kesto
