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

// The same checksum over an image given in pieces, in order, so that a file can be
// summed as it is read: every piece but the last has a length that is a multiple of 4.
class PeChecksum {
  public:
    explicit PeChecksum(std::uint32_t checksumFieldOffset) noexcept
        : m_field(checksumFieldOffset) {}

    void add(std::span<const std::uint8_t> bytes) noexcept;
    std::uint32_t value() const noexcept;

  private:
    std::uint64_t m_field;
    std::uint64_t m_sum = 0;   // the 32-bit words so far, exactly
    std::uint64_t m_size = 0;  // the bytes so far
};

}  // namespace Kesto
