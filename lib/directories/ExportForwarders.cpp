// Recognising and reading export forwarders.
#include <kesto/ExportForwarders.h>

#include <algorithm>

#include <kesto/Exceptions.h>

#include "ReadSteps.h"

namespace Kesto {

// Collects the exports whose address points back into the export directory, where the PE format
// keeps a forwarder's target text instead of code. The overload taking a file name loads the file
// and hands a view of it to the other one, which tests each function's address, translates it and
// reads the text there. The directory's range comes from the PE header, while the addresses come
// from an export directory that must have been read beforehand.
template <int bits>
std::vector<ExportForwarder> readExportForwarders(const std::string& fileName,
                                                  const ExportDirectory& exports,
                                                  const PeHeaderT<bits>& peHeader) {
    return readExportForwarders(
        ImageBytes::readFile(fileName, Units::ExportDirectory, kLocationForwardersCannotOpen)
            .view(),
        exports, peHeader);
}

template <int bits>
std::vector<ExportForwarder> readExportForwarders(ByteView image, const ExportDirectory& exports,
                                                  const PeHeaderT<bits>& peHeader) {
    const std::uint64_t begin = peHeader.getExportRva();
    // The sum is kept in 64 bits, so a directory near the top of the address range, such as
    // 0xFFFFF000 with size 0x2000, does not wrap to a small end.
    const std::uint64_t end = begin + peHeader.getExportSize();
    std::vector<ExportForwarder> forwarders;
    // One budget of the file's size serves all targets together, so many exports pointing at one
    // long text cannot multiply the work.
    ReadBudget budget(image.size(), Units::ExportDirectory, kLocationForwardersExceedFile);
    for (std::uint32_t i = 0; i < exports.calcNumberOfFunctions(); ++i) {
        const std::uint32_t rva = exports.getAddressOfFunction(i);
        // The end is exclusive: for a directory at 0x2000 of size 0x100, 0x20FF is a forwarder and
        // 0x2100 is not.
        if (rva < begin || rva >= end) {
            continue;
        }
        std::uint32_t offset = 0;
        try {
            offset = peHeader.rvaToOffset(rva);
        } catch (const Exceptions::KestoException&) {
            // An address that maps to no file offset drops this export alone and the others are
            // still read.
            continue;
        }
        // The target ends with the export directory at the latest; every byte taken, the
        // 0 byte included, comes from the budget.
        const std::uint64_t nameEnd =
            std::min<std::uint64_t>(std::uint64_t{offset} + (end - rva), image.size());
        // The view is cut at its end only, so the file offset still applies. With RVA 0x2050 at
        // offset 0x650 and the directory ending at 0x2100, the text stops by 0x700 even without a
        // 0 byte.
        forwarders.push_back(
            {i, readName(image.sub(0, nameEnd), offset, budget, NameRule{true, std::nullopt})});
    }
    return forwarders;
}

// The template bodies are in this source file, so other sources can link only to the widths
// instantiated here.
template std::vector<ExportForwarder> readExportForwarders<32>(const std::string&,
                                                               const ExportDirectory&,
                                                               const PeHeaderT<32>&);
template std::vector<ExportForwarder> readExportForwarders<64>(const std::string&,
                                                               const ExportDirectory&,
                                                               const PeHeaderT<64>&);
template std::vector<ExportForwarder> readExportForwarders<32>(ByteView, const ExportDirectory&,
                                                               const PeHeaderT<32>&);
template std::vector<ExportForwarder> readExportForwarders<64>(ByteView, const ExportDirectory&,
                                                               const PeHeaderT<64>&);

}  // namespace Kesto
