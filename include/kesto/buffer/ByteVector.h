// The byte vector every raw block, rebuilt form and resource's data is held in, and
// the one bounds check that all parsing of outside bytes goes through.
#pragma once

#include <cstdint>
#include <vector>

namespace Kesto {

using ByteVector = std::vector<std::uint8_t>;

// True when [offset, offset + length) lies inside a block of `size` bytes. Compares
// instead of adding first, so no operand size can make it wrap.
constexpr bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept {
    return offset <= size && length <= size - offset;
}

}  // namespace Kesto
