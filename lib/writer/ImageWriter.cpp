// Writing a changed resource tree into a PE image held in memory: the headers are
// read and patched where they lie in the image's bytes, and the new file is put
// together from ranges of the old one, moved in place.
#include <kesto/ImageWriter.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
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
constexpr std::uint32_t kPointerToRelocationsAt = 24;
constexpr std::uint32_t kPointerToLinenumbersAt = 28;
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
    // File offsets that object files use; images keep them 0, but they follow a move.
    std::uint32_t PointerToRelocations = 0;
    std::uint32_t PointerToLinenumbers = 0;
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
        section.PointerToRelocations = loadU32(image, section.headerAt + kPointerToRelocationsAt);
        section.PointerToLinenumbers = loadU32(image, section.headerAt + kPointerToLinenumbersAt);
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

FileRange certificateTable(const Headers& headers, const ByteVector& image, std::uint64_t fileSize,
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
    if (!fits(table.start, table.size, fileSize) || table.start < headers.rawEnd) {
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

// True when no data directory but the one named (and the certificate table, which holds
// a file offset) reaches into the section's addresses.
bool holdsNoOtherDirectory(const Headers& headers, const ByteVector& image, const Section& section,
                           std::uint32_t own) {
    for (std::uint32_t i = 0; i < headers.directoryCount; ++i) {
        if (i == own || i == kCertificateTable) {
            continue;
        }
        const std::uint64_t rva = headers.directoryRva(i, image);
        const std::uint64_t size = headers.directorySize(i, image);
        if (size != 0 && rva < section.virtualEnd() && section.VirtualAddress < rva + size) {
            return false;
        }
    }
    return true;
}

// A section holds resources only when the directory starts at its address and no other
// data directory lies in it (the debug data is checked by the writer).
bool holdsResourcesOnly(const Headers& headers, const ByteVector& image, const Section& section,
                        std::uint32_t resourceRva) {
    return resourceRva == section.VirtualAddress &&
           holdsNoOtherDirectory(headers, image, section, kResourceTable);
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

// The file offset of an address, as the library's readers translate it: within a
// section's raw data, or untranslated below the first page (the headers).
std::optional<std::uint64_t> fileOffsetOf(const Headers& headers, std::uint32_t rva) {
    for (const Section& section : headers.sections) {
        if (section.contains(rva) && rva - section.VirtualAddress <= section.SizeOfRawData) {
            return std::uint64_t{section.PointerToRawData} + (rva - section.VirtualAddress);
        }
    }
    if (rva < kUntranslatedRvaLimit) {
        return rva;
    }
    return std::nullopt;
}

// One entry of the debug directory: where it lies, and where its data does.
struct DebugEntry {
    std::uint64_t at = 0;  // file offset of the entry
    std::uint32_t AddressOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
};
constexpr std::uint32_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugAddressOfRawDataAt = 20;
constexpr std::uint32_t kDebugPointerToRawDataAt = 24;

// The entries of the debug directory that lie within the file. Their PointerToRawData
// holds a file offset, which must follow when the sections' raw data moves.
std::vector<DebugEntry> debugEntries(const Headers& headers, const ByteVector& image) {
    std::vector<DebugEntry> entries;
    const std::uint32_t size = headers.directorySize(kDebugDirectory, image);
    const std::uint32_t rva = headers.directoryRva(kDebugDirectory, image);
    const std::optional<std::uint64_t> at = fileOffsetOf(headers, rva);
    if (rva == 0 || size < kDebugEntrySize || !at) {
        return entries;
    }
    // The count is bounded by the bytes of the file, not by the size the header claims.
    for (std::uint64_t entry = *at; entry < *at + size / kDebugEntrySize * kDebugEntrySize &&
                                    fits(entry, kDebugEntrySize, image.size());
         entry += kDebugEntrySize) {
        entries.push_back({entry, loadU32(image, entry + kDebugAddressOfRawDataAt),
                           loadU32(image, entry + kDebugPointerToRawDataAt)});
    }
    return entries;
}

// The first offset from `offset` on that lies as far past a multiple of the alignment as
// `like` does: bytes moved there keep their alignment.
std::uint64_t alignedLike(std::uint64_t offset, std::uint64_t like, std::uint32_t alignment) {
    return offset + (like % alignment + alignment - offset % alignment) % alignment;
}

// A range of the old file and the offset where it lands in the new one.
struct Piece {
    std::uint64_t from = 0;
    std::uint64_t size = 0;
    std::uint64_t to = 0;
};

// The new file as ranges of the old one, in the order of both files, with zero bytes
// between them; the new directory is written over them last.
class FileMap {
  public:
    // The old bytes [from, end) at `to`; nothing when the range is empty.
    void keep(std::uint64_t from, std::uint64_t end, std::uint64_t to) {
        if (end > from) {
            m_pieces.push_back({from, end - from, to});
        }
    }
    // Where an old file offset lies in the new file; nothing when its byte is dropped.
    std::optional<std::uint64_t> map(std::uint64_t offset) const {
        for (const Piece& piece : m_pieces) {
            if (offset >= piece.from && offset - piece.from < piece.size) {
                return piece.to + (offset - piece.from);
            }
        }
        return std::nullopt;
    }
    const std::vector<Piece>& pieces() const { return m_pieces; }

  private:
    std::vector<Piece> m_pieces;
};

// Where the new directory goes, and what else the layout changes.
struct Placement {
    ResourceLayout layout = ResourceLayout::InPlace;
    std::uint32_t rva = 0;         // of the directory
    std::uint64_t fileOffset = 0;  // of the directory
    std::uint64_t newSize = 0;     // of the new file
    FileMap file;
    // The new section table: the old sections, changed where they move or grow, and the
    // added one last.
    std::vector<Section> sections;
    bool addsSection = false;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t relocationRva = 0;  // data directory 5 in the new file
    bool oldSectionReleased = false;
};

class ImageWriter {
  public:
    // `image` holds the file's first bytes, as imageHeadSize says, or all of it.
    ImageWriter(const ByteVector& image, std::uint64_t fileSize, const ResourceDirectory& resources,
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
        m_certificate = certificateTable(m_headers, image, fileSize, options);
        m_imageSize = fileSize;
        m_oldRawEnd = std::min<std::uint64_t>(m_headers.rawEnd, m_imageSize);
        m_debug = debugEntries(m_headers, image);
        m_placement = place();
        to32(newSize());
    }

    // The size of the new file.
    std::uint64_t newSize() const { return m_placement.newSize; }

    // The size of the new file's head: the bytes before the first piece that lies past
    // the old bytes held, which are all of the file or end with the sections' raw data
    // (so that what lies behind, the overlay, is moved whole and changed nowhere).
    std::uint64_t headSize(std::uint64_t held) const {
        for (const Piece& piece : m_placement.file.pieces()) {
            if (piece.from >= held) {
                return piece.to;
            }
        }
        return newSize();
    }

    // Turns `image`, a copy of the old file's first bytes (or the old file's own vector),
    // into the new file's head and the ranges of the old file behind it. Only the bytes
    // that change place move, in place.
    ImageWritePlan finish(ByteVector image) {
        ImageWritePlan plan;
        plan.layout = m_placement.layout;
        plan.oldSectionReleased = m_placement.oldSectionReleased;
        plan.signatureStripped = m_certificate.size != 0 || m_certificate.start != 0;
        const std::uint64_t held = image.size();
        for (const Piece& piece : m_placement.file.pieces()) {
            if (piece.from >= held) {
                plan.tail.push_back({piece.from, piece.size});
            }
        }
        rearrange(image, held);
        patchHeaders(image);
        if (m_headers.checkSum != 0) {
            const std::uint32_t field = m_headers.optionalHeader + kCheckSumAt;
            if (plan.tail.empty()) {
                putU32(image, field, computePeChecksum(image, field));
            } else {
                putU32(image, field, 0);
                plan.checksumField = field;
            }
            plan.checksumUpdated = true;
        }
        plan.size = newSize();
        plan.head = std::move(image);
        return plan;
    }

  private:
    Placement place() {
        const std::uint32_t resourceRva = m_headers.directoryRva(kResourceTable, m_image);
        const Section* section = sectionWith(m_headers, resourceRva);
        // A resource section whose raw data overlaps other bytes is left as it is.
        if (section != nullptr && rawDataStandsAlone(m_headers, *section)) {
            m_oldSection = section;
            m_resourcesOnly = holdsResourcesOnly(m_headers, m_image, *section, resourceRva) &&
                              holdsNoDebugData(*section);
            // Over the old directory: the whole section when it holds resources only,
            // else the old directory's own bytes. A section of resources only may also
            // take the rest of its raw data, as far as the next section's address.
            const std::uint32_t start = m_resourcesOnly ? section->VirtualAddress : resourceRva;
            const std::uint32_t into = start - section->VirtualAddress;
            std::uint64_t capacity = m_resourcesOnly
                                         ? std::min<std::uint64_t>(section->SizeOfRawData,
                                                                   addressRoom(m_headers, *section))
                                         : std::min(section->SizeOfRawData, section->mappedSize());
            capacity = capacity > into ? capacity - into : 0;
            if (!m_resourcesOnly) {
                capacity = std::min<std::uint64_t>(
                    capacity, m_headers.directorySize(kResourceTable, m_image));
            }
            const std::uint64_t fileOffset = std::uint64_t{section->PointerToRawData} + into;
            capacity = fileOffset < m_oldRawEnd ? std::min(capacity, m_oldRawEnd - fileOffset) : 0;
            m_resources.rebuild(m_directory, start);
            if (section->hasRawData() && m_directory.size() <= capacity) {
                return inPlace(*section, start, fileOffset);
            }
            if (m_resourcesOnly && isLastSection(m_headers, *section) &&
                section->PointerToRawData <= m_oldRawEnd) {
                return grownLastSection(*section);
            }
            if (m_resourcesOnly && onlyRelocationsFollow(*section)) {
                return movedRelocations(*section);
            }
        }
        return addedSection();
    }

    // The layouts that move sections' raw data need all of it in the file: a section
    // whose raw data runs past the end of a cut file would, moved, claim other bytes.
    bool rawDataWithinFile() const { return m_headers.rawEnd <= m_imageSize; }

    // True when no debug entry's data lies in the section's addresses or raw data.
    bool holdsNoDebugData(const Section& s) const {
        return std::none_of(m_debug.begin(), m_debug.end(), [&](const DebugEntry& entry) {
            return (entry.AddressOfRawData != 0 && s.contains(entry.AddressOfRawData)) ||
                   (s.hasRawData() && entry.PointerToRawData >= s.PointerToRawData &&
                    entry.PointerToRawData < s.rawEnd());
        });
    }

    // Where the raw data after the section's begins: the next section's, or the end of
    // the sections' raw data; the bytes between are padding.
    std::uint64_t nextRawData(const Section& section) const {
        std::uint64_t next = m_oldRawEnd;
        for (const Section& s : m_headers.sections) {
            if (s.hasRawData() && s.PointerToRawData >= section.rawEnd()) {
                next = std::min<std::uint64_t>(next, s.PointerToRawData);
            }
        }
        return std::max(next, section.rawEnd());
    }

    // The old section table, to be changed by a layout.
    std::vector<Section> sectionsAsTheyAre() const { return m_headers.sections; }
    Section& sectionAt(std::vector<Section>& sections, const Section& old) const {
        return sections[static_cast<std::size_t>(&old - m_headers.sections.data())];
    }

    // The overlay behind the sections' raw data at `to`, without the certificate table
    // when it is stripped; returns the new file's end.
    std::uint64_t keepOverlay(FileMap& file, std::uint64_t to) const {
        if (m_certificate.size == 0) {
            file.keep(m_oldRawEnd, m_imageSize, to);
            return to + (m_imageSize - m_oldRawEnd);
        }
        file.keep(m_oldRawEnd, m_certificate.start, to);
        const std::uint64_t afterCut = to + (m_certificate.start - m_oldRawEnd);
        file.keep(m_certificate.end(), m_imageSize, afterCut);
        return afterCut + (m_imageSize - m_certificate.end());
    }

    Placement withHeaders(ResourceLayout layout) const {
        Placement placement;
        placement.layout = layout;
        placement.sections = sectionsAsTheyAre();
        placement.sizeOfHeaders = m_headers.sizeOfHeaders;
        placement.relocationRva = m_headers.directoryRva(kBaseRelocationTable, m_image);
        return placement;
    }

    // What the old directory leaves behind the new one stays as it was: clearing it
    // would leave a file made mostly of zeros where the resources were most of it, which
    // readers take for damage.
    Placement inPlace(const Section& section, std::uint32_t rva, std::uint64_t fileOffset) {
        Placement placement = withHeaders(ResourceLayout::InPlace);
        placement.rva = rva;
        placement.fileOffset = fileOffset;
        placement.file.keep(0, m_oldRawEnd, 0);
        placement.newSize = keepOverlay(placement.file, m_oldRawEnd);
        // A directory that reaches past the mapped part of the raw data has the section
        // map more (VirtualSize 0 maps all of the raw data already).
        const std::uint64_t used = std::uint64_t{rva - section.VirtualAddress} + m_directory.size();
        if (section.VirtualSize != 0 && used > section.VirtualSize) {
            sectionAt(placement.sections, section).VirtualSize = static_cast<std::uint32_t>(used);
        }
        return placement;
    }

    Placement grownLastSection(const Section& section) {
        Placement placement = withHeaders(ResourceLayout::GrewLastSection);
        placement.rva = section.VirtualAddress;
        placement.fileOffset = section.PointerToRawData;
        const std::uint64_t keptPrefix =
            std::min<std::uint64_t>(section.PointerToRawData, m_oldRawEnd);
        const std::uint64_t rawSize = alignUp(m_directory.size(), m_headers.fileAlignment);
        const std::uint64_t newRawEnd = to32(placement.fileOffset + rawSize);
        to32(
            alignUp(placement.rva + std::uint64_t{m_directory.size()}, m_headers.sectionAlignment));
        placement.file.keep(0, keptPrefix, 0);
        placement.newSize = keepOverlay(placement.file, newRawEnd);
        Section& grown = sectionAt(placement.sections, section);
        grown.VirtualSize = static_cast<std::uint32_t>(m_directory.size());
        grown.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        return placement;
    }

    // The sections behind the resource section in the address space, when all of them
    // hold base relocations and nothing else and their raw data follows its raw data:
    // they can move up to make room, since relocation blocks hold the addresses of the
    // code they patch, never their own. Nothing when any other section is there.
    std::vector<const Section*> relocationsBehind(const Section& resources) const {
        std::vector<const Section*> behind;
        const std::uint64_t relocRva = m_headers.directoryRva(kBaseRelocationTable, m_image);
        const std::uint64_t relocSize = m_headers.directorySize(kBaseRelocationTable, m_image);
        for (const Section& s : m_headers.sections) {
            if (&s == &resources || s.VirtualAddress < resources.VirtualAddress) {
                continue;
            }
            const bool holdsRelocations = relocSize != 0 && relocRva < s.virtualEnd() &&
                                          s.VirtualAddress < relocRva + relocSize;
            const bool rawDataBehind =
                !s.hasRawData() || (s.PointerToRawData >= resources.rawEnd() &&
                                    rawDataStandsAlone(m_headers, s) && s.rawEnd() <= m_oldRawEnd);
            const bool debugDataElsewhere = holdsNoDebugData(s);
            if (!holdsRelocations || !rawDataBehind || !debugDataElsewhere ||
                !holdsNoOtherDirectory(m_headers, m_image, s, kBaseRelocationTable)) {
                return {};
            }
            behind.push_back(&s);
        }
        return behind;
    }

    bool onlyRelocationsFollow(const Section& resources) const {
        // Below the page size a section's raw data lies at its address, so the two
        // cannot move by different amounts.
        return m_headers.sectionAlignment >= kPageSize && rawDataWithinFile() &&
               resources.hasRawData() && !relocationsBehind(resources).empty();
    }

    // The resource section grows where it is; the relocation sections behind it move up
    // in the address space and in the file, their bytes unchanged.
    Placement movedRelocations(const Section& resources) {
        Placement placement = withHeaders(ResourceLayout::MovedRelocations);
        placement.rva = resources.VirtualAddress;
        placement.fileOffset = resources.PointerToRawData;
        const std::vector<const Section*> behind = relocationsBehind(resources);
        std::uint64_t firstBehind = std::uint64_t{1} << 32;
        for (const Section* s : behind) {
            firstBehind = std::min<std::uint64_t>(firstBehind, s->VirtualAddress);
        }
        const std::uint64_t newFirst =
            alignUp(std::uint64_t{resources.VirtualAddress} + m_directory.size(),
                    m_headers.sectionAlignment);
        const std::uint64_t addressShift = newFirst > firstBehind ? newFirst - firstBehind : 0;
        const std::uint64_t rawSize = alignUp(m_directory.size(), m_headers.fileAlignment);
        const std::uint64_t tailFrom = nextRawData(resources);
        const std::uint64_t tailTo =
            alignedLike(resources.PointerToRawData + rawSize, tailFrom, m_headers.fileAlignment);

        placement.file.keep(0, resources.PointerToRawData, 0);
        placement.file.keep(tailFrom, m_oldRawEnd, tailTo);
        const std::uint64_t newRawEnd = tailTo + (m_oldRawEnd - tailFrom);
        placement.newSize = keepOverlay(placement.file, to32(newRawEnd));

        Section& grown = sectionAt(placement.sections, resources);
        grown.VirtualSize = static_cast<std::uint32_t>(m_directory.size());
        grown.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        for (const Section* s : behind) {
            sectionAt(placement.sections, *s).VirtualAddress =
                to32(s->VirtualAddress + addressShift);
            to32(alignUp(s->virtualEnd() + addressShift, m_headers.sectionAlignment));
        }
        placement.relocationRva = to32(placement.relocationRva + addressShift);
        followFileOffsets(placement, &resources);
        return placement;
    }

    // Room for the added section's header by growing the headers by FileAlignment:
    // every section's raw data moves down, their addresses stay. Possible when the
    // first section's address lies past the grown headers, the section table ends
    // within the headers on bytes that hold nothing, and no section's raw data starts
    // within them. Returns the growth; 0 when this cannot be done.
    std::uint64_t headerGrowth() const {
        const std::uint64_t slot =
            m_headers.sectionTable + std::uint64_t{kSectionHeaderSize} * m_headers.sections.size();
        const std::uint64_t slotEnd = slot + kSectionHeaderSize;
        const std::uint64_t oldEnd = m_headers.sizeOfHeaders;
        if (m_headers.sectionAlignment < kPageSize || !rawDataWithinFile() || slot > oldEnd ||
            slotEnd <= oldEnd || oldEnd > m_oldRawEnd) {
            return 0;
        }
        const std::uint64_t growth = alignUp(slotEnd - oldEnd, m_headers.fileAlignment);
        for (const Section& section : m_headers.sections) {
            if ((section.hasRawData() && section.PointerToRawData < oldEnd) ||
                section.VirtualAddress < oldEnd + growth) {
                return 0;
            }
        }
        const bool slotIsFree = std::all_of(m_image.begin() + static_cast<std::ptrdiff_t>(slot),
                                            m_image.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                                            [](std::uint8_t byte) { return byte == 0; });
        return slotIsFree ? growth : 0;
    }

    // The old resource section gives its raw data back when a new section takes the
    // resources: it keeps its addresses (sections must follow one another without a
    // gap), which the loader then fills with zeros, and no file bytes. Only when the
    // resources are all it holds and nothing else points into its raw data.
    bool canReleaseOldSection() const {
        if (m_oldSection == nullptr || !m_resourcesOnly || !m_oldSection->hasRawData() ||
            m_headers.sectionAlignment < kPageSize || !rawDataWithinFile()) {
            return false;
        }
        // m_resourcesOnly has made sure that no debug data lies in it.
        const Section& s = *m_oldSection;
        const std::uint32_t symbols = m_headers.pointerToSymbolTable;
        return symbols < s.PointerToRawData || symbols >= s.rawEnd();
    }

    Placement addedSection() {
        std::uint64_t growth = 0;
        if (!hasRoomForSectionHeader(m_headers, m_image)) {
            growth = headerGrowth();
            if (growth == 0) {
                throw Exceptions::InsufficientSpace(Units::ImageWriter, kNoHeaderRoom);
            }
        }
        Placement placement = withHeaders(growth != 0 ? ResourceLayout::AddedSectionGrewHeaders
                                                      : ResourceLayout::AddedSection);
        placement.addsSection = true;
        placement.oldSectionReleased = canReleaseOldSection();
        // The headers stay; the sections' raw data moves down by the headers' growth, and
        // up by the old resources' raw data when it is given back.
        const std::uint64_t headersEnd = growth != 0 ? m_headers.sizeOfHeaders : 0;
        placement.file.keep(0, headersEnd, 0);
        std::uint64_t sectionsEnd = m_oldRawEnd + growth;
        if (placement.oldSectionReleased) {
            const Section& old = *m_oldSection;
            placement.file.keep(headersEnd, old.PointerToRawData, headersEnd + growth);
            // The padding behind it goes too; what follows keeps its alignment.
            const std::uint64_t from = nextRawData(old);
            const std::uint64_t to =
                alignedLike(old.PointerToRawData + growth, from, m_headers.fileAlignment);
            placement.file.keep(from, m_oldRawEnd, to);
            sectionsEnd = to + (m_oldRawEnd - from);
        } else {
            placement.file.keep(headersEnd, m_oldRawEnd, headersEnd + growth);
        }
        placement.sizeOfHeaders = to32(m_headers.sizeOfHeaders + growth);

        // Behind every section and the headers, whatever SizeOfImage says: a section at
        // address 0 would be no section, and a directory there no directory.
        std::uint64_t imageEnd =
            std::max<std::uint64_t>({m_headers.sizeOfImage, placement.sizeOfHeaders, 1});
        for (const Section& section : m_headers.sections) {
            imageEnd = std::max(imageEnd, section.virtualEnd());
        }
        std::uint64_t rva = alignUp(imageEnd, m_headers.sectionAlignment);
        // Behind the old sections' raw data, or the end of the file where a section
        // claims raw data past it: a size field must not make the file grow.
        std::uint64_t raw = alignUp(sectionsEnd, m_headers.fileAlignment);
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
        placement.rva = static_cast<std::uint32_t>(rva);
        placement.fileOffset = raw;
        placement.newSize = keepOverlay(placement.file, to32(raw + rawSize));

        followFileOffsets(placement, nullptr);
        if (placement.oldSectionReleased) {
            Section& old = sectionAt(placement.sections, *m_oldSection);
            old.VirtualSize = m_oldSection->mappedSize();
            old.SizeOfRawData = 0;
            old.PointerToRawData = 0;
        }
        Section added;
        added.headerAt = to32(m_headers.sectionTable +
                              std::uint64_t{kSectionHeaderSize} * m_headers.sections.size());
        added.VirtualSize = static_cast<std::uint32_t>(m_directory.size());
        added.VirtualAddress = placement.rva;
        added.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        added.PointerToRawData = static_cast<std::uint32_t>(raw);
        added.Characteristics = kResourceSectionCharacteristics;
        placement.sections.push_back(added);
        return placement;
    }

    // The file offsets in the section headers follow their bytes to the new file, except
    // for the section whose raw data the layout places itself.
    void followFileOffsets(Placement& placement, const Section* placed) const {
        const auto follow = [&](std::uint32_t& offset) {
            if (offset != 0) {
                if (const std::optional<std::uint64_t> moved = placement.file.map(offset)) {
                    offset = static_cast<std::uint32_t>(*moved);
                }
            }
        };
        for (std::size_t i = 0; i < m_headers.sections.size(); ++i) {
            Section& section = placement.sections[i];
            if (&m_headers.sections[i] != placed && section.hasRawData()) {
                follow(section.PointerToRawData);
            }
            follow(section.PointerToRelocations);
            follow(section.PointerToLinenumbers);
        }
    }

    // The pieces of the old file go to their new places in the same vector: those that
    // move towards the start first, in order, then those that move towards the end, from
    // the last; as both files keep the pieces' order, no piece overwrites one that has
    // yet to move. What no piece covers becomes zero, then the directory goes in.
    // Only the pieces of the `held` old bytes are moved; the head ends before the others.
    void rearrange(ByteVector& image, std::uint64_t held) const {
        const Placement& p = m_placement;
        const auto at = [&](std::uint64_t offset) {
            return image.begin() + static_cast<std::ptrdiff_t>(offset);
        };
        const std::uint64_t headEnd = headSize(held);
        if (headEnd > image.size()) {
            image.resize(headEnd);
        }
        std::vector<Piece> pieces;
        for (const Piece& piece : p.file.pieces()) {
            if (piece.from < held) {
                pieces.push_back(piece);
            }
        }
        for (const Piece& piece : pieces) {
            if (piece.to < piece.from) {
                std::copy(at(piece.from), at(piece.from + piece.size), at(piece.to));
            }
        }
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (piece->to > piece->from) {
                std::copy_backward(at(piece->from), at(piece->from + piece->size),
                                   at(piece->to + piece->size));
            }
        }
        std::uint64_t covered = 0;
        for (const Piece& piece : pieces) {
            std::fill(at(covered), at(piece.to), 0);
            covered = piece.to + piece.size;
        }
        std::fill(at(covered), at(headEnd), 0);
        image.resize(headEnd);
        std::copy(m_directory.begin(), m_directory.end(), at(p.fileOffset));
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

    static void putSection(ByteVector& out, const Section& s) {
        putU32(out, s.headerAt + kVirtualSizeAt, s.VirtualSize);
        putU32(out, s.headerAt + kVirtualAddressAt, s.VirtualAddress);
        putU32(out, s.headerAt + kSizeOfRawDataAt, s.SizeOfRawData);
        putU32(out, s.headerAt + kPointerToRawDataAt, s.PointerToRawData);
        putU32(out, s.headerAt + kPointerToRelocationsAt, s.PointerToRelocations);
        putU32(out, s.headerAt + kPointerToLinenumbersAt, s.PointerToLinenumbers);
        putU32(out, s.headerAt + kCharacteristicsAt, s.Characteristics);
    }

    void patchHeaders(ByteVector& out) const {
        const Placement& placement = m_placement;
        const std::uint32_t o = m_headers.optionalHeader;
        // The old headers are the first piece of every layout: their fields are where
        // they were.
        std::int64_t initializedGrowth = 0;
        std::uint64_t imageEnd = m_headers.sizeOfImage;
        for (std::size_t i = 0; i < placement.sections.size(); ++i) {
            const Section& s = placement.sections[i];
            const std::uint32_t oldRawSize =
                i < m_headers.sections.size() ? m_headers.sections[i].SizeOfRawData : 0;
            if (s.Characteristics & kInitializedData) {
                initializedGrowth += std::int64_t{s.SizeOfRawData} - oldRawSize;
            }
            putSection(out, s);
            imageEnd = std::max(imageEnd, alignUp(s.virtualEnd(), m_headers.sectionAlignment));
        }
        if (placement.addsSection) {
            nameResourceSection(out, placement.sections.back());
            putU16(out, m_headers.fileHeader + kNumberOfSectionsAt,
                   static_cast<std::uint16_t>(placement.sections.size()));
        }
        const std::int64_t initializedData =
            std::int64_t{loadU32(out, o + kSizeOfInitializedDataAt)} + initializedGrowth;
        putU32(
            out, o + kSizeOfInitializedDataAt,
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(initializedData, 0, 0xFFFFFFFF)));
        putU32(out, o + kSizeOfImageAt, to32(imageEnd));
        putU32(out, o + kSizeOfHeadersAt, placement.sizeOfHeaders);
        putU32(out, m_headers.dataDirectories + 8 * kResourceTable, placement.rva);
        putU32(out, m_headers.dataDirectories + 8 * kResourceTable + 4,
               static_cast<std::uint32_t>(m_directory.size()));
        if (m_headers.directoryCount > kBaseRelocationTable) {
            putU32(out, m_headers.dataDirectories + 8 * kBaseRelocationTable,
                   placement.relocationRva);
        }
        if (m_certificate.size != 0 || m_certificate.start != 0) {
            putU32(out, m_headers.dataDirectories + 8 * kCertificateTable, 0);
            putU32(out, m_headers.dataDirectories + 8 * kCertificateTable + 4, 0);
        }
        // The COFF symbol table mostly lies in the overlay (mingw-w64 and Go builds keep
        // it there); it follows its bytes wherever they go.
        const std::uint32_t symbols = m_headers.pointerToSymbolTable;
        if (symbols != 0) {
            if (const std::optional<std::uint64_t> moved = placement.file.map(symbols)) {
                putU32(out, m_headers.fileHeader + kPointerToSymbolTableAt, to32(*moved));
            }
        }
        // Debug data outside the sections' addresses is found by its file offset alone.
        for (const DebugEntry& entry : m_debug) {
            const std::optional<std::uint64_t> field =
                placement.file.map(entry.at + kDebugPointerToRawDataAt);
            const std::optional<std::uint64_t> data =
                entry.PointerToRawData != 0 ? placement.file.map(entry.PointerToRawData)
                                            : std::nullopt;
            // Written only where it changes: in place, the new directory may lie over
            // bytes that a crafted debug directory claims too.
            if (field && data && *data != entry.PointerToRawData && fits(*field, 4, out.size())) {
                putU32(out, *field, to32(*data));
            }
        }
    }

    // The old file, read while the layout is worked out; finish() never looks at it, as
    // its vector may then be the one being changed.
    const ByteVector& m_image;
    const ResourceDirectory& m_resources;
    Headers m_headers;
    FileRange m_certificate;
    std::vector<DebugEntry> m_debug;
    std::uint64_t m_imageSize = 0;
    std::uint64_t m_oldRawEnd = 0;
    const Section* m_oldSection = nullptr;
    bool m_resourcesOnly = false;
    ByteVector m_directory;
    Placement m_placement;
};

// The whole-file result of a plan whose head is the whole new file.
ImageWriteResult wholeFile(ImageWritePlan&& plan) {
    ImageWriteResult result;
    static_cast<ImageWriteSummary&>(result) = plan;
    result.image = std::move(plan.head);
    return result;
}

}  // namespace

ImageWriteResult writeResourceTree(const ByteVector& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    ImageWriter writer(image, image.size(), resources, options);
    ByteVector copy;
    copy.reserve(std::max<std::uint64_t>(writer.newSize(), image.size()));
    copy.assign(image.begin(), image.end());
    return wholeFile(writer.finish(std::move(copy)));
}

ImageWriteResult writeResourceTree(ByteVector&& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    ImageWriter writer(image, image.size(), resources, options);
    // Reserved first, so that a failed allocation leaves the caller's bytes in place;
    // finish() then needs no more.
    image.reserve(writer.newSize());
    return wholeFile(writer.finish(std::move(image)));
}

std::uint64_t imageHeadSize(const ByteVector& start, std::uint64_t fileSize) {
    const std::uint64_t have = std::min<std::uint64_t>(start.size(), fileSize);
    // The bytes before `end` are needed: when they are not all here, they are read first.
    const auto missing = [&](std::uint64_t end) -> std::optional<std::uint64_t> {
        if (end > fileSize) return fileSize;
        if (end > have) return end;
        return std::nullopt;
    };
    // Anything that is not plainly an image is read whole, and the writer says why.
    if (const auto more = missing(kDosHeaderSize)) return *more;
    if (loadU16(start, 0) != kDosMagic) return fileSize;
    const std::uint64_t fileHeader = std::uint64_t{loadU32(start, kLfanewAt)} + kSignatureSize;
    const std::uint64_t optionalHeader = fileHeader + kFileHeaderSize;
    if (const auto more = missing(optionalHeader + 2)) return *more;
    const std::uint64_t tableEnd =
        optionalHeader + loadU16(start, fileHeader + kSizeOfOptionalHeaderAt) +
        std::uint64_t{kSectionHeaderSize} * loadU16(start, fileHeader + kNumberOfSectionsAt);
    if (const auto more = missing(tableEnd)) return *more;
    Headers headers;
    try {
        headers = readHeaders(start);
    } catch (const Exceptions::KestoException&) {
        return fileSize;
    }
    // What else the readers and the writer look at must lie before the sections' raw
    // data ends: a resource directory outside the sections, at an address below the
    // first page that is a file offset, and the debug directory's entries. Where it
    // does not, the file is read whole.
    const std::uint64_t rawEnd = std::min(headers.rawEnd, fileSize);
    std::uint64_t needed = tableEnd;
    if (sectionWith(headers, headers.directoryRva(kResourceTable, start)) == nullptr) {
        needed = std::max<std::uint64_t>(needed,
                                         std::min<std::uint64_t>(kUntranslatedRvaLimit, fileSize));
    }
    const std::uint32_t debugRva = headers.directoryRva(kDebugDirectory, start);
    if (const std::optional<std::uint64_t> at = fileOffsetOf(headers, debugRva);
        debugRva != 0 && at) {
        needed = std::max(needed, *at + headers.directorySize(kDebugDirectory, start));
    }
    return needed > rawEnd ? fileSize : rawEnd;
}

ImageWritePlan planResourceTree(ByteVector&& head, std::uint64_t fileSize,
                                const ResourceDirectory& resources,
                                const ImageWriteOptions& options) {
    // Any other head would leave bytes that the layout moves or reads out of it.
    if (head.size() > fileSize ||
        (head.size() < fileSize && head.size() != imageHeadSize(head, fileSize))) {
        throw std::invalid_argument("planResourceTree: not the head imageHeadSize gives");
    }
    ImageWriter writer(head, fileSize, resources, options);
    head.reserve(writer.headSize(head.size()));
    return writer.finish(std::move(head));
}

}  // namespace Kesto
