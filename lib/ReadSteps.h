// Steps that the directory readers share beyond opening and reading a block: an address
// translated with its failure reported as the reader's own, a budget of the bytes that
// one read may take, and a 0-terminated name read against that budget. Internal to the
// library: not installed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <kesto/PeHeader.h>

namespace Kesto {

class FileWindow;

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

// The 0-terminated name at file offset `offset`, read through the window up to its 0
// byte or the end of the file. An offset at or past the end gives the empty name (or the
// `unterminated` failure). The bytes are taken from the budget window by window, before
// they are kept.
std::string readName(FileWindow& window, std::uint32_t offset, ReadBudget& budget,
                     const NameRule& rule);
// The same for a name that also ends at file offset `end`, the end of the block that
// holds it, when that comes before the end of the file.
std::string readName(FileWindow& window, std::uint32_t offset, std::uint64_t end,
                     ReadBudget& budget, const NameRule& rule);
// The same within a block in memory: the name at position `offset` of `block`, which
// ends at the end of the block.
std::string readName(std::span<const std::uint8_t> block, std::uint32_t offset, ReadBudget& budget,
                     const NameRule& rule);

// A hint/name entry of an import or delay-load import table: a 16-bit hint, then the
// name (read as readName does).
struct HintName {
    std::uint16_t hint = 0;
    std::string name;
};
// The hint/name entry at file offset `offset`; InvalidFormat(budget's unit, hintLocation)
// unless the file holds the hint. The hint's 2 bytes are taken from the budget, the
// name's as `rule` says. `scratch` receives the hint's bytes: the caller keeps it across
// the entries of a table, so that reading them allocates nothing for the hints.
HintName readHintName(FileWindow& window, std::uint32_t offset, ReadBudget& budget,
                      std::int32_t hintLocation, const NameRule& rule, ByteVector& scratch);

}  // namespace Kesto
