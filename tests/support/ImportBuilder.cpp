// Import, export and bound import table layout for the tests.
#include "ImportBuilder.h"
#include "GccFalsePositives.h"

#include <map>

namespace KestoTest {
namespace {

// Turns short descriptions of imports, exports and bound imports into the byte tables that PE
// files hold. The builders reserve zeroed room at the end of the buffer, remember where it starts,
// and fill it in once the offsets it must contain are known. Recorded places are offsets from the
// start of the bytes; the RVA is added only when a field is written. The put helpers write into
// room that must already exist, while grow() and appendString() make the buffer longer.
void putU16(ByteVector& out, std::uint32_t at, std::uint16_t value) {
    for (std::uint32_t i = 0; i < 2; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putU32(ByteVector& out, std::uint32_t at, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putU64(ByteVector& out, std::uint32_t at, std::uint64_t value) {
    for (std::uint32_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends the string and a 0 byte; returns where it starts.
std::uint32_t appendString(ByteVector& out, const std::string& text) {
    const auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return at;
}

// Returns the old size, which is where the new room starts. The zero fill is what gives the tables
// their terminators, so no code writes those.
std::uint32_t grow(ByteVector& out, std::uint32_t count) {
    const auto at = static_cast<std::uint32_t>(out.size());
    // GCC 12 -O2: memmove out of bounds in the inlined resize
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    out.resize(out.size() + count, 0);
    KESTO_GCC12_FALSE_POSITIVE_END
    return at;
}

}  // namespace

// Reserves everything in the first loops and writes descriptors and thunks in the last, when each
// name has its place.
BuiltImports buildImports(int bits, const std::vector<ImportModule>& modules, std::uint32_t rva) {
    const std::uint32_t w = bits == 64 ? 8 : 4;
    BuiltImports built;
    ByteVector& out = built.bytes;
    const auto count = static_cast<std::uint32_t>(modules.size());
    // Two modules take 60 bytes: two descriptors and the zero one that ends the list.
    built.directorySize = 20 * (count + 1);
    grow(out, built.directorySize);
    built.modules.resize(count);

    // Tables of one kind are laid out together, so the address tables of all modules form one
    // unbroken run. With 64-bit thunks, two imports need 24 bytes, terminator included.
    for (std::uint32_t i = 0; i < count; ++i) {
        built.modules[i].descriptor = 20 * i;
        const auto tableSize = w * (static_cast<std::uint32_t>(modules[i].imports.size()) + 1);
        if (modules[i].lookupTable) built.modules[i].lookupTable = grow(out, tableSize);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto tableSize = w * (static_cast<std::uint32_t>(modules[i].imports.size()) + 1);
        built.modules[i].addressTable = grow(out, tableSize);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        built.modules[i].name = appendString(out, modules[i].name);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        for (const Import& import : modules[i].imports) {
            std::uint32_t at = 0;
            if (!import.ordinal) {
                // Hint/name entries must start on an even offset, and the string before may have
                // ended on an odd one.
                if (out.size() % 2 != 0) out.push_back(0);
                at = grow(out, 2);
                putU16(out, at, import.hint);
                appendString(out, import.name);
            }
            // Pushed for ordinals too, as 0, so that the list stays parallel to the imports.
            built.modules[i].hintNames.push_back(at);
        }
    }

    for (std::uint32_t i = 0; i < count; ++i) {
        const ImportModule& module = modules[i];
        const ImportModulePlaces& places = built.modules[i];
        const std::uint32_t d = places.descriptor;
        // A missing table needs a plain 0 here; adding the RVA would make it point at the
        // descriptors.
        putU32(out, d + 0, module.lookupTable ? rva + places.lookupTable : 0);
        putU32(out, d + 4, module.timeDateStamp);
        putU32(out, d + 8, module.forwarderChain);
        putU32(out, d + 12, rva + places.name);
        putU32(out, d + 16, rva + places.addressTable);
        for (std::size_t k = 0; k < module.imports.size(); ++k) {
            const Import& import = module.imports[k];
            std::uint64_t thunk = rva + places.hintNames[k];
            if (import.ordinal) {
                // The top bit marks an import by ordinal: ordinal 5 becomes 0x80000005 in a 32-bit
                // table. This replaces the address computed above, which means nothing for such an
                // import.
                thunk = (bits == 64 ? 0x8000000000000000ull : 0x80000000ull) | *import.ordinal;
            }
            const auto slot = static_cast<std::uint32_t>(w * k);
            // Both tables get the same thunks, as in a file that is not bound.
            for (std::uint32_t table : {places.lookupTable, places.addressTable}) {
                // Offset 0 belongs to the first descriptor, so it can stand for a table that does
                // not exist.
                if (table == 0) continue;
                if (bits == 64) {
                    putU64(out, table + slot, thunk);
                } else {
                    putU32(out, table + slot, static_cast<std::uint32_t>(thunk));
                }
            }
        }
    }
    return built;
}

// Fills the address table by function index i and the two name tables by a separate index j, since
// functions without a name appear only in the first.
BuiltExports buildExports(const ExportTable& table, std::uint32_t rva) {
    BuiltExports built;
    ByteVector& out = built.bytes;
    const auto n = static_cast<std::uint32_t>(table.functions.size());
    std::uint32_t m = 0;
    for (const Export& function : table.functions) {
        if (!function.name.empty()) ++m;
    }
    grow(out, 40);
    built.addressTable = grow(out, 4 * n);
    built.namePointers = grow(out, 4 * m);
    built.ordinals = grow(out, 2 * m);
    built.moduleName = appendString(out, table.moduleName);

    std::uint32_t j = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Export& function = table.functions[i];
        // Written as given; the caller supplies a finished RVA.
        putU32(out, built.addressTable + 4 * i, function.address);
        if (function.name.empty()) continue;
        const std::uint32_t at = appendString(out, function.name);
        built.names.push_back(at);
        // Names keep the list's order. A reader that searches them by bisection needs a list that
        // is already sorted.
        putU32(out, built.namePointers + 4 * j, rva + at);
        // Holds the index into the address table, without the base. For a named, an unnamed and
        // another named function the entries are 0 and 2.
        putU16(out, built.ordinals + 2 * j, static_cast<std::uint16_t>(i));
        ++j;
    }

    putU32(out, 4, table.timeDateStamp);
    putU32(out, 12, rva + built.moduleName);
    putU32(out, 16, table.base);
    putU32(out, 20, n);
    putU32(out, 24, m);
    putU32(out, 28, rva + built.addressTable);
    putU32(out, 32, rva + built.namePointers);
    putU32(out, 36, rva + built.ordinals);
    return built;
}

// Takes no RVA because the names are located by offsets from the start of this table. These have
// 16 bits, so each name must start below 0x10000.
BuiltBoundImports buildBoundImports(const std::vector<BoundImport>& entries) {
    BuiltBoundImports built;
    ByteVector& out = built.bytes;
    const auto count = static_cast<std::uint32_t>(entries.size());
    grow(out, 8 * (count + 1));
    std::map<std::string, std::uint16_t> stored;
    for (std::uint32_t i = 0; i < count; ++i) {
        const BoundImport& entry = entries[i];
        auto found = stored.find(entry.name);
        // For A.dll, B.dll and A.dll again, the entries take 32 bytes and the name offsets are 32,
        // 38 and 32.
        if (found == stored.end()) {
            const auto at = static_cast<std::uint16_t>(appendString(out, entry.name));
            found = stored.emplace(entry.name, at).first;
        }
        built.nameOffsets.push_back(found->second);
        putU32(out, 8 * i, entry.timeDateStamp);
        putU16(out, 8 * i + 4, found->second);
        putU16(out, 8 * i + 6, entry.forwarderRefs);
    }
    return built;
}

}  // namespace KestoTest
