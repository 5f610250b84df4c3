// What a user does with a resource directory once it is read, shared by the drivers
// that read one: every query, and a rebuild whose output must read back to itself.
#pragma once

#include <cstdint>

#include <kesto/ResourceDirectory.h>

#include "Harness.h"

namespace KestoFuzz {

// Runs every query of the directory over the tree as it stands: each position-based one
// for every type and resource, each search for the first few (a search is linear, so
// searching for everything would make the driver itself quadratic).
void exerciseResourceQueries(const Kesto::ResourceDirectory& directory);

// Brings a copy of the tree in line with itself, rebuilds it for `rva`, writes it into
// `scratch`, reads that back and rebuilds again: both rebuilt forms must be equal. Trees
// that the on-disk form cannot hold as they are (an id with bit 31 set, more than 65535
// entries of one kind in a table, addresses past 32 bits) are only rebuilt.
void checkResourceRoundTrip(const Kesto::ResourceDirectory& directory, std::uint32_t rva,
                            MemoryFile& scratch);

// Changes a copy of the tree as a user does (adds and removes types and resources,
// replaces a resource's bytes, id and name), then checks the round trip on the result
// (the queries were run on the tree as read: a query that throws on every entry of a
// crafted tree costs an exception each, so they are not run twice).
void exerciseResourceChanges(const Kesto::ResourceDirectory& directory, std::uint32_t rva,
                             MemoryFile& scratch);

}  // namespace KestoFuzz
