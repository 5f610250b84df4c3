// Reading the PE header and translating relative virtual addresses into file offsets.
#include <kesto/PeHeader.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <kesto/Exceptions.h>

namespace Kesto {

// Parses the NT headers and section table of a PE image, writes them back as bytes, and translates
// relative virtual addresses into file offsets. A full read takes the NT headers first, because
// they hold the section count, then replaces the section list and builds a sorted index of address
// runs from it. Translation looks up the section through that index, or by scanning the table
// while the index is not valid. Both widths share the template; only BaseOfData is left to
// PeHeader32 and PeHeader64.
template <int bits>
void PeHeaderT<bits>::read(std::string fileName, std::uint32_t offset) {
    read(ImageBytes::readFile(fileName, Units::PeHeader, kLocationCannotOpen).view(), offset);
}

template <int bits>
void PeHeaderT<bits>::read(ByteView image, std::uint32_t offset) {
    read(image, offset, SectionTablePlace::BehindStandardHeaders);
}

// If the section table does not fit, this throws with the new NT headers already stored.
// readSectionsThatFit can then be called to take the part of the table that is there.
template <int bits>
void PeHeaderT<bits>::read(ByteView image, std::uint32_t offset, SectionTablePlace place) {
    readNtHeaders(image, offset);
    readSectionTableAt(image, offset, place);
}

template <int bits>
void PeHeaderT<bits>::readAsLoaded(ByteView image, std::uint32_t offset) {
    readNtHeaders(image, offset);
    // The table must fit where read() takes it too, so that this fails exactly where a
    // read() followed by a read() from the loader's place would.
    if (!holdsSectionTable(image, offset, SectionTablePlace::BehindStandardHeaders)) {
        throw Exceptions::InvalidFormat(Units::PeHeader, kLocationSectionTablePastEnd);
    }
    readSectionTableAt(image, offset, SectionTablePlace::BehindOptionalHeader);
}

// One check up front covers the full block with all 16 directories, even if the image declares
// fewer, so the field reads that follow stay inside it.
template <int bits>
void PeHeaderT<bits>::readNtHeaders(ByteView image, std::uint32_t offset) {
    if (!image.holds(offset, kNtHeadersSize)) {
        throw Exceptions::InvalidFormat(Units::PeHeader, kLocationNtHeadersPastEnd);
    }
    InputBuffer buffer(image.sub(offset, kNtHeadersSize));
    buffer >> m_ntHeaders.Signature;
    // Tested before anything else is taken, so a wrong offset leaves the file header and optional
    // header as they were.
    if (m_ntHeaders.Signature != kPeSignature) {
        throw Exceptions::InvalidFormat(Units::PeHeader, kLocationBadSignature);
    }
    FileHeader& file = m_ntHeaders.fileHeader;
    buffer >> file.Machine >> file.NumberOfSections >> file.TimeDateStamp >>
        file.PointerToSymbolTable >> file.NumberOfSymbols >> file.SizeOfOptionalHeader >>
        file.Characteristics;
    readOptionalHeader(buffer);
}

// The count comes from the stored file header, so readNtHeaders has to run first.
template <int bits>
bool PeHeaderT<bits>::holdsSectionTable(ByteView image, std::uint32_t offset,
                                        SectionTablePlace place) const noexcept {
    return image.holds(sectionTableOffset(offset, place),
                       std::uint64_t{kSectionHeaderSize} * getNumberOfSections());
}

template <int bits>
void PeHeaderT<bits>::readSectionTableAt(ByteView image, std::uint32_t offset,
                                         SectionTablePlace place) {
    if (!holdsSectionTable(image, offset, place)) {
        throw Exceptions::InvalidFormat(Units::PeHeader, kLocationSectionTablePastEnd);
    }
    takeSectionTable(image, sectionTableOffset(offset, place), getNumberOfSections());
    // Set last: after a throw it still belongs to the last read that succeeded.
    m_peHeaderOffset = offset;
}

// kNtHeadersSize counts 16 directory entries of 8 bytes, and the ones not read are taken off. For
// PE32 that is 248 bytes in full, and 248 - 8 * 10 = 168 with 6 directories.
template <int bits>
std::uint32_t PeHeaderT<bits>::getRebuiltSize() const noexcept {
    return kNtHeadersSize - 8 * (kNumberOfDataDirectories - directoriesRead());
}

// Repeats the field order of readNtHeaders and readOptionalHeader; a field added to one side has
// to be added to the other. NumberOfRvaAndSizes is written as it was read, even when it is above
// the 16 entries that can follow.
template <int bits>
void PeHeaderT<bits>::rebuild(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    buffer.reserve(getRebuiltSize());
    const FileHeader& file = m_ntHeaders.fileHeader;
    buffer << m_ntHeaders.Signature << file.Machine << file.NumberOfSections << file.TimeDateStamp
           << file.PointerToSymbolTable << file.NumberOfSymbols << file.SizeOfOptionalHeader
           << file.Characteristics;
    const OptionalHeader<bits>& optional = m_ntHeaders.optionalHeader;
    buffer << optional.Magic << optional.MajorLinkerVersion << optional.MinorLinkerVersion
           << optional.SizeOfCode << optional.SizeOfInitializedData
           << optional.SizeOfUninitializedData << optional.AddressOfEntryPoint
           << optional.BaseOfCode;
    rebuildBaseOfData(buffer);
    buffer << optional.ImageBase << optional.SectionAlignment << optional.FileAlignment
           << optional.MajorOperatingSystemVersion << optional.MinorOperatingSystemVersion
           << optional.MajorImageVersion << optional.MinorImageVersion
           << optional.MajorSubsystemVersion << optional.MinorSubsystemVersion
           << optional.Win32VersionValue << optional.SizeOfImage << optional.SizeOfHeaders
           << optional.CheckSum << optional.Subsystem << optional.DllCharacteristics
           << optional.SizeOfStackReserve << optional.SizeOfStackCommit
           << optional.SizeOfHeapReserve << optional.SizeOfHeapCommit << optional.LoaderFlags
           << optional.NumberOfRvaAndSizes;
    for (std::uint32_t i = 0; i < directoriesRead(); ++i) {
        buffer << optional.DataDirectory[i].VirtualAddress << optional.DataDirectory[i].Size;
    }
}

// The array starts out uninitialised, so the stores have to cover it without a gap: 8 bytes of
// name, six 32-bit fields at 8 to 31, two 16-bit ones at 32 and 34, and the last 32-bit one at 36
// make 40.
std::array<std::uint8_t, kSectionHeaderSize> sectionRecord(const SectionHeader& section) noexcept {
    std::array<std::uint8_t, kSectionHeaderSize> record;
    std::copy(section.Name.begin(), section.Name.end(), record.begin());
    storeU32(record, 8, section.VirtualSize);
    storeU32(record, 12, section.VirtualAddress);
    storeU32(record, 16, section.SizeOfRawData);
    storeU32(record, 20, section.PointerToRawData);
    storeU32(record, 24, section.PointerToRelocations);
    storeU32(record, 28, section.PointerToLinenumbers);
    storeU16(record, 32, section.NumberOfRelocations);
    storeU16(record, 34, section.NumberOfLinenumbers);
    storeU32(record, 36, section.Characteristics);
    return record;
}

template <int bits>
void PeHeaderT<bits>::rebuildSectionTable(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    buffer.reserve(std::uint64_t{kSectionHeaderSize} * m_sections.size());
    // Each record is put together aside and appended in one piece: appending its fields
    // one by one costs a call each.
    for (const SectionHeader& section : m_sections) {
        const std::array<std::uint8_t, kSectionHeaderSize> record = sectionRecord(section);
        buffer.add(record.data(), kSectionHeaderSize);
    }
}

template <int bits>
std::uint16_t PeHeaderT<bits>::readSectionsThatFit(const std::string& fileName,
                                                   std::uint32_t offset) {
    return readSectionsThatFit(
        ImageBytes::readFile(fileName, Units::PeHeader, kLocationCannotOpen).view(), offset);
}

// Takes as many section headers as the image has room for instead of failing: with 5 declared and
// room for 3, it stores and returns 3. NumberOfSections comes from an earlier read, as this one
// does not parse the NT headers.
template <int bits>
std::uint16_t PeHeaderT<bits>::readSectionsThatFit(ByteView image, std::uint32_t offset) {
    // With the full headers inside the image, the table starts no later than the image ends, so
    // the subtraction for the room cannot wrap.
    if (!image.holds(offset, kNtHeadersSize)) {
        throw Exceptions::InvalidFormat(Units::PeHeader, kLocationNtHeadersPastEnd);
    }
    const std::uint64_t tableAt =
        sectionTableOffset(offset, SectionTablePlace::BehindStandardHeaders);
    const std::uint64_t room = (image.size() - tableAt) / kSectionHeaderSize;
    // The smaller value is at most the 16-bit section count, so the cast loses nothing.
    const auto count =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(room, getNumberOfSections()));
    takeSectionTable(image, tableAt, count);
    return count;
}

