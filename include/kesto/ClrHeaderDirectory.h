// The CLR runtime header (data directory entry 14): the 72-byte record describing the
// managed-code part of an image, the same for PE32 and PE32+ images.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/PeHeader.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// The nineteen fields in file order. The location pairs hold relative virtual
// addresses and sizes as stored; nothing they point to is read.
struct ClrHeader {
    std::uint32_t cb = 0;  // size of the header as stored, not compared with anything
    std::uint16_t MajorRuntimeVersion = 0;
    std::uint16_t MinorRuntimeVersion = 0;
    DataDirectoryEntry MetaData;
    std::uint32_t Flags = 0;
    std::uint32_t EntryPointToken = 0;
    DataDirectoryEntry Resources;
    DataDirectoryEntry StrongNameSignature;
    DataDirectoryEntry CodeManagerTable;
    DataDirectoryEntry VTableFixups;
    DataDirectoryEntry ExportAddressTableJumps;
    DataDirectoryEntry ManagedNativeHeader;
};

class ClrHeaderDirectory {
  public:
    // Throw sites, unit 2.
    static constexpr std::int32_t kLocationSizeBelowHeader = 28;
    static constexpr std::int32_t kLocationCannotOpen = 36;
    static constexpr std::int32_t kLocationFileTooShort = 41;
    static constexpr std::int32_t kLocationCannotWrite = 127;

    // On-disk size of the record.
    static constexpr std::uint32_t kHeaderSize = 72;

    // Replaces the record with the one at file offset `offset`; `size` is the directory
    // size, of which only the first 72 bytes are taken. Throws InvalidFormat for a size
    // below 72 (28, before the file is opened) or a file that ends before offset + size
    // (41), CannotOpenFile (36). A throw leaves the old record.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);
    // Replaces the vector's content with the 72 on-disk bytes of the record.
    void rebuild(ByteVector& bytes) const;
    // Always 72, whatever cb says.
    std::uint32_t size() const noexcept { return kHeaderSize; }
    // Writes the rebuilt record at file offset `offset`, keeping the file's other bytes;
    // creates the file when it does not exist. CannotOpenFile (127) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    // Setters store the value and recompute nothing.
    std::uint32_t getCb() const noexcept { return m_header.cb; }
    std::uint16_t getMajorRuntimeVersion() const noexcept { return m_header.MajorRuntimeVersion; }
    std::uint16_t getMinorRuntimeVersion() const noexcept { return m_header.MinorRuntimeVersion; }
    std::uint32_t getMetaDataRva() const noexcept { return m_header.MetaData.VirtualAddress; }
    std::uint32_t getMetaDataSize() const noexcept { return m_header.MetaData.Size; }
    std::uint32_t getFlags() const noexcept { return m_header.Flags; }
    std::uint32_t getEntryPointToken() const noexcept { return m_header.EntryPointToken; }
    std::uint32_t getResourcesRva() const noexcept { return m_header.Resources.VirtualAddress; }
    std::uint32_t getResourcesSize() const noexcept { return m_header.Resources.Size; }
    std::uint32_t getStrongNameSignatureRva() const noexcept {
        return m_header.StrongNameSignature.VirtualAddress;
    }
    std::uint32_t getStrongNameSignatureSize() const noexcept {
        return m_header.StrongNameSignature.Size;
    }
    std::uint32_t getCodeManagerTableRva() const noexcept {
        return m_header.CodeManagerTable.VirtualAddress;
    }
    std::uint32_t getCodeManagerTableSize() const noexcept {
        return m_header.CodeManagerTable.Size;
    }
    std::uint32_t getVTableFixupsRva() const noexcept {
        return m_header.VTableFixups.VirtualAddress;
    }
    std::uint32_t getVTableFixupsSize() const noexcept { return m_header.VTableFixups.Size; }
    std::uint32_t getExportAddressTableJumpsRva() const noexcept {
        return m_header.ExportAddressTableJumps.VirtualAddress;
    }
    std::uint32_t getExportAddressTableJumpsSize() const noexcept {
        return m_header.ExportAddressTableJumps.Size;
    }
    std::uint32_t getManagedNativeHeaderRva() const noexcept {
        return m_header.ManagedNativeHeader.VirtualAddress;
    }
    std::uint32_t getManagedNativeHeaderSize() const noexcept {
        return m_header.ManagedNativeHeader.Size;
    }

    void setCb(std::uint32_t value) noexcept { m_header.cb = value; }
    void setMajorRuntimeVersion(std::uint16_t value) noexcept {
        m_header.MajorRuntimeVersion = value;
    }
    void setMinorRuntimeVersion(std::uint16_t value) noexcept {
        m_header.MinorRuntimeVersion = value;
    }
    void setMetaDataRva(std::uint32_t value) noexcept { m_header.MetaData.VirtualAddress = value; }
    void setMetaDataSize(std::uint32_t value) noexcept { m_header.MetaData.Size = value; }
    void setFlags(std::uint32_t value) noexcept { m_header.Flags = value; }
    void setEntryPointToken(std::uint32_t value) noexcept { m_header.EntryPointToken = value; }
    void setResourcesRva(std::uint32_t value) noexcept {
        m_header.Resources.VirtualAddress = value;
    }
    void setResourcesSize(std::uint32_t value) noexcept { m_header.Resources.Size = value; }
    void setStrongNameSignatureRva(std::uint32_t value) noexcept {
        m_header.StrongNameSignature.VirtualAddress = value;
    }
    void setStrongNameSignatureSize(std::uint32_t value) noexcept {
        m_header.StrongNameSignature.Size = value;
    }
    void setCodeManagerTableRva(std::uint32_t value) noexcept {
        m_header.CodeManagerTable.VirtualAddress = value;
    }
    void setCodeManagerTableSize(std::uint32_t value) noexcept {
        m_header.CodeManagerTable.Size = value;
    }
    void setVTableFixupsRva(std::uint32_t value) noexcept {
        m_header.VTableFixups.VirtualAddress = value;
    }
    void setVTableFixupsSize(std::uint32_t value) noexcept { m_header.VTableFixups.Size = value; }
    void setExportAddressTableJumpsRva(std::uint32_t value) noexcept {
        m_header.ExportAddressTableJumps.VirtualAddress = value;
    }
    void setExportAddressTableJumpsSize(std::uint32_t value) noexcept {
        m_header.ExportAddressTableJumps.Size = value;
    }
    void setManagedNativeHeaderRva(std::uint32_t value) noexcept {
        m_header.ManagedNativeHeader.VirtualAddress = value;
    }
    void setManagedNativeHeaderSize(std::uint32_t value) noexcept {
        m_header.ManagedNativeHeader.Size = value;
    }

  private:
    ClrHeader m_header;  // all zero until read or set
};

}  // namespace Kesto
