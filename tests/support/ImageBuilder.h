// Test support: composes small PE32 and PE32+ images in memory, records where each
// structure landed, and lets a test break exactly one field before writing the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>

namespace KestoTest {

using Kesto::ByteVector;

// File offsets of the structures of a built image.
struct Layout {
    std::uint32_t peHeader = 0;  // the signature
    std::uint32_t fileHeader = 0;
    std::uint32_t optionalHeader = 0;
    std::uint32_t dataDirectories = 0;       // entry i at dataDirectories + 8 * i
    std::uint32_t sectionTable = 0;          // section i at sectionTable + 40 * i
    std::vector<std::uint32_t> sectionData;  // raw data of section i
    std::uint32_t overlay = 0;               // behind the last section's raw data
    std::uint32_t certificate = 0;           // the certificate table, 0 when there is none
};

class Image {
  public:
    ByteVector bytes;
    Layout layout;

    // Overwrite a value in place (little-endian); the image grows when it must.
    void putU8(std::uint32_t offset, std::uint8_t value);
    void putU16(std::uint32_t offset, std::uint16_t value);
    void putU32(std::uint32_t offset, std::uint32_t value);
    void putU64(std::uint32_t offset, std::uint64_t value);
    void putBytes(std::uint32_t offset, const ByteVector& data);
    // Cuts the image to `size` bytes.
    void truncate(std::uint32_t size) { bytes.resize(size); }

    // Writes the bytes to `path` and returns the path as a string.
    std::string writeTo(const std::filesystem::path& path) const;
};

struct SectionOptions {
    std::optional<std::uint32_t> rawOffset;      // default: next multiple of 0x200
    std::optional<std::uint32_t> virtualSize;    // default: the body's size
    std::optional<std::uint32_t> rawSize;        // default: the body's size
    std::uint32_t characteristics = 0x40000040;  // initialised data, readable
};

class ImageBuilder {
  public:
    // bits = 32 (PE32, i386) or 64 (PE32+, AMD64).
    explicit ImageBuilder(int bits);

    ImageBuilder& machine(std::uint16_t value);
    ImageBuilder& magic(std::uint16_t value);
    ImageBuilder& lfanew(std::uint32_t value);
    ImageBuilder& numberOfRvaAndSizes(std::uint32_t value);
    ImageBuilder& directory(std::uint32_t index, std::uint32_t rva, std::uint32_t size);
    // A section at relative virtual address `rva` holding `body` as its raw data.
    ImageBuilder& section(std::string name, std::uint32_t rva, ByteVector body,
                          SectionOptions options = {});
    // Bytes behind the last section's raw data, as installers append their payload.
    ImageBuilder& overlay(ByteVector bytes);
    // PointerToSymbolTable: `offset` bytes into the overlay (a COFF symbol table there).
    ImageBuilder& symbolTableInOverlay(std::uint32_t offset);
    // A certificate table behind the overlay, at a multiple of 8, named by directory 4.
    ImageBuilder& certificate(ByteVector table);
    // CheckSum computed over the finished image (word by word, as the format says).
    ImageBuilder& checksum();
    // SizeOfHeaders, and the first section's raw data, at `value` instead of behind
    // the section table rounded up to 0x200.
    ImageBuilder& sizeOfHeaders(std::uint32_t value);

    Image build() const;

  private:
    struct Section {
        std::string name;
        std::uint32_t rva;
        ByteVector body;
        SectionOptions options;
    };
    struct Directory {
        std::uint32_t rva = 0;
        std::uint32_t size = 0;
    };

    int m_bits;
    std::uint16_t m_machine;
    std::uint16_t m_magic;
    std::uint32_t m_lfanew = 0x80;
    std::uint32_t m_numberOfRvaAndSizes = 16;
    Directory m_directories[16]{};
    std::vector<Section> m_sections;
    ByteVector m_overlay;
    std::optional<std::uint32_t> m_symbolTable;
    ByteVector m_certificate;
    bool m_checksum = false;
    std::optional<std::uint32_t> m_sizeOfHeaders;
};

// The image with an optional header `extra` bytes longer than the one it was built with
// (they hold `fill`) and the section table moved behind it, into the headers' free room,
// where the loader looks for it. The layout's sectionTable follows.
Image withLongerOptionalHeader(Image image, std::uint32_t extra, std::uint8_t fill = 0x77);

// The PE checksum of an image, computed word by word as the format describes it (the
// CheckSum field counted as 0), for checking the library's.
std::uint32_t referencePeChecksum(const ByteVector& image, std::uint32_t checksumFieldOffset);

// A directory under the system's temporary folder, removed with everything in it when
// the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const ByteVector& bytes);
ByteVector readFile(const std::filesystem::path& path);

}  // namespace KestoTest
