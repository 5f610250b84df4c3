// Reading the load configuration record of either width.
#include <kesto/LoadConfigDirectory.h>

#include <algorithm>
#include <array>

#include <kesto/Exceptions.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

// A field's width: fixed, or that of an address of the image.
enum class Width : std::uint8_t { U16, U32, Address };

// One row of the width-independent table. It holds no offset, because offsets depend on the sizes
// of all earlier fields and so differ between PE32 and PE32+; makeLayout works them out.
struct FieldSpec {
    LoadConfigField field;
    std::string_view name;
    // Address stands for 4 bytes in PE32 and 8 in PE32+, so one table serves both forms.
    Width width;
};

// In PE32+ order; the PE32 form swaps ProcessAffinityMask and ProcessHeapFlags.
constexpr std::array<FieldSpec, kLoadConfigFieldCount> kFields{{
    {LoadConfigField::Size, "Size", Width::U32},
    {LoadConfigField::TimeDateStamp, "TimeDateStamp", Width::U32},
    {LoadConfigField::MajorVersion, "MajorVersion", Width::U16},
    {LoadConfigField::MinorVersion, "MinorVersion", Width::U16},
    {LoadConfigField::GlobalFlagsClear, "GlobalFlagsClear", Width::U32},
    {LoadConfigField::GlobalFlagsSet, "GlobalFlagsSet", Width::U32},
    {LoadConfigField::CriticalSectionDefaultTimeout, "CriticalSectionDefaultTimeout", Width::U32},
    {LoadConfigField::DeCommitFreeBlockThreshold, "DeCommitFreeBlockThreshold", Width::Address},
    {LoadConfigField::DeCommitTotalFreeThreshold, "DeCommitTotalFreeThreshold", Width::Address},
    {LoadConfigField::LockPrefixTable, "LockPrefixTable", Width::Address},
    {LoadConfigField::MaximumAllocationSize, "MaximumAllocationSize", Width::Address},
    {LoadConfigField::VirtualMemoryThreshold, "VirtualMemoryThreshold", Width::Address},
    {LoadConfigField::ProcessAffinityMask, "ProcessAffinityMask", Width::Address},
    {LoadConfigField::ProcessHeapFlags, "ProcessHeapFlags", Width::U32},
    {LoadConfigField::CSDVersion, "CSDVersion", Width::U16},
    {LoadConfigField::DependentLoadFlags, "DependentLoadFlags", Width::U16},
    {LoadConfigField::EditList, "EditList", Width::Address},
    {LoadConfigField::SecurityCookie, "SecurityCookie", Width::Address},
    {LoadConfigField::SEHandlerTable, "SEHandlerTable", Width::Address},
    {LoadConfigField::SEHandlerCount, "SEHandlerCount", Width::Address},
    {LoadConfigField::GuardCFCheckFunctionPointer, "GuardCFCheckFunctionPointer", Width::Address},
    {LoadConfigField::GuardCFDispatchFunctionPointer, "GuardCFDispatchFunctionPointer",
     Width::Address},
    {LoadConfigField::GuardCFFunctionTable, "GuardCFFunctionTable", Width::Address},
    {LoadConfigField::GuardCFFunctionCount, "GuardCFFunctionCount", Width::Address},
    {LoadConfigField::GuardFlags, "GuardFlags", Width::U32},
    {LoadConfigField::CodeIntegrityFlags, "CodeIntegrity.Flags", Width::U16},
    {LoadConfigField::CodeIntegrityCatalog, "CodeIntegrity.Catalog", Width::U16},
    {LoadConfigField::CodeIntegrityCatalogOffset, "CodeIntegrity.CatalogOffset", Width::U32},
    {LoadConfigField::CodeIntegrityReserved, "CodeIntegrity.Reserved", Width::U32},
    {LoadConfigField::GuardAddressTakenIatEntryTable, "GuardAddressTakenIatEntryTable",
     Width::Address},
    {LoadConfigField::GuardAddressTakenIatEntryCount, "GuardAddressTakenIatEntryCount",
     Width::Address},
    {LoadConfigField::GuardLongJumpTargetTable, "GuardLongJumpTargetTable", Width::Address},
    {LoadConfigField::GuardLongJumpTargetCount, "GuardLongJumpTargetCount", Width::Address},
    {LoadConfigField::DynamicValueRelocTable, "DynamicValueRelocTable", Width::Address},
    {LoadConfigField::CHPEMetadataPointer, "CHPEMetadataPointer", Width::Address},
    {LoadConfigField::GuardRFFailureRoutine, "GuardRFFailureRoutine", Width::Address},
    {LoadConfigField::GuardRFFailureRoutineFunctionPointer, "GuardRFFailureRoutineFunctionPointer",
     Width::Address},
    {LoadConfigField::DynamicValueRelocTableOffset, "DynamicValueRelocTableOffset", Width::U32},
    {LoadConfigField::DynamicValueRelocTableSection, "DynamicValueRelocTableSection", Width::U16},
    {LoadConfigField::Reserved2, "Reserved2", Width::U16},
    {LoadConfigField::GuardRFVerifyStackPointerFunctionPointer,
     "GuardRFVerifyStackPointerFunctionPointer", Width::Address},
    {LoadConfigField::HotPatchTableOffset, "HotPatchTableOffset", Width::U32},
    {LoadConfigField::Reserved3, "Reserved3", Width::U32},
    {LoadConfigField::EnclaveConfigurationPointer, "EnclaveConfigurationPointer", Width::Address},
    {LoadConfigField::VolatileMetadataPointer, "VolatileMetadataPointer", Width::Address},
    {LoadConfigField::GuardEHContinuationTable, "GuardEHContinuationTable", Width::Address},
    {LoadConfigField::GuardEHContinuationCount, "GuardEHContinuationCount", Width::Address},
    {LoadConfigField::GuardXFGCheckFunctionPointer, "GuardXFGCheckFunctionPointer", Width::Address},
    {LoadConfigField::GuardXFGDispatchFunctionPointer, "GuardXFGDispatchFunctionPointer",
     Width::Address},
    {LoadConfigField::GuardXFGTableDispatchFunctionPointer, "GuardXFGTableDispatchFunctionPointer",
     Width::Address},
    {LoadConfigField::CastGuardOsDeterminedFailureMode, "CastGuardOsDeterminedFailureMode",
     Width::Address},
    {LoadConfigField::GuardMemcpyFunctionPointer, "GuardMemcpyFunctionPointer", Width::Address},
}};