// The caller has to make sure that count headers fit at tableAt.
template <int bits>
void PeHeaderT<bits>::takeSectionTable(ByteView image, std::uint64_t tableAt, std::uint16_t count) {
    InputBuffer table(image.sub(tableAt, std::uint64_t{kSectionHeaderSize} * count));
    // Read into a local list and swapped in, so a failure while reading keeps the old sections.
    // The index is built from m_sections and has to follow the swap.
    std::vector<SectionHeader> sections = readSectionHeaders(table, count);
    m_sections.swap(sections);
    indexSections();
    m_sectionTableOffset = tableAt;
}

template <int bits>
std::vector<SectionHeader> PeHeaderT<bits>::readSectionHeaders(InputBuffer& table,
                                                               std::uint16_t count) {
    std::vector<SectionHeader> sections(count);
    for (SectionHeader& section : sections) {
        // The name is 8 raw bytes, with no closing zero when all 8 are used.
        table.read(section.Name.data(), kSectionNameSize);
        table >> section.VirtualSize >> section.VirtualAddress >> section.SizeOfRawData >>
            section.PointerToRawData >> section.PointerToRelocations >>
            section.PointerToLinenumbers >> section.NumberOfRelocations >>
            section.NumberOfLinenumbers >> section.Characteristics;
    }
    return sections;
}

