// Reading the import directory: descriptors, module names, thunk tables, hint/name entries.
#include <kesto/ImportDirectory.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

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

    ByteView image;
    const PeHeaderT<bits>& header;
    ReadBudget budget;

    std::uint32_t translate(std::uint32_t rva, std::int32_t location) const {
        return offsetOrFail(header, rva, Units::ImportDirectory, location);
    }

    // The name at file offset `offset`, up to its 0 byte or the end of the file; an
    // offset at or past the end gives the empty name. The 0 byte is not taken from the
    // budget, the name's other bytes are.
    std::string readName(std::uint32_t offset) {
        return Kesto::readName(image, offset, budget, NameRule{});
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
        for (;;) {
            if (!image.holds(header.rvaToOffset(rva), W) || !image.holds(position, W)) {
                fail(entryLocation);
            }
            rva += W;
            budget.take(W);
            const Thunk thunk = thunkAt(position);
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
        std::uint64_t position = extent.offset;
        for (ImportedFunction<bits>& entry : table) {
            entry.thunk = thunkAt(position);
            position += W;
        }
    }

    // The thunk at file offset `position`, which measureTable found in the image.
    Thunk thunkAt(std::uint64_t position) const {
        if constexpr (W == 8) {
            return image.u64(position);
        } else {
            return image.u32(position);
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
            HintName read = readHintName(image, offset, budget, hintLocation, NameRule{});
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
    read(ImageBytes::readFile(fileName, Units::ImportDirectory, kLocationCannotOpen).view(), offset,
         size, peHeader);
}

template <int bits>
void ImportDirectory<bits>::read(ByteView image, std::uint32_t offset, std::uint32_t size,
                                 const PeHeaderT<bits>& peHeader) {
    if (size < ImportDescriptor::kSize) {
        fail(kLocationDirectoryTooSmall);
    }
    InputBuffer buffer(
        blockOf(image, offset, size, Units::ImportDirectory, kLocationDirectoryPastEnd));
    const auto length = static_cast<std::uint32_t>(image.size());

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
        image,
        peHeader,
        {kReadBudgetFactor * length, Units::ImportDirectory, kLocationTablesExceedFile}};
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
