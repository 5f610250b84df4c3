// Little-endian values at a position of a byte span, for the formats read from a
// resource's bytes. The caller checks the position with fits() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kesto {

inline std::uint16_t loadU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::uint32_t loadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(loadU16(bytes, at)) |
           static_cast<std::uint32_t>(loadU16(bytes, at + 2)) << 16;
}

}  // namespace Kesto
