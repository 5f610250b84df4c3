// Writing a changed resource tree into a PE image held in memory: the headers are
// read and patched where they lie in the image's bytes, and the new file is put
// together in one pass over the old one.
#include <kesto/ImageWriter.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <kesto/Checksum.h>
#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceElement.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

using namespace ImageWriterLocations;

// Offsets of the fields the writer reads or changes, from the start of their header.
constexpr std::uint32_t kLfanewAt = 60;
constexpr std::uint32_t kNumberOfSectionsAt = 2;       // file header
constexpr std::uint32_t kPointerToSymbolTableAt = 8;   // file header
constexpr std::uint32_t kSizeOfOptionalHeaderAt = 16;  // file header
constexpr std::uint32_t kSizeOfInitializedDataAt = 8;  // optional header, both widths
constexpr std::uint32_t kSectionAlignmentAt = 32;
constexpr std::uint32_t kFileAlignmentAt = 36;
constexpr std::uint32_t kSizeOfImageAt = 56;
constexpr std::uint32_t kSizeOfHeadersAt = 60;
constexpr std::uint32_t kCheckSumAt = 64;
constexpr std::uint32_t kNumberOfRvaAndSizesAt32 = 92;
constexpr std::uint32_t kNumberOfRvaAndSizesAt64 = 108;
// Section header fields.
constexpr std::uint32_t kVirtualSizeAt = 8;
constexpr std::uint32_t kVirtualAddressAt = 12;
constexpr std::uint32_t kSizeOfRawDataAt = 16;
constexpr std::uint32_t kPointerToRawDataAt = 20;
constexpr std::uint32_t kCharacteristicsAt = 36;

// A section of initialised, readable data: what resource compilers give .rsrc.
constexpr std::uint32_t kResourceSectionCharacteristics = 0x40000040;
constexpr std::uint32_t kInitializedData = 0x00000040;
// Below the page size, the loader maps every section at its file offset, so a new
// section must have PointerToRawData equal to its VirtualAddress.
constexpr std::uint32_t kPageSize = 0x1000;
// The names of the section that holds the resources, and of the one that held them
// before a section was added for them.
constexpr char kResourceSectionName[kSectionNameSize] = {'.', 'r', 's', 'r', 'c'};
constexpr char kOldResourceSectionName[kSectionNameSize] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
constexpr std::uint32_t kMaxFileAlignment = 0x10000;

