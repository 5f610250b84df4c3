// Steps that the directory readers share: a block of the image checked to be there, an
// address translated with its failure reported as the reader's own, a budget of the
// bytes that one read may take, and a 0-terminated name read against that budget.
// Internal to the library: not installed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// The `size` bytes at file offset `offset` of `image`; InvalidFormat(unit, pastEnd) when
// the image ends before offset + size.
ByteView blockOf(ByteView image, std::uint64_t offset, std::uint64_t size, std::int32_t unit,
                 std::int32_t pastEnd);

// File offset of relative virtual address `rva`; a translation that fails (it throws an
// exception derived from std::exception) is reported as InvalidFormat(unit, location).
template <int bits>
std::uint32_t offsetOrFail(const PeHeaderT<bits>& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location);
// The same through the header of its own width, PE32 or PE32+; a header of neither width
// translates nothing and is reported the same way.
std::uint32_t offsetOrFail(const PeHeader& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location);

// Bytes that the tables and names of one read may still take. A crafted directory can
// aim many pointers at one long table or name, which would otherwise cost the square of
// the file; the budget refuses such a read as InvalidFormat(unit, location).
class ReadBudget {
  public:
    ReadBudget(std::uint64_t bytes, std::int32_t unit, std::int32_t location) noexcept
        : m_left(bytes), m_unit(unit), m_location(location) {}

    // Takes `bytes` from the budget; throws when fewer are left.
    void take(std::uint64_t bytes);
    std::int32_t unit() const noexcept { return m_unit; }

  private:
    std::uint64_t m_left;
    std::int32_t m_unit;
    std::int32_t m_location;
};

// How a reader's names end: whether the 0 byte is taken from the budget like the name's
// other bytes, and what bytes that end before a 0 byte mean.
struct NameRule {
    bool zeroTaken = false;
    // InvalidFormat at this location (the budget's unit) when the bytes end first; when
    // empty, the name ends there.
    std::optional<std::int32_t> unterminated;
};

// The 0-terminated name at position `offset` of `bytes`, up to its 0 byte or the end of
// the bytes. An offset at or past the end gives the empty name (or the `unterminated`
// failure). The name's bytes are taken from the budget before they are kept.
std::string readName(ByteView bytes, std::uint64_t offset, ReadBudget& budget,
                     const NameRule& rule);

// A hint/name entry of an import or delay-load import table: a 16-bit hint, then the
// name (read as readName does).
struct HintName {
    std::uint16_t hint = 0;
    std::string name;
};
// The hint/name entry at file offset `offset` of `image`; InvalidFormat(budget's unit,
// hintLocation) unless the image holds the hint. The hint's 2 bytes are taken from the
// budget, the name's as `rule` says.
HintName readHintName(ByteView image, std::uint32_t offset, ReadBudget& budget,
                      std::int32_t hintLocation, const NameRule& rule);

}  // namespace Kesto
