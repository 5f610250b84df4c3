// The load configuration directory (data directory entry 10) of a PE32 or PE32+ image:
// the record of security cookie, SEH handler table, control-flow guard tables and the
// other fields that linkers of different years have appended to it. Read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// The fields of the record in the order of the PE32+ form. In the PE32 form the
// address-sized fields are 4 bytes wide and ProcessHeapFlags comes before
// ProcessAffinityMask; everything else is the same.
enum class LoadConfigField : std::uint8_t {
    Size,
    TimeDateStamp,
    MajorVersion,
    MinorVersion,
    GlobalFlagsClear,
    GlobalFlagsSet,
    CriticalSectionDefaultTimeout,
    DeCommitFreeBlockThreshold,
    DeCommitTotalFreeThreshold,
    LockPrefixTable,
    MaximumAllocationSize,
    VirtualMemoryThreshold,
    ProcessAffinityMask,
    ProcessHeapFlags,
    CSDVersion,
    DependentLoadFlags,
    EditList,
    SecurityCookie,
    SEHandlerTable,
    SEHandlerCount,
    GuardCFCheckFunctionPointer,
    GuardCFDispatchFunctionPointer,
    GuardCFFunctionTable,
    GuardCFFunctionCount,
    GuardFlags,
    CodeIntegrityFlags,
    CodeIntegrityCatalog,
    CodeIntegrityCatalogOffset,
    CodeIntegrityReserved,
    GuardAddressTakenIatEntryTable,
    GuardAddressTakenIatEntryCount,
    GuardLongJumpTargetTable,
    GuardLongJumpTargetCount,
    DynamicValueRelocTable,
    CHPEMetadataPointer,
    GuardRFFailureRoutine,
    GuardRFFailureRoutineFunctionPointer,
    DynamicValueRelocTableOffset,
    DynamicValueRelocTableSection,
    Reserved2,
    GuardRFVerifyStackPointerFunctionPointer,
    HotPatchTableOffset,
    Reserved3,
    EnclaveConfigurationPointer,
    VolatileMetadataPointer,
    GuardEHContinuationTable,
    GuardEHContinuationCount,
    GuardXFGCheckFunctionPointer,
    GuardXFGDispatchFunctionPointer,
    GuardXFGTableDispatchFunctionPointer,
    CastGuardOsDeterminedFailureMode,
    GuardMemcpyFunctionPointer,
};
inline constexpr std::size_t kLoadConfigFieldCount = 52;

// Where a field lies in the record of one width.
struct LoadConfigFieldLayout {
    LoadConfigField field;
    std::string_view name;  // the published name; the code integrity parts as "CodeIntegrity.Flags"
    std::uint32_t offset;   // from the start of the record
    std::uint8_t size;      // 2, 4 or 8 bytes
};

template <int bits>
class LoadConfigDirectory {
  public:
    // Throw sites, unit 14.
    static constexpr std::int32_t kLocationSizeBelowSizeField = 10;
    static constexpr std::int32_t kLocationCannotOpen = 11;
    static constexpr std::int32_t kLocationFileTooShort = 12;

    // The fields of this width in file order, with their offsets; the record of the
    // newest linkers is the sum of them.
    static std::span<const LoadConfigFieldLayout> layout() noexcept;
    // Length of the record with every field of layout().
    static std::uint32_t fullSize() noexcept;

    // Reads the record at file offset `offset`. `size`, the directory size, need only
    // hold the record's Size field: the record's own length is that field, as the loader
    // takes it (older linkers wrote 64 as the directory size and the true length in
    // the field). The fields that lie wholly within min(Size, fullSize(), the bytes the
    // file holds there) are read; the others are absent. Replaces the record on success
    // and keeps it on any throw. Throws InvalidFormat for a size below 4 (10, before the
    // file is opened) or a file that ends before offset + 4 (12); CannotOpenFile (11).
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size);
    // The same over the bytes of a whole file (`offset` a position in them): the same
    // checks in the same order, but nothing to open.
    void read(ByteView image, std::uint32_t offset, std::uint32_t size);

    // The record's Size field as stored; 0 before the first read.
    std::uint32_t getSize() const noexcept { return m_size; }
    // The number of record bytes that were read.
    std::uint32_t getBytesRead() const noexcept {
        return static_cast<std::uint32_t>(m_bytes.size());
    }
    // The field's value, or nothing when the record read does not reach to its end.
    std::optional<std::uint64_t> get(LoadConfigField field) const noexcept;

  private:
    std::uint32_t m_size = 0;
    std::vector<std::uint8_t> m_bytes;  // the record bytes read, at most fullSize()
};

extern template class LoadConfigDirectory<32>;
extern template class LoadConfigDirectory<64>;

}  // namespace Kesto