// Has to run whenever m_sections is replaced. The flag is false while the runs are being built, so
// if an allocation throws halfway, lookups scan the table instead of using a partial index.
template <int bits>
void PeHeaderT<bits>::indexSections() {
    m_runsValid = false;
    m_sectionRuns.clear();
    if (!indexDisjointSections()) {
        // The first attempt may have added runs before it met an overlap.
        m_sectionRuns.clear();
        indexOverlappingSections();
    }
    m_runsValid = true;
}

// The larger of the two sizes counts: at 0x1000 with VirtualSize 0x1800 and SizeOfRawData 0x2000
// the end is 0x3000. It is exclusive, and in 64 bits because it can pass 2^32.
template <int bits>
std::uint64_t PeHeaderT<bits>::sectionEnd(std::uint16_t index) const noexcept {
    const SectionHeader& section = m_sections[index];
    return std::uint64_t{section.VirtualAddress} +
           std::max(section.VirtualSize, section.SizeOfRawData);
}

template <int bits>
bool PeHeaderT<bits>::indexDisjointSections() {
    // What linkers write: the sections in address order, none reaching into the next.
    // Each then holds all of its own addresses, and its run is its extent.
    m_sectionRuns.reserve(getSectionCount());
    std::uint64_t previousEnd = 0;
    for (std::uint16_t i = 0; i < getSectionCount(); ++i) {
        const std::uint64_t start = m_sections[i].VirtualAddress;
        const std::uint64_t end = sectionEnd(i);
        // A section of size zero holds no address. Skipping it also keeps its start from counting
        // as out of order.
        if (end == start) {
            continue;
        }
        // Sections may touch but not overlap: after one ending at 0x3000, a start of 0x3000 passes
        // and 0x2000 gives up. A table that is out of address order fails here as well.
        if (start < previousEnd) {
            return false;
        }
        m_sectionRuns.push_back({start, end, i});
        previousEnd = end;
    }
    return true;
}

