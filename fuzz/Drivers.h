// The fuzz drivers: each feeds one input to one part of the library, or to quarvel's
// per-file processing, the way a user would, and checks what must hold for any input.
// The fuzz targets call them; the normal test run replays the seed corpus and the
// regression inputs through them.
#pragma once

#include <span>
#include <string_view>

#include "Harness.h"

namespace KestoFuzz {

struct Driver {
    std::string_view name;  // the fuzz target's name and its corpus folder
    void (*run)(Bytes input);
};

// Every driver, in a fixed order.
std::span<const Driver> drivers();
// The driver of that name, or null.
const Driver* findDriver(std::string_view name);

void runDosHeader(Bytes input);
void runPeHeader(Bytes input);
void runResourceDirectory(Bytes input);
void runRelocationDirectory(Bytes input);
void runDebugDirectory(Bytes input);
void runTlsDirectory(Bytes input);
void runClrHeaderDirectory(Bytes input);
void runImportDirectory(Bytes input);
void runExportDirectory(Bytes input);
void runBoundImportDirectory(Bytes input);
void runIatDirectory(Bytes input);
void runDelayImportDirectory(Bytes input);
void runLoadConfigDirectory(Bytes input);
void runExceptionDirectory(Bytes input);
void runCertificateTable(Bytes input);
void runRichHeader(Bytes input);
void runCodeViewInfo(Bytes input);
void runCoffStringTable(Bytes input);
void runIconGroup(Bytes input);
void runPeFile(Bytes input);
void runVersionInfo(Bytes input);
void runIconFile(Bytes input);
void runStringTable(Bytes input);
void runResourceFormats(Bytes input);
// Only in builds with the tools (KESTO_FUZZ_WITH_QUARVEL).
void runQuarvel(Bytes input);
void runImageWriter(Bytes input);
// Only in builds with Kesto::manifest (KESTO_FUZZ_WITH_MANIFEST_XML).
void runManifestXml(Bytes input);
// Only in builds with the kesto tool (KESTO_FUZZ_WITH_KESTO_TOOL).
void runKestoDump(Bytes input);

}  // namespace KestoFuzz