void putU32(ByteVector& bytes, std::uint64_t at, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
void putU16(ByteVector& bytes, std::uint64_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Rounded up in 64 bits, so that a size near 4 GiB is seen to overflow, not wrapped.
std::uint64_t alignUp(std::uint64_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::uint32_t to32(std::uint64_t value) {
    if (value > 0xFFFFFFFFu) {
        throw Exceptions::InsufficientSpace(Units::ImageWriter, kImageTooLarge);
    }
    return static_cast<std::uint32_t>(value);
}

struct Section {
    std::uint32_t headerAt = 0;  // file offset of the section header
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::uint32_t Characteristics = 0;

    // The loader maps SizeOfRawData bytes when VirtualSize is 0.
    std::uint32_t mappedSize() const { return VirtualSize != 0 ? VirtualSize : SizeOfRawData; }
    // The addresses the section may claim: the larger of its two sizes, as the library's
    // address translation (rvaToOffset) takes them, so that a new section never lies
    // where a reader would look for another.
    std::uint64_t virtualEnd() const {
        return std::uint64_t{VirtualAddress} + std::max(VirtualSize, SizeOfRawData);
    }
    bool hasRawData() const { return PointerToRawData != 0 && SizeOfRawData != 0; }
    std::uint64_t rawEnd() const {
        return hasRawData() ? std::uint64_t{PointerToRawData} + SizeOfRawData : 0;
    }
    bool contains(std::uint32_t rva) const { return rva >= VirtualAddress && rva < virtualEnd(); }
};

// The fields of the headers that the layout depends on, with the file offsets at which
// they are patched.
struct Headers {
    std::uint32_t fileHeader = 0;
    std::uint32_t optionalHeader = 0;
    std::uint32_t dataDirectories = 0;
    std::uint32_t directoryCount = 0;  // data directories present, at most 16
    std::uint32_t sectionTable = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint32_t pointerToSymbolTable = 0;
    std::vector<Section> sections;
    // Behind the headers and the last section's raw data: the overlay starts here.
    std::uint64_t rawEnd = 0;

    std::uint32_t directoryRva(std::uint32_t index, const ByteVector& image) const {
        return index < directoryCount ? loadU32(image, dataDirectories + 8 * index) : 0;
    }
    std::uint32_t directorySize(std::uint32_t index, const ByteVector& image) const {
        return index < directoryCount ? loadU32(image, dataDirectories + 8 * index + 4) : 0;
    }
};

[[noreturn]] void notAnImage() { throw Exceptions::InvalidFormat(Units::ImageWriter, kNotAnImage); }

Headers readHeaders(const ByteVector& image) {
    Headers headers;
    const std::uint64_t size = image.size();
    if (!fits(0, kDosHeaderSize, size) || loadU16(image, 0) != kDosMagic) {
        notAnImage();
    }
    const std::uint32_t lfanew = loadU32(image, kLfanewAt);
    if (!fits(lfanew, kSignatureSize + kFileHeaderSize + 2, size) ||
        loadU32(image, lfanew) != kPeSignature) {
        notAnImage();
    }
    headers.fileHeader = lfanew + kSignatureSize;
    headers.optionalHeader = headers.fileHeader + kFileHeaderSize;
    const std::uint16_t magic = loadU16(image, headers.optionalHeader);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        notAnImage();
    }
    const bool wide = magic == kPe32PlusMagic;
    const std::uint32_t countAt = wide ? kNumberOfRvaAndSizesAt64 : kNumberOfRvaAndSizesAt32;
    const std::uint32_t optionalSize = loadU16(image, headers.fileHeader + kSizeOfOptionalHeaderAt);
    if (!fits(headers.optionalHeader, optionalSize, size)) {
        notAnImage();
    }
    if (optionalSize != (wide ? kOptionalHeader64Size : kOptionalHeader32Size)) {
        throw Exceptions::InvalidFormat(Units::ImageWriter, kUnusualOptionalHeader);
    }
    headers.dataDirectories = headers.optionalHeader + countAt + 4;
    headers.directoryCount =
        std::min(loadU32(image, headers.optionalHeader + countAt), kNumberOfDataDirectories);
    const std::uint32_t o = headers.optionalHeader;
    headers.sectionAlignment = loadU32(image, o + kSectionAlignmentAt);
    headers.fileAlignment = loadU32(image, o + kFileAlignmentAt);
    headers.sizeOfImage = loadU32(image, o + kSizeOfImageAt);
    headers.sizeOfHeaders = loadU32(image, o + kSizeOfHeadersAt);
    headers.checkSum = loadU32(image, o + kCheckSumAt);
    headers.pointerToSymbolTable = loadU32(image, headers.fileHeader + kPointerToSymbolTableAt);

    const std::uint32_t count = loadU16(image, headers.fileHeader + kNumberOfSectionsAt);
    headers.sectionTable = o + optionalSize;
    if (!fits(headers.sectionTable, std::uint64_t{kSectionHeaderSize} * count, size)) {
        notAnImage();
    }
    // The headers come first in the file: without sections, the overlay starts behind them.
    headers.rawEnd = headers.sizeOfHeaders;
    headers.sections.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Section& section = headers.sections[i];
        section.headerAt = headers.sectionTable + kSectionHeaderSize * i;
        section.VirtualSize = loadU32(image, section.headerAt + kVirtualSizeAt);
        section.VirtualAddress = loadU32(image, section.headerAt + kVirtualAddressAt);
        section.SizeOfRawData = loadU32(image, section.headerAt + kSizeOfRawDataAt);
        section.PointerToRawData = loadU32(image, section.headerAt + kPointerToRawDataAt);
        section.Characteristics = loadU32(image, section.headerAt + kCharacteristicsAt);
        headers.rawEnd = std::max(headers.rawEnd, section.rawEnd());
    }
    // The format allows at most 64 KiB; a larger one would pad the file by that much.
    if (!isPowerOfTwo(headers.fileAlignment) || headers.fileAlignment > kMaxFileAlignment) {
        throw Exceptions::InvalidFileAlignment(Units::ImageWriter, kBadFileAlignment);
    }
    if (!isPowerOfTwo(headers.sectionAlignment)) {
        throw Exceptions::InvalidSectionAlignment(Units::ImageWriter, kBadSectionAlignment);
    }
    return headers;
}

// True when the subtree reads back from its rebuilt form as it is (see kTreeInconsistent).
bool readsBackAsItIs(const ResourceElement& element) {
    if (element.isLeaf()) {
        const auto& leaf = static_cast<const ResourceLeaf&>(element);
        return leaf.getSize() == leaf.viewData().size();
    }
    const auto& node = static_cast<const ResourceNode&>(element);
    if (std::uint32_t{node.getNumberOfNamedEntries()} + node.getNumberOfIdEntries() !=
        node.getNumberOfChildren()) {
        return false;
    }
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        const ResourceEntry& entry = node.getEntry(i);
        if (!entry.hasName() && (entry.getName() & 0x80000000u) != 0) {
            return false;
        }
        // An entry without an element is refused by the rebuild itself.
        if (entry.getElement() != nullptr && !readsBackAsItIs(*entry.getElement())) {
            return false;
        }
    }
    return true;
}

