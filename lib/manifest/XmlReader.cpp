// Our own reader of a manifest's XML, for builds without pugixml (WebAssembly): it
// accepts and refuses what pugixml does with the options of the level edit (comments,
// processing instructions, the declaration and whitespace kept, line ends as written),
// and gives the elements of the document element with their places in the text. It
// builds no tree of the rest: the level edit works on the text.
#include <cstdint>
#include <optional>

#include <kesto/Exceptions.h>

#include "ManifestText.h"

namespace Kesto {
namespace {

using ManifestText::Document;
using ManifestText::Element;
using ManifestText::notXml;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters that may begin a name and that may continue one, as pugixml counts
// them: every byte from 0x80 up is a name character (the parts of UTF-8 sequences).
bool isNameStart(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The reference at the start of `rest` (just after its '&'), decoded into `out`, and the
// length it takes; 0 for an '&' that starts no reference, which stays as written.
std::size_t decodeReference(std::string_view rest, std::string& out) {
    static constexpr struct {
        std::string_view name;
        char value;
    } kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& named : kNamed) {
        if (rest.starts_with(named.name)) {
            out += named.value;
            return named.name.size();
        }
    }
    if (!rest.starts_with('#')) return 0;
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    std::uint32_t code = 0;
    const std::size_t digits = i;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && ((c | ' ') >= 'a' && (c | ' ') <= 'f')) {
            digit = static_cast<std::uint32_t>((c | ' ') - 'a' + 10);
        } else {
            break;
        }
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) return 0;
    }
    if (i == digits || i >= rest.size() || rest[i] != ';') return 0;
    ManifestText::appendUtf8(out, code);
    return i + 1;
}

