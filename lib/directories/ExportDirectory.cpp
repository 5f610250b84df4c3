// Reading, rebuilding and writing the export directory.
#include <kesto/ExportDirectory.h>

#include <kesto/Exceptions.h>
#include <kesto/FileHelpers.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {
namespace {

// Turns the export directory of an image into header fields, a module name and a list of
// functions, and lays such a list out again as one contiguous block. Reading goes from the fixed
// header through RVAs to the address table, then joins names to functions through the ordinal
// table. Results collect in locals and replace the members last, so a refused read changes
// nothing. Rebuilding computes the position of each part from the counts and lengths before it
// writes, and the size calculation has to follow the same layout.
[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::ExportDirectory, location);
}

// Everything one call of read works with.
struct Reader {
    ByteView image;
    const PeHeader& header;
    // Name bytes, 0 bytes included, that may still be read. Every name of a real image
    // is stored once, so together they fit in the file.
    ReadBudget budget;

    // File offset of `rva` through the header of its own width.
    std::uint32_t translate(std::uint32_t rva, std::int32_t location) const {
        return offsetOrFail(header, rva, Units::ExportDirectory, location);
    }

    // The 0-terminated name at file offset `offset`; InvalidFormat at `endLocation` when
    // the file ends first.
    std::string readName(std::uint32_t offset, std::int32_t endLocation) {
        return Kesto::readName(image, offset, budget, NameRule{true, endLocation});
    }

    // The `count` entries of `entrySize` bytes at file offset `offset`, refused at
    // `location` unless the file holds all of them, so a crafted count costs nothing.
    ByteView readTable(std::uint32_t offset, std::uint32_t count, std::uint32_t entrySize,
                       std::int32_t location) const {
        // The product is formed in 64 bits: a count of 0x40000001 with 4-byte entries would wrap
        // to 4 in 32 bits and pass the bounds check.
        return blockOf(image, offset, std::uint64_t{count} * entrySize, Units::ExportDirectory,
                       location);
    }
};

}  // namespace

void ExportDirectory::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                           const PeHeader& peHeader) {
    // A zero size or offset counts as having no export directory: the file is not opened and the
    // current contents stay.
    if (size == 0 || offset == 0) {
        return;
    }
    read(ImageBytes::readFile(fileName, Units::ExportDirectory, kLocationCannotOpen).view(), offset,
         size, peHeader);
}

void ExportDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size,
                           const PeHeader& peHeader) {
    if (size == 0 || offset == 0) {
        return;
    }
    // Bounds come before the minimum size, so a short directory that also runs past the file is
    // reported as past the end.
    const ByteView block =
        blockOf(image, offset, size, Units::ExportDirectory, kLocationDirectoryPastEnd);
    if (size < kExportDirectorySize) {
        fail(kLocationDirectoryTooSmall);
    }
    const auto length = static_cast<std::uint32_t>(image.size());
    // Only the fixed header is parsed from the block; the tables and names are found through their
    // RVAs and need not lie inside it.
    InputBuffer buffer(block.sub(0, kExportDirectorySize));
    Fields fields;
    buffer >> fields.Characteristics >> fields.TimeDateStamp >> fields.MajorVersion >>
        fields.MinorVersion >> fields.Name >> fields.Base >> fields.NumberOfFunctions >>
        fields.NumberOfNames >> fields.AddressOfFunctions >> fields.AddressOfNames >>
        fields.AddressOfNameOrdinals;

    Reader reader{image, peHeader,
                  ReadBudget(length, Units::ExportDirectory, kLocationNamesExceedFile)};
    std::string name =
        reader.readName(reader.translate(fields.Name, kLocationBadName), kLocationNameUnterminated);

    // The tables are contiguous from their translated starts.
    const std::uint32_t functionsOffset =
        reader.translate(fields.AddressOfFunctions, kLocationBadAddressTable);
    std::vector<ExportedFunction> functions;
    if (fields.NumberOfFunctions != 0) {
        // The table must be in the file before the list is resized, which limits the allocation to
        // a count the file can back.
        const ByteView table = reader.readTable(functionsOffset, fields.NumberOfFunctions, 4,
                                                kLocationAddressTablePastEnd);
        InputBuffer entries(table);
        functions.resize(fields.NumberOfFunctions);
        for (std::uint32_t i = 0; i < fields.NumberOfFunctions; ++i) {
            entries >> functions[i].addressOfFunction;
            // This is the zero-based index in the address table, without Base: with Base 1, index
            // 4 is the function exported as ordinal 5.
            functions[i].ordinal = static_cast<std::uint16_t>(i);
        }
    }

    // With no names, neither the name table's RVA nor the ordinal table's is translated, so
    // useless values there do not fail the read.
    if (fields.NumberOfNames != 0) {
        const std::uint32_t ordinalsOffset =
            reader.translate(fields.AddressOfNameOrdinals, kLocationBadOrdinalTable);
        const ByteView ordinalTable =
            reader.readTable(ordinalsOffset, fields.NumberOfNames, 2, kLocationOrdinalTablePastEnd);
        const std::uint32_t namesOffset =
            reader.translate(fields.AddressOfNames, kLocationBadNameTable);
        const ByteView nameTable =
            reader.readTable(namesOffset, fields.NumberOfNames, 4, kLocationNameTablePastEnd);
        InputBuffer ordinals(ordinalTable);
        InputBuffer names(nameTable);
        // Entry j of both tables belongs together: if ordinal entry 0 holds 3, the first name goes
        // to functions[3]. Functions that no entry mentions keep an empty name.
        for (std::uint32_t j = 0; j < fields.NumberOfNames; ++j) {
            std::uint16_t position = 0;
            ordinals >> position;
            // Each entry must name a function of the address table.
            if (position >= functions.size()) {
                fail(kLocationOrdinalOutOfRange);
            }
            // When two entries give the same position, the later name replaces the earlier one,
            // since a function holds a single name.
            ExportedFunction& function = functions[position];
            function.ordinal = position;
            names >> function.addressOfName;
            function.name =
                reader.readName(reader.translate(function.addressOfName, kLocationBadFunctionName),
                                kLocationFunctionNameUnterminated);
        }
    }

    m_fields = fields;
    m_name.swap(name);
    m_functions.swap(functions);
}

