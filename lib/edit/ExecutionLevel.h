// The manifest's execution level, set through Kesto::manifest where it is built: one
// of two files implements this (ExecutionLevelXml.cpp, ExecutionLevelUnsupported.cpp),
// so that Kesto::edit links pugixml only through the optional part.
#pragma once

#include <string>
#include <string_view>

namespace Kesto {

bool executionLevelSupported() noexcept;

// `manifest` (empty: none) with requestedExecutionLevel set to `level`. Throws as
// ImageEdit::setExecutionLevel says.
std::string withExecutionLevel(const std::string& manifest, std::string_view level);

}  // namespace Kesto
