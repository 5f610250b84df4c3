// The attribute certificate table (data directory entry 4): the WIN_CERTIFICATE records
// that hold an image's Authenticode signatures. Unlike every other directory its
// address is a file offset, not an RVA, and the table is not mapped into memory.
// Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

struct WinCertificate {
    static constexpr std::uint32_t kHeaderSize = 8;
    static constexpr std::uint16_t kTypeX509 = 1;
    static constexpr std::uint16_t kTypePkcsSignedData = 2;
    static constexpr std::uint16_t kRevision1 = 0x0100;
    static constexpr std::uint16_t kRevision2 = 0x0200;

    std::uint32_t dwLength = 0;  // header included, padding to 8 bytes not
    std::uint16_t wRevision = 0;
    std::uint16_t wCertificateType = 0;
    std::uint32_t offset = 0;  // file offset of the record
    ByteVector bCertificate;   // dwLength - 8 bytes

    bool operator==(const WinCertificate&) const = default;
};

class CertificateTable {
  public:
    // Throw sites, unit 16.
    static constexpr std::int32_t kLocationSizeBelowHeader = 10;
    static constexpr std::int32_t kLocationCannotOpen = 11;
    static constexpr std::int32_t kLocationFileTooShort = 12;
    static constexpr std::int32_t kLocationLengthBelowHeader = 13;
    static constexpr std::int32_t kLocationLengthPastTable = 14;

    // Reads the table of `size` bytes at FILE OFFSET `offset` (the data directory entry's
    // address as stored). Each record starts at the 8-byte boundary after the one
    // before it; the table ends when fewer than 8 bytes are left. Replaces the records on
    // success and keeps them on any throw. Throws InvalidFormat for a size below 8 (10,
    // before the file is opened), a file that ends before offset + size (12), a
    // dwLength below 8 (13) or one that runs past the end of the table (14);
    // CannotOpenFile (11).
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);

    const std::vector<WinCertificate>& getCertificates() const noexcept { return m_certificates; }

  private:
    std::vector<WinCertificate> m_certificates;
};

}  // namespace Kesto
