// The import directory of a PE32 or PE32+ image: the modules it imports from, each with
// its import lookup table and import address table and the hints and names of the
// functions imported by name. Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// What differs between the widths: the thunk's type, its size in the file and the bit
// that marks an import by ordinal.
template <int bits>
struct ThunkWidth;
template <>
struct ThunkWidth<32> {
    using Thunk = std::uint32_t;
    static constexpr std::uint32_t kSize = 4;
    static constexpr Thunk kOrdinalFlag = kOrdinalFlag32;
};
template <>
struct ThunkWidth<64> {
    using Thunk = std::uint64_t;
    static constexpr std::uint32_t kSize = 8;
    static constexpr Thunk kOrdinalFlag = kOrdinalFlag64;
};

// One 20-byte entry of the import directory table, as it stands in the file.
struct ImportDescriptor {
    static constexpr std::uint32_t kSize = kImportDescriptorSize;

    std::uint32_t OriginalFirstThunk = 0;  // RVA of the import lookup table; 0: none
    std::uint32_t TimeDateStamp = 0;
    std::uint32_t ForwarderChain = 0;
    std::uint32_t Name = 0;        // RVA of the module name
    std::uint32_t FirstThunk = 0;  // RVA of the import address table

    bool operator==(const ImportDescriptor&) const = default;
};

// One entry of a lookup table or an address table.
template <int bits>
struct ImportedFunction {
    using Thunk = typename ThunkWidth<bits>::Thunk;

    // The raw table entry. With the ordinal flag set it imports by ordinal (the ordinal
    // in the low 16 bits); else its low 32 bits are the RVA of a hint/name entry.
    Thunk thunk = 0;
    std::uint16_t hint = 0;  // 0 where none was read
    std::string name;        // empty where none was read

    bool isByOrdinal() const noexcept { return (thunk & ThunkWidth<bits>::kOrdinalFlag) != 0; }
    std::uint16_t getOrdinal() const noexcept { return static_cast<std::uint16_t>(thunk); }

    bool operator==(const ImportedFunction&) const = default;
};

// One module the image imports from. Hints and names are set in the entries of the
// lookup table when the module has one, else in those of the address table.
template <int bits>
struct ImportedModule {
    ImportDescriptor descriptor;
    std::string name;
    std::vector<ImportedFunction<bits>> lookupTable;   // non-zero entries, in table order
    std::vector<ImportedFunction<bits>> addressTable;  // non-zero entries, in table order

    bool operator==(const ImportedModule&) const = default;
};

template <int bits>
class ImportDirectory {
  public:
    // Throw sites, unit 5.
    static constexpr std::int32_t kLocationDirectoryTooSmall = 392;
    static constexpr std::int32_t kLocationCannotOpen = 400;
    static constexpr std::int32_t kLocationDirectoryPastEnd = 405;
    static constexpr std::int32_t kLocationBadModuleName = 453;
    static constexpr std::int32_t kLocationBadLookupTable = 486;
    static constexpr std::int32_t kLocationLookupEntryPastEnd = 493;
    static constexpr std::int32_t kLocationBadAddressTable = 515;
    static constexpr std::int32_t kLocationAddressEntryPastEnd = 522;
    static constexpr std::int32_t kLocationBadLookupHintName = 552;
    static constexpr std::int32_t kLocationLookupHintUnreadable = 561;
    static constexpr std::int32_t kLocationBadAddressHintName = 590;
    static constexpr std::int32_t kLocationAddressHintUnreadable = 599;
    static constexpr std::int32_t kLocationTablesExceedFile = 610;

    // Reads the directory of `size` bytes at file offset `offset`; `peHeader` translates
    // the RVAs inside it. Replaces the module sequence on success and keeps it on any
    // throw. Throws InvalidFormat when `size` is below one descriptor (392, before the
    // file is opened), the file is shorter than offset + size (405), a module's name,
    // lookup table or address table cannot be translated (453, 486, 515), a table entry
    // would end past the end of the file (493, 522), a hint/name entry cannot be
    // translated (552, 590) or its hint is not in the file (561, 599), or the tables and
    // names taken add up to more than twice the file's size (610); CannotOpenFile (400).
    // An entry RVA that the size check cannot translate throws InvalidOffset (unit 7).
    // A name runs to its 0 byte or to the end of the file.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);

    // The modules in the order of their descriptors in the file.
    const std::vector<ImportedModule<bits>>& getModules() const noexcept { return m_modules; }
    std::uint32_t calcNumberOfModules() const noexcept {
        return static_cast<std::uint32_t>(m_modules.size());
    }

  private:
    std::vector<ImportedModule<bits>> m_modules;
};

extern template class ImportDirectory<32>;
extern template class ImportDirectory<64>;

}  // namespace Kesto
