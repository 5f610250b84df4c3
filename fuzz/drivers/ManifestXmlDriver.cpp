// Driver of the manifest change made through the XML parser: the input as a manifest's
// text. What it accepts comes out as a manifest that it accepts again, and setting the
// same level once more changes nothing.
#include <string>

#include <kesto/ManifestXml.h>

#include "Drivers.h"

namespace KestoFuzz {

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
    }
    checkHeapUse("manifest_xml", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
