// The delay-load import directory (data directory entry 13) of a PE32 or PE32+ image:
// one descriptor per module that the image loads on first use, with the module's name
// and the functions of its import name table. Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/ImportDirectory.h>
#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One 32-byte descriptor, as it stands in the file. With bit 0 of Attributes set the
// addresses are relative virtual addresses; without it (the form of the first linkers
// that wrote delay-load tables) they are virtual addresses, image base included.
struct DelayImportDescriptor {
    static constexpr std::uint32_t kSize = 32;
    static constexpr std::uint32_t kRvaBased = 1;

    std::uint32_t Attributes = 0;
    std::uint32_t DllNameRVA = 0;
    std::uint32_t ModuleHandleRVA = 0;
    std::uint32_t ImportAddressTableRVA = 0;
    std::uint32_t ImportNameTableRVA = 0;
    std::uint32_t BoundImportAddressTableRVA = 0;
    std::uint32_t UnloadInformationTableRVA = 0;
    std::uint32_t TimeDateStamp = 0;

    bool usesRvas() const noexcept { return (Attributes & kRvaBased) != 0; }
    bool operator==(const DelayImportDescriptor&) const = default;
};

template <int bits>
struct DelayImportedModule {
    DelayImportDescriptor descriptor;
    std::string name;
    // The non-zero entries of the import name table, in table order, with the hint and
    // name of each entry that imports by name. The thunk is as stored (an RVA or a VA).
    std::vector<ImportedFunction<bits>> functions;

    // Relative virtual address of the import address table slot of function `index`,
    // in the form the descriptor uses (RVA or VA).
    std::uint32_t getSlotAddress(std::uint32_t index) const noexcept {
        return descriptor.ImportAddressTableRVA + index * ThunkWidth<bits>::kSize;
    }
    bool operator==(const DelayImportedModule&) const = default;
};

template <int bits>
class DelayImportDirectory {
  public:
    // Throw sites, unit 13.
    static constexpr std::int32_t kLocationDirectoryTooSmall = 10;
    static constexpr std::int32_t kLocationCannotOpen = 11;
    static constexpr std::int32_t kLocationDirectoryPastEnd = 12;
    static constexpr std::int32_t kLocationBadModuleName = 13;
    static constexpr std::int32_t kLocationBadNameTable = 14;
    static constexpr std::int32_t kLocationNameEntryPastEnd = 15;
    static constexpr std::int32_t kLocationBadHintName = 16;
    static constexpr std::int32_t kLocationHintUnreadable = 17;
    static constexpr std::int32_t kLocationTablesExceedFile = 18;

    // Reads the directory of `size` bytes at file offset `offset`; `peHeader` translates
    // the addresses inside it (VAs less its image base first). The table ends at the
    // first all-zero descriptor or with the last whole one. Replaces the module list on
    // success and keeps it on any throw. Throws InvalidFormat when `size` is below one
    // descriptor (10, before the file is opened), the file is shorter than offset + size
    // (12), a module name, name table or hint/name entry cannot be translated (13, 14,
    // 16), a name table entry or hint lies past the end of the file (15, 17), or the
    // tables and names taken add up to more than the file (18); CannotOpenFile (11).
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);

    const std::vector<DelayImportedModule<bits>>& getModules() const noexcept { return m_modules; }

  private:
    std::vector<DelayImportedModule<bits>> m_modules;
};

extern template class DelayImportDirectory<32>;
extern template class DelayImportDirectory<64>;

}  // namespace Kesto
