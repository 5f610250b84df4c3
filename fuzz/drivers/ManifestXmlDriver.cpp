// Driver of the manifest change made through the XML parser: the input as a manifest's
// text. What it accepts comes out as a manifest that it accepts again, and setting the
// same level once more changes nothing. The project's own reader (the WebAssembly
// build's) gives the same bytes, or refuses at the same place.
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/ManifestXml.h>

#include "Drivers.h"
#include "ManifestText.h"

namespace KestoFuzz {
namespace {

// The edited text, or the refusal as "refused code/unit/location".
std::string outcome(std::string (*set)(const std::string&, Kesto::ExecutionLevel),
                    const std::string& manifest, Kesto::ExecutionLevel level) {
    try {
        return set(manifest, level);
    } catch (const Kesto::Exceptions::KestoException& e) {
        return "refused " + std::to_string(e.getErrorCode()) + "/" +
               std::to_string(e.getUnitNumber()) + "/" + std::to_string(e.getLocationNumber());
    }
}

}  // namespace

void runManifestXml(Bytes input) {
    HeapMeter meter;
    {
        const std::string text(input.begin(), input.end());
        const auto level = static_cast<Kesto::ExecutionLevel>(input.empty() ? 0 : input[0] % 3);
        std::string changed;
        if (libraryCall("setRequestedExecutionLevel",
                        [&] { changed = Kesto::setRequestedExecutionLevel(text, level); })) {
            std::string again;
            if (!libraryCall("setRequestedExecutionLevel(changed)",
                             [&] { again = Kesto::setRequestedExecutionLevel(changed, level); })) {
                fail("setRequestedExecutionLevel refused the manifest it made");
            }
            if (again != changed) {
                fail("setRequestedExecutionLevel: setting the level again changed the manifest");
            }
        }
        if (outcome(Kesto::setLevelWithOwnReader, text, level) !=
            outcome(Kesto::setRequestedExecutionLevel, text, level)) {
            fail("the own XML reader and pugixml disagree on the manifest");
        }
    }
    checkHeapUse("manifest_xml", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
