// UTF-8 and UTF-16 conversion, strict on UTF-8 input and total on UTF-16 input.
#include <kesto/TextEncoding.h>

#include <cstdint>

namespace Kesto {
namespace {

// Converts text between UTF-8 and UTF-16 one code point at a time. Malformed UTF-8 makes the whole
// conversion fail with nullopt, whereas an unpaired surrogate in UTF-16 becomes this replacement
// character, so that direction always gives a result. The span form of utf8ToUtf16 does the
// decoding, and the string form only supplies its room and trims it.
constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Expects a code point up to 0x10FFFF that is no surrogate; utf16ToUtf8 sees to both. U+20AC, for
// example, takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Returns the number of units written, without a NUL. After a failure `out` may already hold the
// units decoded before the bad sequence.
std::optional<std::size_t> utf8ToUtf16(std::string_view text, std::span<char16_t> out) {
    // Never more units than bytes, so a room of text.size() units holds them all.
    if (out.size() < text.size()) {
        return std::nullopt;
    }
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            out[written++] = lead;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        // The loop keeps i below the size, so the subtraction can't wrap, and the check keeps the
        // reads below inside the text.
        if (text.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = c << 6 | (next & 0x3F);
        }
        // Comparing with `smallest` rejects overlong forms: C0 80 decodes to 0, which is below
        // 0x80.
        if (c < smallest || c > 0x10FFFF || isSurrogate(c)) {
            return std::nullopt;
        }
        if (c < 0x10000) {
            out[written++] = static_cast<char16_t>(c);
        } else {
            // What is left fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, giving
            // D83D and DE00.
            c -= 0x10000;
            out[written++] = static_cast<char16_t>(0xD800 | c >> 10);
            out[written++] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
        i += length;
    }
    return written;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
    // Written in place, then cut to its length.
    std::u16string out(text.size(), u'\0');
    const std::optional<std::size_t> written = utf8ToUtf16(text, out);
    if (!written) {
        return std::nullopt;
    }
    out.resize(*written);
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Enough for ASCII only; other text can need up to three bytes per unit, and the string then
    // grows.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound on i + 1 comes before the reads, so a high surrogate at the end falls through
        // to the replacement.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate, which the pair has used up.
            ++i;
        } else if (isSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace Kesto
