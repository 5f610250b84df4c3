// Test support: the on-disk bytes of the base relocation table, the debug directory,
// the TLS record and the CLR runtime header, from a short description, to be placed in
// a section of an ImageBuilder image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <kesto/buffer/ByteVector.h>

#include "GccFalsePositives.h"

namespace KestoTest {

using Kesto::ByteVector;

// Appends little-endian values: Bytes().u32(0x1000).u16(0x3004).vector().
class Bytes {
  public:
    Bytes& u8(std::uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }
    Bytes& u16(std::uint16_t value) { return put(value, 2); }
    Bytes& u32(std::uint32_t value) { return put(value, 4); }
    Bytes& u64(std::uint64_t value) { return put(value, 8); }
    Bytes& raw(const ByteVector& data) {
        // GCC 12 -O2: memmove out of bounds in the inlined insert
        KESTO_GCC12_FALSE_POSITIVE_BEGIN
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        KESTO_GCC12_FALSE_POSITIVE_END
        return *this;
    }
    // The address width of the image: 4 bytes for bits = 32, 8 for bits = 64.
    Bytes& address(int bits, std::uint64_t value) { return put(value, bits == 64 ? 8 : 4); }
    const ByteVector& vector() const { return m_bytes; }
    operator ByteVector() const { return m_bytes; }  // NOLINT: implicit on purpose

  private:
    Bytes& put(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(value >> 8 * i));
        return *this;
    }
    ByteVector m_bytes;
};

// One block of a base relocation table; SizeOfBlock defaults to 8 + 2 per entry.
struct RelocationBlockFields {
    std::uint32_t virtualAddress;
    std::vector<std::uint16_t> entries;
    std::optional<std::uint32_t> sizeOfBlock{};
};

inline ByteVector relocationTable(const std::vector<RelocationBlockFields>& blocks) {
    Bytes bytes;
    for (const RelocationBlockFields& block : blocks) {
        const auto natural = static_cast<std::uint32_t>(8 + 2 * block.entries.size());
        bytes.u32(block.virtualAddress).u32(block.sizeOfBlock.value_or(natural));
        for (std::uint16_t entry : block.entries) bytes.u16(entry);
    }
    return bytes;
}

// One 28-byte debug directory entry.
struct DebugEntryFields {
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t type = 2;  // CodeView
    std::uint32_t sizeOfData = 0;
    std::uint32_t addressOfRawData = 0;  // relative virtual address
    std::uint32_t pointerToRawData = 0;  // file offset
};

inline ByteVector debugTable(const std::vector<DebugEntryFields>& entries) {
    Bytes bytes;
    for (const DebugEntryFields& e : entries) {
        bytes.u32(e.characteristics).u32(e.timeDateStamp).u16(e.majorVersion).u16(e.minorVersion);
        bytes.u32(e.type).u32(e.sizeOfData).u32(e.addressOfRawData).u32(e.pointerToRawData);
    }
    return bytes;
}

// The TLS record of the width: 24 bytes for bits = 32, 40 for bits = 64 (the four
// addresses are cut to 32 bits for PE32).
struct TlsFields {
    std::uint64_t startAddressOfRawData = 0;
    std::uint64_t endAddressOfRawData = 0;
    std::uint64_t addressOfIndex = 0;
    std::uint64_t addressOfCallBacks = 0;
    std::uint32_t sizeOfZeroFill = 0;
    std::uint32_t characteristics = 0;
};

inline ByteVector tlsRecord(int bits, const TlsFields& tls) {
    return Bytes()
        .address(bits, tls.startAddressOfRawData)
        .address(bits, tls.endAddressOfRawData)
        .address(bits, tls.addressOfIndex)
        .address(bits, tls.addressOfCallBacks)
        .u32(tls.sizeOfZeroFill)
        .u32(tls.characteristics);
}

// The 72-byte CLR runtime header; the pairs are relative virtual address and size.
struct ClrFields {
    std::uint32_t cb = 72;
    std::uint16_t majorRuntimeVersion = 2;
    std::uint16_t minorRuntimeVersion = 5;
    std::uint32_t metaDataRva = 0, metaDataSize = 0;
    std::uint32_t flags = 1;  // IL only
    std::uint32_t entryPointToken = 0;
    std::uint32_t resourcesRva = 0, resourcesSize = 0;
    std::uint32_t strongNameSignatureRva = 0, strongNameSignatureSize = 0;
    std::uint32_t codeManagerTableRva = 0, codeManagerTableSize = 0;
    std::uint32_t vTableFixupsRva = 0, vTableFixupsSize = 0;
    std::uint32_t exportAddressTableJumpsRva = 0, exportAddressTableJumpsSize = 0;
    std::uint32_t managedNativeHeaderRva = 0, managedNativeHeaderSize = 0;
};

inline ByteVector clrHeader(const ClrFields& c) {
    return Bytes()
        .u32(c.cb)
        .u16(c.majorRuntimeVersion)
        .u16(c.minorRuntimeVersion)
        .u32(c.metaDataRva)
        .u32(c.metaDataSize)
        .u32(c.flags)
        .u32(c.entryPointToken)
        .u32(c.resourcesRva)
        .u32(c.resourcesSize)
        .u32(c.strongNameSignatureRva)
        .u32(c.strongNameSignatureSize)
        .u32(c.codeManagerTableRva)
        .u32(c.codeManagerTableSize)
        .u32(c.vTableFixupsRva)
        .u32(c.vTableFixupsSize)
        .u32(c.exportAddressTableJumpsRva)
        .u32(c.exportAddressTableJumpsSize)
        .u32(c.managedNativeHeaderRva)
        .u32(c.managedNativeHeaderSize);
}

}  // namespace KestoTest
