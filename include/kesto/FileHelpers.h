// Free helpers not tied to one component: file sizes, case-insensitive names and
// alignment.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace Kesto {

// Size in bytes of the file behind an open stream, truncated to 32 bits. The stream's
// position (read position; write position for an output stream) is left where it was.
// A stream in the failed state yields 0xFFFFFFFF.
std::uint32_t fileSize(std::ifstream& stream);
std::uint32_t fileSize(std::fstream& stream);
std::uint32_t fileSize(std::ofstream& stream);
// Size of the named file, or 0xFFFFFFFF when it cannot be opened for reading and writing.
std::uint32_t fileSize(const std::string& fileName);

// True when the strings are equal once the ASCII letters a to z are upper-cased.
bool equalsIgnoringCase(const std::string& a, const std::string& b);

// `offset` rounded up to a multiple of `alignment` (0 for alignment 0), wrapping in 32 bits.
std::uint32_t alignOffset(std::uint32_t offset, std::uint32_t alignment) noexcept;

}  // namespace Kesto
