// Address translation with the reader's own failure, read budgets and name reads.
#include "ReadSteps.h"

#include <algorithm>
#include <exception>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "FileWindow.h"

namespace Kesto {
namespace {

// The name at `offset` of bytes that end at `end`; `from(position)` gives the bytes from
// `position` (below `end`) on, at least one of them.
template <typename From>
std::string readNameFrom(std::uint64_t end, From&& from, std::uint64_t offset, ReadBudget& budget,
                         const NameRule& rule) {
    std::string name;
    // The position is 64 bits wide so that adding a chunk's size to an offset near 4 GiB cannot
    // wrap back below the end.
    for (std::uint64_t position = offset;;) {
        // Tested before each call of from, which needs a position below the end. It also catches
        // an offset that starts at or past the end.
        if (position >= end) {
            if (rule.unterminated) {
                throw Exceptions::InvalidFormat(budget.unit(), *rule.unterminated);
            }
            return name;
        }
        const std::span<const std::uint8_t> bytes = from(position);
        const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        const bool terminated = zero != bytes.end();
        // Charged before the append, so a refused chunk is never copied. For "abc" and its 0 byte
        // this takes 3, or 4 with zeroTaken; a chunk without a 0 byte is charged whole.
        budget.take(static_cast<std::uint64_t>(zero - bytes.begin()) +
                    (terminated && rule.zeroTaken ? 1 : 0));
        name.append(bytes.begin(), zero);
        if (terminated) {
            return name;
        }
        // The loop advances only because from gives at least one byte; an empty span would repeat
        // forever.
        position += bytes.size();
    }
}

}  // namespace

template <int bits>
std::uint32_t offsetOrFail(const PeHeaderT<bits>& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location) {
    try {
        return header.rvaToOffset(rva);
    } catch (const std::exception&) {
        // The unit and location of the original failure are dropped in favour of the caller's;
        // exceptions not derived from std::exception pass through.
        throw Exceptions::InvalidFormat(unit, location);
    }
}

template std::uint32_t offsetOrFail(const PeHeaderT<32>&, std::uint32_t, std::int32_t,
                                    std::int32_t);
template std::uint32_t offsetOrFail(const PeHeaderT<64>&, std::uint32_t, std::int32_t,
                                    std::int32_t);

std::uint32_t offsetOrFail(const PeHeader& header, std::uint32_t rva, std::int32_t unit,
                           std::int32_t location) {
    if (const auto* narrow = dynamic_cast<const PeHeaderT<32>*>(&header)) {
        // The argument now has the derived type, so overload resolution prefers the template as
        // the exact match and this function does not call itself.
        return offsetOrFail(*narrow, rva, unit, location);
    }
    if (const auto* wide = dynamic_cast<const PeHeaderT<64>*>(&header)) {
        return offsetOrFail(*wide, rva, unit, location);
    }
    throw Exceptions::InvalidFormat(unit, location);
}

void ReadBudget::take(std::uint64_t bytes) {
    // Compared before subtracting, since the unsigned remainder would wrap to a huge budget. With
    // 10 left, taking 10 succeeds and leaves 0; a refused take changes nothing.
    if (bytes > m_left) {
        throw Exceptions::InvalidFormat(m_unit, m_location);
    }
    m_left -= bytes;
}

std::string readName(FileWindow& window, std::uint32_t offset, ReadBudget& budget,
                     const NameRule& rule) {
    return readName(window, offset, window.fileSize(), budget, rule);
}

std::string readName(FileWindow& window, std::uint32_t offset, std::uint64_t end,
                     ReadBudget& budget, const NameRule& rule) {
    // With the end capped at the file size, each position passed to the lambda fits the 32-bit
    // cast below.
    end = std::min<std::uint64_t>(end, window.fileSize());
    const auto from = [&](std::uint64_t position) {
        const std::span<const std::uint8_t> bytes =
            window.from(static_cast<std::uint32_t>(position));
        // The window may reach beyond the end, and a 0 byte found there would not belong to this
        // name. With end 120, position 100 and 64 bytes in the window, 20 are kept.
        return bytes.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - position)));
    };
    return readNameFrom(end, from, offset, budget, rule);
}

std::string readName(std::span<const std::uint8_t> block, std::uint32_t offset, ReadBudget& budget,
                     const NameRule& rule) {
    // The rest of the block comes as one chunk, so a second pass happens only when it holds no 0
    // byte, and then ends the name.
    const auto from = [&](std::uint64_t position) { return block.subspan(position); };
    return readNameFrom(block.size(), from, offset, budget, rule);
}

HintName readHintName(FileWindow& window, std::uint32_t offset, ReadBudget& budget,
                      std::int32_t hintLocation, const NameRule& rule, ByteVector& scratch) {
    // Tested before the budget is charged, so a hint cut off by the end of the file is reported at
    // hintLocation and not as an exhausted budget.
    if (!fits(offset, 2, window.fileSize())) {
        throw Exceptions::InvalidFormat(budget.unit(), hintLocation);
    }
    budget.take(2);
    window.read(offset, 2, scratch);
    InputBuffer buffer(scratch);
    HintName entry;
    buffer >> entry.hint;
    // The check above keeps offset + 2 within the file size, so the sum cannot wrap. A hint in the
    // file's last 2 bytes leaves the name starting at the end, where the rule decides between an
    // empty name and a failure.
    entry.name = readName(window, offset + 2, budget, rule);
    return entry;
}

}  // namespace Kesto
