// Errors of a dump in words: the library says {class, unit, location}; a person needs
// "import directory: RVA 0x3b7000 is in no section".
#pragma once

#include <string>
#include <string_view>

#include <kesto/report/DumpModel.h>

namespace Kesto::Report {

// A sentence for `error`, built from its unit and location and from what the dump read
// before it (the data directory entry of the part, e_lfanew, the section count).
std::string errorMessage(const ComponentError& error, const FileDump& dump);

// A part's name as the sentences use it ("import directory"), by error component.
std::string componentTitle(std::string_view component);

}  // namespace Kesto::Report
