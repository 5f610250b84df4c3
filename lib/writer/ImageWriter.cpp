// Writing a changed resource tree into a PE image held in memory: the headers are read
// by the library's readers (the section table where the loader finds it) and rebuilt
// where they lie, and the new file is put together from ranges of the old one, moved in
// place.
#include <kesto/ImageWriter.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <kesto/Checksum.h>
#include <kesto/DosHeader.h>
#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/ResourceElement.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

using namespace ImageWriterLocations;

// A section of initialised, readable data: what resource compilers give .rsrc.
constexpr std::uint32_t kResourceSectionCharacteristics = 0x40000040;
constexpr std::uint32_t kInitializedData = 0x00000040;
// Below the page size, the loader maps every section at its file offset, so a new
// section must have PointerToRawData equal to its VirtualAddress.
constexpr std::uint32_t kPageSize = 0x1000;
// The names of the section that holds the resources, and of the one that held them
// before a section was added for them.
constexpr std::array<std::uint8_t, kSectionNameSize> kResourceSectionName = {'.', 'r', 's', 'r',
                                                                             'c'};
constexpr std::array<std::uint8_t, kSectionNameSize> kOldResourceSectionName = {'.', 'o', 'l', 'd',
                                                                                'r', 's', 'r', 'c'};
constexpr std::uint32_t kMaxFileAlignment = 0x10000;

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

// A size or offset of the new image as the host's size_t. Images stop at 4 GiB (to32), so
// this holds on 32-bit hosts (WebAssembly) too.
std::size_t hostSize(std::uint64_t value) { return to32(value); }

// The loader maps SizeOfRawData bytes when VirtualSize is 0.
std::uint32_t mappedSize(const SectionHeader& s) {
    return s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
}
// The addresses the section may claim: the larger of its two sizes, as the library's
// address translation takes them, so that a new section never lies where a reader
// would look for another.
std::uint64_t virtualEnd(const SectionHeader& s) {
    return std::uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.SizeOfRawData);
}
bool hasRawData(const SectionHeader& s) { return s.PointerToRawData != 0 && s.SizeOfRawData != 0; }
std::uint64_t rawEnd(const SectionHeader& s) {
    return hasRawData(s) ? std::uint64_t{s.PointerToRawData} + s.SizeOfRawData : 0;
}
bool contains(const SectionHeader& s, std::uint32_t rva) {
    return rva >= s.VirtualAddress && rva < virtualEnd(s);
}

template <int bits>
using PeHeaderOf = std::conditional_t<bits == 32, PeHeader32, PeHeader64>;

// The headers as the library reads them, with the section table where the loader finds
// it (behind the optional header of SizeOfOptionalHeader bytes), and what the layout
// takes from them.
template <int bits>
struct Headers {
    PeHeaderOf<bits> pe;
    std::uint32_t directoryCount = 0;  // data directories present, at most 16
    // Behind the headers and the last section's raw data: the overlay starts here.
    std::uint64_t rawEnd = 0;

    const std::vector<SectionHeader>& sections() const { return pe.getSections(); }
    std::uint64_t sectionTable() const { return pe.getSectionTableOffset(); }
    std::uint32_t directoryRva(std::uint32_t index) const {
        return index < directoryCount ? pe.getDataDirectory(index).VirtualAddress : 0;
    }
    std::uint32_t directorySize(std::uint32_t index) const {
        return index < directoryCount ? pe.getDataDirectory(index).Size : 0;
    }
    // The section that holds `rva`, as the library's readers find it; none for 0.
    const SectionHeader* sectionWith(std::uint32_t rva) const {
        if (rva == 0) {
            return nullptr;
        }
        try {
            return &sections()[pe.getSectionWithRva(rva)];
        } catch (const Exceptions::InvalidOffset&) {
            return nullptr;
        }
    }
    // The file offset of an address, as the library's readers translate it.
    std::optional<std::uint64_t> fileOffsetOf(std::uint32_t rva) const {
        try {
            return pe.rvaToOffset(rva);
        } catch (const Exceptions::InvalidOffset&) {
            return std::nullopt;
        }
    }
};

[[noreturn]] void notAnImage() { throw Exceptions::InvalidFormat(Units::ImageWriter, kNotAnImage); }

// The file header and Magic of the image, through the PE32 layout (they lie at the same
// places in both widths), as file-kind detection reads them. Null when `image` holds no
// PE header there; with a section table past the end of `image` when `wholeTable` is not
// set. `lfanew` is set to where the header lies.
std::optional<PeHeader32> probeHeaders(ByteView image, std::uint32_t& lfanew, bool wholeTable) {
    PeHeader32 probe;
    try {
        DosHeader dos;
        dos.read(image);
        if (dos.isInvalid()) {
            return std::nullopt;
        }
        lfanew = dos.getLfanew();
        probe.read(image, lfanew, SectionTablePlace::BehindOptionalHeader);
    } catch (const Exceptions::KestoException& e) {
        // Past this point the file header and Magic are read.
        if (wholeTable || e.getUnitNumber() != Units::PeHeader ||
            e.getLocationNumber() != PeHeader32::kLocationSectionTablePastEnd) {
            return std::nullopt;
        }
    }
    return probe;
}

// The width of the image's headers, 32 or 64, by Magic alone: readHeaders() then reads
// them whole and refuses the same images as a whole read here would.
int widthOf(std::span<const std::uint8_t> image) {
    std::optional<std::uint16_t> magic;
    try {
        DosHeader dos;
        dos.read(ByteView(image));
        if (!dos.isInvalid()) {
            magic = peekOptionalHeaderMagic(ByteView(image), dos.getLfanew());
        }
    } catch (const Exceptions::KestoException&) {
    }
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        notAnImage();
    }
    return magic == kPe32PlusMagic ? 64 : 32;
}

