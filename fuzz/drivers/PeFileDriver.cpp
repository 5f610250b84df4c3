// Driver of a whole PE file through the library's front door: detection, the factory,
// every read operation of the object, and what a user does with the results.
#include <memory>

#include <kesto/CodeViewInfo.h>
#include <kesto/ExportForwarders.h>
#include <kesto/PeFile.h>
#include <kesto/SectionData.h>

#include "Drivers.h"
#include "ResourceChecks.h"

namespace KestoFuzz {
namespace {

// Rebuilds `component`, whose size() must be the length of what it rebuilds.
template <typename Rebuild, typename Size>
void checkRebuild(const char* what, Rebuild&& rebuild, Size&& size) {
    // The rebuilt bytes go into a fresh, empty vector, so its length is that of the rebuilt form
    // alone. The lengths are compared once both calls succeed: a refused rebuild or size() is no
    // mismatch here. A rebuild of 40 bytes with a size() of 36 fails.
    ByteVector bytes;
    std::uint32_t expected = 0;
    if (libraryCall(what, [&] { rebuild(bytes); }) &&
        libraryCall(what, [&] { expected = size(); }) && bytes.size() != expected) {
        fail(std::string(what) + ": size() is not the length of the rebuilt form");
    }
}

// Runs the steps in the order their inputs become available: headers, directories, helpers that
// take both, then the rebuilds. Except for the resource directory, a refused read does not stop
// the later steps, so getters and rebuilds also run on whatever state that read left behind.
template <int bits>
void readAll(Kesto::PeFileT<bits>& file, Bytes input, MemoryFile& scratch) {
    const std::size_t n = input.size();
    // The DOS header must come first because it holds the file position of the PE header, which in
    // turn holds the table that locates the data directories.
    libraryRead("readDosHeader", n, [&] { file.readDosHeader(); });
    libraryRead("readPeHeader", n, [&] { file.readPeHeader(); });
    // The queries and the round trip walk the resource tree, so they run only after a successful
    // read. The round trip gets the RVA from the PE header because resource data entries store
    // RVAs, not offsets within the directory.
    if (libraryRead("readResourceDirectory", n, [&] { file.readResourceDirectory(); })) {
        exerciseResourceQueries(file.getResourceDirectory());
        checkResourceRoundTrip(file.getResourceDirectory(), file.getPeHeader().getResourceRva(),
                               scratch);
    }
    libraryRead("readExportDirectory", n, [&] { file.readExportDirectory(); });
    libraryRead("readImportDirectory", n, [&] { file.readImportDirectory(); });
    libraryRead("readBoundImportDirectory", n, [&] { file.readBoundImportDirectory(); });
    libraryRead("readRelocationDirectory", n, [&] { file.readRelocationDirectory(); });
    libraryRead("readClrHeaderDirectory", n, [&] { file.readClrHeaderDirectory(); });
    libraryRead("readIatDirectory", n, [&] { file.readIatDirectory(); });
    libraryRead("readDebugDirectory", n, [&] { file.readDebugDirectory(); });
    libraryRead("readTlsDirectory", n, [&] { file.readTlsDirectory(); });
    libraryRead("readDelayImportDirectory", n, [&] { file.readDelayImportDirectory(); });
    libraryRead("readLoadConfigDirectory", n, [&] { file.readLoadConfigDirectory(); });
    libraryRead("readExceptionDirectory", n, [&] { file.readExceptionDirectory(); });
    libraryRead("readCertificateTable", n, [&] { file.readCertificateTable(); });
    libraryRead("readRichHeader", n, [&] { file.readRichHeader(); });
    libraryRead("readCoffStringTable", n, [&] { file.readCoffStringTable(); });
    // These helpers open the file by name again but take the headers and the export directory from
    // the object, so they have to follow the reads above.
    libraryRead("readExportForwarders", n, [&] {
        Kesto::readExportForwarders<bits>(file.getFileName(), file.getExportDirectory(),
                                          file.getPeHeader());
    });
    libraryRead("findOverlay", n,
                [&] { Kesto::findOverlay<bits>(file.getFileName(), file.getPeHeader()); });
    libraryRead("computeSectionEntropy", n, [&] {
        Kesto::computeSectionEntropy<bits>(file.getFileName(), file.getPeHeader());
    });
    libraryRead("readWholeFileFigures", n, [&] {
        Kesto::readWholeFileFigures<bits>(file.getFileName(), file.getPeHeader(), {});
    });
    // Each entry's data is parsed whatever the entry's type, so the parser also meets blocks that
    // are not CodeView. A new info per entry keeps one parse from affecting the next.
    const Kesto::DebugDirectory& debug = file.getDebugDirectory();
    for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
        Kesto::CodeViewInfo info;
        libraryRead("CodeViewInfo::parse", n, [&] { info.parse(debug.getData(i)); });
    }

    const auto& header = file.getPeHeader();
    // An export directory holds RVAs that point into itself, so its rebuild needs the address at
    // which it will lie.
    checkRebuild(
        "ExportDirectory::rebuild",
        [&](ByteVector& bytes) { file.getExportDirectory().rebuild(bytes, header.getExportRva()); },
        [&] { return file.getExportDirectory().size(); });
    checkRebuild(
        "BoundImportDirectory::rebuild",
        [&](ByteVector& bytes) { file.getBoundImportDirectory().rebuild(bytes, true); },
        [&] { return file.getBoundImportDirectory().size(); });
    checkRebuild(
        "RelocationDirectory::rebuild",
        [&](ByteVector& bytes) { file.getRelocationDirectory().rebuild(bytes); },
        [&] { return file.getRelocationDirectory().size(); });
    checkRebuild(
        "ClrHeaderDirectory::rebuild",
        [&](ByteVector& bytes) { file.getClrHeaderDirectory().rebuild(bytes); },
        [&] { return file.getClrHeaderDirectory().size(); });
    checkRebuild(
        "IatDirectory::rebuild", [&](ByteVector& bytes) { file.getIatDirectory().rebuild(bytes); },
        [&] { return file.getIatDirectory().size(); });
    checkRebuild(
        "DebugDirectory::rebuild",
        [&](ByteVector& bytes) { file.getDebugDirectory().rebuild(bytes); },
        [&] { return file.getDebugDirectory().size(); });
    checkRebuild(
        "TlsDirectory::rebuild", [&](ByteVector& bytes) { file.getTlsDirectory().rebuild(bytes); },
        [&] { return file.getTlsDirectory().size(); });
}

}  // namespace

// The two memory files are static and reused by later calls, with assign() replacing the input
// each time, so this function must not run in two threads at once.
void runPeFile(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    HeapMeter meter;
    {
        const int kind = Kesto::detectFileType(file.path());
        std::unique_ptr<Kesto::PeFile> pe;
        libraryRead("createPeFile", input.size(), [&] { pe = Kesto::createPeFile(file.path()); });
        // A null object counts as width 0, so detection and factory must also agree on what is not
        // a PE file: a kind of 32 with a refused createPeFile compares 0 with 32 and fails.
        if ((pe ? pe->getBits() : 0) != kind) {
            fail("createPeFile made an object of another width than detectFileType answers");
        }
        // The casts rely on the check above and on fail() not returning: past it, pe is non-null
        // and its width equals kind. Other kinds skip readAll.
        if (kind == 32) {
            readAll(static_cast<Kesto::PeFile32&>(*pe), input, scratch);
        } else if (kind == 64) {
            readAll(static_cast<Kesto::PeFile64&>(*pe), input, scratch);
        }
    }
    // The block above has closed, so the PE object is already destroyed when the meter stops.
    checkHeapUse("pe_file", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
