// A build without Kesto::manifest: the execution level cannot be set.
#include <kesto/Exceptions.h>
#include <kesto/ImageEdit.h>

#include "ExecutionLevel.h"

namespace Kesto {

bool executionLevelSupported() noexcept { return false; }

std::string withExecutionLevel(const std::string&, std::string_view) {
    throw Exceptions::OperationFailed(Units::FileEdit, kLocationEditNoXmlSupport);
}

}  // namespace Kesto
