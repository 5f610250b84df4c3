// requestedExecutionLevel set in a manifest where pugixml is not built (WebAssembly):
// the project's own reader finds the elements, and the change is made in the text as
// the native build makes it.
#include <kesto/ManifestXml.h>

#include "ManifestText.h"

namespace Kesto {

std::string setRequestedExecutionLevel(const std::string& manifest, ExecutionLevel level) {
    return setLevelWithOwnReader(manifest, level);
}

}  // namespace Kesto