// With section 0 at 0x3000 to 0x4000 and section 1 at 0x1000 to 0x5000, the runs are 0x1000 to
// 0x3000 for section 1, 0x3000 to 0x4000 for section 0, and 0x4000 to 0x5000 for section 1 again.
template <int bits>
void PeHeaderT<bits>::indexOverlappingSections() {
    // A sweep over where the sections start and end; between two such places the set of
    // sections holding an address is fixed, and the first of them in table order holds it.
    // The open sections are a min-heap of indices; one that has ended leaves it only
    // when it comes to the top, so each section goes in and out once: O(n log n) for any
    // table, also for 65,535 sections laid over each other.
    struct Event {
        std::uint64_t at;
        std::uint16_t section;
        bool opens;
    };
    std::vector<Event> events;
    events.reserve(std::size_t{2} * getSectionCount());
    for (std::uint16_t i = 0; i < getSectionCount(); ++i) {
        const std::uint64_t start = m_sections[i].VirtualAddress;
        const std::uint64_t end = sectionEnd(i);
        if (end != start) {
            events.push_back({start, i, true});
            events.push_back({end, i, false});
        }
    }
    // The order of events at the same address does not matter, since they are all taken in before
    // the heap is looked at.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    std::vector<std::uint16_t> open;
    open.reserve(getSectionCount());
    // The standard heap functions keep the largest element in front; with greater it is the
    // smallest index, the first section in the table.
    const auto later = std::greater<std::uint16_t>();
    for (std::size_t k = 0; k < events.size();) {
        const std::uint64_t at = events[k].at;
        // Leaves k at the next place where something starts or ends, which is where the run added
        // below stops.
        for (; k < events.size() && events[k].at == at; ++k) {
            if (events[k].opens) {
                open.push_back(events[k].section);
                std::push_heap(open.begin(), open.end(), later);
            }
        }
        // Ends are exclusive, so a section ending exactly here no longer holds this address.
        while (!open.empty() && sectionEnd(open.front()) <= at) {
            std::pop_heap(open.begin(), open.end(), later);
            open.pop_back();
        }
        // An open section always closes later, so a next place exists while one holds.
        if (!open.empty()) {
            const std::uint16_t first = open.front();
            // When a later section opens or closes inside the one in front, the answer does not
            // change, so the last run is extended instead of split.
            if (!m_sectionRuns.empty() && m_sectionRuns.back().end == at &&
                m_sectionRuns.back().section == first) {
                m_sectionRuns.back().end = events[k].at;
            } else {
                m_sectionRuns.push_back({at, events[k].at, first});
            }
        }
    }
}

template <int bits>
void PeHeaderT<bits>::readOptionalHeader(InputBuffer& buffer) {
    OptionalHeader<bits>& optional = m_ntHeaders.optionalHeader;
    buffer >> optional.Magic >> optional.MajorLinkerVersion >> optional.MinorLinkerVersion >>
        optional.SizeOfCode >> optional.SizeOfInitializedData >> optional.SizeOfUninitializedData >>
        optional.AddressOfEntryPoint >> optional.BaseOfCode;
    // BaseOfData exists only in PE32 and lies between BaseOfCode and ImageBase, so this call
    // cannot move.
    readBaseOfData(buffer);
    buffer >> optional.ImageBase >> optional.SectionAlignment >> optional.FileAlignment >>
        optional.MajorOperatingSystemVersion >> optional.MinorOperatingSystemVersion >>
        optional.MajorImageVersion >> optional.MinorImageVersion >>
        optional.MajorSubsystemVersion >> optional.MinorSubsystemVersion >>
        optional.Win32VersionValue >> optional.SizeOfImage >> optional.SizeOfHeaders >>
        optional.CheckSum >> optional.Subsystem >> optional.DllCharacteristics >>
        optional.SizeOfStackReserve >> optional.SizeOfStackCommit >> optional.SizeOfHeapReserve >>
        optional.SizeOfHeapCommit >> optional.LoaderFlags >> optional.NumberOfRvaAndSizes;
    // The block has room for 16 entries. A larger count is taken as 16: a PE32+ image
    // read through the PE32 layout (as file-kind detection does) finds the upper half of
    // SizeOfHeapReserve here, and must still read.
    for (std::uint32_t i = 0; i < directoriesRead(); ++i) {
        buffer >> optional.DataDirectory[i].VirtualAddress >> optional.DataDirectory[i].Size;
    }
}