// An attribute value with its references replaced.
std::string decodedValue(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            const std::size_t taken = decodeReference(raw.substr(i + 1), out);
            if (taken > 0) {
                i += taken;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

// The reader over a UTF-8 text. A NUL ends the text, as it ends pugixml's. Its byte
// order mark is skipped.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text), m_bytes(text) {}

    Document read() {
        std::size_t i = m_text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        while (at(i) != 0) {
            if (at(i) == '<') {
                i = tag(i + 1);
            } else {
                while (at(i) != 0 && at(i) != '<') ++i;
            }
        }
        if (!m_open.empty() || m_document.elements.empty()) notXml();
        return std::move(m_document);
    }

  private:
    // A node that is open: an element, or a declaration that a '>' left open (pugixml
    // reads the declaration's attributes as an element's). `index` is the element's in
    // the document, or kNoParent when it is outside the document element.
    struct Open {
        std::string_view name;
        std::size_t index;
        bool declaration;
    };

    char at(std::size_t i) const { return i < m_bytes.size() ? m_bytes[i] : '\0'; }

    std::size_t skipSpace(std::size_t i) const {
        while (isSpace(at(i))) ++i;
        return i;
    }

    std::size_t scanName(std::size_t i) const {
        while (isNameChar(at(i))) ++i;
        return i;
    }

    // Where `end` next begins from `i`; throws when the text ends first.
    std::size_t find(std::size_t i, std::string_view end) const {
        for (; at(i) != 0; ++i) {
            bool match = true;
            for (std::size_t k = 0; k < end.size() && match; ++k) match = at(i + k) == end[k];
            if (match) return i;
        }
        notXml();
    }

    // The markup after a '<' at `i`; gives where reading goes on.
    std::size_t tag(std::size_t i) {
        const char c = at(i);
        if (isNameStart(c)) return element(i);
        if (c == '/') return endTag(i + 1);
        if (c == '?') return question(i + 1);
        if (c == '!') return exclamation(i + 1);
        notXml();
    }

    // A start tag whose name begins at `i`.
    std::size_t element(std::size_t i) {
        const std::size_t nameEnd = scanName(i);
        const std::string_view name = m_text.substr(i, nameEnd - i);
        std::size_t index = Element::kNoParent;
        const bool top = m_open.empty();
        if ((top && m_document.elements.empty()) ||
            (!top && m_open.back().index != Element::kNoParent)) {
            index = m_document.elements.size();
            m_document.elements.push_back(
                {name, i, {}, top ? Element::kNoParent : m_open.back().index});
        }
        m_open.push_back({name, index, false});
        const char next = at(nameEnd);
        if (next == '>') return nameEnd + 1;
        if (next == '/') {
            if (at(nameEnd + 1) != '>') notXml();
            m_open.pop_back();
            return nameEnd + 2;
        }
        if (!isSpace(next)) notXml();
        return attributes(nameEnd + 1);
    }

    // The attributes of the open node, up to the end of its tag.
    std::size_t attributes(std::size_t i) {
        bool levelSeen = false;
        for (;;) {
            i = skipSpace(i);
            const char c = at(i);
            if (isNameStart(c)) {
                const std::size_t nameEnd = scanName(i);
                const std::string_view name = m_text.substr(i, nameEnd - i);
                std::size_t j = skipSpace(nameEnd);
                if (at(j) != '=') notXml();
                j = skipSpace(j + 1);
                const char quote = at(j);
                if (quote != '"' && quote != '\'') notXml();
                std::size_t close = j + 1;
                while (at(close) != quote) {
                    if (at(close) == 0) notXml();
                    ++close;
                }
                if (name == "level" && !levelSeen) {
                    levelSeen = true;
                    const std::size_t index = m_open.back().index;
                    if (index != Element::kNoParent) {
                        m_document.elements[index].level =
                            decodedValue(m_text.substr(j + 1, close - j - 1));
                    }
                }
                i = close + 1;
                if (isNameStart(at(i))) notXml();
            } else if (c == '/') {
                if (at(i + 1) != '>') notXml();
                m_open.pop_back();
                return i + 2;
            } else if (c == '>') {
                return i + 1;
            } else {
                notXml();
            }
        }
    }

    // An end tag whose name begins at `i`: that of the innermost open node.
    std::size_t endTag(std::size_t i) {
        if (m_open.empty()) notXml();
        const std::size_t nameEnd = scanName(i);
        if (m_text.substr(i, nameEnd - i) != m_open.back().name) notXml();
        m_open.pop_back();
        i = skipSpace(nameEnd);
        if (at(i) != '>') notXml();
        return i + 1;
    }

    // A processing instruction or the declaration, its target beginning at `i`.
    std::size_t question(std::size_t i) {
        if (!isNameStart(at(i))) notXml();
        const std::size_t targetEnd = scanName(i);
        if (at(targetEnd) == 0) notXml();
        const std::string_view target = m_text.substr(i, targetEnd - i);
        const bool declaration = target.size() == 3 && (target[0] | ' ') == 'x' &&
                                 (target[1] | ' ') == 'm' && (target[2] | ' ') == 'l';
        if (declaration && !m_open.empty()) notXml();
        const char next = at(targetEnd);
        if (next == '?') {
            if (at(targetEnd + 1) != '>') notXml();
            return targetEnd + 2;
        }
        if (!isSpace(next)) notXml();
        const std::size_t value = skipSpace(targetEnd + 1);
        const std::size_t end = find(value, "?>");
        if (!declaration) return end + 2;
        // The declaration's attributes are read as a start tag's, its '?' as a '/', which
        // stays: a later declaration's end is looked for past it.
        m_bytes[end] = '/';
        m_open.push_back({target, Element::kNoParent, true});
        return attributes(value);
    }

    // A comment, CDATA section or document type, after "<!" at `i`.
    std::size_t exclamation(std::size_t i) {
        if (at(i) == '-') {
            if (at(i + 1) != '-') notXml();
            return find(i + 2, "-->") + 3;
        }
        if (at(i) == '[') {
            for (const char c : std::string_view("CDATA[")) {
                if (at(++i) != c) notXml();
            }
            return find(i + 1, "]]>") + 3;
        }
        for (std::size_t k = 0; k < 7; ++k) {
            if (at(i + k) != "DOCTYPE"[k]) notXml();
        }
        if (!m_open.empty()) notXml();
        return doctypeGroup(i) + 1;
    }

    // A document type from "<!" (the '!' at `i` - 1) to its closing '>', which it gives:
    // groups nested in it, and quoted strings, processing instructions and comments,
    // whose '>' do not count.
    std::size_t doctypeGroup(std::size_t i) {
        std::size_t depth = 0;
        while (at(i) != 0) {
            if (at(i) == '<' && at(i + 1) == '!' && at(i + 2) != '-') {
                if (at(i + 2) == '[') {
                    i = doctypeIgnore(i + 3);
                } else {
                    i += 2;
                    ++depth;
                }
            } else if (at(i) == '<' || at(i) == '"' || at(i) == '\'') {
                i = doctypePrimitive(i);
            } else if (at(i) == '>') {
                if (depth == 0) return i;
                --depth;
                ++i;
            } else {
                ++i;
            }
        }
        notXml();
    }

    std::size_t doctypePrimitive(std::size_t i) {
        const char c = at(i);
        if (c == '"' || c == '\'') {
            std::size_t close = i + 1;
            while (at(close) != c) {
                if (at(close) == 0) notXml();
                ++close;
            }
            return close + 1;
        }
        if (at(i + 1) == '?') return find(i + 2, "?>") + 2;
        if (at(i + 1) == '!' && at(i + 2) == '-' && at(i + 3) == '-') return find(i + 4, "-->") + 3;
        notXml();
    }

    // A conditional section inside a document type, after its "<![".
    std::size_t doctypeIgnore(std::size_t i) {
        std::size_t depth = 0;
        while (at(i) != 0) {
            if (at(i) == '<' && at(i + 1) == '!' && at(i + 2) == '[') {
                i += 3;
                ++depth;
            } else if (at(i) == ']' && at(i + 1) == ']' && at(i + 2) == '>') {
                i += 3;
                if (depth == 0) return i;
                --depth;
            } else {
                ++i;
            }
        }
        notXml();
    }

    // The text as written, and as read: pugixml changes a declaration's end as it reads.
    std::string_view m_text;
    std::string m_bytes;
    std::vector<Open> m_open;
    Document m_document;
};

}  // namespace

ManifestText::Document readXml(std::string_view text) { return Reader(text).read(); }

std::string setLevelWithOwnReader(const std::string& manifest, ExecutionLevel level) {
    return ManifestText::setLevel(manifest, level, readXml);
}

}  // namespace Kesto
