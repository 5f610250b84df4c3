// Writes every icon that the icon groups of a PE file name into icons/ as .ico files.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <kesto/PeFile.h>

#include "IconFiles.h"

namespace Kesto::Quarvel {

// Where the extraction of one input goes: its lines, and the icon files it writes.
class IconOutput {
  public:
    virtual ~IconOutput() = default;
    virtual std::ostream& lines() = 0;
    // Writes the icon file of group entry `number` (counted from 1 in its group): the
    // header, then the icon of `id` that `fetch` yields, into `name`; then prints
    // "Writing icon ..." or, when the file cannot be opened, "Couldn't open file: ...".
    virtual void writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                           const IconHeader& header, const FetchIcon& fetch) = 0;
};

// Lines printed and files written as they come.
class DirectOutput : public IconOutput {
  public:
    explicit DirectOutput(std::ostream& lines);
    ~DirectOutput() override;
    std::ostream& lines() override;
    void writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                   const IconHeader& header, const FetchIcon& fetch) override;

  private:
    std::ostream& m_lines;
    IconFiles m_files;
};

// Prints the line that follows an icon file's write.
void printWriteOutcome(std::ostream& lines, std::uint32_t number, const std::string& name,
                       bool opened);

// The part of `path` after its last '/', or the whole path when it has none.
std::string stripPath(const std::string& path);

// "icons/" + stripPath(path) + "_" + id + ".ico".
std::string makeIconFileName(const std::string& path, std::uint16_t id);

// Prints the icon counts and, for every entry of every icon group, writes a one-image
// icon file (a 22-byte header, then the icon's bytes). Entries that do not lie wholly
// inside their group's data are not extracted. Exceptions of the resource queries
// pass to the caller; files written before stay.
void extractIcons(const Kesto::PeFile& file, const std::string& path, IconOutput& output);

}  // namespace Kesto::Quarvel
