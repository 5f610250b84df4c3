// Driver of the kesto tool's dump of one file as a whole: detection of any machine, every
// read, the JSON and the text with every relocation entry, as `kesto dump --json` and
// `kesto dump --relocations full` write them; and what `kesto extract` holds of a file,
// its resource tree read and flattened into the resources it writes.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>

#include "Drivers.h"
#include "DumpText.h"
#include "ExtractTree.h"

#include <kesto/PeFile.h>
#include <kesto/buffer/ImageBytes.h>

namespace KestoFuzz {
namespace Report = Kesto::Report;

namespace {

// The dump holds the file's components (the library's 32 n), then the model it renders
// (a record of named fields for each 8-byte bound import or 28-byte debug entry) and the
// text or JSON it writes. The densest inputs measured: bound import entries that fill
// the file take 50 n at the peak, an export address table 40 n, debug entries 39 n; all
// allocations add up to at most 144 n.
constexpr HeapBound kDumpHeapBound{96, 512, std::size_t{1} << 20};

// The text comes to at most this many bytes per input byte, plus the allowance: names
// in padded columns are cut, so no name widens a whole table.
constexpr std::size_t kTextPerByte = 64;
constexpr std::size_t kTextAllowance = std::size_t{64} << 10;

constexpr std::size_t kParsedJson = std::size_t{1} << 20;

// kesto extract holds the library's read of the headers and resources (32 n), a record
// per resource and language, which points into the tree, and a warning per damaged
// entry, which names its type and resource. The worst input found: 13,056 types and
// 18,014 damaged entries in 416 KB took 58 n at the peak.
constexpr HeapBound kExtractHeapBound{96, 512, std::size_t{1} << 20};

void runExtractRead(const std::string& path, std::size_t inputSize) {
    HeapMeter meter;
    try {
        const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFileOfAnyMachine(path);
        if (file) {
            file->readDosHeader();
            file->readPeHeader();
            file->readResourceDirectory();
            std::vector<Kesto::Tool::Extract::TreeWarning> warnings;
            const auto types =
                Kesto::Tool::Extract::flattenResources(file->getResourceDirectory(), warnings);
            static_cast<void>(types);
        }
    } catch (const Kesto::Exceptions::KestoException&) {
    } catch (const std::bad_alloc&) {
        // Only when memory is truly exhausted; the heap check below catches a blow-up.
    } catch (...) {
        fail("kesto extract's read let a non-library exception out");
    }
    checkHeapUse("kesto extract", meter.stop(), kExtractHeapBound, inputSize);
}

// The same input as bytes in memory, as the npm package dumps what its caller holds:
// the record is the file's, though the file is read as the dump asks and the bytes are
// all there at once. Outside the heap meter: it is a second dump.
void checkBytesDump(Bytes input, std::size_t fileJsonHash, const Report::DumpOptions& options) {
    std::string json;
    try {
        const Kesto::ImageBytes bytes(Kesto::ByteVector(input.begin(), input.end()));
        Report::appendJson(json, Report::collectBytes(bytes, "input", options), options);
    } catch (const std::bad_alloc&) {
        return;
    } catch (...) {
        fail("kesto dump of bytes let an exception out");
    }
    if (std::hash<std::string>{}(json) != fileJsonHash) {
        fail("kesto dump: the bytes in memory give another record than the file");
    }
}

}  // namespace

void runKestoDump(Bytes input) {
    static MemoryFile file;
    file.assign(input);
    Report::DumpOptions options;
    options.fullRelocations = true;
    std::string json;
    bool jsonParses = true;
    std::optional<std::size_t> jsonHash;
    HeapMeter meter;
    try {
        const Report::FileDump dump = Report::collectInput(file.path(), "input", options);
        Report::appendJson(json, dump, options);
        if (!json.empty() && json.find('\n') != json.size() - 1) {
            fail("kesto dump: the JSON is not one line");
        }
        // Parsed up to a size: the parser, instrumented like the rest, takes as long as
        // the whole dump, and a larger record repeats the shapes of smaller ones.
        jsonParses = json.empty() || json.size() > kParsedJson || nlohmann::json::accept(json);
        jsonHash = std::hash<std::string>{}(json);
        // The tool writes one form or the other, never both at once.
        std::string().swap(json);
        // The text is written as it is made; what it comes to is measured here.
        std::size_t textBytes = 0;
        Kesto::Tool::TextOut text([&](std::string_view piece) { textBytes += piece.size(); });
        Kesto::Tool::writeText(text, dump, options);
        text.flush();
        if (textBytes > kTextPerByte * input.size() + kTextAllowance) {
            fail("kesto dump: the text is " + std::to_string(textBytes) +
                 " bytes for an input of " + std::to_string(input.size()));
        }
        // A read that threw anything but a library exception or bad_alloc broke the
        // library's guarantee; the dump records it under this class.
        for (const Report::ComponentError& error : dump.errors) {
            if (error.className == "StandardException") {
                fail("kesto dump: " + error.component + " threw a non-library exception");
            }
        }
    } catch (const Finding&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Only when memory is truly exhausted; the heap check below catches a blow-up.
    } catch (...) {
        fail("kesto dump let an exception out");
    }
    const HeapUse use = meter.stop();
    checkHeapUse("kesto dump", use, kDumpHeapBound, input.size());
    if (!jsonParses) fail("kesto dump: the JSON does not parse");
    if (jsonHash) checkBytesDump(input, *jsonHash, options);
    runExtractRead(file.path(), input.size());
}

}  // namespace KestoFuzz
