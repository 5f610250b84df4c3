// The write step that every component's write shares. Internal to the library: not
// installed.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// Writes `bytes` at file offset `offset`, keeping the rest of the file: opens it for
// update, else creates it; throws CannotOpenFile(unit, location) when both fail. A
// failing write after a successful open is not reported.
void writeBytesAt(const std::string& fileName, std::uint32_t offset, const ByteVector& bytes,
                  std::int32_t unit, std::int32_t location);

}  // namespace Kesto
