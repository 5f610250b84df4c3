// Test support: lays out import tables, export tables and bound import tables in their
// on-disk form from a short description, and records where each part landed so that a
// test can break exactly one field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>

namespace KestoTest {

using Kesto::ByteVector;

// ---- Imports --------------------------------------------------------------------------

// One imported function: by name with a hint, or by ordinal.
struct Import {
    std::string name;
    std::uint16_t hint = 0;
    std::optional<std::uint16_t> ordinal;
};
inline Import byName(std::string name, std::uint16_t hint = 0) {
    return {std::move(name), hint, std::nullopt};
}
inline Import byOrdinal(std::uint16_t ordinal) { return {{}, 0, ordinal}; }

struct ImportModule {
    std::string name;
    std::vector<Import> imports;
    // Without a lookup table OriginalFirstThunk is 0 and the names are found through the
    // address table, as some older linkers write it.
    bool lookupTable = true;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t forwarderChain = 0;
};

// Where a module's parts landed, as offsets from the start of the built bytes.
struct ImportModulePlaces {
    std::uint32_t descriptor = 0;
    std::uint32_t lookupTable = 0;  // 0 when the module has none
    std::uint32_t addressTable = 0;
    std::uint32_t name = 0;
    std::vector<std::uint32_t> hintNames;  // per import; 0 for one by ordinal
};

struct BuiltImports {
    ByteVector bytes;             // a section body
    std::uint32_t directorySize;  // the descriptors and the all-zero one
    std::vector<ImportModulePlaces> modules;
};

// Lays out, for bytes placed at relative virtual address `rva`: the descriptors with
// their all-zero terminator, the lookup tables, the address tables (both zero-ended,
// with 32-bit or 64-bit thunks after `bits`), the module names, and the hint/name
// entries on even offsets.
BuiltImports buildImports(int bits, const std::vector<ImportModule>& modules, std::uint32_t rva);

// ---- Exports --------------------------------------------------------------------------

struct Export {
    std::uint32_t address;  // the export address table entry, an RVA
    std::string name;       // empty: exported by ordinal only
};

struct ExportTable {
    std::string moduleName;
    std::uint32_t base = 1;
    std::uint32_t timeDateStamp = 0;
    std::vector<Export> functions;  // the export address table, in order
};

struct BuiltExports {
    ByteVector bytes;  // a section body; the directory is all of it
    // Offsets from the start of the bytes.
    std::uint32_t addressTable = 0;
    std::uint32_t namePointers = 0;
    std::uint32_t ordinals = 0;
    std::uint32_t moduleName = 0;
    std::vector<std::uint32_t> names;  // per named function, in list order
};

// Lays out, for bytes placed at `rva`: the 40-byte fixed part, the address table, the
// name pointers and ordinals of the named functions in list order, the module name and
// the function names.
BuiltExports buildExports(const ExportTable& table, std::uint32_t rva);

// ---- Bound imports --------------------------------------------------------------------

struct BoundImport {
    std::string name;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t forwarderRefs = 0;  // a descriptor's count; 0 for a forwarder reference
};

struct BuiltBoundImports {
    ByteVector bytes;
    std::vector<std::uint16_t> nameOffsets;  // per entry
};

// The entries, the all-zero entry and the names. Like a binder, it stores each distinct
// name once: entries with the same name share its offset.
BuiltBoundImports buildBoundImports(const std::vector<BoundImport>& entries);

}  // namespace KestoTest
