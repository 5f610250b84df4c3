// The table of drivers.
#include <array>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

// The array's length is deduced from the entries, so a driver is added with one line. Entries
// under an #ifdef exist only in builds that define the macro, and their run functions need to be
// linked only there.
constexpr std::array kDrivers{
    Driver{"dos_header", runDosHeader},
    Driver{"pe_header", runPeHeader},
    Driver{"resource_directory", runResourceDirectory},
    Driver{"relocation_directory", runRelocationDirectory},
    Driver{"debug_directory", runDebugDirectory},
    Driver{"tls_directory", runTlsDirectory},
    Driver{"clr_header_directory", runClrHeaderDirectory},
    Driver{"import_directory", runImportDirectory},
    Driver{"export_directory", runExportDirectory},
    Driver{"bound_import_directory", runBoundImportDirectory},
    Driver{"iat_directory", runIatDirectory},
    Driver{"delay_import_directory", runDelayImportDirectory},
    Driver{"load_config_directory", runLoadConfigDirectory},
    Driver{"exception_directory", runExceptionDirectory},
    Driver{"certificate_table", runCertificateTable},
    Driver{"rich_header", runRichHeader},
    Driver{"codeview_info", runCodeViewInfo},
    Driver{"coff_string_table", runCoffStringTable},
    Driver{"icon_group", runIconGroup},
    Driver{"pe_file", runPeFile},
#ifdef KESTO_FUZZ_WITH_QUARVEL
    Driver{"quarvel", runQuarvel},
#endif
#ifdef KESTO_FUZZ_WITH_KESTO_TOOL
    Driver{"kesto_dump", runKestoDump},
#endif
    Driver{"version_info", runVersionInfo},
    Driver{"icon_file", runIconFile},
    Driver{"string_table", runStringTable},
    Driver{"resource_formats", runResourceFormats},
    Driver{"image_writer", runImageWriter},
#ifdef KESTO_FUZZ_WITH_MANIFEST_XML
    Driver{"manifest_xml", runManifestXml},
#endif
};

}  // namespace

// The span refers to an array of static storage duration, so callers may keep it for the life of
// the program.
std::span<const Driver> drivers() { return kDrivers; }

// Compares whole names, case included, and returns a pointer into kDrivers that the caller must
// not free. A name left out of this build, such as "quarvel" without its macro, gives nullptr.
const Driver* findDriver(std::string_view name) {
    for (const Driver& driver : kDrivers) {
        if (driver.name == name) {
            return &driver;
        }
    }
    return nullptr;
}

}  // namespace KestoFuzz
