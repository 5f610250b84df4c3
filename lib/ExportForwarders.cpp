// Recognising and reading export forwarders.
#include <kesto/ExportForwarders.h>

#include <kesto/Exceptions.h>

#include "FileIo.h"
#include "FileWindow.h"
#include "ReadSteps.h"

namespace Kesto {

// Collects the exports that name a function of another module instead of pointing to code. An
// address table entry counts as such when its RVA falls inside the export directory itself; its
// target name is then read through one window over the file. Each result keeps the entry's table
// index, as skipped entries leave gaps.
template <int bits>
std::vector<ExportForwarder> readExportForwarders(const std::string& fileName,
                                                  const ExportDirectory& exports,
                                                  const PeHeaderT<bits>& peHeader) {
    // Held in 64 bits so that the sum cannot wrap: 0xFFFFF000 + 0x2000 gives 0x100001000.
    const std::uint64_t begin = peHeader.getExportRva();
    const std::uint64_t end = begin + peHeader.getExportSize();
    std::vector<ExportForwarder> forwarders;
    InputFile file(fileName, Units::ExportDirectory, kLocationForwardersCannotOpen);
    FileWindow window(file.stream(), file.size());
    ReadBudget budget(window.fileSize(), Units::ExportDirectory, kLocationForwardersExceedFile);
    for (std::uint32_t i = 0; i < exports.calcNumberOfFunctions(); ++i) {
        const std::uint32_t rva = exports.getAddressOfFunction(i);
        if (rva < begin || rva >= end) {
            continue;
        }
        std::uint32_t offset = 0;
        try {
            // An RVA without a file offset skips only its entry, while errors from readName below
            // reach the caller.
            offset = peHeader.rvaToOffset(rva);
        } catch (const Exceptions::KestoException&) {
            continue;
        }
        // The target ends with the export directory at the latest; every byte taken, the
        // 0 byte included, comes from the budget.
        forwarders.push_back({i, readName(window, offset, std::uint64_t{offset} + (end - rva),
                                          budget, NameRule{true, std::nullopt})});
    }
    return forwarders;
}

// The template's body is visible only here, so both widths are instantiated for other sources to
// link.
template std::vector<ExportForwarder> readExportForwarders<32>(const std::string&,
                                                               const ExportDirectory&,
                                                               const PeHeaderT<32>&);
template std::vector<ExportForwarder> readExportForwarders<64>(const std::string&,
                                                               const ExportDirectory&,
                                                               const PeHeaderT<64>&);

}  // namespace Kesto
