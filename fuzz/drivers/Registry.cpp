// The table of drivers.
#include <array>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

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
    Driver{"pe_file", runPeFile},
    Driver{"quarvel", runQuarvel},
    Driver{"image_writer", runImageWriter},
    Driver{"version_info", runVersionInfo},
    Driver{"icon_file", runIconFile},
    Driver{"string_table", runStringTable},
    Driver{"resource_formats", runResourceFormats},
};

}  // namespace

std::span<const Driver> drivers() { return kDrivers; }

const Driver* findDriver(std::string_view name) {
    for (const Driver& driver : kDrivers) {
        if (driver.name == name) {
            return &driver;
        }
    }
    return nullptr;
}

}  // namespace KestoFuzz