// Writes header, module name, address table, name pointers, ordinals and function names in that
// order. With rva 0x1000, module name "a.dll", two functions and one of them named, the 40-byte
// header and 6 name bytes put the address table at 0x102E, the name pointers at 0x1036, the
// ordinals at 0x103A and the names at 0x103C.
void ExportDirectory::rebuild(ByteVector& buffer, std::uint32_t rva) const {
    const auto n = static_cast<std::uint32_t>(m_functions.size());
    std::uint32_t m = 0;
    for (const ExportedFunction& function : m_functions) {
        // Functions without a name get an address but no name pointer or ordinal. The loops below
        // must apply this same test, or the tables would no longer match m and the computed
        // positions.
        if (!function.name.empty()) ++m;
    }
    const auto nameLength = static_cast<std::uint32_t>(m_name.size());
    const std::uint32_t addressTable = rva + kExportDirectorySize + nameLength + 1;
    const std::uint32_t namePointers = addressTable + 4 * n;
    const std::uint32_t ordinalTable = namePointers + 4 * m;
    const std::uint32_t namesPart = ordinalTable + 2 * m;

    OutputBuffer out(buffer);
    out << m_fields.Characteristics << m_fields.TimeDateStamp << m_fields.MajorVersion
        << m_fields.MinorVersion << (rva + kExportDirectorySize) << m_fields.Base << n << m
        << addressTable << namePointers << ordinalTable;
    out.add(m_name.data(), nameLength);
    out << std::uint8_t{0};
    for (const ExportedFunction& function : m_functions) {
        out << function.addressOfFunction;
    }
    // Pointers are worked out before the names are written, so the last loop must emit the names
    // in this order. If "Open" is at 0x103C, the next name is at 0x1041, after 4 characters and a
    // 0 byte.
    std::uint32_t namePosition = namesPart;
    for (const ExportedFunction& function : m_functions) {
        if (function.name.empty()) continue;
        out << namePosition;
        namePosition += static_cast<std::uint32_t>(function.name.size()) + 1;
    }
    for (const ExportedFunction& function : m_functions) {
        if (!function.name.empty()) out << function.ordinal;
    }
    for (const ExportedFunction& function : m_functions) {
        if (function.name.empty()) continue;
        out.add(function.name.data(), static_cast<std::uint32_t>(function.name.size()));
        out << std::uint8_t{0};
    }
}

// Must agree with what rebuild writes. Module name "a.dll" and two functions, one of them named
// "Open", give 40 + 6 + 8 + 11 = 65 bytes.
std::uint32_t ExportDirectory::size() const {
    std::uint32_t total = kExportDirectorySize + static_cast<std::uint32_t>(m_name.size()) + 1 +
                          4 * static_cast<std::uint32_t>(m_functions.size());
    for (const ExportedFunction& function : m_functions) {
        // A name pointer, an ordinal, the name and its 0 byte.
        if (!function.name.empty()) total += static_cast<std::uint32_t>(function.name.size()) + 7;
    }
    return total;
}

// The RVA goes into the pointers inside the block while the offset only places it in the file.
// Neither is derived from the other, so the caller must pass two values that describe the same
// place.
void ExportDirectory::write(const std::string& fileName, std::uint32_t offset,
                            std::uint32_t rva) const {
    ByteVector bytes;
    rebuild(bytes, rva);
    writeBytesAt(fileName, offset, bytes, Units::ExportDirectory, kLocationCannotWrite);
}

// Appends without looking for duplicates; an empty name makes an entry that rebuild lists in the
// address table only.
void ExportDirectory::addFunction(const std::string& name, std::uint32_t address) {
    ExportedFunction function;
    function.name = name;
    function.addressOfFunction = address;
    m_functions.push_back(std::move(function));
}

// The first match in list order wins. The result is a position in the list, not an ordinal with
// Base added, and a missing name throws instead of returning a special value.
std::uint32_t ExportDirectory::getFunctionIndex(const std::string& name) const {
    for (std::size_t i = 0; i < m_functions.size(); ++i) {
        if (equalsIgnoringCase(m_functions[i].name, name)) {
            return static_cast<std::uint32_t>(i);
        }
    }
    throw Exceptions::InvalidName(Units::ExportDirectory, kLocationNoSuchFunction);
}

}  // namespace Kesto
