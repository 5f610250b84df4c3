// The exception directory (data directory entry 3): the function table through which
// the unwinder finds each function's unwind information. AMD64 and Itanium images hold
// 12-byte entries (begin, end, unwind info); ARM64 and ARMNT images 8-byte ones, whose
// second word is either the RVA of an .xdata record or, packed, the unwind data itself.
// Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

struct RuntimeFunction {
    std::uint32_t BeginAddress = 0;  // RVA of the function's first byte
    // RVA just past the function: stored in the 12-byte form; for ARM computed from the
    // function length of the packed data or of the .xdata record's first word.
    std::uint32_t EndAddress = 0;
    // 12-byte form: RVA of the UNWIND_INFO. 8-byte form: the second word as stored.
    std::uint32_t UnwindInfoAddress = 0;
    // 8-byte form: the low two bits of the second word (0: an .xdata RVA; 1 or 2: packed
    // unwind data; 3: a reference to another entry).
    std::uint8_t flag = 0;

    bool isPacked() const noexcept { return flag == 1 || flag == 2; }
    bool operator==(const RuntimeFunction&) const = default;
};

template <int bits>
class ExceptionDirectory {
  public:
    // Throw sites, unit 15.
    static constexpr std::int32_t kLocationSizeBelowEntry = 10;
    static constexpr std::int32_t kLocationCannotOpen = 11;
    static constexpr std::int32_t kLocationFileTooShort = 12;
    static constexpr std::int32_t kLocationUnknownMachine = 13;

    // Bytes of one entry for machine `machine` (the file header's Machine), or 0 for a
    // machine whose table form is not known (i386 images have no table).
    static std::uint32_t entrySize(std::uint16_t machine) noexcept;

    // Reads the size / entrySize whole entries at file offset `offset`, in the form of
    // `peHeader`'s machine; bytes after the last whole entry are ignored. For an ARM
    // entry that points at an .xdata record, its first word is read through `peHeader`
    // for the function length; where that record cannot be reached EndAddress stays 0.
    // Replaces the table on success and keeps it on any throw. Throws InvalidFormat for
    // a machine without a known form (13) or a size below one entry (10), both before
    // the file is opened, or a file that ends before offset + size (12); CannotOpenFile
    // (11).
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size,
              const PeHeaderT<bits>& peHeader);

    const std::vector<RuntimeFunction>& getFunctions() const noexcept { return m_functions; }
    // The machine whose form was read.
    std::uint16_t getMachine() const noexcept { return m_machine; }

  private:
    // The entry size of `machine`, after the checks that come before any byte is read:
    // InvalidFormat for an unknown machine or a size below one entry.
    static std::uint32_t checkedEntrySize(std::uint16_t machine, std::uint32_t size);

    std::vector<RuntimeFunction> m_functions;
    std::uint16_t m_machine = 0;
};

extern template class ExceptionDirectory<32>;
extern template class ExceptionDirectory<64>;

}  // namespace Kesto
