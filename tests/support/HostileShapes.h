// Larger hostile inputs of the shapes kept under tests/regressions/, made here at the size
// the faults showed at (the committed inputs stay small): the same layouts as the
// generators beside the found inputs.
#pragma once

#include <cstdint>

#include <kesto/buffer/ByteVector.h>

namespace KestoTest {

// A PE32+ file of `size` bytes (random after the headers) whose `count` section headers
// all cover the same raw bytes, from the end of the headers to the end of the file.
Kesto::ByteVector overlappingSections(std::uint16_t count, std::uint32_t size);

// A PE32+ file whose resource tree has `types` numbered types and one named type whose
// name has `nameLength` characters, each type with one resource of one language. With
// `shared`, every type's resource leads to the one language table.
Kesto::ByteVector wideTypeNames(std::uint32_t types, std::uint16_t nameLength, bool shared);

}  // namespace KestoTest
