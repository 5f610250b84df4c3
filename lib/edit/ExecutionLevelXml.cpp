// The execution level through the XML parser of Kesto::manifest.
#include <kesto/Exceptions.h>
#include <kesto/ImageEdit.h>
#include <kesto/ManifestXml.h>

#include "ExecutionLevel.h"

namespace Kesto {

bool executionLevelSupported() noexcept { return true; }

std::string withExecutionLevel(const std::string& manifest, std::string_view level) {
    const std::optional<ExecutionLevel> parsed = parseExecutionLevel(level);
    if (!parsed) {
        throw Exceptions::InvalidFormat(Units::FileEdit, kLocationEditBadExecutionLevel);
    }
    return setRequestedExecutionLevel(manifest, *parsed);
}

}  // namespace Kesto
