// Reading, changing, rebuilding and writing the debug directory.
#include <kesto/DebugDirectory.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {

void DebugDirectory::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size) {
    if (size < kEntrySize) {
        throw Exceptions::InvalidFormat(Units::DebugDirectory, kLocationSizeBelowEntry);
    }
    read(ImageBytes::readFile(fileName, Units::DebugDirectory, kLocationCannotOpen).view(), offset,
         size);
}

void DebugDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size < kEntrySize) {
        throw Exceptions::InvalidFormat(Units::DebugDirectory, kLocationSizeBelowEntry);
    }
    InputBuffer buffer(blockOf(image, offset, size, Units::DebugDirectory, kLocationFileTooShort));
    const auto length = static_cast<std::uint32_t>(image.size());

    std::vector<DebugEntry> entries(size / kEntrySize);
    for (DebugEntry& entry : entries) {
        buffer >> entry.Characteristics >> entry.TimeDateStamp >> entry.MajorVersion >>
            entry.MinorVersion >> entry.Type >> entry.SizeOfData >> entry.AddressOfRawData >>
            entry.PointerToRawData;
    }

    // Each entry gets what the file holds of its block, so a SizeOfData or a
    // PointerToRawData past the end costs nothing beyond the file and leaves the later
    // entries their own data. Distinct blocks add up to at most the file; more than
    // that means entries share bytes, and is refused before anything is copied.
    std::uint64_t total = 0;
    for (const DebugEntry& entry : entries) {
        if (entry.PointerToRawData < length) {
            total += std::min(entry.SizeOfData, length - entry.PointerToRawData);
        }
    }
    if (total > length) {
        throw Exceptions::InvalidFormat(Units::DebugDirectory, kLocationDataExceedsFile);
    }
    for (DebugEntry& entry : entries) {
        if (entry.PointerToRawData < length) {
            entry.data = image.copy(entry.PointerToRawData,
                                    std::min(entry.SizeOfData, length - entry.PointerToRawData));
        }
    }
    m_entries.swap(entries);
}

void DebugDirectory::rebuild(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    for (const DebugEntry& entry : m_entries) {
        buffer << entry.Characteristics << entry.TimeDateStamp << entry.MajorVersion
               << entry.MinorVersion << entry.Type << entry.SizeOfData << entry.AddressOfRawData
               << entry.PointerToRawData;
    }
}

std::uint32_t DebugDirectory::size() const noexcept {
    return kEntrySize * static_cast<std::uint32_t>(m_entries.size());
}

void DebugDirectory::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::DebugDirectory, kLocationCannotWrite);
}

void DebugDirectory::addDebugEntry() { m_entries.emplace_back(); }

void DebugDirectory::removeDebugEntry(std::uint32_t index) {
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace Kesto
