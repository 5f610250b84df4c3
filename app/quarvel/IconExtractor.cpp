// Icon group walk and icon file output.
#include "IconExtractor.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <sstream>

#include "PeFormat.h"

namespace quarvel {
namespace {

constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::uint32_t kGroupHeaderSize = 6;
constexpr std::uint32_t kGroupEntrySize = 14;
constexpr std::uint32_t kIconHeaderSize = 22;

std::uint16_t u16At(const Kesto::ByteVector& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Entries of the group that lie wholly inside its data: the count it states, cut
// short where the data ends.
std::uint32_t completeEntries(const Kesto::ByteVector& group) {
    if (group.size() < kGroupHeaderSize) {
        return 0;
    }
    const std::uint32_t stated = u16At(group, 4);
    const auto room =
        static_cast<std::uint32_t>((group.size() - kGroupHeaderSize) / kGroupEntrySize);
    return std::min(stated, room);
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

void extractIcons(const Kesto::PeFile& file, const std::string& path) {
    const Kesto::ResourceDirectory& resources = file.getResourceDirectory();
    const std::uint32_t icons = resources.getNumberOfResources(Kesto::kRtIcon);
    const std::uint32_t groups = resources.getNumberOfResources(Kesto::kRtGroupIcon);
    if (groups == kAbsent || icons == kAbsent) {
        std::cout << "No icons found." << std::endl << std::endl;
        return;
    }
    std::cout << icons << " icons found in " << groups << " icon groups." << std::endl;

    std::array<std::uint8_t, kIconHeaderSize> header{0, 0, 1, 0, 1, 0};
    Kesto::ByteVector group;
    const std::uint32_t typeIndex = resources.getResourceTypeIndex(Kesto::kRtGroupIcon);
    for (std::uint32_t i = 0; i < groups; ++i) {
        std::cout << "Reading icon group " << (i + 1) << "." << std::endl;
        const std::uint32_t groupId = resources.getResourceIdByIndex(typeIndex, i);
        resources.getResourceData(Kesto::kRtGroupIcon, groupId, group);

        const std::uint32_t count = completeEntries(group);
        for (std::uint32_t j = 0; j < count; ++j) {
            std::cout << "Reading icon " << (j + 1) << "." << std::endl;
            const std::size_t entry = kGroupHeaderSize + kGroupEntrySize * std::size_t{j};
            std::copy_n(group.begin() + static_cast<std::ptrdiff_t>(entry), 12, header.begin() + 6);
            header[18] = static_cast<std::uint8_t>(kIconHeaderSize);
            header[19] = 0;
            const std::uint16_t id = u16At(group, entry + 12);

            Kesto::ByteVector icon;
            resources.getResourceData(Kesto::kRtIcon, id, icon);
            const std::string name = makeIconFileName(path, id);
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            if (out) {
                std::cout << "Writing icon " << (j + 1) << " to file " << name << "." << std::endl;
                out.write(reinterpret_cast<const char*>(header.data()), header.size());
                out.write(reinterpret_cast<const char*>(icon.data()),
                          static_cast<std::streamsize>(icon.size()));
            } else {
                std::cout << "Couldn't open file: " << name
                          << ". Make sure the icons subdirectory exists." << std::endl;
            }
        }
    }
    std::cout << std::endl;
}

}  // namespace quarvel
