// Lays out PE images for the tests: DOS header, NT headers, section table, bodies.
#include "ImageBuilder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace KestoTest {
namespace {

// Composes PE32 and PE32+ files byte by byte. The builder's setters only store what they are
// given; build() then works out the offsets, writes headers, section table and bodies, and adds
// the parts that depend on those: overlay, certificate and, last, the checksum. The chosen offsets
// travel with the bytes in the image's layout, so a caller can patch one field before writeTo()
// puts the file on disk. TempDir, writeFile() and readFile() handle the disk side.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;

// Adding alignment - 1 before the division makes a partial block count as a whole one: with 0x200,
// 0x201 becomes 0x400 while 0x200 stays. The alignment must not be 0, and the sum must fit in 32
// bits.
std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// The other put methods end here, so this is the one place where the image grows. The end is
// computed as size_t so that the highest 32-bit offset does not wrap to 0.
void Image::putU8(std::uint32_t offset, std::uint8_t value) {
    if (bytes.size() < std::size_t{offset} + 1) bytes.resize(std::size_t{offset} + 1);
    bytes[offset] = value;
}

// Low byte first: 0x5A4D is stored as 4D 5A, the letters "MZ".
void Image::putU16(std::uint32_t offset, std::uint16_t value) {
    for (std::uint32_t i = 0; i < 2; ++i)
        putU8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

void Image::putU32(std::uint32_t offset, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
        putU8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

void Image::putU64(std::uint32_t offset, std::uint64_t value) {
    for (std::uint32_t i = 0; i < 8; ++i)
        putU8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

// Empty data leaves the image as it is, even when the offset lies behind its end.
void Image::putBytes(std::uint32_t offset, const ByteVector& data) {
    for (std::size_t i = 0; i < data.size(); ++i)
        putU8(offset + static_cast<std::uint32_t>(i), data[i]);
}

std::string Image::writeTo(const std::filesystem::path& path) const {
    writeFile(path, bytes);
    return path.string();
}

// The bits fix the layout for good, while machine and magic are only starting values. A later
// machine() or magic() changes the one header field, so a file can claim a format that its layout
// does not have.
ImageBuilder::ImageBuilder(int bits)
    : m_bits(bits), m_machine(bits == 64 ? 0x8664 : 0x014C), m_magic(bits == 64 ? 0x020B : 0x010B) {
    if (bits != 32 && bits != 64) throw std::invalid_argument("bits must be 32 or 64");
}

ImageBuilder& ImageBuilder::machine(std::uint16_t value) {
    m_machine = value;
    return *this;
}

ImageBuilder& ImageBuilder::magic(std::uint16_t value) {
    m_magic = value;
    return *this;
}

ImageBuilder& ImageBuilder::lfanew(std::uint32_t value) {
    m_lfanew = value;
    return *this;
}

// Changes only the stored count; build() writes all 16 directory entries whatever it says.
ImageBuilder& ImageBuilder::numberOfRvaAndSizes(std::uint32_t value) {
    m_numberOfRvaAndSizes = value;
    return *this;
}

// The index must be below 16, as it goes straight into a fixed array. Entry 4 is replaced in
// build() when there is a certificate.
ImageBuilder& ImageBuilder::directory(std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
    m_directories[index] = {rva, size};
    return *this;
}

// The order of the calls is the order in the section table and of the default raw offsets; nothing
// sorts by address.
ImageBuilder& ImageBuilder::section(std::string name, std::uint32_t rva, ByteVector body,
                                    SectionOptions options) {
    m_sections.push_back({std::move(name), rva, std::move(body), options});
    return *this;
}

ImageBuilder& ImageBuilder::overlay(ByteVector bytes) {
    m_overlay = std::move(bytes);
    return *this;
}

// Kept relative, because the overlay's file offset is known only once build() has placed the
// sections.
ImageBuilder& ImageBuilder::symbolTableInOverlay(std::uint32_t offset) {
    m_symbolTable = offset;
    return *this;
}

ImageBuilder& ImageBuilder::certificate(ByteVector table) {
    m_certificate = std::move(table);
    return *this;
}

ImageBuilder& ImageBuilder::checksum() {
    m_checksum = true;
    return *this;
}

ImageBuilder& ImageBuilder::sizeOfHeaders(std::uint32_t value) {
    m_sizeOfHeaders = value;
    return *this;
}

// Works on its own copy of the image. The free room behind the section table must hold the extra
// bytes, or the moved table overwrites section data: a 64-bit image with default settings and one
// section has its table at 0x188 to 0x1B0 and headers up to 0x200, which leaves 0x50 bytes.
Image withLongerOptionalHeader(Image image, std::uint32_t extra, std::uint8_t fill) {
    Layout& layout = image.layout;
    const auto u16At = [&](std::uint32_t at) {
        return static_cast<std::uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
    };
    const std::uint32_t tableSize = 40u * u16At(layout.fileHeader + 2);
    // Copied out first, since the fill bytes go where the table now starts.
    const ByteVector table(image.bytes.begin() + layout.sectionTable,
                           image.bytes.begin() + layout.sectionTable + tableSize);
    image.putBytes(layout.sectionTable, ByteVector(extra, fill));
    layout.sectionTable += extra;
    image.putBytes(layout.sectionTable, table);
    // With 8 extra bytes, a SizeOfOptionalHeader of 240 becomes 248, which leads a reader to the
    // moved table.
    image.putU16(layout.fileHeader + 16,
                 static_cast<std::uint16_t>(u16At(layout.fileHeader + 16) + extra));
    return image;
}

// Adds up 16-bit little-endian words with the carry fed back, then adds the file length. The bytes
// 01 02 03, with the field elsewhere, give 0x0201 + 0x0003 = 0x0204, plus the length 3 = 0x0207.
std::uint32_t referencePeChecksum(const ByteVector& image, std::uint32_t checksumFieldOffset) {
    // Reading 0 behind the end completes the last word of a file with an odd size.
    auto byteAt = [&](std::size_t at) -> std::uint32_t {
        const bool inField = at >= checksumFieldOffset && at < std::size_t{checksumFieldOffset} + 4;
        return at < image.size() && !inField ? image[at] : 0;
    };
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 2) {
        sum += byteAt(at) | byteAt(at + 1) << 8;
        // Folding after each word keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(image.size());
}

// First places everything, then writes it. The builder itself is not changed, so it can build
// again or be extended afterwards.
Image ImageBuilder::build() const {
    Image image;
    Layout& layout = image.layout;
    const bool wide = m_bits == 64;
    // The fixed part, 112 or 96 bytes, plus 16 directories of 8 bytes.
    const std::uint32_t optionalSize = wide ? 240 : 224;

    layout.peHeader = m_lfanew;
    layout.fileHeader = m_lfanew + 4;
    layout.optionalHeader = layout.fileHeader + 20;
    layout.dataDirectories = layout.optionalHeader + (wide ? 112 : 96);
    layout.sectionTable = layout.optionalHeader + optionalSize;
    const auto sectionCount = static_cast<std::uint32_t>(m_sections.size());
    const std::uint32_t headersEnd = layout.sectionTable + 40 * sectionCount;
    // Four sections in a default 64-bit image end at 0x188 + 160 = 0x228, so the headers take
    // 0x400 bytes.
    const std::uint32_t sizeOfHeaders =
        m_sizeOfHeaders.value_or(alignUp(headersEnd, kFileAlignment));

    std::uint32_t nextRaw = sizeOfHeaders;
    std::uint32_t sizeOfImage = alignUp(sizeOfHeaders, kSectionAlignment);
    for (const Section& section : m_sections) {
        const std::uint32_t raw = section.options.rawOffset.value_or(nextRaw);
        layout.sectionData.push_back(raw);
        const auto bodySize = static_cast<std::uint32_t>(section.body.size());
        // Advances by the body's real size, not by a rawSize option, so a false size in the header
        // does not move later sections. The max keeps an explicit low rawOffset from pulling the
        // next default offset back.
        nextRaw = alignUp(std::max(nextRaw, raw + bodySize), kFileAlignment);
        const std::uint32_t virtualSize = section.options.virtualSize.value_or(bodySize);
        sizeOfImage = std::max(sizeOfImage, alignUp(section.rva + virtualSize, kSectionAlignment));
    }

    // Zeroed up front, so header fields not written below read as 0.
    image.bytes.assign(sizeOfHeaders, 0);
    image.putU16(0, 0x5A4D);
    image.putU32(60, m_lfanew);

    image.putU32(layout.peHeader, 0x4550);
    image.putU16(layout.fileHeader + 0, m_machine);
    image.putU16(layout.fileHeader + 2, static_cast<std::uint16_t>(sectionCount));
    image.putU16(layout.fileHeader + 16, static_cast<std::uint16_t>(optionalSize));
    image.putU16(layout.fileHeader + 18, wide ? 0x0022 : 0x0102);  // executable, large/32-bit

    const std::uint32_t o = layout.optionalHeader;
    image.putU16(o + 0, m_magic);
    image.putU8(o + 2, 2);    // linker version 2.0
    image.putU32(o + 16, 0);  // AddressOfEntryPoint
    // PE32 has an extra 32-bit field at 24, so its 32-bit image base sits at 28; PE32+ uses the
    // eight bytes from 24.
    if (wide) {
        image.putU64(o + 24, 0x140000000);
    } else {
        image.putU32(o + 28, 0x400000);
    }
    image.putU32(o + 32, kSectionAlignment);
    image.putU32(o + 36, kFileAlignment);
    image.putU16(o + 40, 6);  // operating system version 6.0
    image.putU16(o + 48, 6);  // subsystem version 6.0
    image.putU32(o + 56, sizeOfImage);
    image.putU32(o + 60, sizeOfHeaders);
    image.putU16(o + 68, 2);  // Windows GUI
    // The four stack and heap sizes are 8 bytes wide in PE32+ and 4 in PE32, which shifts the
    // directory count from 92 to 108.
    if (wide) {
        image.putU64(o + 72, 0x100000);
        image.putU64(o + 80, 0x1000);
        image.putU64(o + 88, 0x100000);
        image.putU64(o + 96, 0x1000);
        image.putU32(o + 108, m_numberOfRvaAndSizes);
    } else {
        image.putU32(o + 72, 0x100000);
        image.putU32(o + 76, 0x1000);
        image.putU32(o + 80, 0x100000);
        image.putU32(o + 84, 0x1000);
        image.putU32(o + 92, m_numberOfRvaAndSizes);
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        image.putU32(layout.dataDirectories + 8 * i, m_directories[i].rva);
        image.putU32(layout.dataDirectories + 8 * i + 4, m_directories[i].size);
    }

    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const Section& section = m_sections[i];
        const std::uint32_t entry = layout.sectionTable + 40 * i;
        const auto bodySize = static_cast<std::uint32_t>(section.body.size());
        // A name of eight characters fills the field without a terminating 0; a longer one is cut.
        for (std::size_t c = 0; c < section.name.size() && c < 8; ++c) {
            image.putU8(entry + static_cast<std::uint32_t>(c),
                        static_cast<std::uint8_t>(section.name[c]));
        }
        image.putU32(entry + 8, section.options.virtualSize.value_or(bodySize));
        image.putU32(entry + 12, section.rva);
        image.putU32(entry + 16, section.options.rawSize.value_or(bodySize));
        image.putU32(entry + 20, layout.sectionData[i]);
        image.putU32(entry + 36, section.options.characteristics);
        // The whole body is written whatever rawSize claims. Where raw ranges overlap, the later
        // section's bytes win.
        image.putBytes(layout.sectionData[i], section.body);
    }

    // Behind the headers and every section's raw data (a section without raw data
    // points nowhere); the file is padded to there only for an overlay or certificate.
    std::uint32_t rawEnd = sizeOfHeaders;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint32_t rawSize = m_sections[i].options.rawSize.value_or(
            static_cast<std::uint32_t>(m_sections[i].body.size()));
        if (rawSize != 0) rawEnd = std::max(rawEnd, layout.sectionData[i] + rawSize);
    }
    layout.overlay = rawEnd;
    if (!m_overlay.empty() || !m_certificate.empty()) {
        // The max keeps a body that is longer than its declared raw size from being cut.
        image.bytes.resize(std::max<std::size_t>(image.bytes.size(), rawEnd), 0);
    }
    image.putBytes(rawEnd, m_overlay);
    if (m_symbolTable) {
        image.putU32(layout.fileHeader + 8, rawEnd + *m_symbolTable);
        image.putU32(layout.fileHeader + 12, 1);  // NumberOfSymbols
    }
    if (!m_certificate.empty()) {
        // Measured from the actual end, which now includes the overlay: an end at 0x405 puts the
        // table at 0x408.
        layout.certificate = alignUp(static_cast<std::uint32_t>(image.bytes.size()), 8);
        image.bytes.resize(layout.certificate, 0);
        image.putBytes(layout.certificate, m_certificate);
        // Unlike the other directories, this one holds a file offset, not an RVA.
        image.putU32(layout.dataDirectories + 8 * 4, layout.certificate);
        image.putU32(layout.dataDirectories + 8 * 4 + 4,
                     static_cast<std::uint32_t>(m_certificate.size()));
    }
    // Must stay last, as the sum covers every byte; a later patch to the image leaves it stale.
    if (m_checksum) {
        image.putU32(o + 64, referencePeChecksum(image.bytes, o + 64));
    }
    return image;
}

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when create_directory makes it.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               ("kesto-test-" + std::to_string(random()) + std::to_string(attempt));
        // create_directory returns false for a directory that already exists, so one made by
        // somebody else is not adopted and the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate)) m_path = candidate;
    }
    if (m_path.empty()) throw std::runtime_error("cannot make a temporary directory");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "kesto-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
#endif
}

// Gives the owner access again first, as a test may have taken it from the directory. The
// error_code overloads keep file system errors from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::filesystem::path& path, const ByteVector& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// Stream buffer iterators keep whitespace bytes, which formatted reading would skip. A file that
// cannot be opened reads as empty.
ByteVector readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace KestoTest
