// SHA-256 of a block of bytes, as a lower-case hexadecimal string, so that the dump
// names resource data by its digest. The digest comes from the system's cryptography:
// OpenSSL's libcrypto, or CNG on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Kesto::Report {

// The bytes as lower-case hexadecimal digits, two a byte.
std::string hexDigits(std::span<const std::uint8_t> bytes);

// The 64 hexadecimal digits of the SHA-256 digest of `length` bytes at `data`. Throws
// std::runtime_error when the system's cryptography offers no SHA-256. Safe to call
// from several threads at once.
std::string sha256Hex(const std::uint8_t* data, std::size_t length);

}  // namespace Kesto::Report
