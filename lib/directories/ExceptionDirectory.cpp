// Reading the exception directory's function table in the AMD64 and the ARM forms.
#include <kesto/ExceptionDirectory.h>

#include <exception>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

constexpr std::uint32_t kWideEntrySize = 12;
constexpr std::uint32_t kArmEntrySize = 8;

// The function length in bytes: bits 2 to 12 of a packed ARM64 word, bits 2 to 12 of a
// packed ARMNT word (in 2-byte units there), bits 0 to 17 of an .xdata record's first
// word (in 4-byte units for ARM64, 2-byte units for ARMNT).
std::uint32_t packedLength(std::uint32_t word, bool arm64) {
    return ((word >> 2) & 0x7FF) * (arm64 ? 4 : 2);
}
std::uint32_t xdataLength(std::uint32_t word, bool arm64) {
    return (word & 0x3FFFF) * (arm64 ? 4 : 2);
}

}  // namespace

template <int bits>
std::uint32_t ExceptionDirectory<bits>::entrySize(std::uint16_t machine) noexcept {
    switch (machine) {
        case kMachineAmd64:
        case kMachineIa64:
            return kWideEntrySize;
        case kMachineArmNt:
        case kMachineArm64:
        case kMachineArm64Ec:
        case kMachineArm64X:
            return kArmEntrySize;
        default:
            return 0;
    }
}

template <int bits>
std::uint32_t ExceptionDirectory<bits>::checkedEntrySize(std::uint16_t machine,
                                                         std::uint32_t size) {
    const std::uint32_t entry = entrySize(machine);
    if (entry == 0) {
        throw Exceptions::InvalidFormat(Units::ExceptionDirectory, kLocationUnknownMachine);
    }
    if (size < entry) {
        throw Exceptions::InvalidFormat(Units::ExceptionDirectory, kLocationSizeBelowEntry);
    }
    return entry;
}

template <int bits>
void ExceptionDirectory<bits>::read(const std::string& fileName, std::uint32_t offset,
                                    std::uint32_t size, const PeHeaderT<bits>& peHeader) {
    checkedEntrySize(peHeader.getMachine(), size);
    read(ImageBytes::readFile(fileName, Units::ExceptionDirectory, kLocationCannotOpen).view(),
         offset, size, peHeader);
}

template <int bits>
void ExceptionDirectory<bits>::read(ByteView image, std::uint32_t offset, std::uint32_t size,
                                    const PeHeaderT<bits>& peHeader) {
    const std::uint16_t machine = peHeader.getMachine();
    const std::uint32_t entry = checkedEntrySize(machine, size);
    const ByteView block =
        blockOf(image, offset, size, Units::ExceptionDirectory, kLocationFileTooShort);
    InputBuffer buffer(block.sub(0, size / entry * entry));

    std::vector<RuntimeFunction> functions(size / entry);
    const bool arm64 = machine != kMachineArmNt;
    for (RuntimeFunction& function : functions) {
        buffer >> function.BeginAddress;
        if (entry == kWideEntrySize) {
            buffer >> function.EndAddress >> function.UnwindInfoAddress;
            continue;
        }
        buffer >> function.UnwindInfoAddress;
        function.flag = static_cast<std::uint8_t>(function.UnwindInfoAddress & 3);
        if (function.isPacked()) {
            function.EndAddress =
                function.BeginAddress + packedLength(function.UnwindInfoAddress, arm64);
        } else if (function.flag == 0) {
            // One 4-byte read per entry: the table is bounded by the file, so is this.
            try {
                const std::uint32_t at = peHeader.rvaToOffset(function.UnwindInfoAddress);
                if (image.holds(at, 4)) {
                    function.EndAddress = function.BeginAddress + xdataLength(image.u32(at), arm64);
                }
            } catch (const Exceptions::KestoException&) {
                // An .xdata RVA in no section leaves the end unknown, not the table unread.
            }
        }
    }
    m_functions.swap(functions);
    m_machine = machine;
}

template class ExceptionDirectory<32>;
template class ExceptionDirectory<64>;

}  // namespace Kesto
