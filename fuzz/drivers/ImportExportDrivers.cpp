// Drivers of the import, export, bound import and import address table directories,
// each read directly with the offset and size taken from the input. The import and
// export reads translate the addresses inside them through the input's own PE header,
// read as a user reads it (an empty header when it does not read).
#include <algorithm>

#include <kesto/BoundImportDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/ExportDirectory.h>
#include <kesto/IatDirectory.h>
#include <kesto/ImportDirectory.h>
#include <kesto/PeFile.h>
#include <kesto/PeHeader.h>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

// How many names are also looked up, each lookup being a search.
constexpr std::uint32_t kSearched = 8;

// Neither read's result is checked. The PE header is read at whatever getLfanew() returns even
// after a refused DOS header, and the header is returned either way, so the directory reads that
// depend on it are still exercised on inputs with damaged headers.
template <typename Header>
Header readHeader(const std::string& path, std::size_t fileSize) {
    Kesto::DosHeader dos;
    Header header;
    libraryRead("DosHeader::read", fileSize, [&] { dos.read(path); });
    libraryRead("PeHeader::read", fileSize, [&] { header.read(path, dos.getLfanew()); });
    return header;
}

// The width selects the header type and the thunk size together. When the read is refused there is
// nothing to check and the function returns; otherwise it walks both tables of each module and
// adds up what they hold.
template <int bits>
void readImports(const std::string& path, Bytes input, const DirectoryCall& call) {
    const auto header = readHeader<typename Kesto::PeFileWidth<bits>::Header>(path, input.size());
    Kesto::ImportDirectory<bits> imports;
    if (!libraryRead("ImportDirectory::read", input.size(),
                     [&] { imports.read(path, call.offset, call.size, header); })) {
        return;
    }
    // What the read holds is what the file holds: no more descriptors than the
    // directory has room for, no more table entries and name bytes than twice the file.
    std::uint64_t taken = 0;
    for (const Kesto::ImportedModule<bits>& module : imports.getModules()) {
        taken += module.name.size();
        // Both tables count towards the sum, so a name held by the lookup table and again by the
        // address table is counted twice.
        for (const auto* table : {&module.lookupTable, &module.addressTable}) {
            for (const Kesto::ImportedFunction<bits>& function : *table) {
                taken += sizeof(function.thunk) + function.name.size();
                if (function.isByOrdinal() && !function.name.empty()) {
                    fail("ImportDirectory: a function imported by ordinal has a name");
                }
            }
        }
    }
    // 20 is the size of one import descriptor. A call.size of 50 allows 50 / 20 = 2 modules, and
    // below 20 a single module already fails. The doubling is done in 64 bits so that it cannot
    // wrap where size_t is 32 bits wide.
    if (imports.getModules().size() > call.size / 20 || taken > 2 * std::uint64_t{input.size()}) {
        fail("ImportDirectory: the modules read hold more than the file");
    }
}

}  // namespace

