// Constants of the published PE/COFF format: magic values, machine types, on-disk
// sizes, data directory indices and resource type ids.
#pragma once

#include <cstdint>

namespace Kesto {

inline constexpr std::uint16_t kDosMagic = 0x5A4D;     // "MZ"
inline constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
inline constexpr std::uint16_t kPe32Magic = 0x010B;
inline constexpr std::uint16_t kPe32PlusMagic = 0x020B;

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineIa64 = 0x0200;
inline constexpr std::uint16_t kMachineArm = 0x01C0;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;

inline constexpr std::uint32_t kDosHeaderSize = 64;
inline constexpr std::uint32_t kSignatureSize = 4;
inline constexpr std::uint32_t kFileHeaderSize = 20;
inline constexpr std::uint32_t kOptionalHeader32Size = 224;
inline constexpr std::uint32_t kOptionalHeader64Size = 240;
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kNumberOfDataDirectories = 16;
inline constexpr std::uint32_t kSectionNameSize = 8;

// Addresses below this are returned untranslated: they lie in the headers.
inline constexpr std::uint32_t kUntranslatedRvaLimit = 0x1000;

// Data directory indices.
enum DataDirectoryIndex : std::uint32_t {
    kExportTable = 0,
    kImportTable = 1,
    kResourceTable = 2,
    kExceptionTable = 3,
    kCertificateTable = 4,
    kBaseRelocationTable = 5,
    kDebugDirectory = 6,
    kArchitecture = 7,
    kGlobalPtr = 8,
    kTlsTable = 9,
    kLoadConfigTable = 10,
    kBoundImportTable = 11,
    kImportAddressTable = 12,
    kDelayImportDescriptor = 13,
    kClrRuntimeHeader = 14,
    kReservedDirectory = 15,
};

// Import, export and bound import structures.
inline constexpr std::uint32_t kImportDescriptorSize = 20;
inline constexpr std::uint32_t kExportDirectorySize = 40;
inline constexpr std::uint32_t kBoundImportEntrySize = 8;
// A thunk with this bit set imports by ordinal (the ordinal in its low 16 bits).
inline constexpr std::uint32_t kOrdinalFlag32 = 0x80000000u;
inline constexpr std::uint64_t kOrdinalFlag64 = 0x8000000000000000ull;

// Machines whose exception table has 8-byte entries (ARM's form) rather than the
// 12-byte ones of AMD64 and Itanium. ARM64EC and ARM64X images carry both code kinds.
inline constexpr std::uint16_t kMachineArmNt = 0x01C4;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kMachineArm64Ec = 0xA641;
inline constexpr std::uint16_t kMachineArm64X = 0xA64E;

// Resource type ids.
enum ResourceType : std::uint32_t {
    kRtCursor = 1,
    kRtBitmap = 2,
    kRtIcon = 3,
    kRtMenu = 4,
    kRtDialog = 5,
    kRtString = 6,
    kRtFontDir = 7,
    kRtFont = 8,
    kRtAccelerator = 9,
    kRtRcData = 10,
    kRtMessageTable = 11,
    kRtGroupCursor = 12,
    kRtGroupIcon = 14,
    kRtVersion = 16,
    kRtDlgInclude = 17,
    kRtPlugPlay = 19,
    kRtVxd = 20,
    kRtAniCursor = 21,
    kRtAniIcon = 22,
    kRtHtml = 23,
    kRtManifest = 24,
};

// Icon and cursor group resources (types 14 and 12): a 6-byte header, then one 14-byte
// entry per image.
inline constexpr std::uint32_t kIconGroupHeaderSize = 6;
inline constexpr std::uint32_t kIconGroupEntrySize = 14;

static_assert(kSignatureSize + kFileHeaderSize + kOptionalHeader32Size == 248);
static_assert(kSignatureSize + kFileHeaderSize + kOptionalHeader64Size == 264);
static_assert(kOptionalHeader64Size - kOptionalHeader32Size == 16);

}  // namespace Kesto
