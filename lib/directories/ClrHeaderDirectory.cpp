// Reading, rebuilding and writing the CLR runtime header.
#include <kesto/ClrHeaderDirectory.h>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {
namespace {

// Carries the fixed-size CLR header between file bytes and m_header, field by field. These two
// operators let address and size pairs stand in the same chains as the plain integers. read and
// rebuild must name the same fields in the same order, or a header written back would differ from
// the one read. write saves what rebuild produces.
InputBuffer& operator>>(InputBuffer& buffer, DataDirectoryEntry& entry) {
    return buffer >> entry.VirtualAddress >> entry.Size;
}

OutputBuffer& operator<<(OutputBuffer& buffer, const DataDirectoryEntry& entry) {
    return buffer << entry.VirtualAddress << entry.Size;
}

}  // namespace

void ClrHeaderDirectory::read(const std::string& fileName, std::uint32_t offset,
                              std::uint32_t size) {
    // Checked before the file is opened, so a size too small is reported as such even when the
    // file cannot be opened.
    if (size < kHeaderSize) {
        throw Exceptions::InvalidFormat(Units::ClrHeaderDirectory, kLocationSizeBelowHeader);
    }
    // The temporary image lives until this call returns, which keeps the view valid while the
    // fields are copied out.
    read(ImageBytes::readFile(fileName, Units::ClrHeaderDirectory, kLocationCannotOpen).view(),
         offset, size);
}

void ClrHeaderDirectory::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    if (size < kHeaderSize) {
        throw Exceptions::InvalidFormat(Units::ClrHeaderDirectory, kLocationSizeBelowHeader);
    }
    // Bytes after the first 72 are part of the directory's extent but carry nothing.
    InputBuffer buffer(
        blockOf(image, offset, size, Units::ClrHeaderDirectory, kLocationFileTooShort)
            .sub(0, kHeaderSize));
    // Filled apart from m_header, so a read that throws leaves the earlier header in place.
    ClrHeader header;
    buffer >> header.cb >> header.MajorRuntimeVersion >> header.MinorRuntimeVersion >>
        header.MetaData >> header.Flags >> header.EntryPointToken >> header.Resources >>
        header.StrongNameSignature >> header.CodeManagerTable >> header.VTableFixups >>
        header.ExportAddressTableJumps >> header.ManagedNativeHeader;
    m_header = header;
}

void ClrHeaderDirectory::rebuild(ByteVector& bytes) const {
    // Constructing the OutputBuffer empties the vector, so earlier contents of `bytes` are dropped
    // and the header starts at 0.
    OutputBuffer buffer(bytes);
    buffer << m_header.cb << m_header.MajorRuntimeVersion << m_header.MinorRuntimeVersion
           << m_header.MetaData << m_header.Flags << m_header.EntryPointToken << m_header.Resources
           << m_header.StrongNameSignature << m_header.CodeManagerTable << m_header.VTableFixups
           << m_header.ExportAddressTableJumps << m_header.ManagedNativeHeader;
}

void ClrHeaderDirectory::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::ClrHeaderDirectory, kLocationCannotWrite);
}

}  // namespace Kesto
