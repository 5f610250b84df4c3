// The PE image checksum, as the loader of signed drivers and the image-help routines
// compute it.
#pragma once

#include <cstdint>
#include <span>

namespace Kesto {

// The checksum of `image`: its 16-bit little-endian words summed with the carry folded
// back, the CheckSum field itself (4 bytes at `checksumFieldOffset`) counted as 0 and
// an odd last byte as a word with a zero high byte, plus the image's length.
std::uint32_t computePeChecksum(std::span<const std::uint8_t> image,
                                std::uint32_t checksumFieldOffset);

}  // namespace Kesto
