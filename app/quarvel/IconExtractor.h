// Writes every icon that the icon groups of a PE file name into icons/ as .ico files.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/PeFile.h>

namespace quarvel {

// The part of `path` after its last '/', or the whole path when it has none.
std::string stripPath(const std::string& path);

// "icons/" + stripPath(path) + "_" + id + ".ico".
std::string makeIconFileName(const std::string& path, std::uint16_t id);

// Prints the icon counts and, for every entry of every icon group, writes a one-image
// icon file (a 22-byte header, then the icon's bytes). Entries that do not lie wholly
// inside their group's data are not extracted. Exceptions of the resource queries
// pass to the caller; files written before stay.
void extractIcons(const Kesto::PeFile& file, const std::string& path);

}  // namespace quarvel
