// Reading the import directory: descriptors, module names, thunk tables, hint/name entries.
#include <kesto/ImportDirectory.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "FileIo.h"
#include "FileWindow.h"
#include "ReadSteps.h"

namespace Kesto {
namespace {

// Thunk tables are decoded in chunks: the first of a table is small, since most tables
// are short and a crafted directory can start thousands of tables of one entry, and
// each next one twice as large, up to the largest.
constexpr std::uint32_t kFirstThunkChunkSize = 64;
constexpr std::uint32_t kThunkChunkSize = 4096;
// The table entries and names one read takes may add up to this many times the file's
// size. Every table and name of a real image is stored once and read at most twice
// (some linkers point OriginalFirstThunk and FirstThunk at the same table); descriptors
// that all point at one long table or name would otherwise cost the square of the file.
constexpr std::uint64_t kReadBudgetFactor = 2;

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::ImportDirectory, location);
}

// Where a thunk table starts in the file and how many entries precede its zero entry.
struct TableExtent {
    std::uint32_t offset = 0;
    std::uint32_t entries = 0;
};

ImportDescriptor readDescriptor(InputBuffer& buffer) {
    ImportDescriptor d;
    buffer >> d.OriginalFirstThunk >> d.TimeDateStamp >> d.ForwarderChain >> d.Name >> d.FirstThunk;
    return d;
}

bool isEnd(const ImportDescriptor& d) {
    return (d.OriginalFirstThunk | d.TimeDateStamp | d.ForwarderChain | d.Name | d.FirstThunk) == 0;
}

// Everything one call of read works with.
template <int bits>
struct Reader {
    using Thunk = typename ThunkWidth<bits>::Thunk;
    static constexpr std::uint32_t W = ThunkWidth<bits>::kSize;

    // Every table entry, hint and name comes through the window: one seek and read per
    // window instead of one per entry and name.
    FileWindow& window;
    std::uint32_t fileSize;
    const PeHeaderT<bits>& header;
    ReadBudget budget;
    ByteVector hintBytes;  // the hint being read

    std::uint32_t translate(std::uint32_t rva, std::int32_t location) const {
        return offsetOrFail(header, rva, Units::ImportDirectory, location);
    }

    // The name at file offset `offset`, up to its 0 byte or the end of the file; an
    // offset at or past the end gives the empty name. The 0 byte is not taken from the
    // budget, the name's other bytes are.
    std::string readName(std::uint32_t offset) {
        return Kesto::readName(window, offset, budget, NameRule{});
    }

    // Walks the table at `start` up to its zero entry and keeps nothing: every check and
    // every charge of the budget for the table happens here, so that a read refused on
    // the way has allocated no entries. The entries are read one after the other from
    // the table's translated start. Each must end inside the file, checked both at the
    // offset of its own RVA (whose translation failure passes out unchanged, which ends
    // a table at the end of its section's raw data) and at the position it is read
    // from; a table without its zero entry so ends at the end of the file or section.
    TableExtent measureTable(std::uint32_t start, std::int32_t startLocation,
                             std::int32_t entryLocation) {
        const std::uint32_t first = translate(start, startLocation);
        std::uint64_t position = first;
        std::uint32_t rva = start;
        std::uint32_t entries = 0;
        ByteVector chunk;
        InputBuffer buffer(chunk);
        std::uint64_t chunkSize = kFirstThunkChunkSize;
        for (;;) {
            if (!fits(header.rvaToOffset(rva), W, fileSize) || !fits(position, W, fileSize)) {
                fail(entryLocation);
            }
            rva += W;
            if (buffer.getPosition() == chunk.size()) {
                const std::uint64_t count =
                    std::min<std::uint64_t>(chunkSize, fileSize - position) / W;
                window.read(static_cast<std::uint32_t>(position),
                            static_cast<std::uint32_t>(count * W), chunk);
                buffer.setPosition(0);
                chunkSize = std::min<std::uint64_t>(2 * chunkSize, kThunkChunkSize);
            }
            budget.take(W);
            Thunk thunk = 0;
            buffer >> thunk;
            position += W;
            if (thunk == 0) {
                return {first, entries};
            }
            ++entries;
        }
    }