// The certificate table (data directory 4 holds a file offset, not an address) as a
// range of the file; empty when the image is not signed.
struct FileRange {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t end() const { return start + size; }
};

FileRange certificateTable(const Headers& headers, const ByteVector& image,
                           const ImageWriteOptions& options) {
    const FileRange table{headers.directoryRva(kCertificateTable, image),
                          headers.directorySize(kCertificateTable, image)};
    if (table.start == 0 && table.size == 0) {
        return table;
    }
    if (!options.stripSignature) {
        throw Exceptions::OperationFailed(Units::ImageWriter, kSigned);
    }
    // It can be cut out only where it belongs: among the bytes behind the sections.
    if (!fits(table.start, table.size, image.size()) || table.start < headers.rawEnd) {
        throw Exceptions::InvalidOffset(Units::ImageWriter, kBadCertificateTable);
    }
    return table;
}

// The section holding the resource directory at `rva`, if any.
const Section* sectionWith(const Headers& headers, std::uint32_t rva) {
    if (rva == 0) {
        return nullptr;
    }
    for (const Section& section : headers.sections) {
        if (section.contains(rva)) {
            return &section;
        }
    }
    return nullptr;
}

// A section holds resources only when the directory starts at its address and no other
// data directory (all of which but the certificate table hold addresses) lies in it.
bool holdsResourcesOnly(const Headers& headers, const ByteVector& image, const Section& section,
                        std::uint32_t resourceRva) {
    if (resourceRva != section.VirtualAddress) {
        return false;
    }
    for (std::uint32_t i = 0; i < headers.directoryCount; ++i) {
        if (i == kResourceTable || i == kCertificateTable) {
            continue;
        }
        const std::uint32_t rva = headers.directoryRva(i, image);
        if (headers.directorySize(i, image) != 0 && section.contains(rva)) {
            return false;
        }
    }
    return true;
}

// True when the section's raw data shares no byte with the headers or with another
// section's raw data, so that writing or clearing it touches nothing else.
bool rawDataStandsAlone(const Headers& headers, const Section& candidate) {
    const std::uint64_t headersEnd = std::max<std::uint64_t>(
        headers.sizeOfHeaders,
        headers.sectionTable + std::uint64_t{kSectionHeaderSize} * headers.sections.size());
    if (!candidate.hasRawData() || candidate.PointerToRawData < headersEnd) {
        return false;
    }
    return std::none_of(headers.sections.begin(), headers.sections.end(), [&](const Section& s) {
        return &s != &candidate && s.hasRawData() && s.PointerToRawData < candidate.rawEnd() &&
               candidate.PointerToRawData < s.rawEnd();
    });
}