// Returns the first section in table order that holds the address, and throws if there is none.
// The index and the scan below it have to give the same answer.
template <int bits>
std::uint16_t PeHeaderT<bits>::getSectionWithRva(std::uint32_t rva) const {
    if (m_runsValid) {
        // Runs are sorted and do not overlap, so only the last one starting at or before rva can
        // hold it. With runs 0x1000 to 0x3000 and 0x4000 to 0x5000, 0x3500 picks the first, lies
        // past its end, and throws.
        const auto after = std::upper_bound(
            m_sectionRuns.begin(), m_sectionRuns.end(), rva,
            [](std::uint32_t value, const SectionRun& run) { return value < run.start; });
        if (after != m_sectionRuns.begin() && rva < std::prev(after)->end) {
            return std::prev(after)->section;
        }
        throw Exceptions::InvalidOffset(Units::PeHeader, kLocationNoSectionForRva);
    }
    for (std::uint16_t i = 0; i < getSectionCount(); ++i) {
        const SectionHeader& section = m_sections[i];
        // Also keeps the unsigned subtraction below from wrapping.
        if (section.VirtualAddress > rva) {
            continue;
        }
        // Measured from the section start, so VirtualAddress + extent cannot wrap.
        const std::uint32_t extent = std::max(section.VirtualSize, section.SizeOfRawData);
        if (rva - section.VirtualAddress < extent) {
            return i;
        }
    }
    throw Exceptions::InvalidOffset(Units::PeHeader, kLocationNoSectionForRva);
}

template <int bits>
std::uint32_t PeHeaderT<bits>::rvaToOffset(std::uint32_t rva) const {
    // Low addresses belong to the headers, which are mapped from the start of the file, so the
    // address is the offset and no section is needed.
    if (rva < kUntranslatedRvaLimit) {
        return rva;
    }
    // A section's extent is the larger of its two sizes, so an address can be inside the section
    // and still have no bytes in the file. The check on the distance catches that.
    const SectionHeader& section = m_sections[getSectionWithRva(rva)];
    const std::uint32_t distance = rva - section.VirtualAddress;
    // Inclusive: the address just past the raw data is accepted.
    if (distance > section.SizeOfRawData) {
        throw Exceptions::InvalidOffset(Units::PeHeader, kLocationRvaPastRawData);
    }
    // For a section at 0x2000 with VirtualSize 0x1000 and 0x200 raw bytes at 0x600, 0x2010 gives
    // 0x610 and 0x2200 gives 0x800, while 0x2201 has thrown above.
    return section.PointerToRawData + distance;
}

// An index past the array throws std::out_of_range. NumberOfRvaAndSizes is not consulted.
template <int bits>
DataDirectoryEntry PeHeaderT<bits>::getDataDirectory(std::uint32_t index) const {
    return m_ntHeaders.optionalHeader.DataDirectory.at(index);
}

// Leaves NumberOfRvaAndSizes alone, so rebuild writes the entry only if its index is below
// directoriesRead().
template <int bits>
void PeHeaderT<bits>::setDataDirectory(std::uint32_t index, DataDirectoryEntry entry) {
    m_ntHeaders.optionalHeader.DataDirectory.at(index) = entry;
}

// Stops at the first zero or after all 8 bytes. The index is not checked and has to be below the
// section count.
template <int bits>
std::string PeHeaderT<bits>::getSectionName(std::uint16_t index) const {
    const auto& name = m_sections[index].Name;
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    return std::string(name.begin(), end);
}

template <int bits>
void PeHeaderT<bits>::setSectionName(std::uint16_t index, const std::string& name) {
    auto& stored = m_sections[index].Name;
    // Clears what a longer old name would leave behind and pads a short one with zeros. Names over
    // 8 bytes are cut.
    stored.fill(0);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), stored.size()), stored.begin());
}

std::optional<std::uint16_t> peekOptionalHeaderMagic(ByteView image,
                                                     std::uint32_t offset) noexcept {
    // The checks a read through the PE32 layout makes before it takes Magic.
    if (!image.holds(offset, PeHeader32::kNtHeadersSize) || image.u32(offset) != kPeSignature) {
        return std::nullopt;
    }
    // Magic opens the optional header, behind 4 bytes of signature and 20 of file header, so at
    // offset + 24. The sum is in 64 bits, so a large offset cannot wrap.
    return image.u16(std::uint64_t{offset} + kSignatureSize + kFileHeaderSize);
}

void PeHeader32::readBaseOfData(InputBuffer& buffer) { buffer >> m_baseOfData; }
void PeHeader32::rebuildBaseOfData(OutputBuffer& buffer) const { buffer << m_baseOfData; }
// PE32+ has no BaseOfData: ImageBase is 8 bytes wide and begins in its place. Taking any bytes
// here would shift every field after it.
void PeHeader64::readBaseOfData(InputBuffer&) {}
void PeHeader64::rebuildBaseOfData(OutputBuffer&) const {}

// The template's members are defined in this source file, so these two instantiations are what
// other files link against.
template class PeHeaderT<32>;
template class PeHeaderT<64>;

}  // namespace Kesto
