// Address translation with the reader's own failure, read budgets and name reads.
#include "ReadSteps.h"

#include <algorithm>
#include <exception>

#include <kesto/Exceptions.h>

namespace Kesto {

// Checks, translates and meters what directory readers take from an image, and turns each refusal
// into an InvalidFormat with the caller's unit and location. blockOf and offsetOrFail work on
// their own. readHintName reads the hint and leaves the rest to readName, and both charge the
// ReadBudget passed by reference, so one limit can cover the names of a whole directory.
ByteView blockOf(ByteView image, std::uint64_t offset, std::uint64_t size, std::int32_t unit,
                 std::int32_t pastEnd) {
    if (!image.holds(offset, size)) {
        throw Exceptions::InvalidFormat(unit, pastEnd);
    }
    return image.sub(offset, size);
}

template <int bits>
std::uint32_t offsetOrFail(const PeHeaderT<bits>& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location) {
    try {
        return header.rvaToOffset(rva);
    } catch (const std::exception&) {
        throw Exceptions::InvalidFormat(unit, location);
    }
}

// The header only declares the template, so the two widths used elsewhere must be instantiated
// here.
template std::uint32_t offsetOrFail(const PeHeaderT<32>&, std::uint32_t, std::int32_t,
                                    std::int32_t);
template std::uint32_t offsetOrFail(const PeHeaderT<64>&, std::uint32_t, std::int32_t,
                                    std::int32_t);

std::uint32_t offsetOrFail(const PeHeader& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location) {
    // The pointer form of dynamic_cast gives null for the other width. The inner call picks the
    // template, an exact match for the derived type, so this overload does not call itself.
    if (const auto* narrow = dynamic_cast<const PeHeaderT<32>*>(&header)) {
        return offsetOrFail(*narrow, rva, unit, location);
    }
    if (const auto* wide = dynamic_cast<const PeHeaderT<64>*>(&header)) {
        return offsetOrFail(*wide, rva, unit, location);
    }
    throw Exceptions::InvalidFormat(unit, location);
}

void ReadBudget::take(std::uint64_t bytes) {
    // Compared before subtracting, since m_left is unsigned and would wrap. With 10 left, take(10)
    // passes and a following take(1) throws.
    if (bytes > m_left) {
        throw Exceptions::InvalidFormat(m_unit, m_location);
    }
    m_left -= bytes;
}

std::string readName(ByteView bytes, std::uint64_t offset, ReadBudget& budget,
                     const NameRule& rule) {
    if (offset >= bytes.size()) {
        if (rule.unterminated) {
            throw Exceptions::InvalidFormat(budget.unit(), *rule.unterminated);
        }
        return std::string();
    }
    const ByteView rest = bytes.from(offset);
    // Looked for piece by piece, so that bytes read on demand are read only up to the zero.
    constexpr std::size_t kPiece = 4096;
    std::size_t length = 0;
    while (length < rest.size()) {
        const std::span<const std::uint8_t> piece =
            rest.sub(length, std::min(kPiece, rest.size() - length)).span();
        const auto zero = std::find(piece.begin(), piece.end(), std::uint8_t{0});
        // A name of 5000 bytes adds 4096 for the first piece, then 904 where the second finds the
        // zero.
        length += static_cast<std::size_t>(zero - piece.begin());
        if (zero != piece.end()) {
            break;
        }
    }
    const bool terminated = length < rest.size();
    if (!terminated && rule.unterminated) {
        // Charged first, so a name too long for the budget reports the budget's location instead
        // of this one.
        budget.take(length);
        throw Exceptions::InvalidFormat(budget.unit(), *rule.unterminated);
    }
    budget.take(std::uint64_t{length} + (terminated && rule.zeroTaken ? 1 : 0));
    return std::string(reinterpret_cast<const char*>(rest.sub(0, length).data()), length);
}

HintName readHintName(ByteView image, std::uint32_t offset, ReadBudget& budget,
                      std::int32_t hintLocation, const NameRule& rule) {
    if (!image.holds(offset, 2)) {
        throw Exceptions::InvalidFormat(budget.unit(), hintLocation);
    }
    budget.take(2);
    HintName entry;
    entry.hint = image.u16(offset);
    // Widened before adding, so an offset near 2^32 cannot wrap to the start of the image.
    entry.name = readName(image, std::uint64_t{offset} + 2, budget, rule);
    return entry;
}

}  // namespace Kesto