// The addresses the section may take from its start without reaching another section's:
// up to the next section's address, or up to 4 GiB for the last one in the address
// space; never less than it maps already.
std::uint64_t addressRoom(const Headers& headers, const Section& candidate) {
    std::uint64_t next = std::uint64_t{1} << 32;
    for (const Section& s : headers.sections) {
        if (&s != &candidate && s.VirtualAddress >= candidate.VirtualAddress) {
            next = std::min<std::uint64_t>(next, s.VirtualAddress);
        }
    }
    return std::max<std::uint64_t>(candidate.mappedSize(), next - candidate.VirtualAddress);
}

// The last section in the address space and in the file, which can grow without
// moving another.
bool isLastSection(const Headers& headers, const Section& candidate) {
    if (!candidate.hasRawData() || candidate.rawEnd() != headers.rawEnd) {
        return false;
    }
    return std::none_of(headers.sections.begin(), headers.sections.end(), [&](const Section& s) {
        return &s != &candidate && s.VirtualAddress >= candidate.VirtualAddress;
    });
}

// Room for one more section header: inside SizeOfHeaders, before every section's raw
// data and address, and on bytes that hold nothing yet.
bool hasRoomForSectionHeader(const Headers& headers, const ByteVector& image) {
    const std::uint64_t slot =
        headers.sectionTable + std::uint64_t{kSectionHeaderSize} * headers.sections.size();
    const std::uint64_t slotEnd = slot + kSectionHeaderSize;
    if (slotEnd > headers.sizeOfHeaders || slotEnd > image.size()) {
        return false;
    }
    for (const Section& section : headers.sections) {
        if ((section.hasRawData() && slotEnd > section.PointerToRawData) ||
            slotEnd > section.VirtualAddress) {
            return false;
        }
    }
    return std::all_of(image.begin() + static_cast<std::ptrdiff_t>(slot),
                       image.begin() + static_cast<std::ptrdiff_t>(slotEnd),
                       [](std::uint8_t byte) { return byte == 0; });
}

// Where the new directory goes, and what else the layout changes.
struct Placement {
    ResourceLayout layout = ResourceLayout::InPlace;
    std::uint32_t rva = 0;         // of the directory
    std::uint64_t fileOffset = 0;  // of the directory
    std::uint64_t keptPrefix = 0;  // bytes of the old file kept before the new raw data
    std::uint64_t newRawEnd = 0;   // behind the last section's raw data, in the new file
};

