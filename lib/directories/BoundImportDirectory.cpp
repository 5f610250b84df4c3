// Reading, changing, rebuilding and writing the bound import directory.
#include <kesto/BoundImportDirectory.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/FileHelpers.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {

void BoundImportDirectory::read(const std::string& fileName, std::uint32_t offset,
                                std::uint32_t size) {
    // Nothing changes and nothing is thrown for an absent directory, whether or not the
    // file could be opened.
    if (offset == 0 || size == 0) {
        return;
    }
    read(ImageBytes::readFile(fileName, Units::BoundImportDirectory, kLocationCannotOpen).view(),
         offset, size);
}

void BoundImportDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (offset == 0 || size == 0) {
        return;
    }
    const ByteView block =
        blockOf(image, offset, size, Units::BoundImportDirectory, kLocationDirectoryPastEnd);
    const auto length = static_cast<std::uint32_t>(image.size());
    InputBuffer buffer(block);

    // A block that ends before its all-zero entry ends the list at its last whole entry.
    const std::size_t first = m_entries.size();
    while (fits(buffer.getPosition(), BoundImportEntry::kSize, size)) {
        BoundImportEntry entry;
        buffer >> entry.TimeDateStamp >> entry.OffsetModuleName >>
            entry.NumberOfModuleForwarderRefs;
        if (entry.TimeDateStamp == 0 && entry.OffsetModuleName == 0 &&
            entry.NumberOfModuleForwarderRefs == 0) {
            break;
        }
        m_entries.push_back(std::move(entry));
    }

    // Names are read for the entries of this call only, from this call's block. Entries
    // may share a name (forwarder references do), but together the names may hold no
    // more bytes than the file: many entries aimed at one long name would otherwise cost
    // the square of the block.
    ReadBudget budget(length, Units::BoundImportDirectory, kLocationNamesExceedFile);
    for (std::size_t i = first; i < m_entries.size(); ++i) {
        BoundImportEntry& entry = m_entries[i];
        if (entry.OffsetModuleName >= size) {
            throw Exceptions::InvalidFormat(Units::BoundImportDirectory,
                                            kLocationNameOffsetPastEnd);
        }
        // Without a 0 byte the name ends at the end of the block.
        entry.moduleName = readName(block, entry.OffsetModuleName, budget, NameRule{});
    }
}

void BoundImportDirectory::rebuild(ByteVector& buffer, bool recomputeOffsets) const {
    const auto n = static_cast<std::uint32_t>(m_entries.size());
    OutputBuffer out(buffer);
    std::uint32_t namePosition = BoundImportEntry::kSize * (n + 1);
    for (const BoundImportEntry& entry : m_entries) {
        const auto nameOffset =
            recomputeOffsets ? static_cast<std::uint16_t>(namePosition) : entry.OffsetModuleName;
        out << entry.TimeDateStamp << nameOffset << entry.NumberOfModuleForwarderRefs;
        namePosition += static_cast<std::uint32_t>(entry.moduleName.size()) + 1;
    }
    out << std::uint32_t{0} << std::uint32_t{0};
    for (const BoundImportEntry& entry : m_entries) {
        out.add(entry.moduleName.data(), static_cast<std::uint32_t>(entry.moduleName.size()));
        out << std::uint8_t{0};
    }
}

std::uint32_t BoundImportDirectory::size() const {
    std::uint32_t total = BoundImportEntry::kSize;
    for (const BoundImportEntry& entry : m_entries) {
        total += BoundImportEntry::kSize + static_cast<std::uint32_t>(entry.moduleName.size()) + 1;
    }
    return total;
}

void BoundImportDirectory::write(const std::string& fileName, std::uint32_t offset,
                                 bool recomputeOffsets) const {
    ByteVector bytes;
    rebuild(bytes, recomputeOffsets);
    writeBytesAt(fileName, offset, bytes, Units::BoundImportDirectory, kLocationCannotWrite);
}

void BoundImportDirectory::addBoundImport(const std::string& name, std::uint32_t timeDateStamp,
                                          std::uint16_t offsetModuleName,
                                          std::uint16_t numberOfModuleForwarderRefs) {
    for (const BoundImportEntry& entry : m_entries) {
        if (equalsIgnoringCase(entry.moduleName, name)) {
            throw Exceptions::EntryAlreadyExists(Units::BoundImportDirectory, kLocationEntryExists);
        }
    }
    m_entries.push_back({timeDateStamp, offsetModuleName, numberOfModuleForwarderRefs, name});
}

std::uint32_t BoundImportDirectory::getModuleIndex(const std::string& name) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].moduleName == name) {
            return static_cast<std::uint32_t>(i);
        }
    }
    throw Exceptions::InvalidName(Units::BoundImportDirectory, kLocationNoSuchModule);
}

void BoundImportDirectory::removeBoundImport(const std::string& name) {
    std::erase_if(m_entries,
                  [&](const BoundImportEntry& entry) { return entry.moduleName == name; });
}

}  // namespace Kesto
