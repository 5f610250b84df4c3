// Reading, rebuilding and writing the TLS directory of both widths.
#include <kesto/TlsDirectory.h>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {
namespace {

// OutputBuffer has no 64-bit append: a PE32+ address goes out as two 32-bit halves,
// the low one first, which is its little-endian form.
void append(OutputBuffer& buffer, std::uint32_t value) { buffer << value; }
void append(OutputBuffer& buffer, std::uint64_t value) {
    buffer << static_cast<std::uint32_t>(value) << static_cast<std::uint32_t>(value >> 32);
}

}  // namespace

template <int bits>
void TlsDirectory<bits>::read(const std::string& fileName, std::uint32_t offset,
                              std::uint32_t size) {
    if (size < kRecordSize) {
        throw Exceptions::InvalidFormat(Units::TlsDirectory, kLocationSizeBelowRecord);
    }
    read(ImageBytes::readFile(fileName, Units::TlsDirectory, kLocationCannotOpen).view(), offset,
         size);
}

template <int bits>
void TlsDirectory<bits>::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size < kRecordSize) {
        throw Exceptions::InvalidFormat(Units::TlsDirectory, kLocationSizeBelowRecord);
    }
    // Bytes after the record are part of the directory's extent but carry nothing.
    InputBuffer buffer(blockOf(image, offset, size, Units::TlsDirectory, kLocationFileTooShort)
                           .sub(0, kRecordSize));
    TlsRecord<bits> record;
    buffer >> record.StartAddressOfRawData >> record.EndAddressOfRawData >> record.AddressOfIndex >>
        record.AddressOfCallBacks >> record.SizeOfZeroFill >> record.Characteristics;
    m_record = record;
}

template <int bits>
void TlsDirectory<bits>::rebuild(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    append(buffer, m_record.StartAddressOfRawData);
    append(buffer, m_record.EndAddressOfRawData);
    append(buffer, m_record.AddressOfIndex);
    append(buffer, m_record.AddressOfCallBacks);
    buffer << m_record.SizeOfZeroFill << m_record.Characteristics;
}

template <int bits>
void TlsDirectory<bits>::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::TlsDirectory, kLocationCannotWrite);
}

template class TlsDirectory<32>;
template class TlsDirectory<64>;

}  // namespace Kesto
