// Driver of the kesto tool's dump of one file as a whole: detection of any machine, every
// read, the JSON and the text with every relocation entry, as `kesto dump --json` and
// `kesto dump --relocations full` write them.
#include <nlohmann/json.hpp>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>

#include "Drivers.h"
#include "DumpText.h"

namespace KestoFuzz {
namespace Report = Kesto::Report;

namespace {

// The dump holds the file's components (the library's 32 n), then the model it renders
// (a record of named fields for each 8-byte bound import or 28-byte debug entry) and the
// text or JSON it writes. The densest inputs measured: bound import entries that fill
// the file take 50 n at the peak, an export address table 40 n, debug entries 39 n; all
// allocations add up to at most 144 n.
constexpr HeapBound kDumpHeapBound{96, 512, std::size_t{1} << 20};

}  // namespace

void runKestoDump(Bytes input) {
    static MemoryFile file;
    file.assign(input);
    Report::DumpOptions options;
    options.fullRelocations = true;
    std::string json;
    bool jsonParses = true;
    HeapMeter meter;
    try {
        const Report::FileDump dump = Report::collectInput(file.path(), "input", options);
        Report::appendJson(json, dump, options);
        if (!json.empty() && json.find('\n') != json.size() - 1) {
            fail("kesto dump: the JSON is not one line");
        }
        jsonParses = json.empty() || nlohmann::json::accept(json);
        // The tool writes one form or the other, never both at once.
        std::string().swap(json);
        std::string text;
        kesto::appendText(text, dump, options);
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
}

}  // namespace KestoFuzz