    // The non-zero entries of a measured table, in a table of exactly their number.
    void readTable(const TableExtent& extent, std::vector<ImportedFunction<bits>>& table) {
        table.resize(extent.entries);
        ByteVector chunk;
        std::uint32_t position = extent.offset;
        for (std::uint32_t i = 0; i < extent.entries;) {
            const std::uint32_t count = std::min(extent.entries - i, kThunkChunkSize / W);
            window.read(position, count * W, chunk);
            InputBuffer buffer(chunk);
            for (const std::uint32_t end = i + count; i < end; ++i) {
                buffer >> table[i].thunk;
            }
            position += count * W;
        }
    }

    // Sets hint and name of every by-name entry from its hint/name entry.
    void readHintNames(std::vector<ImportedFunction<bits>>& table, std::int32_t entryLocation,
                       std::int32_t hintLocation) {
        for (ImportedFunction<bits>& entry : table) {
            if (entry.isByOrdinal()) {
                continue;
            }
            // In PE32+ the hint/name RVA is the entry's low 32 bits.
            const std::uint32_t offset =
                translate(static_cast<std::uint32_t>(entry.thunk), entryLocation);
            HintName read =
                readHintName(window, offset, budget, hintLocation, NameRule{}, hintBytes);
            entry.hint = read.hint;
            entry.name = std::move(read.name);
        }
    }
};

}  // namespace

template <int bits>
void ImportDirectory<bits>::read(const std::string& fileName, std::uint32_t offset,
                                 std::uint32_t size, const PeHeaderT<bits>& peHeader) {
    if (size < ImportDescriptor::kSize) {
        fail(kLocationDirectoryTooSmall);
    }
    WindowedFile file(fileName, offset, size,
                      {Units::ImportDirectory, kLocationCannotOpen, kLocationDirectoryPastEnd});
    FileWindow& window = file.window();
    const std::uint32_t length = window.fileSize();
    ByteVector bytes = window.read(offset, size);
    InputBuffer buffer(bytes);

    // The first all-zero descriptor ends the table; without one the table ends with the
    // last whole descriptor of the directory, which is kept. They are counted first, so
    // that the modules take exactly their room.
    const std::uint32_t whole = size / ImportDescriptor::kSize;
    std::uint32_t count = 0;
    while (count < whole && !isEnd(readDescriptor(buffer))) {
        ++count;
    }
    buffer.setPosition(0);
    std::vector<ImportedModule<bits>> modules(count);
    for (ImportedModule<bits>& module : modules) {
        module.descriptor = readDescriptor(buffer);
    }

    Reader<bits> reader{
        window,
        length,
        peHeader,
        {kReadBudgetFactor * length, Units::ImportDirectory, kLocationTablesExceedFile},
        {}};
    for (ImportedModule<bits>& module : modules) {
        module.name =
            reader.readName(reader.translate(module.descriptor.Name, kLocationBadModuleName));
    }
    // Every table is measured, lookup tables first, before any is kept: a read that the
    // budget refuses holds no entries, and a kept table takes exactly its room.
    std::vector<TableExtent> lookupTables(count);
    std::vector<TableExtent> addressTables(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (modules[i].descriptor.OriginalFirstThunk != 0) {
            lookupTables[i] =
                reader.measureTable(modules[i].descriptor.OriginalFirstThunk,
                                    kLocationBadLookupTable, kLocationLookupEntryPastEnd);
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        addressTables[i] =
            reader.measureTable(modules[i].descriptor.FirstThunk, kLocationBadAddressTable,
                                kLocationAddressEntryPastEnd);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        reader.readTable(lookupTables[i], modules[i].lookupTable);
        reader.readTable(addressTables[i], modules[i].addressTable);
    }
    for (ImportedModule<bits>& module : modules) {
        if (module.descriptor.OriginalFirstThunk != 0) {
            reader.readHintNames(module.lookupTable, kLocationBadLookupHintName,
                                 kLocationLookupHintUnreadable);
        } else {
            reader.readHintNames(module.addressTable, kLocationBadAddressHintName,
                                 kLocationAddressHintUnreadable);
        }
    }
    m_modules.swap(modules);
}

template class ImportDirectory<32>;
template class ImportDirectory<64>;

}  // namespace Kesto
