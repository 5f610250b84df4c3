// Reading the delay-load import directory: descriptors, module names, name tables and
// hint/name entries, in either address form.
#include <kesto/DelayImportDirectory.h>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::DelayImportDirectory, location);
}

template <int bits>
struct DelayReader {
    using Directory = DelayImportDirectory<bits>;
    using Thunk = typename ThunkWidth<bits>::Thunk;
    static constexpr std::uint32_t W = ThunkWidth<bits>::kSize;

    ByteView image;
    const PeHeaderT<bits>& header;
    // Table entries and name bytes that may still be taken. Each table and name of a real
    // image is read once, so together they fit in the file.
    ReadBudget budget;

    // File offset of `address`, an RVA or (for the old form) a VA; a failed translation
    // is reported at `location`.
    std::uint32_t translate(std::uint64_t address, bool rvaForm, std::int32_t location) const {
        if (!rvaForm) {
            const std::uint64_t base = header.getImageBase();
            if (address < base || address - base > 0xFFFFFFFFu) {
                fail(location);
            }
            address -= base;
        }
        return offsetOrFail(header, static_cast<std::uint32_t>(address),
                            Units::DelayImportDirectory, location);
    }

    // Names end at their 0 byte or the end of the file; every byte taken, the 0 byte
    // included, comes from the budget.
    static constexpr NameRule kNameRule{true, std::nullopt};

    std::string readName(std::uint32_t offset) {
        return Kesto::readName(image, offset, budget, kNameRule);
    }

    // The non-zero entries of the name table at file offset `position`, up to its zero
    // entry or the end of the file.
    void readTable(std::uint32_t position, std::vector<ImportedFunction<bits>>& table) {
        for (std::uint64_t at = position;; at += W) {
            if (!image.holds(at, W)) {
                fail(Directory::kLocationNameEntryPastEnd);
            }
            budget.take(W);
            InputBuffer buffer(image.sub(at, W));
            ImportedFunction<bits> entry;
            buffer >> entry.thunk;
            if (entry.thunk == 0) {
                return;
            }
            table.push_back(std::move(entry));
        }
    }

    void readHintNames(std::vector<ImportedFunction<bits>>& table, bool rvaForm) {
        for (ImportedFunction<bits>& entry : table) {
            if (entry.isByOrdinal()) {
                continue;
            }
            // Only the low 31 bits name the hint/name entry in PE32+ as in PE32; a VA of
            // the old form is a whole address.
            const std::uint64_t address = rvaForm ? static_cast<std::uint32_t>(entry.thunk)
                                                  : static_cast<std::uint64_t>(entry.thunk);
            const std::uint32_t offset =
                translate(address, rvaForm, Directory::kLocationBadHintName);
            HintName read =
                readHintName(image, offset, budget, Directory::kLocationHintUnreadable, kNameRule);
            entry.hint = read.hint;
            entry.name = std::move(read.name);
        }
    }
};

}  // namespace

template <int bits>
void DelayImportDirectory<bits>::read(const std::string& fileName, std::uint32_t offset,
                                      std::uint32_t size, const PeHeaderT<bits>& peHeader) {
    if (size < DelayImportDescriptor::kSize) {
        fail(kLocationDirectoryTooSmall);
    }
    read(ImageBytes::readFile(fileName, Units::DelayImportDirectory, kLocationCannotOpen).view(),
         offset, size, peHeader);
}

template <int bits>
void DelayImportDirectory<bits>::read(ByteView image, std::uint32_t offset, std::uint32_t size,
                                      const PeHeaderT<bits>& peHeader) {
    if (size < DelayImportDescriptor::kSize) {
        fail(kLocationDirectoryTooSmall);
    }
    const ByteView block =
        blockOf(image, offset, size, Units::DelayImportDirectory, kLocationDirectoryPastEnd);
    const auto length = static_cast<std::uint32_t>(image.size());
    InputBuffer buffer(
        block.sub(0, size / DelayImportDescriptor::kSize * DelayImportDescriptor::kSize));

    std::vector<DelayImportedModule<bits>> modules;
    while (buffer.getPosition() < buffer.size()) {
        DelayImportDescriptor d;
        buffer >> d.Attributes >> d.DllNameRVA >> d.ModuleHandleRVA >> d.ImportAddressTableRVA >>
            d.ImportNameTableRVA >> d.BoundImportAddressTableRVA >> d.UnloadInformationTableRVA >>
            d.TimeDateStamp;
        if (d == DelayImportDescriptor{}) {
            break;
        }
        modules.push_back({d, {}, {}});
    }

    DelayReader<bits> reader{
        image, peHeader,
        ReadBudget(length, Units::DelayImportDirectory, kLocationTablesExceedFile)};
    for (DelayImportedModule<bits>& module : modules) {
        const bool rvaForm = module.descriptor.usesRvas();
        module.name = reader.readName(
            reader.translate(module.descriptor.DllNameRVA, rvaForm, kLocationBadModuleName));
        if (module.descriptor.ImportNameTableRVA != 0) {
            reader.readTable(reader.translate(module.descriptor.ImportNameTableRVA, rvaForm,
                                              kLocationBadNameTable),
                             module.functions);
            reader.readHintNames(module.functions, rvaForm);
        }
    }
    m_modules.swap(modules);
}

template class DelayImportDirectory<32>;
template class DelayImportDirectory<64>;

}  // namespace Kesto
