// Zero-terminated strings read through a file window under a byte budget: the step that
// the readers of names (delay-load imports, export forwarders, the COFF string table)
// share. Internal to the library: not installed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "FileWindow.h"

namespace Kesto {

// The string at file offset `offset` up to its 0 byte, the end of the file or `limit`
// (a file offset), whichever comes first; an offset at or past the end gives the empty
// string. Every byte taken, the 0 byte included, is taken from `budget`; false when
// the budget runs out first, so that many pointers at one long string cannot cost the
// square of the file.
inline bool readText(FileWindow& window, std::uint32_t offset, std::uint64_t limit,
                     std::uint64_t& budget, std::string& text) {
    text.clear();
    std::uint64_t position = offset;
    const std::uint64_t end = std::min<std::uint64_t>(limit, window.fileSize());
    while (position < end) {
        std::span<const std::uint8_t> bytes = window.from(static_cast<std::uint32_t>(position));
        bytes = bytes.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - position)));
        const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        const bool terminated = zero != bytes.end();
        const auto taken = static_cast<std::uint64_t>(zero - bytes.begin()) + (terminated ? 1 : 0);
        if (taken > budget) {
            return false;
        }
        budget -= taken;
        text.append(bytes.begin(), zero);
        if (terminated) {
            return true;
        }
        position += bytes.size();
    }
    return true;
}

}  // namespace Kesto