class ImageWriter {
  public:
    ImageWriter(const ByteVector& image, const ResourceDirectory& resources,
                const ImageWriteOptions& options)
        : m_image(image), m_resources(resources), m_headers(readHeaders(image)) {
        if (resources.wasCut()) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kTreeWasCut);
        }
        if (!readsBackAsItIs(*resources.getRoot())) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kTreeInconsistent);
        }
        if (m_headers.directoryCount <= kResourceTable) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kNoResourceDirectory);
        }
        m_certificate = certificateTable(m_headers, image, options);
        m_imageSize = image.size();
        m_oldRawEnd = std::min<std::uint64_t>(m_headers.rawEnd, m_imageSize);
        m_placement = place();
        to32(newSize());
    }

    // The size of the new file.
    std::uint64_t newSize() const { return m_placement.newRawEnd + overlaySize(); }

    // Turns `image`, a copy of the old file's bytes (or the old file's own vector), into
    // the new file. Only the bytes from the old end of the sections on move, in place.
    ImageWriteResult finish(ByteVector image) {
        ImageWriteResult result;
        result.layout = m_placement.layout;
        result.signatureStripped = m_certificate.size != 0 || m_certificate.start != 0;
        rearrange(image);
        patchHeaders(image, m_placement);
        if (m_headers.checkSum != 0) {
            const std::uint32_t field = m_headers.optionalHeader + kCheckSumAt;
            putU32(image, field, computePeChecksum(image, field));
            result.checksumUpdated = true;
        }
        result.image = std::move(image);
        return result;
    }

  private:
    Placement place() {
        const std::uint32_t resourceRva = m_headers.directoryRva(kResourceTable, m_image);
        const Section* section = sectionWith(m_headers, resourceRva);
        // A resource section whose raw data overlaps other bytes is left as it is.
        if (section != nullptr && rawDataStandsAlone(m_headers, *section)) {
            m_oldSection = section;
            const bool resourcesOnly =
                holdsResourcesOnly(m_headers, m_image, *section, resourceRva);
            // Over the old directory: the whole section when it holds resources only,
            // else the old directory's own bytes. A section of resources only may also
            // take the rest of its raw data, as far as the next section's address.
            const std::uint32_t start = resourcesOnly ? section->VirtualAddress : resourceRva;
            const std::uint32_t into = start - section->VirtualAddress;
            std::uint64_t capacity = resourcesOnly
                                         ? std::min<std::uint64_t>(section->SizeOfRawData,
                                                                   addressRoom(m_headers, *section))
                                         : std::min(section->SizeOfRawData, section->mappedSize());
            capacity = capacity > into ? capacity - into : 0;
            if (!resourcesOnly) {
                capacity = std::min<std::uint64_t>(
                    capacity, m_headers.directorySize(kResourceTable, m_image));
            }
            const std::uint64_t fileOffset = std::uint64_t{section->PointerToRawData} + into;
            capacity = fileOffset < m_oldRawEnd ? std::min(capacity, m_oldRawEnd - fileOffset) : 0;
            m_resources.rebuild(m_directory, start);
            if (section->hasRawData() && m_directory.size() <= capacity) {
                return inPlace(*section, start, fileOffset);
            }
            if (resourcesOnly && isLastSection(m_headers, *section) &&
                section->PointerToRawData <= m_oldRawEnd) {
                return grownLastSection(*section);
            }
        }
        return addedSection();
    }

    // What the old directory leaves behind the new one stays as it was, as do the old
    // section's bytes when a section is added: clearing them would leave a file made
    // mostly of zeros where the resources were most of it, which readers take for damage.
    Placement inPlace(const Section& section, std::uint32_t rva, std::uint64_t fileOffset) {
        Placement placement;
        placement.layout = ResourceLayout::InPlace;
        placement.rva = rva;
        placement.fileOffset = fileOffset;
        placement.keptPrefix = m_oldRawEnd;
        placement.newRawEnd = m_oldRawEnd;
        // A directory that reaches past the mapped part of the raw data has the section
        // map more (VirtualSize 0 maps all of the raw data already).
        const std::uint64_t used = std::uint64_t{rva - section.VirtualAddress} + m_directory.size();
        if (section.VirtualSize != 0 && used > section.VirtualSize) {
            m_newSection = section;
            m_newSection->VirtualSize = static_cast<std::uint32_t>(used);
        }
        return placement;
    }

    Placement grownLastSection(const Section& section) {
        Placement placement;
        placement.layout = ResourceLayout::GrewLastSection;
        placement.rva = section.VirtualAddress;
        placement.fileOffset = section.PointerToRawData;
        placement.keptPrefix = std::min<std::uint64_t>(section.PointerToRawData, m_oldRawEnd);
        const std::uint64_t rawSize = alignUp(m_directory.size(), m_headers.fileAlignment);
        placement.newRawEnd = to32(placement.fileOffset + rawSize);
        to32(
            alignUp(placement.rva + std::uint64_t{m_directory.size()}, m_headers.sectionAlignment));
        m_newSection =
            Section{section.headerAt,         static_cast<std::uint32_t>(m_directory.size()),
                    section.VirtualAddress,   static_cast<std::uint32_t>(rawSize),
                    section.PointerToRawData, section.Characteristics};
        return placement;
    }

    Placement addedSection() {
        if (!hasRoomForSectionHeader(m_headers, m_image)) {
            throw Exceptions::InsufficientSpace(Units::ImageWriter, kNoHeaderRoom);
        }
        // Behind every section and the headers, whatever SizeOfImage says: a section at
        // address 0 would be no section, and a directory there no directory.
        std::uint64_t imageEnd =
            std::max<std::uint64_t>({m_headers.sizeOfImage, m_headers.sizeOfHeaders, 1});
        for (const Section& section : m_headers.sections) {
            imageEnd = std::max(imageEnd, section.virtualEnd());
        }
        std::uint64_t rva = alignUp(imageEnd, m_headers.sectionAlignment);
        // Behind the old sections' raw data, or the end of the file where a section
        // claims raw data past it: a size field must not make the file grow.
        std::uint64_t raw = alignUp(m_oldRawEnd, m_headers.fileAlignment);
        if (m_headers.sectionAlignment < kPageSize) {
            const std::uint64_t both = alignUp(
                std::max(rva, raw), std::max(m_headers.sectionAlignment, m_headers.fileAlignment));
            // The padding up to that address is bounded by the file, not by a far address.
            if (both - raw > m_imageSize) {
                throw Exceptions::InsufficientSpace(Units::ImageWriter, kImageTooLarge);
            }
            raw = rva = both;
        }
        m_resources.rebuild(m_directory, to32(rva));
        const std::uint64_t rawSize = alignUp(m_directory.size(), m_headers.fileAlignment);
        to32(alignUp(rva + m_directory.size(), m_headers.sectionAlignment));
        Placement placement;
        placement.layout = ResourceLayout::AddedSection;
        placement.rva = static_cast<std::uint32_t>(rva);
        placement.fileOffset = raw;
        placement.keptPrefix = m_oldRawEnd;
        placement.newRawEnd = to32(raw + rawSize);
        const std::uint32_t headerAt = to32(
            m_headers.sectionTable + std::uint64_t{kSectionHeaderSize} * m_headers.sections.size());
        m_newSection = Section{headerAt,
                               static_cast<std::uint32_t>(m_directory.size()),
                               placement.rva,
                               static_cast<std::uint32_t>(rawSize),
                               static_cast<std::uint32_t>(raw),
                               kResourceSectionCharacteristics};
        return placement;
    }

    // The overlay without the certificate table when it is stripped.
    std::uint64_t overlaySize() const { return m_imageSize - m_oldRawEnd - m_certificate.size; }

    // Where a file offset into the old overlay lies in the new file (the certificate
    // table's own start: where it would lie without the cut).
    std::uint64_t movedOverlayOffset(std::uint64_t offset, const Placement& placement) const {
        if (m_certificate.size != 0 && offset >= m_certificate.end()) {
            offset -= m_certificate.size;
        }
        return offset - m_oldRawEnd + placement.newRawEnd;
    }

    // The sections' raw data end moves from the old to the new end, taking the overlay
    // along; then the directory goes in, and the certificate table comes out.
    void rearrange(ByteVector& image) const {
        const Placement& p = m_placement;
        const auto at = [&](std::uint64_t offset) {
            return image.begin() + static_cast<std::ptrdiff_t>(offset);
        };
        if (p.newRawEnd > m_oldRawEnd) {
            image.insert(at(m_oldRawEnd), p.newRawEnd - m_oldRawEnd, 0);
        } else if (p.newRawEnd < m_oldRawEnd) {
            image.erase(at(p.newRawEnd), at(m_oldRawEnd));
        }
        if (p.layout != ResourceLayout::InPlace) {
            // The new raw data: padding, the directory, padding up to the aligned size.
            std::fill(at(p.keptPrefix), at(p.newRawEnd), 0);
        }
        std::copy(m_directory.begin(), m_directory.end(), at(p.fileOffset));
        if (m_certificate.size != 0) {
            const std::uint64_t start = movedOverlayOffset(m_certificate.start, p);
            image.erase(at(start), at(start + m_certificate.size));
        }
    }

    // The new section is the only one named .rsrc: readers that find the resources by
    // the section's name take the first so named, and would read the old resources.
    void nameResourceSection(ByteVector& out, const Section& added) const {
        for (const Section& section : m_headers.sections) {
            if (std::memcmp(out.data() + section.headerAt, kResourceSectionName,
                            kSectionNameSize) == 0) {
                std::memcpy(out.data() + section.headerAt, kOldResourceSectionName,
                            kSectionNameSize);
            }
        }
        std::memcpy(out.data() + added.headerAt, kResourceSectionName, kSectionNameSize);
    }

    void patchHeaders(ByteVector& out, const Placement& placement) const {
        const std::uint32_t o = m_headers.optionalHeader;
        std::uint64_t initializedData = loadU32(out, o + kSizeOfInitializedDataAt);
        std::uint64_t imageEnd = m_headers.sizeOfImage;
        if (m_newSection) {
            const Section& s = *m_newSection;
            const std::uint64_t oldRawSize =
                placement.layout == ResourceLayout::AddedSection ? 0 : m_oldSection->SizeOfRawData;
            putU32(out, s.headerAt + kVirtualSizeAt, s.VirtualSize);
            putU32(out, s.headerAt + kVirtualAddressAt, s.VirtualAddress);
            putU32(out, s.headerAt + kSizeOfRawDataAt, s.SizeOfRawData);
            putU32(out, s.headerAt + kPointerToRawDataAt, s.PointerToRawData);
            putU32(out, s.headerAt + kCharacteristicsAt, s.Characteristics);
            if (placement.layout == ResourceLayout::AddedSection) {
                nameResourceSection(out, s);
                putU16(out, m_headers.fileHeader + kNumberOfSectionsAt,
                       static_cast<std::uint16_t>(m_headers.sections.size() + 1));
            }
            if (s.Characteristics & kInitializedData) {
                initializedData = initializedData + s.SizeOfRawData >= oldRawSize
                                      ? initializedData + s.SizeOfRawData - oldRawSize
                                      : 0;
            }
            imageEnd = std::max(imageEnd, alignUp(s.virtualEnd(), m_headers.sectionAlignment));
        }
        putU32(out, o + kSizeOfInitializedDataAt,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(initializedData, 0xFFFFFFFFu)));
        putU32(out, o + kSizeOfImageAt, to32(imageEnd));
        putU32(out, m_headers.dataDirectories + 8 * kResourceTable, placement.rva);
        putU32(out, m_headers.dataDirectories + 8 * kResourceTable + 4,
               static_cast<std::uint32_t>(m_directory.size()));
        if (m_certificate.size != 0 || m_certificate.start != 0) {
            putU32(out, m_headers.dataDirectories + 8 * kCertificateTable, 0);
            putU32(out, m_headers.dataDirectories + 8 * kCertificateTable + 4, 0);
        }
        // The COFF symbol table lies in the overlay (mingw-w64 builds keep it there).
        const std::uint32_t symbols = m_headers.pointerToSymbolTable;
        if (symbols != 0 && symbols >= m_oldRawEnd && symbols < m_imageSize) {
            putU32(out, m_headers.fileHeader + kPointerToSymbolTableAt,
                   to32(movedOverlayOffset(symbols, placement)));
        }
    }

    // The old file, read while the layout is worked out; finish() never looks at it, as
    // its vector may then be the one being changed.
    const ByteVector& m_image;
    const ResourceDirectory& m_resources;
    Headers m_headers;
    FileRange m_certificate;
    std::uint64_t m_imageSize = 0;
    std::uint64_t m_oldRawEnd = 0;
    const Section* m_oldSection = nullptr;
    ByteVector m_directory;
    // The header written for the grown or added section, or for the resource section
    // whose VirtualSize grows in place.
    std::optional<Section> m_newSection;
    Placement m_placement;
};

}  // namespace

ImageWriteResult writeResourceTree(const ByteVector& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    ImageWriter writer(image, resources, options);
    ByteVector copy;
    copy.reserve(std::max<std::uint64_t>(writer.newSize(), image.size()));
    copy.assign(image.begin(), image.end());
    return writer.finish(std::move(copy));
}

ImageWriteResult writeResourceTree(ByteVector&& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    ImageWriter writer(image, resources, options);
    // Reserved first, so that a failed allocation leaves the caller's bytes in place;
    // finish() then needs no more.
    image.reserve(writer.newSize());
    return writer.finish(std::move(image));
}

}  // namespace Kesto
