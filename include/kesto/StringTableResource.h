// String tables (type 6): the strings of a program, sixteen to a resource. String ID
// lives in block ID / 16 + 1 at position ID % 16, each string stored as a 16-bit
// count of UTF-16 units followed by the units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

class ResourceDirectory;

// One block of sixteen strings.
class StringTableBlock {
  public:
    static constexpr std::uint32_t kStringsPerBlock = 16;
    // Throw sites, unit Units::StringTableResource. parse throws InvalidFormat when a
    // string's count runs past the bytes:
    static constexpr std::int32_t kLocationStringPastEnd = 2501;

    // Parses a block. Strings missing at the end of short data are empty; bytes after
    // the sixteenth string are kept and written back by build.
    static StringTableBlock parse(std::span<const std::uint8_t> bytes);
    ByteVector build() const;

    std::array<std::u16string, kStringsPerBlock>& strings() noexcept { return entries; }
    const std::array<std::u16string, kStringsPerBlock>& strings() const noexcept { return entries; }

    bool operator==(const StringTableBlock&) const = default;

  private:
    std::array<std::u16string, kStringsPerBlock> entries;
    ByteVector trailer;
};

// Throw sites of the tree operations, unit Units::StringTableResource.
inline constexpr std::int32_t kLocationStringIdTooLarge = 2502;  // an id above 65535
inline constexpr std::int32_t kLocationStringNotUtf8 = 2503;     // a value that is not UTF-8
inline constexpr std::int32_t kLocationStringTooLong = 2504;     // more than 65535 UTF-16 units

// The resource id of the block holding string `id`: id / 16 + 1.
constexpr std::uint32_t stringBlockId(std::uint32_t id) noexcept { return id / 16 + 1; }

// Sets string `id` (0 to 65535) to the UTF-8 `value` in the block of `language`. A
// block missing in that language starts as a copy of the block's first language, or
// empty when the block is missing altogether. Throws InvalidFormat (locations above,
// or StringTableBlock's when the existing block is damaged); the tree is then unchanged.
void setResourceString(ResourceDirectory& tree, std::uint32_t id, std::string_view value,
                       std::uint16_t language);
// String `id` of the block in `language` (or of its first language with nullopt);
// nullopt when the block is absent or damaged.
std::optional<std::u16string> getResourceString(
    const ResourceDirectory& tree, std::uint32_t id,
    std::optional<std::uint16_t> language = std::nullopt);

}  // namespace Kesto
