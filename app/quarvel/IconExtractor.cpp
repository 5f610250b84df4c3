// Icon group walk and icon file output.
#include "IconExtractor.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <kesto/IconGroup.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/OutputBuffer.h>

namespace Kesto::Quarvel {
namespace {

constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::uint32_t kIconEntryOffset = 6;  // the one directory entry of an icon file

// The icon file's directory entry for the image of group entry `entry`: the entry's
// fields up to its size as the group has them, then the offset of the image, which
// follows the 22-byte header.
void setDirectoryEntry(IconHeader& header, const Kesto::IconGroupEntry& entry) {
    Kesto::ByteVector fields;
    Kesto::OutputBuffer out(fields);
    out << entry.width << entry.height << entry.colorCount << entry.reserved << entry.planes
        << entry.bitCount << entry.bytesInRes << kIconHeaderSize;
    std::copy(fields.begin(), fields.end(), header.begin() + kIconEntryOffset);
}

// Position of the first resource of each id among a type's resources: where a search
// by id stops. Searching once per group or per group entry would cost time that grows
// with the square of their number, which a crafted file makes large.
using Positions = std::unordered_map<std::uint32_t, std::uint32_t>;

Positions firstPositions(const Kesto::ResourceDirectory& resources, std::uint32_t typeIndex,
                         std::uint32_t count) {
    Positions positions;
    for (std::uint32_t i = 0; i < count; ++i) {
        positions.try_emplace(resources.getResourceIdByIndex(typeIndex, i), i);
    }
    return positions;
}

// The work of one file's extraction, counted in bytes of group data fetched and group
// entries walked. Groups with distinct ids hold distinct bytes, which the file holds, so
// a real file stays far below the budget. Many groups with one id all yield the first
// such group, and walking each anew would print and write without end: past the budget
// the file is reported as damaged.
class WorkBudget {
  public:
    explicit WorkBudget(std::uint64_t fileSize) : m_left(4 * fileSize + (1u << 20)) {}
    void spend(std::uint64_t bytes) {
        if (bytes > m_left) {
            throw std::length_error("icon groups repeat beyond what the file holds");
        }
        m_left -= bytes;
    }

  private:
    std::uint64_t m_left;
};

std::uint64_t fileSize(const Kesto::PeFile& file) {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(file.getFileName(), ignored);
    return size == static_cast<std::uintmax_t>(-1) ? 0 : size;
}

}  // namespace

std::string stripPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string makeIconFileName(const std::string& path, std::uint16_t id) {
    std::ostringstream name;
    name << "icons/" << stripPath(path) << "_" << id << ".ico";
    return name.str();
}

DirectOutput::DirectOutput(std::ostream& lines) : m_lines(lines) {}

DirectOutput::~DirectOutput() = default;

std::ostream& DirectOutput::lines() { return m_lines; }

void DirectOutput::writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                             const IconHeader& header, const FetchIcon& fetch) {
    printWriteOutcome(m_lines, number, name, m_files.write(id, name, header, fetch));
}

void printWriteOutcome(std::ostream& lines, std::uint32_t number, const std::string& name,
                       bool opened) {
    if (opened) {
        lines << "Writing icon " << number << " to file " << name << "." << std::endl;
    } else {
        lines << "Couldn't open file: " << name << ". Make sure the icons subdirectory exists."
              << std::endl;
    }
}

void extractIcons(const Kesto::PeFile& file, const std::string& path, IconOutput& output) {
    std::ostream& lines = output.lines();
    const Kesto::ResourceDirectory& resources = file.getResourceDirectory();
    const std::uint32_t icons = resources.getNumberOfResources(Kesto::kRtIcon);
    const std::uint32_t groups = resources.getNumberOfResources(Kesto::kRtGroupIcon);
    if (groups == kAbsent || icons == kAbsent) {
        lines << "No icons found." << std::endl << std::endl;
        return;
    }
    lines << icons << " icons found in " << groups << " icon groups." << std::endl;

    IconHeader header{0, 0, 1, 0, 1, 0};
    Kesto::ByteVector group;
    const std::uint32_t typeIndex = resources.getResourceTypeIndex(Kesto::kRtGroupIcon);
    const std::uint32_t iconTypeIndex = resources.getResourceTypeIndex(Kesto::kRtIcon);
    const Positions groupPositions = firstPositions(resources, typeIndex, groups);
    const Positions iconPositions = firstPositions(resources, iconTypeIndex, icons);
    WorkBudget budget(fileSize(file));
    for (std::uint32_t i = 0; i < groups; ++i) {
        lines << "Reading icon group " << (i + 1) << "." << std::endl;
        // The group found by its id: the first group with that id, as a search finds it.
        const std::uint32_t groupId = resources.getResourceIdByIndex(typeIndex, i);
        resources.getResourceDataByIndex(typeIndex, groupPositions.at(groupId), group);
        budget.spend(group.size());

        const std::vector<Kesto::IconGroupEntry> entries =
            Kesto::readIconGroup(group).value_or(Kesto::IconGroup{}).entries;
        for (std::uint32_t j = 0; j < entries.size(); ++j) {
            budget.spend(Kesto::kIconGroupEntrySize);
            lines << "Reading icon " << (j + 1) << "." << std::endl;
            setDirectoryEntry(header, entries[j]);
            const std::uint16_t id = entries[j].id;
            const std::string name = makeIconFileName(path, id);
            const auto fetch = [&](Kesto::ByteVector& icon) {
                const auto position = iconPositions.find(id);
                if (position == iconPositions.end()) {
                    // Absent: the search throws what it throws for an icon the file lacks.
                    resources.getResourceData(Kesto::kRtIcon, id, icon);
                } else {
                    resources.getResourceDataByIndex(iconTypeIndex, position->second, icon);
                }
            };
            output.writeIcon(j + 1, id, name, header, fetch);
        }
    }
    lines << std::endl;
}
}  // namespace Kesto::Quarvel
