// The CodeView record that a debug directory entry of type 2 points at: the path of the
// program database and the signature and age that tie it to the image, in the "RSDS"
// form (a GUID) and the older "NB10" form (a 32-bit signature).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class CodeViewInfo {
  public:
    // Throw sites, unit 18.
    static constexpr std::int32_t kLocationTooShort = 10;
    static constexpr std::int32_t kLocationUnknownSignature = 11;
    static constexpr std::int32_t kLocationCannotOpen = 12;
    static constexpr std::int32_t kLocationFileTooShort = 13;

    static constexpr std::uint32_t kRsds = 0x53445352;  // "RSDS"
    static constexpr std::uint32_t kNb10 = 0x3031424E;  // "NB10"
    // The debug directory entry type that names a CodeView record.
    static constexpr std::uint32_t kDebugTypeCodeView = 2;

    // Decodes a record from its bytes (a debug entry's data). The path runs to its 0
    // byte or the end of the bytes. Throws InvalidFormat for fewer bytes than the fixed
    // part of the form (10) or a signature of neither form (11). A throw changes nothing.
    void parse(ByteView bytes);
    void parse(const ByteVector& bytes) { parse(ByteView(bytes)); }
    // Reads the `size` bytes at file offset `offset` (the entry's PointerToRawData and
    // SizeOfData) and decodes them. Throws CannotOpenFile (12), InvalidFormat when the
    // file ends before offset + size (13), else as parse.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);

    // kRsds or kNb10.
    std::uint32_t getSignature() const noexcept { return m_signature; }
    // RSDS: the GUID's 16 bytes as stored (Data1, Data2 and Data3 little-endian).
    const std::array<std::uint8_t, 16>& getGuid() const noexcept { return m_guid; }
    // NB10: the offset (always 0) and the 32-bit signature.
    std::uint32_t getNb10Offset() const noexcept { return m_nb10Offset; }
    std::uint32_t getNb10Signature() const noexcept { return m_nb10Signature; }
    std::uint32_t getAge() const noexcept { return m_age; }
    // The path as stored, bytes of any encoding (UTF-8 for RSDS).
    const std::string& getPdbPath() const noexcept { return m_path; }
    // RSDS: the GUID in its registry form, "{8-4-4-4-12}" in upper-case hex.
    std::string guidText() const;

  private:
    std::uint32_t m_signature = 0;
    std::array<std::uint8_t, 16> m_guid{};
    std::uint32_t m_nb10Offset = 0;
    std::uint32_t m_nb10Signature = 0;
    std::uint32_t m_age = 0;
    std::string m_path;
};

}  // namespace Kesto
