// Writes every icon that the icon groups of a PE file name into icons/ as .ico files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <kesto/PeFile.h>

namespace quarvel {

class WriteOrder;

// Where the processing of one input goes: its lines, and, when several inputs are
// processed at once, the order that decides which write of an icon file stays (none:
// files are written as they come).
struct Output {
    std::ostream& lines;
    WriteOrder* order = nullptr;
    std::size_t input = 0;  // the input's place in the walk
};

// The part of `path` after its last '/', or the whole path when it has none.
std::string stripPath(const std::string& path);

// "icons/" + stripPath(path) + "_" + id + ".ico".
std::string makeIconFileName(const std::string& path, std::uint16_t id);

// Prints the icon counts and, for every entry of every icon group, writes a one-image
// icon file (a 22-byte header, then the icon's bytes). Entries that do not lie wholly
// inside their group's data are not extracted. Exceptions of the resource queries
// pass to the caller; files written before stay.
void extractIcons(const Kesto::PeFile& file, const std::string& path, const Output& output);

}  // namespace quarvel