// Walks kFields once, giving each field the sum of the sizes before it as its offset. No alignment
// padding is added, so the order and width of every row count: a wrong row shifts all fields after
// it.
template <int bits>
constexpr std::array<LoadConfigFieldLayout, kLoadConfigFieldCount> makeLayout() {
    std::array<LoadConfigFieldLayout, kLoadConfigFieldCount> layout{};
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        std::size_t source = i;
        // PE32 stores ProcessHeapFlags (4 bytes) before ProcessAffinityMask.
        if constexpr (bits == 32) {
            // The two neighbours trade places by reading one row ahead, then one row back. In
            // PE32, slot 12 takes ProcessHeapFlags at offset 44 and slot 13 takes
            // ProcessAffinityMask at offset 48. This works only while the two rows stay adjacent
            // in kFields, in this order.
            if (kFields[i].field == LoadConfigField::ProcessAffinityMask) {
                ++source;
            } else if (kFields[i].field == LoadConfigField::ProcessHeapFlags) {
                --source;
            }
        }
        const FieldSpec& spec = kFields[source];
        const std::uint8_t size = spec.width == Width::U16   ? 2
                                  : spec.width == Width::U32 ? 4
                                                             : static_cast<std::uint8_t>(bits / 8);
        layout[i] = {spec.field, spec.name, offset, size};
        // In PE32+, for example, ProcessHeapFlags at 72 takes 4 bytes, so CSDVersion lands at 76,
        // DependentLoadFlags at 78 and EditList at 80.
        offset += size;
    }
    return layout;
}

// Computed at compile time, one table per width, which lets the assertions below check it during
// the build.
template <int bits>
constexpr auto kLayout = makeLayout<bits>();

// The end of the last field, which is the length of the longest record this table can describe.
template <int bits>
constexpr std::uint32_t kFullSize = kLayout<bits>.back().offset + kLayout<bits>.back().size;

