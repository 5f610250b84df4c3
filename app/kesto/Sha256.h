// SHA-256 of a block of bytes, as a lower-case hexadecimal string: the tool's own,
// small and self-contained, so that the dump names resource data by its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kesto {

// The 64 hexadecimal digits of the SHA-256 digest of `length` bytes at `data`, through
// the fastest engine the processor offers.
std::string sha256Hex(const std::uint8_t* data, std::size_t length);

// The block functions the digest can run on: portable code everywhere, the x86 SHA
// extensions where the processor has them (with SSSE3 and SSE4.1). Every engine gives
// the same digest; the choice exists so that each can be tested on its own.
enum class Sha256Engine { Portable, ShaExtensions };
bool sha256EngineAvailable(Sha256Engine engine);
// As sha256Hex above, through `engine`, which must be available.
std::string sha256Hex(const std::uint8_t* data, std::size_t length, Sha256Engine engine);

}  // namespace kesto
