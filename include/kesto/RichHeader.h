// The "Rich" header: the record of the tools that built an image, which the linkers of
// one vendor leave between the DOS stub and the PE header. It is stored XOR-ed with a
// key that is also a checksum over the DOS header, the stub and the entries.
// Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

struct RichEntry {
    std::uint16_t productId = 0;  // the high 16 bits of the tool's id
    std::uint16_t build = 0;      // the low 16 bits
    std::uint32_t count = 0;      // objects the tool contributed

    bool operator==(const RichEntry&) const = default;
};

class RichHeader {
  public:
    // Throw sites, unit 17.
    static constexpr std::int32_t kLocationCannotOpen = 10;
    static constexpr std::int32_t kLocationPeHeaderPastEnd = 11;
    static constexpr std::int32_t kLocationNoStartMarker = 12;

    // Looks for the header in the bytes before file offset `peHeaderOffset` (the DOS
    // header's e_lfanew) and after the 64-byte DOS header: the last "Rich" marker there
    // followed by the key, and, decoded with that key, the "DanS" marker and three
    // padding words that open it. Returns false and changes nothing when there is no
    // "Rich" marker. Throws InvalidFormat when the file ends before `peHeaderOffset`
    // (11) or no "DanS" start belongs to the marker (12); CannotOpenFile (10). A throw
    // changes nothing.
    bool read(const std::string& fileName, std::uint32_t peHeaderOffset);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    bool read(ByteView image, std::uint32_t peHeaderOffset);

    const std::vector<RichEntry>& getEntries() const noexcept { return m_entries; }
    // The key stored after "Rich", and the checksum computed over the file's bytes.
    std::uint32_t getKey() const noexcept { return m_key; }
    std::uint32_t getComputedChecksum() const noexcept { return m_checksum; }
    bool checksumMatches() const noexcept { return m_key == m_checksum; }
    // File offsets of the "DanS" start and of the "Rich" marker.
    std::uint32_t getOffset() const noexcept { return m_offset; }
    std::uint32_t getRichOffset() const noexcept { return m_richOffset; }

  private:
    std::vector<RichEntry> m_entries;
    std::uint32_t m_key = 0;
    std::uint32_t m_checksum = 0;
    std::uint32_t m_offset = 0;
    std::uint32_t m_richOffset = 0;
};

}  // namespace Kesto