template <int bits>
Headers<bits> readHeaders(std::span<const std::uint8_t> image) {
    Headers<bits> headers;
    try {
        DosHeader dos;
        dos.read(ByteView(image));
        headers.pe.read(ByteView(image), dos.getLfanew(), SectionTablePlace::BehindOptionalHeader);
    } catch (const Exceptions::KestoException&) {
        notAnImage();
    }
    const PeHeaderOf<bits>& pe = headers.pe;
    // The fields the writer changes must lie within the optional header the file states:
    // a shorter one shares their bytes with the section table behind it.
    if (pe.getSizeOfOptionalHeader() < pe.getRebuiltSize() - kSignatureSize - kFileHeaderSize) {
        throw Exceptions::InvalidFormat(Units::ImageWriter, kUnusualOptionalHeader);
    }
    headers.directoryCount = std::min(pe.getNumberOfRvaAndSizes(), kNumberOfDataDirectories);
    // The headers come first in the file: without sections, the overlay starts behind them.
    headers.rawEnd = pe.getSizeOfHeaders();
    for (const SectionHeader& section : headers.sections()) {
        headers.rawEnd = std::max(headers.rawEnd, rawEnd(section));
    }
    // The format allows at most 64 KiB; a larger one would pad the file by that much.
    if (!isPowerOfTwo(pe.getFileAlignment()) || pe.getFileAlignment() > kMaxFileAlignment) {
        throw Exceptions::InvalidFileAlignment(Units::ImageWriter, kBadFileAlignment);
    }
    if (!isPowerOfTwo(pe.getSectionAlignment())) {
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

template <int bits>
FileRange certificateTable(const Headers<bits>& headers, std::uint64_t fileSize,
                           const ImageWriteOptions& options) {
    const FileRange table{headers.directoryRva(kCertificateTable),
                          headers.directorySize(kCertificateTable)};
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

// True when no data directory but the one named (and the certificate table, which holds
// a file offset) reaches into the section's addresses.
template <int bits>
bool holdsNoOtherDirectory(const Headers<bits>& headers, const SectionHeader& section,
                           std::uint32_t own) {
    for (std::uint32_t i = 0; i < headers.directoryCount; ++i) {
        if (i == own || i == kCertificateTable) {
            continue;
        }
        const std::uint64_t rva = headers.directoryRva(i);
        const std::uint64_t size = headers.directorySize(i);
        if (size != 0 && rva < virtualEnd(section) && section.VirtualAddress < rva + size) {
            return false;
        }
    }
    return true;
}

// A section holds resources only when the directory starts at its address and no other
// data directory lies in it (the debug data is checked by the writer).
template <int bits>
bool holdsResourcesOnly(const Headers<bits>& headers, const SectionHeader& section,
                        std::uint32_t resourceRva) {
    return resourceRva == section.VirtualAddress &&
           holdsNoOtherDirectory(headers, section, kResourceTable);
}

// True when the section's raw data shares no byte with the headers or with another
// section's raw data, so that writing or clearing it touches nothing else.
template <int bits>
bool rawDataStandsAlone(const Headers<bits>& headers, const SectionHeader& candidate) {
    const std::uint64_t headersEnd = std::max<std::uint64_t>(
        headers.pe.getSizeOfHeaders(),
        headers.sectionTable() + std::uint64_t{kSectionHeaderSize} * headers.sections().size());
    if (!hasRawData(candidate) || candidate.PointerToRawData < headersEnd) {
        return false;
    }
    return std::none_of(
        headers.sections().begin(), headers.sections().end(), [&](const SectionHeader& s) {
            return &s != &candidate && hasRawData(s) && s.PointerToRawData < rawEnd(candidate) &&
                   candidate.PointerToRawData < rawEnd(s);
        });
}

// The addresses the section may take from its start without reaching another section's:
// up to the next section's address, or up to 4 GiB for the last one in the address
// space; never less than it maps already.
template <int bits>
std::uint64_t addressRoom(const Headers<bits>& headers, const SectionHeader& candidate) {
    std::uint64_t next = std::uint64_t{1} << 32;
    for (const SectionHeader& s : headers.sections()) {
        if (&s != &candidate && s.VirtualAddress >= candidate.VirtualAddress) {
            next = std::min<std::uint64_t>(next, s.VirtualAddress);
        }
    }
    return std::max<std::uint64_t>(mappedSize(candidate), next - candidate.VirtualAddress);
}

// The last section in the address space and in the file, which can grow without
// moving another.
template <int bits>
bool isLastSection(const Headers<bits>& headers, const SectionHeader& candidate) {
    if (!hasRawData(candidate) || rawEnd(candidate) != headers.rawEnd) {
        return false;
    }
    return std::none_of(headers.sections().begin(), headers.sections().end(),
                        [&](const SectionHeader& s) {
                            return &s != &candidate && s.VirtualAddress >= candidate.VirtualAddress;
                        });
}

// Room for one more section header: inside SizeOfHeaders, before every section's raw
// data and address, and on bytes that hold nothing yet.
template <int bits>
bool hasRoomForSectionHeader(const Headers<bits>& headers, std::span<const std::uint8_t> image) {
    const std::uint64_t slot =
        headers.sectionTable() + std::uint64_t{kSectionHeaderSize} * headers.sections().size();
    const std::uint64_t slotEnd = slot + kSectionHeaderSize;
    if (slotEnd > headers.pe.getSizeOfHeaders() || slotEnd > image.size()) {
        return false;
    }
    for (const SectionHeader& section : headers.sections()) {
        if ((hasRawData(section) && slotEnd > section.PointerToRawData) ||
            slotEnd > section.VirtualAddress) {
            return false;
        }
    }
    return std::all_of(image.begin() + static_cast<std::ptrdiff_t>(slot),
                       image.begin() + static_cast<std::ptrdiff_t>(slotEnd),
                       [](std::uint8_t byte) { return byte == 0; });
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

// The entries of the debug directory, as far as the bytes that hold it reach. Their
// PointerToRawData holds a file offset, which must follow when the sections' raw data
// moves.
template <int bits>
std::vector<DebugEntry> debugEntries(const Headers<bits>& headers,
                                     std::span<const std::uint8_t> image) {
    std::vector<DebugEntry> entries;
    const std::uint32_t size = headers.directorySize(kDebugDirectory);
    const std::uint32_t rva = headers.directoryRva(kDebugDirectory);
    const std::optional<std::uint64_t> at = headers.fileOffsetOf(rva);
    if (rva == 0 || size < kDebugEntrySize || !at) {
        return entries;
    }
    // The table's entries are the stated ones that lie within the bytes holding its
    // start: its section's raw data (or the file's first bytes), up to where another
    // section's raw data starts. A size claimed past them would make records of other
    // sections' bytes (relocations, code) into entries whose offsets the move changes.
    std::uint64_t end =
        std::min<std::uint64_t>(image.size(), *at + size / kDebugEntrySize * kDebugEntrySize);
    if (const SectionHeader* section = headers.sectionWith(rva)) {
        end = std::min(end, rawEnd(*section));
    }
    for (const SectionHeader& other : headers.sections()) {
        if (hasRawData(other) && other.PointerToRawData > *at) {
            end = std::min<std::uint64_t>(end, other.PointerToRawData);
        }
    }
    for (std::uint64_t entry = *at; fits(entry, kDebugEntrySize, end); entry += kDebugEntrySize) {
        // Inside the image's bytes (fits), so within a size_t.
        const auto offset = static_cast<std::size_t>(entry);
        entries.push_back({entry, loadU32(image, offset + kDebugAddressOfRawDataAt),
                           loadU32(image, offset + kDebugPointerToRawDataAt)});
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
    std::vector<SectionHeader> sections;
    bool addsSection = false;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t relocationRva = 0;  // data directory 5 in the new file
    bool oldSectionReleased = false;
};

// The new file's head as the writer makes it over the old file's first bytes (the held
// ones, at its start): those change where they lie, and what the head holds behind them
// is appended in order.
//
// Over a vector, which grows as the head does.
class VectorHead {
  public:
    explicit VectorHead(ByteVector& bytes) : m_bytes(bytes) {}

    std::size_t size() const noexcept { return m_bytes.size(); }
    std::span<std::uint8_t> bytes() noexcept { return m_bytes; }
    // Appends `count` of the held bytes from `from` on. The vector may move as it grows,
    // so they are copied by their offset, after the growth (which zero-fills them first:
    // a vector cannot take bytes from itself otherwise).
    void appendHeld(std::size_t from, std::size_t count) {
        const std::size_t end = m_bytes.size();
        m_bytes.resize(end + count);
        std::memcpy(m_bytes.data() + end, m_bytes.data() + from, count);
    }
    void append(std::span<const std::uint8_t> bytes) {
        // From pointers, which every library copies in one block.
        m_bytes.insert(m_bytes.end(), bytes.data(), bytes.data() + bytes.size());
    }
    void appendZeros(std::size_t count) { m_bytes.resize(m_bytes.size() + count); }
    void shrink(std::size_t size) { m_bytes.resize(std::min(size, m_bytes.size())); }

  private:
    ByteVector& m_bytes;
};

// Over a block of memory that the caller has checked to hold the whole new head: the
// bytes behind the old ones are written once, none cleared first.
class BlockHead {
  public:
    BlockHead(std::span<std::uint8_t> block, std::size_t size) : m_block(block), m_size(size) {}

    std::size_t size() const noexcept { return m_size; }
    std::span<std::uint8_t> bytes() const noexcept { return m_block.first(m_size); }
    void appendHeld(std::size_t from, std::size_t count) {
        // The held bytes lie before the end, so the ranges are apart.
        std::memcpy(room(count), m_block.data() + from, count);
    }
    void append(std::span<const std::uint8_t> bytes) {
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    }
    void appendZeros(std::size_t count) { std::memset(room(count), 0, count); }
    void shrink(std::size_t size) { m_size = std::min(size, m_size); }

  private:
    // The next `count` bytes of the block, now part of the head.
    std::uint8_t* room(std::size_t count) {
        if (count > m_block.size() - m_size) {
            throw std::logic_error("ImageWriter: the head outgrew its block");
        }
        std::uint8_t* at = m_block.data() + m_size;
        m_size += count;
        return at;
    }

    std::span<std::uint8_t> m_block;
    std::size_t m_size;
};

template <int bits>
class ImageWriter {
  public:
    // `image` holds the file's first bytes, as imageHeadSize says, or all of it.
    ImageWriter(std::span<const std::uint8_t> image, std::uint64_t fileSize,
                const ResourceDirectory& resources, const ImageWriteOptions& options)
        : m_image(image), m_resources(resources), m_headers(readHeaders<bits>(image)) {
        if (resources.wasCut()) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kTreeWasCut);
        }
        if (!readsBackAsItIs(*resources.getRoot())) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kTreeInconsistent);
        }
        if (m_headers.directoryCount <= kResourceTable) {
            throw Exceptions::InvalidFormat(Units::ImageWriter, kNoResourceDirectory);
        }
        m_certificate = certificateTable(m_headers, fileSize, options);
        m_imageSize = fileSize;
        m_oldRawEnd = std::min<std::uint64_t>(m_headers.rawEnd, m_imageSize);
        m_debug = debugEntries(m_headers, image);
        m_placement = place();
        m_resources.rebuild(m_directory, m_placement.rva);
        to32(newSize());
        // Made here, as everything that may throw is: finish() only changes bytes.
        m_newHeaders = newHeaders();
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

    // Turns `head`, the old file's first bytes (a copy, or the old file's own), into the
    // new file's head; returns the plan of the ranges of the old file behind it (the
    // plan's head is left to the caller). Only the bytes that change place move, in
    // place. Throws only before it changes anything.
    template <class Head>
    ImageWritePlan finish(Head& head) {
        ImageWritePlan plan;
        plan.layout = m_placement.layout;
        plan.oldSectionReleased = m_placement.oldSectionReleased;
        plan.signatureStripped = m_certificate.size != 0 || m_certificate.start != 0;
        const std::uint64_t held = head.size();
        for (const Piece& piece : m_placement.file.pieces()) {
            if (piece.from >= held) {
                plan.tail.push_back({piece.from, piece.size});
            }
        }
        rearrange(head);
        const std::span<std::uint8_t> image = head.bytes();
        patchHeaders(image);
        if (m_headers.pe.getCheckSum() != 0) {
            const auto field = static_cast<std::uint32_t>(m_headers.pe.getCheckSumOffset());
            if (plan.tail.empty()) {
                storeU32(image, field, computePeChecksum(image, field));
            } else {
                storeU32(image, field, 0);
                plan.checksumField = field;
            }
            plan.checksumUpdated = true;
        }
        plan.size = newSize();
        return plan;
    }

    // finish() on a vector, which becomes the plan's head.
    ImageWritePlan finish(ByteVector&& image) {
        VectorHead head(image);
        ImageWritePlan plan = finish(head);
        plan.head = std::move(image);
        return plan;
    }

  private:
    Placement place() {
        const std::uint32_t resourceRva = m_headers.directoryRva(kResourceTable);
        const SectionHeader* section = m_headers.sectionWith(resourceRva);
        // A resource section whose raw data overlaps other bytes is left as it is.
        if (section != nullptr && rawDataStandsAlone(m_headers, *section)) {
            m_oldSection = section;
            m_resourcesOnly =
                holdsResourcesOnly(m_headers, *section, resourceRva) && holdsNoDebugData(*section);
            // Over the old directory: the whole section when it holds resources only,
            // else the old directory's own bytes. A section of resources only may also
            // take the rest of its raw data, as far as the next section's address.
            const std::uint32_t start = m_resourcesOnly ? section->VirtualAddress : resourceRva;
            const std::uint32_t into = start - section->VirtualAddress;
            std::uint64_t capacity = m_resourcesOnly
                                         ? std::min<std::uint64_t>(section->SizeOfRawData,
                                                                   addressRoom(m_headers, *section))
                                         : std::min(section->SizeOfRawData, mappedSize(*section));
            capacity = capacity > into ? capacity - into : 0;
            if (!m_resourcesOnly) {
                capacity =
                    std::min<std::uint64_t>(capacity, m_headers.directorySize(kResourceTable));
            }
            const std::uint64_t fileOffset = std::uint64_t{section->PointerToRawData} + into;
            capacity = fileOffset < m_oldRawEnd ? std::min(capacity, m_oldRawEnd - fileOffset) : 0;
            // Measured only: the directory is built once, for the layout chosen.
            m_directorySize = m_resources.rebuiltSize(start);
            if (hasRawData(*section) && m_directorySize <= capacity) {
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
    bool holdsNoDebugData(const SectionHeader& s) const {
        return std::none_of(m_debug.begin(), m_debug.end(), [&](const DebugEntry& entry) {
            return (entry.AddressOfRawData != 0 && contains(s, entry.AddressOfRawData)) ||
                   (hasRawData(s) && entry.PointerToRawData >= s.PointerToRawData &&
                    entry.PointerToRawData < rawEnd(s));
        });
    }

    // Where the raw data after the section's begins: the next section's, or the end of
    // the sections' raw data; the bytes between are padding.
    std::uint64_t nextRawData(const SectionHeader& section) const {
        std::uint64_t next = m_oldRawEnd;
        for (const SectionHeader& s : m_headers.sections()) {
            if (hasRawData(s) && s.PointerToRawData >= rawEnd(section)) {
                next = std::min<std::uint64_t>(next, s.PointerToRawData);
            }
        }
        return std::max(next, rawEnd(section));
    }

    // The entry of the old section `old` in a layout's section table.
    SectionHeader& sectionAt(std::vector<SectionHeader>& sections, const SectionHeader& old) const {
        return sections[static_cast<std::size_t>(&old - m_headers.sections().data())];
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
        // The old section table, to be changed by the layout, with room for a section
        // added behind.
        placement.sections.reserve(m_headers.sections().size() + 1);
        placement.sections.assign(m_headers.sections().begin(), m_headers.sections().end());
        placement.sizeOfHeaders = m_headers.pe.getSizeOfHeaders();
        placement.relocationRva = m_headers.directoryRva(kBaseRelocationTable);
        return placement;
    }

    // What the old directory leaves behind the new one stays as it was: clearing it
    // would leave a file made mostly of zeros where the resources were most of it, which
    // readers take for damage.
    Placement inPlace(const SectionHeader& section, std::uint32_t rva, std::uint64_t fileOffset) {
        Placement placement = withHeaders(ResourceLayout::InPlace);
        placement.rva = rva;
        placement.fileOffset = fileOffset;
        placement.file.keep(0, m_oldRawEnd, 0);
        placement.newSize = keepOverlay(placement.file, m_oldRawEnd);
        // A directory that reaches past the mapped part of the raw data has the section
        // map more (VirtualSize 0 maps all of the raw data already).
        const std::uint64_t used = std::uint64_t{rva - section.VirtualAddress} + m_directorySize;
        if (section.VirtualSize != 0 && used > section.VirtualSize) {
            sectionAt(placement.sections, section).VirtualSize = static_cast<std::uint32_t>(used);
        }
        return placement;
    }

    Placement grownLastSection(const SectionHeader& section) {
        Placement placement = withHeaders(ResourceLayout::GrewLastSection);
        placement.rva = section.VirtualAddress;
        placement.fileOffset = section.PointerToRawData;
        const std::uint64_t keptPrefix =
            std::min<std::uint64_t>(section.PointerToRawData, m_oldRawEnd);
        const std::uint64_t rawSize = alignUp(m_directorySize, m_headers.pe.getFileAlignment());
        const std::uint64_t newRawEnd = to32(placement.fileOffset + rawSize);
        to32(alignUp(placement.rva + std::uint64_t{m_directorySize},
                     m_headers.pe.getSectionAlignment()));
        placement.file.keep(0, keptPrefix, 0);
        placement.newSize = keepOverlay(placement.file, newRawEnd);
        SectionHeader& grown = sectionAt(placement.sections, section);
        grown.VirtualSize = static_cast<std::uint32_t>(m_directorySize);
        grown.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        return placement;
    }

    // The sections behind the resource section in the address space, when all of them
    // hold base relocations and nothing else and their raw data follows its raw data:
    // they can move up to make room, since relocation blocks hold the addresses of the
    // code they patch, never their own. Nothing when any other section is there.
    std::vector<const SectionHeader*> relocationsBehind(const SectionHeader& resources) const {
        std::vector<const SectionHeader*> behind;
        const std::uint64_t relocRva = m_headers.directoryRva(kBaseRelocationTable);
        const std::uint64_t relocSize = m_headers.directorySize(kBaseRelocationTable);
        for (const SectionHeader& s : m_headers.sections()) {
            if (&s == &resources || s.VirtualAddress < resources.VirtualAddress) {
                continue;
            }
            const bool holdsRelocations = relocSize != 0 && relocRva < virtualEnd(s) &&
                                          s.VirtualAddress < relocRva + relocSize;
            const bool rawDataBehind =
                !hasRawData(s) || (s.PointerToRawData >= rawEnd(resources) &&
                                   rawDataStandsAlone(m_headers, s) && rawEnd(s) <= m_oldRawEnd);
            const bool debugDataElsewhere = holdsNoDebugData(s);
            if (!holdsRelocations || !rawDataBehind || !debugDataElsewhere ||
                !holdsNoOtherDirectory(m_headers, s, kBaseRelocationTable)) {
                return {};
            }
            behind.push_back(&s);
        }
        return behind;
    }

    bool onlyRelocationsFollow(const SectionHeader& resources) const {
        // Below the page size a section's raw data lies at its address, so the two
        // cannot move by different amounts.
        return m_headers.pe.getSectionAlignment() >= kPageSize && rawDataWithinFile() &&
               hasRawData(resources) && !relocationsBehind(resources).empty();
    }

    // The resource section grows where it is; the relocation sections behind it move up
    // in the address space and in the file, their bytes unchanged.
    Placement movedRelocations(const SectionHeader& resources) {
        Placement placement = withHeaders(ResourceLayout::MovedRelocations);
        placement.rva = resources.VirtualAddress;
        placement.fileOffset = resources.PointerToRawData;
        const std::vector<const SectionHeader*> behind = relocationsBehind(resources);
        std::uint64_t firstBehind = std::uint64_t{1} << 32;
        for (const SectionHeader* s : behind) {
            firstBehind = std::min<std::uint64_t>(firstBehind, s->VirtualAddress);
        }
        const std::uint64_t newFirst =
            alignUp(std::uint64_t{resources.VirtualAddress} + m_directorySize,
                    m_headers.pe.getSectionAlignment());
        const std::uint64_t addressShift = newFirst > firstBehind ? newFirst - firstBehind : 0;
        const std::uint64_t rawSize = alignUp(m_directorySize, m_headers.pe.getFileAlignment());
        const std::uint64_t tailFrom = nextRawData(resources);
        const std::uint64_t tailTo = alignedLike(resources.PointerToRawData + rawSize, tailFrom,
                                                 m_headers.pe.getFileAlignment());

        placement.file.keep(0, resources.PointerToRawData, 0);
        placement.file.keep(tailFrom, m_oldRawEnd, tailTo);
        const std::uint64_t newRawEnd = tailTo + (m_oldRawEnd - tailFrom);
        placement.newSize = keepOverlay(placement.file, to32(newRawEnd));

        SectionHeader& grown = sectionAt(placement.sections, resources);
        grown.VirtualSize = static_cast<std::uint32_t>(m_directorySize);
        grown.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        for (const SectionHeader* s : behind) {
            sectionAt(placement.sections, *s).VirtualAddress =
                to32(s->VirtualAddress + addressShift);
            to32(alignUp(virtualEnd(*s) + addressShift, m_headers.pe.getSectionAlignment()));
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
        const std::uint64_t slot = m_headers.sectionTable() +
                                   std::uint64_t{kSectionHeaderSize} * m_headers.sections().size();
        const std::uint64_t slotEnd = slot + kSectionHeaderSize;
        const std::uint64_t oldEnd = m_headers.pe.getSizeOfHeaders();
        if (m_headers.pe.getSectionAlignment() < kPageSize || !rawDataWithinFile() ||
            slot > oldEnd || slotEnd <= oldEnd || oldEnd > m_oldRawEnd) {
            return 0;
        }
        const std::uint64_t growth = alignUp(slotEnd - oldEnd, m_headers.pe.getFileAlignment());
        for (const SectionHeader& section : m_headers.sections()) {
            if ((hasRawData(section) && section.PointerToRawData < oldEnd) ||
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
        if (m_oldSection == nullptr || !m_resourcesOnly || !hasRawData(*m_oldSection) ||
            m_headers.pe.getSectionAlignment() < kPageSize || !rawDataWithinFile()) {
            return false;
        }
        // m_resourcesOnly has made sure that no debug data lies in it.
        const SectionHeader& s = *m_oldSection;
        const std::uint32_t symbols = m_headers.pe.getPointerToSymbolTable();
        return symbols < s.PointerToRawData || symbols >= rawEnd(s);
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
        const std::uint64_t headersEnd = growth != 0 ? m_headers.pe.getSizeOfHeaders() : 0;
        placement.file.keep(0, headersEnd, 0);
        std::uint64_t sectionsEnd = m_oldRawEnd + growth;
        if (placement.oldSectionReleased) {
            const SectionHeader& old = *m_oldSection;
            placement.file.keep(headersEnd, old.PointerToRawData, headersEnd + growth);
            // The padding behind it goes too; what follows keeps its alignment.
            const std::uint64_t from = nextRawData(old);
            const std::uint64_t to =
                alignedLike(old.PointerToRawData + growth, from, m_headers.pe.getFileAlignment());
            placement.file.keep(from, m_oldRawEnd, to);
            sectionsEnd = to + (m_oldRawEnd - from);
        } else {
            placement.file.keep(headersEnd, m_oldRawEnd, headersEnd + growth);
        }
        placement.sizeOfHeaders = to32(m_headers.pe.getSizeOfHeaders() + growth);

        // Behind every section and the headers, whatever SizeOfImage says: a section at
        // address 0 would be no section, and a directory there no directory.
        std::uint64_t imageEnd =
            std::max<std::uint64_t>({m_headers.pe.getSizeOfImage(), placement.sizeOfHeaders, 1});
        for (const SectionHeader& section : m_headers.sections()) {
            imageEnd = std::max(imageEnd, virtualEnd(section));
        }
        std::uint64_t rva = alignUp(imageEnd, m_headers.pe.getSectionAlignment());
        // Behind the old sections' raw data, or the end of the file where a section
        // claims raw data past it: a size field must not make the file grow.
        std::uint64_t raw = alignUp(sectionsEnd, m_headers.pe.getFileAlignment());
        if (m_headers.pe.getSectionAlignment() < kPageSize) {
            const std::uint64_t both = alignUp(
                std::max(rva, raw),
                std::max(m_headers.pe.getSectionAlignment(), m_headers.pe.getFileAlignment()));
            // The padding up to that address is bounded by the file, not by a far address.
            if (both - raw > m_imageSize) {
                throw Exceptions::InsufficientSpace(Units::ImageWriter, kImageTooLarge);
            }
            raw = rva = both;
        }
        m_directorySize = m_resources.rebuiltSize(to32(rva));
        const std::uint64_t rawSize = alignUp(m_directorySize, m_headers.pe.getFileAlignment());
        to32(alignUp(rva + m_directorySize, m_headers.pe.getSectionAlignment()));
        placement.rva = static_cast<std::uint32_t>(rva);
        placement.fileOffset = raw;
        placement.newSize = keepOverlay(placement.file, to32(raw + rawSize));

        followFileOffsets(placement, nullptr);
        if (placement.oldSectionReleased) {
            SectionHeader& old = sectionAt(placement.sections, *m_oldSection);
            old.VirtualSize = mappedSize(*m_oldSection);
            old.SizeOfRawData = 0;
            old.PointerToRawData = 0;
        }
        SectionHeader added;
        added.Name = kResourceSectionName;
        added.VirtualSize = static_cast<std::uint32_t>(m_directorySize);
        added.VirtualAddress = placement.rva;
        added.SizeOfRawData = static_cast<std::uint32_t>(rawSize);
        added.PointerToRawData = static_cast<std::uint32_t>(raw);
        added.Characteristics = kResourceSectionCharacteristics;
        placement.sections.push_back(added);
        return placement;
    }

    // The file offsets in the section headers follow their bytes to the new file, except
    // for the section whose raw data the layout places itself.
    void followFileOffsets(Placement& placement, const SectionHeader* placed) const {
        const auto follow = [&](std::uint32_t& offset) {
            if (offset != 0) {
                if (const std::optional<std::uint64_t> moved = placement.file.map(offset)) {
                    offset = static_cast<std::uint32_t>(*moved);
                }
            }
        };
        for (std::size_t i = 0; i < m_headers.sections().size(); ++i) {
            SectionHeader& section = placement.sections[i];
            if (&m_headers.sections()[i] != placed && hasRawData(section)) {
                follow(section.PointerToRawData);
            }
            follow(section.PointerToRelocations);
            follow(section.PointerToLinenumbers);
        }
    }

    // The pieces of the old file go to their new places in the same bytes. What the new
    // head holds behind the old bytes is appended first, in order, from the old bytes
    // that no move has touched yet. Then, among the old bytes, the pieces that move
    // towards the start go first, in order, then those that move towards the end, from
    // the last: as both files keep the pieces' order, no piece overwrites one that has
    // yet to move. What no piece covers becomes zero, then the directory goes in.
    // Only the pieces of the held old bytes are moved; the head ends before the others.
    template <class Head>
    void rearrange(Head& head) const {
        const std::uint64_t held = head.size();
        const std::uint64_t headEnd = headSize(held);
        const std::span<const Piece> pieces = heldPieces(held, headEnd);
        appendBehind(head, pieces, headEnd);
        const std::span<std::uint8_t> image = head.bytes();
        const auto at = [&](std::uint64_t offset) { return image.data() + offset; };
        // Only the bytes before `end` are written here: the rest were appended.
        const std::uint64_t end = std::min(held, headEnd);
        for (const Piece& piece : pieces) {
            if (piece.to < piece.from) {
                std::memmove(at(piece.to), at(piece.from), hostSize(piece.size));
            }
        }
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (piece->to > piece->from && piece->to < end) {
                std::memmove(at(piece->to), at(piece->from),
                             hostSize(std::min(piece->size, end - piece->to)));
            }
        }
        const auto clear = [&](std::uint64_t from, std::uint64_t to) {
            to = std::min(to, end);
            if (from < to) {
                std::memset(at(from), 0, hostSize(to - from));
            }
        };
        std::uint64_t covered = 0;
        for (const Piece& piece : pieces) {
            clear(covered, piece.to);
            covered = piece.to + piece.size;
        }
        clear(covered, end);
        const std::uint64_t directoryEnd = m_placement.fileOffset + m_directory.size();
        if (m_placement.fileOffset < end) {
            std::memcpy(at(m_placement.fileOffset), m_directory.data(),
                        hostSize(std::min(directoryEnd, end) - m_placement.fileOffset));
        }
        head.shrink(hostSize(headEnd));
    }

    // The pieces of the `held` old bytes, the first ones of the layout (as both files keep
    // the pieces' order), which with the directory lie within the new head.
    std::span<const Piece> heldPieces(std::uint64_t held, std::uint64_t headEnd) const {
        const std::vector<Piece>& pieces = m_placement.file.pieces();
        const auto firstNotHeld = std::find_if(
            pieces.begin(), pieces.end(), [&](const Piece& piece) { return piece.from >= held; });
        const std::span<const Piece> kept(pieces.data(),
                                          static_cast<std::size_t>(firstNotHeld - pieces.begin()));
        const bool within = std::all_of(kept.begin(), kept.end(), [&](const Piece& piece) {
            return piece.size <= held - piece.from && piece.to + piece.size <= headEnd;
        });
        if (!within || m_placement.fileOffset + m_directory.size() > headEnd) {
            throw std::logic_error("ImageWriter: a piece or the directory lies outside the head");
        }
        return kept;
    }

    // Appends the new head's bytes behind the old ones, up to `headEnd`: the directory's
    // where it lies, else the old bytes of the piece that lands there, else zeros.
    template <class Head>
    void appendBehind(Head& head, std::span<const Piece> pieces, std::uint64_t headEnd) const {
        const std::uint64_t directoryStart = m_placement.fileOffset;
        const std::uint64_t directoryEnd = directoryStart + m_directory.size();
        auto piece = pieces.begin();
        while (head.size() < headEnd) {
            const std::uint64_t at = head.size();
            if (at >= directoryStart && at < directoryEnd) {
                head.append(std::span(m_directory)
                                .subspan(hostSize(at - directoryStart),
                                         hostSize(std::min(directoryEnd, headEnd) - at)));
                continue;
            }
            std::uint64_t end = directoryStart > at ? std::min(directoryStart, headEnd) : headEnd;
            while (piece != pieces.end() && piece->to + piece->size <= at) {
                ++piece;
            }
            if (piece != pieces.end() && piece->to <= at) {
                end = std::min(end, piece->to + piece->size);
                head.appendHeld(hostSize(piece->from + (at - piece->to)), hostSize(end - at));
            } else {
                if (piece != pieces.end()) {
                    end = std::min(end, piece->to);
                }
                head.appendZeros(hostSize(end - at));
            }
        }
    }

    // The new headers: the old ones with what the layout changed.
    PeHeaderOf<bits> newHeaders() const {
        const Placement& placement = m_placement;
        PeHeaderOf<bits> header = m_headers.pe;
        std::int64_t initializedGrowth = 0;
        std::uint64_t imageEnd = header.getSizeOfImage();
        for (std::size_t i = 0; i < placement.sections.size(); ++i) {
            SectionHeader s = placement.sections[i];
            const bool old = i < m_headers.sections().size();
            const std::uint32_t oldRawSize = old ? m_headers.sections()[i].SizeOfRawData : 0;
            if (s.Characteristics & kInitializedData) {
                initializedGrowth += std::int64_t{s.SizeOfRawData} - oldRawSize;
            }
            imageEnd = std::max(imageEnd, alignUp(virtualEnd(s), header.getSectionAlignment()));
            if (old) {
                // The new section is the only one named .rsrc: readers that find the
                // resources by the section's name take the first so named, and would
                // read the old resources.
                if (placement.addsSection && s.Name == kResourceSectionName) {
                    s.Name = kOldResourceSectionName;
                }
                header.setSectionHeader(static_cast<std::uint16_t>(i), s);
            } else {
                header.addSection(s);
            }
        }
        header.setNumberOfSections(header.getSectionCount());
        const std::int64_t initializedData =
            std::int64_t{header.getSizeOfInitializedData()} + initializedGrowth;
        header.setSizeOfInitializedData(
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(initializedData, 0, 0xFFFFFFFF)));
        header.setSizeOfImage(to32(imageEnd));
        header.setSizeOfHeaders(placement.sizeOfHeaders);
        header.setResourceRva(placement.rva);
        header.setResourceSize(static_cast<std::uint32_t>(m_directory.size()));
        if (m_headers.directoryCount > kBaseRelocationTable) {
            header.setRelocationRva(placement.relocationRva);
        }
        if (m_certificate.size != 0 || m_certificate.start != 0) {
            header.setDataDirectory(kCertificateTable, {});
        }
        // The COFF symbol table mostly lies in the overlay (mingw-w64 and Go builds keep
        // it there); it follows its bytes wherever they go.
        const std::uint32_t symbols = header.getPointerToSymbolTable();
        if (symbols != 0) {
            if (const std::optional<std::uint64_t> moved = placement.file.map(symbols)) {
                header.setPointerToSymbolTable(to32(*moved));
            }
        }
        return header;
    }

    // The old headers are the first piece of every layout: the new ones go where they
    // were, the section table where the loader finds it.
    void patchHeaders(std::span<std::uint8_t> out) const {
        const PeHeaderOf<bits>& header = m_newHeaders;
        ByteVector bytes;
        header.rebuild(bytes);
        putBytes(out, header.getPeHeaderOffset(), bytes);
        // The records go straight to their place.
        const std::vector<SectionHeader>& sections = header.getSections();
        std::uint64_t at = header.getSectionTableOffset();
        for (const SectionHeader& section : sections) {
            putBytes(out, at, sectionRecord(section));
            at += kSectionHeaderSize;
        }
        // Debug data outside the sections' addresses is found by its file offset alone.
        for (const DebugEntry& entry : m_debug) {
            const std::optional<std::uint64_t> field =
                m_placement.file.map(entry.at + kDebugPointerToRawDataAt);
            const std::optional<std::uint64_t> data =
                entry.PointerToRawData != 0 ? m_placement.file.map(entry.PointerToRawData)
                                            : std::nullopt;
            // Written only where it changes: in place, the new directory may lie over
            // bytes that a crafted debug directory claims too.
            if (field && data && *data != entry.PointerToRawData && fits(*field, 4, out.size())) {
                storeU32(out, static_cast<std::size_t>(*field), to32(*data));
            }
        }
    }

    // The layouts keep the headers in the new file's head.
    static void putBytes(std::span<std::uint8_t> out, std::uint64_t at,
                         std::span<const std::uint8_t> bytes) {
        if (!fits(at, bytes.size(), out.size())) {
            throw std::logic_error("ImageWriter: the headers lie outside the new file's head");
        }
        std::copy(bytes.begin(), bytes.end(), out.data() + at);
    }

    // The old file, read while the layout is worked out; finish() never looks at it, as
    // its vector may then be the one being changed.
    std::span<const std::uint8_t> m_image;
    const ResourceDirectory& m_resources;
    Headers<bits> m_headers;
    FileRange m_certificate;
    std::vector<DebugEntry> m_debug;
    std::uint64_t m_imageSize = 0;
    std::uint64_t m_oldRawEnd = 0;
    const SectionHeader* m_oldSection = nullptr;
    bool m_resourcesOnly = false;
    // The new directory, built for the layout's address once place() has chosen it;
    // its size is known before.
    std::uint64_t m_directorySize = 0;
    ByteVector m_directory;
    Placement m_placement;
    PeHeaderOf<bits> m_newHeaders;
};

// The whole-file result of a plan whose head is the whole new file.
ImageWriteResult wholeFile(ImageWritePlan&& plan) {
    ImageWriteResult result;
    static_cast<ImageWriteSummary&>(result) = plan;
    result.image = std::move(plan.head);
    return result;
}

}  // namespace

namespace {

// The same layout for either width.
template <int bits>
ImageWriteResult writeCopy(const ByteVector& image, const ResourceDirectory& resources,
                           const ImageWriteOptions& options) {
    ImageWriter<bits> writer(image, image.size(), resources, options);
    ByteVector copy;
    copy.reserve(std::max(hostSize(writer.newSize()), image.size()));
    copy.assign(image.data(), image.data() + image.size());
    return wholeFile(writer.finish(std::move(copy)));
}

template <int bits>
ImageWriteResult writeInPlace(ByteVector&& image, const ResourceDirectory& resources,
                              const ImageWriteOptions& options) {
    ImageWriter<bits> writer(image, image.size(), resources, options);
    // Reserved first, so that a failed allocation leaves the caller's bytes in place;
    // finish() then needs no more.
    image.reserve(hostSize(writer.newSize()));
    return wholeFile(writer.finish(std::move(image)));
}

template <int bits>
ImageBlockWrite writeInBlock(std::span<std::uint8_t> block, std::size_t size,
                             const ResourceDirectory& resources, const ImageWriteOptions& options) {
    ImageWriter<bits> writer(block.first(size), size, resources, options);
    ImageBlockWrite result;
    result.size = hostSize(writer.newSize());
    if (result.size > block.size()) {
        return result;
    }
    // The tree's leaves may refer into the block: the writer has copied them into the
    // new directory already.
    BlockHead head(block, size);
    static_cast<ImageWriteSummary&>(result) = writer.finish(head);
    result.written = true;
    return result;
}

template <int bits>
ImageWritePlan plan(ByteVector&& head, std::uint64_t fileSize, const ResourceDirectory& resources,
                    const ImageWriteOptions& options) {
    ImageWriter<bits> writer(head, fileSize, resources, options);
    head.reserve(hostSize(writer.headSize(head.size())));
    return writer.finish(std::move(head));
}

// What else the readers and the writer look at must lie before the sections' raw data
// ends: a resource directory outside the sections, at an address below the first page
// that is a file offset, and the debug directory's entries. Where it does not, the file
// is read whole.
template <int bits>
std::uint64_t headSizeOf(const ByteVector& start, std::uint64_t tableEnd, std::uint64_t fileSize) {
    Headers<bits> headers;
    try {
        headers = readHeaders<bits>(start);
    } catch (const Exceptions::KestoException&) {
        return fileSize;
    }
    const std::uint64_t rawEnd = std::min(headers.rawEnd, fileSize);
    std::uint64_t needed = tableEnd;
    if (headers.sectionWith(headers.directoryRva(kResourceTable)) == nullptr) {
        needed = std::max<std::uint64_t>(needed,
                                         std::min<std::uint64_t>(kUntranslatedRvaLimit, fileSize));
    }
    const std::uint32_t debugRva = headers.directoryRva(kDebugDirectory);
    if (const std::optional<std::uint64_t> at = headers.fileOffsetOf(debugRva);
        debugRva != 0 && at) {
        needed = std::max(needed, *at + headers.directorySize(kDebugDirectory));
    }
    return needed > rawEnd ? fileSize : rawEnd;
}

}  // namespace

ImageWriteResult writeResourceTree(const ByteVector& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    return widthOf(image) == 64 ? writeCopy<64>(image, resources, options)
                                : writeCopy<32>(image, resources, options);
}

ImageWriteResult writeResourceTree(ByteVector&& image, const ResourceDirectory& resources,
                                   const ImageWriteOptions& options) {
    return widthOf(image) == 64 ? writeInPlace<64>(std::move(image), resources, options)
                                : writeInPlace<32>(std::move(image), resources, options);
}

ImageBlockWrite writeResourceTree(std::span<std::uint8_t> block, std::size_t size,
                                  const ResourceDirectory& resources,
                                  const ImageWriteOptions& options) {
    if (size > block.size()) {
        throw std::invalid_argument("writeResourceTree: the file is larger than its block");
    }
    const std::span<const std::uint8_t> image = block.first(size);
    return widthOf(image) == 64 ? writeInBlock<64>(block, size, resources, options)
                                : writeInBlock<32>(block, size, resources, options);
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
    const ByteView view = ByteView(start).sub(0, have);
    DosHeader dos;
    dos.read(view);
    if (dos.isInvalid()) return fileSize;
    // The NT headers of either width, then the section table where the loader finds it.
    if (const auto more = missing(std::uint64_t{dos.getLfanew()} + PeHeader64::kNtHeadersSize)) {
        return *more;
    }
    std::uint32_t lfanew = 0;
    const std::optional<PeHeader32> probe = probeHeaders(view, lfanew, false);
    if (!probe) return fileSize;
    const std::uint64_t tableEnd =
        probe->sectionTableOffset(lfanew, SectionTablePlace::BehindOptionalHeader) +
        std::uint64_t{kSectionHeaderSize} * probe->getNumberOfSections();
    if (const auto more = missing(tableEnd)) return *more;
    switch (probe->getMagic()) {
        case kPe32Magic:
            return headSizeOf<32>(start, tableEnd, fileSize);
        case kPe32PlusMagic:
            return headSizeOf<64>(start, tableEnd, fileSize);
        default:
            return fileSize;
    }
}

ImageWritePlan planResourceTree(ByteVector&& head, std::uint64_t fileSize,
                                const ResourceDirectory& resources,
                                const ImageWriteOptions& options) {
    // Any other head would leave bytes that the layout moves or reads out of it.
    if (head.size() > fileSize ||
        (head.size() < fileSize && head.size() != imageHeadSize(head, fileSize))) {
        throw std::invalid_argument("planResourceTree: not the head imageHeadSize gives");
    }
    return widthOf(head) == 64 ? plan<64>(std::move(head), fileSize, resources, options)
                               : plan<32>(std::move(head), fileSize, resources, options);
}

}  // namespace Kesto
