// Prints the imports, exports and import address table of PE files in a plain text form,
// for comparison with an independent reader (check_imports_exports.sh). Addresses are
// RVAs in hexadecimal; export ordinals have Base added.
//
//   file <name> pe32|pe32+
//   import <module>
//     <IAT slot RVA> name <hint> <function>   |   <IAT slot RVA> ordinal <ordinal>
//   export <module> base <Base>
//     <ordinal> <function RVA> <name or ->     (entries whose address is 0 are left out)
//   iat <index> <32-bit value>
#include <cstdio>
#include <filesystem>
#include <string>

#include <kesto/Kesto.h>

namespace {

using namespace Kesto;

template <int bits, typename Header>
void print(const std::string& path, std::uint32_t lfanew) {
    Header header;
    header.read(path, lfanew);
    std::printf("file %s %s\n", std::filesystem::path(path).filename().string().c_str(),
                bits == 32 ? "pe32" : "pe32+");

    if (header.getImportRva() != 0 && header.getImportSize() != 0) {
        ImportDirectory<bits> imports;
        imports.read(path, header.rvaToOffset(header.getImportRva()), header.getImportSize(),
                     header);
        for (const ImportedModule<bits>& module : imports.getModules()) {
            std::printf("import %s\n", module.name.c_str());
            // The names are in the lookup table when there is one.
            const auto& table = module.descriptor.OriginalFirstThunk != 0 ? module.lookupTable
                                                                          : module.addressTable;
            std::uint32_t slot = module.descriptor.FirstThunk;
            for (const ImportedFunction<bits>& function : table) {
                if (function.isByOrdinal()) {
                    std::printf("  %08x ordinal %u\n", slot, function.getOrdinal());
                } else {
                    std::printf("  %08x name %u %s\n", slot, function.hint, function.name.c_str());
                }
                slot += ThunkWidth<bits>::kSize;
            }
        }
    }

    if (header.getExportRva() != 0 && header.getExportSize() != 0) {
        ExportDirectory exports;
        exports.read(path, header.rvaToOffset(header.getExportRva()), header.getExportSize(),
                     header);
        std::printf("export %s base %u\n", exports.getNameString().c_str(), exports.getBase());
        for (std::uint32_t i = 0; i < exports.calcNumberOfFunctions(); ++i) {
            if (exports.getAddressOfFunction(i) == 0) continue;
            const std::string name = exports.getFunctionName(i);
            std::printf("  %u %08x %s\n", exports.getBase() + exports.getFunctionOrdinal(i),
                        exports.getAddressOfFunction(i), name.empty() ? "-" : name.c_str());
        }
    }

    if (header.getIatRva() != 0 && header.getIatSize() != 0) {
        IatDirectory iat;
        iat.read(path, header.rvaToOffset(header.getIatRva()), header.getIatSize());
        for (std::uint32_t i = 0; i < iat.calcNumberOfAddresses(); ++i) {
            std::printf("iat %u %08x\n", i, iat.getAddress(i));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        try {
            DosHeader dos;
            dos.read(path);
            // Machine and Magic lie at the same place in both widths.
            PeHeader32 probe;
            probe.read(path, dos.getLfanew());
            if (probe.getMagic() == kPe32PlusMagic) {
                print<64, PeHeader64>(path, dos.getLfanew());
            } else {
                print<32, PeHeader32>(path, dos.getLfanew());
            }
        } catch (const Exceptions::KestoException& e) {
            std::printf("file %s error %d unit %d location %d\n", path.c_str(), e.getErrorCode(),
                        e.getUnitNumber(), e.getLocationNumber());
            status = 1;
        }
    }
    return status;
}
