// A kesto extract run over its input files: read each one, write the chosen resources
// of every language into the output directory, report progress and a summary.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ExtractFormats.h"

namespace Kesto::Tool::Extract {

struct ExtractOptions {
    std::string outputDir;  // empty: the current directory
    // Empty: icon groups and cursor groups; with `raw`, also the icon and cursor images.
    std::vector<TypeChoice> types;
    // Write every resource exactly as stored: groups as their group data, bitmaps
    // without a file header.
    bool raw = false;
    std::optional<std::uint32_t> language;  // only resources stored in this language
    // Inputs read at once; 0: one per core. What the run writes does not depend on it.
    unsigned jobs = 1;
    std::vector<std::string> inputs;
};

// Writes the path of each file written to `out`, one a line, and progress, warnings and
// the summary to `err` (a bar when `errIsTerminal`). Returns 0 when every input was read
// and every file written, else 1 (also when the output directory cannot be made).
int runExtract(const ExtractOptions& options, std::ostream& out, std::ostream& err,
               bool errIsTerminal);

}  // namespace Kesto::Tool::Extract