// Offsets the published forms fix: the security cookie, the guard flags (the record
// ends after them, at 0x5C / 0x94, for the first control-flow guard linkers), the CHPE
// pointer, and the length of the newest record.
static_assert(kLayout<32>[17].offset == 0x3C && kLayout<64>[17].offset == 0x58);
// The indexes are positions in kFields, so a row inserted earlier moves them and these checks must
// move with it. GuardFlags at 0x58 plus its 4 bytes gives the 0x5C end of the short PE32 record.
static_assert(kLayout<32>[24].offset == 0x58 && kLayout<64>[24].offset == 0x90);
static_assert(kLayout<32>[34].offset == 0x7C && kLayout<64>[34].offset == 0xC8);
static_assert(kFullSize<32> == 0xC0 && kFullSize<64> == 0x140);
}  // namespace

// The span points at static storage and stays valid for the whole run. Its rows are in file order
// for this width, so positions 12 and 13 differ between the two forms.
template <int bits>
std::span<const LoadConfigFieldLayout> LoadConfigDirectory<bits>::layout() noexcept {
    return kLayout<bits>;
}

template <int bits>
std::uint32_t LoadConfigDirectory<bits>::fullSize() noexcept {
    return kFullSize<bits>;
}

template <int bits>
void LoadConfigDirectory<bits>::read(const std::string& fileName, std::uint32_t offset,
                                     std::uint32_t size) {
    // Checked before the file is opened, so a bad size is reported without any file access.
    if (size < 4) {
        throw Exceptions::InvalidFormat(Units::LoadConfigDirectory, kLocationSizeBelowSizeField);
    }
    // The temporary returned by readFile lives until this full statement ends, and the other
    // overload copies the bytes it keeps, so no view outlives the file's contents.
    read(ImageBytes::readFile(fileName, Units::LoadConfigDirectory, kLocationCannotOpen).view(),
         offset, size);
}

template <int bits>
void LoadConfigDirectory<bits>::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    // Repeated here because callers can reach this overload directly. The directory's size only
    // has to cover the Size field; it does not limit how much of the record is taken.
    if (size < 4) {
        throw Exceptions::InvalidFormat(Units::LoadConfigDirectory, kLocationSizeBelowSizeField);
    }
    // The record's length comes from its own first field. This step must precede the subtraction
    // below, which relies on the offset lying inside the image.
    const std::uint32_t recordSize =
        blockOf(image, offset, 4, Units::LoadConfigDirectory, kLocationFileTooShort).u32(0);
    const auto length = static_cast<std::uint32_t>(image.size());
    // The smallest of three bounds wins: what the record claims, what the table knows, and what
    // the image still holds. A PE32+ record claiming 0x200 bytes is cut to 0x140, and one claiming
    // 0 keeps no bytes, so even Size then reads as absent.
    const std::uint32_t taken = std::min({recordSize, kFullSize<bits>, length - offset});
    // Copied into a local first: if the copy throws, the members still hold the previous record.
    ByteVector bytes = image.copy(offset, taken);
    // Keeps the claimed length uncut, so it can be larger than m_bytes.
    m_size = recordSize;
    m_bytes.swap(bytes);
}

// Returns the field zero-extended to 64 bits, or nullopt when the record ends before the field
// does. An absent field is thus distinct from one stored as zero.
template <int bits>
std::optional<std::uint64_t> LoadConfigDirectory<bits>::get(LoadConfigField field) const noexcept {
    const auto& layout = kLayout<bits>;
    // Searched by field rather than indexed, since the order depends on the width. The field must
    // have a row in kFields, because the result is dereferenced at once.
    const LoadConfigFieldLayout& where =
        *std::find_if(layout.begin(), layout.end(),
                      [&](const LoadConfigFieldLayout& f) { return f.field == field; });
    // The whole field must be present. With 0x5A bytes kept in PE32, GuardFlags at 0x58 would need
    // 0x5C, so it counts as absent instead of yielding half a value.
    if (!fits(where.offset, where.size, m_bytes.size())) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // Goes from the highest byte down to build a little-endian value: 78 56 34 12 gives 0x12,
    // 0x1234, 0x123456, then 0x12345678. The decrement inside the test lets the unsigned index
    // stop cleanly after 0.
    for (std::uint32_t i = where.size; i-- > 0;) {
        value = value << 8 | m_bytes[where.offset + i];
    }
    return value;
}

// The member templates are defined in this source file, so both widths are instantiated here for
// other sources to link against.
template class LoadConfigDirectory<32>;
template class LoadConfigDirectory<64>;

}  // namespace Kesto
