// The text form of a dump: headings and aligned tables with hexadecimal addresses, for
// a person at a terminal.
#pragma once

#include <string>

#include <kesto/report/DumpModel.h>

namespace kesto {

// Appends the dump of one file to `out`: the file's name and format, then each part
// that `options` asks for, each under its heading and followed by an empty line.
void appendText(std::string& out, const Kesto::Report::FileDump& dump,
                const Kesto::Report::DumpOptions& options);

// Printable ASCII as it is; every other byte as \xNN, so that names read from a file
// cannot move the cursor or change the terminal's state.
std::string printable(const std::string& bytes);

}  // namespace kesto
