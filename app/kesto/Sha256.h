// SHA-256 of a block of bytes, as a lower-case hexadecimal string: the tool's own,
// small and self-contained, so that the dump names resource data by its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kesto {

// The 64 hexadecimal digits of the SHA-256 digest of `length` bytes at `data`.
std::string sha256Hex(const std::uint8_t* data, std::size_t length);

}  // namespace kesto
