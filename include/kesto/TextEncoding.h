// Conversion between UTF-8, the text of the command line and of manifests, and UTF-16,
// the text that resources (version strings, string tables) store.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Kesto {

// UTF-16 units of well-formed UTF-8 text; nullopt when `text` is not well-formed
// (overlong forms, surrogate code points, code points above U+10FFFF, cut sequences).
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
// The same written to `out`, which needs room for text.size() units (UTF-8 never takes
// fewer bytes than UTF-16 units): the number of units written; nullopt when `text` is not
// well-formed or `out` is shorter than `text`.
std::optional<std::size_t> utf8ToUtf16(std::string_view text, std::span<char16_t> out);
// UTF-8 of UTF-16 text. A unit of an unpaired surrogate becomes U+FFFD, so any
// resource string, however damaged, prints.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace Kesto
