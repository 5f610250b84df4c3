// Reading the attribute certificate table.
#include <kesto/CertificateTable.h>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

// Walks a table of length-prefixed records that start at multiples of 8 bytes from the table's
// start, and copies out what follows each header. The overload taking a file name passes a view of
// the file to the other, which does the walk. Records gather in a local list that replaces
// m_certificates only at the end, so a failure keeps the earlier certificates.
[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::CertificateTable, location);
}

}  // namespace

void CertificateTable::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size) {
    if (size < WinCertificate::kHeaderSize) {
        fail(kLocationSizeBelowHeader);
    }
    read(ImageBytes::readFile(fileName, Units::CertificateTable, kLocationCannotOpen).view(),
         offset, size);
}

void CertificateTable::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size < WinCertificate::kHeaderSize) {
        fail(kLocationSizeBelowHeader);
    }
    const ByteView table =
        blockOf(image, offset, size, Units::CertificateTable, kLocationFileTooShort);
    InputBuffer buffer(table);

    // Records do not overlap, so together they copy at most the table once.
    std::vector<WinCertificate> certificates;
    std::uint64_t position = 0;
    // A remainder too short for a header ends the walk without an error.
    while (fits(position, WinCertificate::kHeaderSize, size)) {
        WinCertificate record;
        buffer.setPosition(static_cast<std::uint32_t>(position));
        buffer >> record.dwLength >> record.wRevision >> record.wCertificateType;
        // A smaller length would wrap the subtraction below, and a length of 0 would keep the loop
        // in place.
        if (record.dwLength < WinCertificate::kHeaderSize) {
            fail(kLocationLengthBelowHeader);
        }
        if (!fits(position, record.dwLength, size)) {
            fail(kLocationLengthPastTable);
        }
        record.offset = offset + static_cast<std::uint32_t>(position);
        record.bCertificate = table.copy(position + WinCertificate::kHeaderSize,
                                         record.dwLength - WinCertificate::kHeaderSize);
        // Rounded up to the next multiple of 8: a record of 13 bytes at 0 puts the next at 16, one
        // of 16 bytes also at 16.
        position = (position + record.dwLength + 7) / 8 * 8;
        certificates.push_back(std::move(record));
    }
    m_certificates.swap(certificates);
}

}  // namespace Kesto
