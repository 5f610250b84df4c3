// Words for the library's exceptions. An exception carries only numbers, for programs
// that tell throw sites apart; these functions give the same facts to a person.
#pragma once

#include <cstdint>
#include <string_view>

#include <kesto/Exceptions.h>

namespace Kesto {

// The class name of an error code ("InvalidFormat" for 2); "KestoException" for a code
// that no class has.
std::string_view exceptionClassName(std::int32_t errorCode) noexcept;

// What the throw site found, as a phrase to follow the name of the part that was read
// ("import directory: the directory runs past the end of the file"). A site without a
// phrase of its own is described by its class ("the file cannot be opened"). The text
// is static; it names no value of the file, so a caller adds where (an RVA, an offset).
std::string_view errorText(std::int32_t errorCode, std::int32_t unitNumber,
                           std::int32_t locationNumber) noexcept;
std::string_view errorText(const Exceptions::KestoException& error) noexcept;

}  // namespace Kesto