void runImportDirectory(Bytes input) {
    // The file object outlives the call, so assign must replace the previous input before anything
    // reads the path. It also runs before the meter starts, which keeps it out of the measured
    // use.
    static MemoryFile file;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        // The same bytes are read at both widths, whatever the input's own header says, so each
        // width also meets files made for the other.
        readImports<32>(file.path(), input, call);
        readImports<64>(file.path(), input, call);
    }
    checkHeapUse("import_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runExportDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        const auto header = readHeader<Kesto::PeHeader32>(file.path(), input.size());
        const auto wide = readHeader<Kesto::PeHeader64>(file.path(), input.size());
        // Each header gets its own pass with a fresh ExportDirectory. The function added at the
        // end of the first pass therefore does not reach the second, and a refused read only skips
        // to the next header.
        for (const Kesto::PeHeader* peHeader : {static_cast<const Kesto::PeHeader*>(&header),
                                                static_cast<const Kesto::PeHeader*>(&wide)}) {
            Kesto::ExportDirectory exports;
            if (!libraryRead("ExportDirectory::read", input.size(), [&] {
                    exports.read(file.path(), call.offset, call.size, *peHeader);
                })) {
                continue;
            }
            const std::uint32_t count = exports.calcNumberOfFunctions();
            for (std::uint32_t i = 0; i < std::min(count, kSearched); ++i) {
                const std::string name = exports.getFunctionName(i);
                std::uint32_t found = 0;
                // Functions without a name are not searched for. Names may repeat, so an earlier
                // index is accepted: with names a, b, a, the lookup for i = 2 may give 0 or 2, but
                // 3 is a miss.
                if (!name.empty() && (!libraryCall("ExportDirectory::getFunctionIndex", [&] {
                        found = exports.getFunctionIndex(name);
                    }) || found > i)) {
                    fail("ExportDirectory::getFunctionIndex missed a function that is there");
                }
            }
            // Rebuilt at the directory's own address, then written.
            ByteVector rebuilt;
            std::uint32_t size = 0;
            // size() is asked only after rebuild succeeded. If either call is refused, the write
            // and the added function are skipped for this header too.
            if (!libraryCall("ExportDirectory::rebuild",
                             [&] { exports.rebuild(rebuilt, call.rva); }) ||
                !libraryCall("ExportDirectory::size", [&] { size = exports.size(); })) {
                continue;
            }
            if (rebuilt.size() != size) {
                fail("ExportDirectory: size() is not the length of the rebuilt directory");
            }
            // The scratch file still holds what the previous pass or input wrote. Without emptying
            // it, leftover bytes past a shorter directory would make the comparison below fail.
            scratch.assign({});
            libraryCall("ExportDirectory::write",
                        [&] { exports.write(scratch.path(), 0, call.rva); });
            if (scratch.contents() != rebuilt) {
                fail("ExportDirectory::write: the file holds other bytes than the rebuilt form");
            }
            // This comes last because it changes the directory, which would no longer match the
            // bytes compared above. The second rebuild is given a vector that still holds the
            // first form, and its result is not compared.
            exports.addFunction("added", 0x1000);
            libraryCall("ExportDirectory::rebuild(added)",
                        [&] { exports.rebuild(rebuilt, call.rva); });
        }
    }
    checkHeapUse("export_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runBoundImportDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::BoundImportDirectory bound;
        if (libraryRead("BoundImportDirectory::read", input.size(),
                        [&] { bound.read(file.path(), call.offset, call.size); })) {
            const std::uint32_t count = bound.calcNumberOfModules();
            for (std::uint32_t i = 0; i < std::min(count, kSearched); ++i) {
                std::uint32_t found = 0;
                // The name is fetched inside the wrapped call, so getModuleName is covered as
                // well. A repeated name may give an earlier index, as with exports, but here empty
                // names are searched too.
                if (!libraryCall("BoundImportDirectory::getModuleIndex",
                                 [&] { found = bound.getModuleIndex(bound.getModuleName(i)); }) ||
                    found > i) {
                    fail("BoundImportDirectory::getModuleIndex missed an entry that is there");
                }
            }
            // Rebuild and write must get the same flag, or their bytes could not be compared.
            // size() takes no flag, so it is checked against each form in turn.
            for (const bool recompute : {false, true}) {
                ByteVector rebuilt;
                libraryCall("BoundImportDirectory::rebuild",
                            [&] { bound.rebuild(rebuilt, recompute); });
                if (rebuilt.size() != bound.size()) {
                    fail("BoundImportDirectory: size() is not the length of the rebuilt directory");
                }
                scratch.assign({});
                libraryCall("BoundImportDirectory::write",
                            [&] { bound.write(scratch.path(), 0, recompute); });
                if (scratch.contents() != rebuilt) {
                    fail(
                        "BoundImportDirectory::write: the file holds other bytes than the rebuilt "
                        "form");
                }
            }
            // Entry 0 exists only when count is above zero. The removal and addition follow the
            // loop because they alter the directory whose forms it compares.
            if (count > 0) {
                bound.removeBoundImport(bound.getModuleName(0));
                libraryCall("BoundImportDirectory::addBoundImport",
                            [&] { bound.addBoundImport("added.dll", 1, 0, 0); });
            }
        }
    }
    checkHeapUse("bound_import_directory", meter.stop(), kDriverHeapBound, input.size());
}

void runIatDirectory(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::IatDirectory iat;
        if (libraryRead("IatDirectory::read", input.size(),
                        [&] { iat.read(file.path(), call.offset, call.size); })) {
            ByteVector rebuilt;
            iat.rebuild(rebuilt);
            // The values are the block's whole 4-byte words, as they stand.
            const std::size_t words = call.offset == 0 || call.size == 0 ? 0 : call.size / 4 * 4;
            // The lengths are compared first, so the byte comparison runs only when rebuilt holds
            // exactly the expected number of bytes. With no words expected, the input is not
            // touched.
            if (rebuilt.size() != iat.size() || rebuilt.size() != words ||
                (words != 0 &&
                 !std::equal(rebuilt.begin(), rebuilt.end(), input.begin() + call.offset))) {
                fail("IatDirectory: the rebuilt table differs from the bytes read");
            }
            scratch.assign({});
            libraryCall("IatDirectory::write", [&] { iat.write(scratch.path(), 0); });
            // An empty table is checked as well: the write must then leave the emptied scratch
            // file empty.
            if (scratch.contents() != rebuilt) {
                fail("IatDirectory::write: the file holds other bytes than the rebuilt form");
            }
        }
    }
    checkHeapUse("iat_directory", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
