// The level edit made in a manifest's text, on the elements an XML reader found: only
// the level changes or the missing elements are added, and everything else stays as it
// was written (quotes, empty elements, attribute order, whitespace, line ends).
#include "ManifestText.h"

#include <kesto/Exceptions.h>
#include <kesto/TextEncoding.h>

namespace Kesto {

std::optional<ExecutionLevel> parseExecutionLevel(std::string_view text) {
    for (ExecutionLevel level : {ExecutionLevel::asInvoker, ExecutionLevel::highestAvailable,
                                 ExecutionLevel::requireAdministrator}) {
        if (text == executionLevelName(level)) {
            return level;
        }
    }
    return std::nullopt;
}

std::string_view executionLevelName(ExecutionLevel level) {
    switch (level) {
        case ExecutionLevel::asInvoker:
            return "asInvoker";
        case ExecutionLevel::highestAvailable:
            return "highestAvailable";
        case ExecutionLevel::requireAdministrator:
            return "requireAdministrator";
    }
    return "asInvoker";
}

}  // namespace Kesto

namespace Kesto::ManifestText {
namespace {

constexpr std::string_view kMinimalManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "</assembly>\n";
constexpr std::string_view kTrustInfoNamespace = "urn:schemas-microsoft-com:asm.v3";
constexpr std::string_view kWhitespace = " \t\r\n";

// The part of an element's name after its namespace prefix: manifests spell trustInfo
// as "trustInfo", "asmv3:trustInfo" or "ms_asmv2:trustInfo".
std::string_view localName(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string prefixOf(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// The first child of the element at `parent` with that local name.
const Element* childNamed(const Document& document, const Element* parent, std::string_view local) {
    if (parent == nullptr) return nullptr;
    const std::size_t index = static_cast<std::size_t>(parent - document.elements.data());
    for (std::size_t i = index + 1; i < document.elements.size(); ++i) {
        const Element& element = document.elements[i];
        if (element.parent == index && localName(element.name) == local) return &element;
    }
    return nullptr;
}

bool isSpace(char c) { return kWhitespace.find(c) != std::string_view::npos; }

// Where `end` ends, searched from `from`.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    if (at == std::string_view::npos) {
        notXml();
    }
    return at + end.size();
}

// A start tag as written: where its attributes end (after the last value's quote, or
// after the name) and where the tag ends (after its '>'), whether it is an empty
// element ("/>"), and each attribute's name and value as written.
struct RawAttribute {
    std::string_view name;
    std::size_t valueBegin;
    std::size_t valueEnd;
};
struct StartTag {
    std::size_t attributesEnd = 0;
    std::size_t end = 0;
    bool empty = false;
    char quote = 0;  // that of its first attribute, 0 without attributes
    std::vector<RawAttribute> attributes;
};

// The start tag whose name begins at `at` (just after its '<'), in a document the
// reader has accepted: anything else is refused as no XML.
StartTag startTag(std::string_view text, std::size_t at) {
    StartTag tag;
    std::size_t i = at;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
    tag.attributesEnd = i;
    for (;;) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) notXml();
        if (text[i] == '>' || text.substr(i, 2) == "/>") {
            tag.empty = text[i] == '/';
            tag.end = i + (tag.empty ? 2 : 1);
            return tag;
        }
        const std::size_t name = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != '/' &&
               text[i] != '>') {
            ++i;
        }
        const std::size_t nameEnd = i;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') notXml();
        ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) notXml();
        const char quote = text[i];
        const std::size_t close = text.find(quote, i + 1);
        if (close == std::string_view::npos) notXml();
        if (tag.quote == 0) tag.quote = quote;
        tag.attributes.push_back({text.substr(name, nameEnd - name), i + 1, close});
        i = close + 1;
        tag.attributesEnd = i;
    }
}

// Where the end tag of the element whose start tag ends at `from` begins: past the
// comments, CDATA sections, processing instructions and elements inside it.
std::size_t endTagOf(std::string_view text, std::size_t from) {
    std::size_t depth = 1;
    for (std::size_t at = text.find('<', from); at != std::string_view::npos;
         at = text.find('<', at)) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = after(text, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = after(text, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = after(text, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = after(text, at + 2, ">");
        } else if (rest.starts_with("</")) {
            if (--depth == 0) {
                return at;
            }
            at = after(text, at + 2, ">");
        } else {
            const StartTag tag = startTag(text, at + 1);
            depth += tag.empty ? 0 : 1;
            at = tag.end;
        }
    }
    notXml();
}

enum class Encoding { utf8, utf16le, utf16be, utf32le, utf32be, latin1 };

// The value of the declaration's encoding attribute: where it begins and its length, in
// a text that begins with a declaration; nullopt without one.
struct Span {
    std::size_t begin;
    std::size_t size;
};
std::optional<Span> declaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml") || text.size() < 6 || !isSpace(text[5])) return std::nullopt;
    const std::size_t end = text.find("?>", 6);
    const std::size_t at = text.find("encoding", 6);
    if (at == std::string_view::npos || at > end) return std::nullopt;
    std::size_t i = text.find_first_not_of(kWhitespace, at + 8);
    if (i == std::string_view::npos || text[i] != '=') return std::nullopt;
    i = text.find_first_not_of(kWhitespace, i + 1);
    if (i == std::string_view::npos || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos || close > end) return std::nullopt;
    return Span{i + 1, close - i - 1};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | ' ') != (b[i] | ' ')) return false;
    }
    return true;
}

// The encoding of a manifest as an XML reader tells it: a byte order mark, else the
// bytes of its first character ('<'), else a declaration that names Latin-1.
Encoding encodingOf(std::string_view text) {
    if (text.size() < 4) return Encoding::utf8;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned d0 = byte(0), d1 = byte(1), d2 = byte(2), d3 = byte(3);
    if (d0 == 0 && d1 == 0 && d2 == 0xFE && d3 == 0xFF) return Encoding::utf32be;
    if (d0 == 0xFF && d1 == 0xFE && d2 == 0 && d3 == 0) return Encoding::utf32le;
    if (d0 == 0xFE && d1 == 0xFF) return Encoding::utf16be;
    if (d0 == 0xFF && d1 == 0xFE) return Encoding::utf16le;
    if (d0 == 0xEF && d1 == 0xBB && d2 == 0xBF) return Encoding::utf8;
    if (d0 == 0 && d1 == 0 && d2 == 0 && d3 == '<') return Encoding::utf32be;
    if (d0 == '<' && d1 == 0 && d2 == 0 && d3 == 0) return Encoding::utf32le;
    if (d0 == 0 && d1 == '<') return Encoding::utf16be;
    if (d0 == '<' && d1 == 0) return Encoding::utf16le;
    if (const std::optional<Span> declared = declaredEncoding(text)) {
        const std::string_view name = text.substr(declared->begin, declared->size);
        if (equalsIgnoringCase(name, "iso-8859-1") || equalsIgnoringCase(name, "latin1")) {
            return Encoding::latin1;
        }
    }
    return Encoding::utf8;
}

// The text's code units of `width` bytes, in the byte order given; a last, cut unit is
// dropped.
std::uint32_t unitAt(std::string_view text, std::size_t index, std::size_t width, bool big) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const auto byte =
            static_cast<unsigned char>(text[index * width + (big ? k : width - 1 - k)]);
        unit = (unit << 8) | byte;
    }
    return unit;
}

std::string utf8Of(std::string_view text, Encoding encoding) {
    std::string out;
    switch (encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be: {
            std::u16string units(text.size() / 2, u'\0');
            for (std::size_t i = 0; i < units.size(); ++i) {
                units[i] = static_cast<char16_t>(unitAt(text, i, 2, encoding == Encoding::utf16be));
            }
            return utf16ToUtf8(units);
        }
        case Encoding::utf32le:
        case Encoding::utf32be:
            for (std::size_t i = 0; i < text.size() / 4; ++i) {
                appendUtf8(out, unitAt(text, i, 4, encoding == Encoding::utf32be));
            }
            return out;
        case Encoding::latin1:
            for (const char c : text) appendUtf8(out, static_cast<unsigned char>(c));
            return out;
        case Encoding::utf8:
            break;
    }
    return std::string(text);
}

std::string quoted(std::string_view value, char quote) {
    return quote + std::string(value) + quote;
}

}  // namespace

void notXml() { throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNotXml); }

std::string_view documentText(const std::string& manifest) {
    return manifest.find_first_not_of(kWhitespace) == std::string::npos ? kMinimalManifest
                                                                        : manifest;
}

std::optional<std::string> convertedToUtf8(std::string_view text) {
    const Encoding encoding = encodingOf(text);
    if (encoding == Encoding::utf8) return std::nullopt;
    std::string converted = utf8Of(text, encoding);
    // The declaration, if any, follows the byte order mark.
    const std::size_t start = converted.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (const std::optional<Span> declared =
            declaredEncoding(std::string_view(converted).substr(start))) {
        converted.replace(start + declared->begin, declared->size, "UTF-8");
    }
    return converted;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void checkAssembly(const Document& document) {
    if (document.elements.empty() || localName(document.elements.front().name) != "assembly") {
        throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNoAssembly);
    }
}

// New attributes take the quotes of the document element's first one.
std::string editText(std::string_view text, const Document& document, ExecutionLevel level) {
    const Element& assembly = document.elements.front();
    const std::string_view name = executionLevelName(level);
    const StartTag assemblyTag = startTag(text, assembly.nameOffset);
    const char quote = assemblyTag.quote != 0 ? assemblyTag.quote : '"';
    std::string edited(text);

    const Element* trustInfo = childNamed(document, &assembly, "trustInfo");
    const Element* security = childNamed(document, trustInfo, "security");
    const Element* privileges = childNamed(document, security, "requestedPrivileges");
    const Element* request = childNamed(document, privileges, "requestedExecutionLevel");
    if (request != nullptr) {
        const StartTag tag = startTag(text, request->nameOffset);
        for (const RawAttribute& attribute : tag.attributes) {
            if (attribute.name == "level") {
                return edited.replace(attribute.valueBegin,
                                      attribute.valueEnd - attribute.valueBegin, name);
            }
        }
        return edited.insert(tag.attributesEnd, " level=" + quoted(name, quote));
    }

    // The missing elements, innermost first, each inside the next.
    const Element& parent = privileges  ? *privileges
                            : security  ? *security
                            : trustInfo ? *trustInfo
                                        : assembly;
    const std::string prefix = trustInfo ? prefixOf(parent.name) : std::string();
    std::string added = "<" + prefix + "requestedExecutionLevel level=" + quoted(name, quote) +
                        " uiAccess=" + quoted("false", quote) + "/>";
    if (!privileges)
        added =
            "<" + prefix + "requestedPrivileges>" + added + "</" + prefix + "requestedPrivileges>";
    if (!security) added = "<" + prefix + "security>" + added + "</" + prefix + "security>";
    if (!trustInfo) {
        added =
            "<trustInfo xmlns=" + quoted(kTrustInfoNamespace, quote) + ">" + added + "</trustInfo>";
    }
    const StartTag tag = startTag(text, parent.nameOffset);
    if (!tag.empty) {
        return edited.insert(endTagOf(text, tag.end), added);
    }
    // An empty element gets an end tag to hold them.
    return edited.replace(tag.attributesEnd, tag.end - tag.attributesEnd,
                          ">" + added + "</" + std::string(parent.name) + ">");
}

std::string levelOf(const Document& document) {
    const Element* node = document.elements.empty() ? nullptr : &document.elements.front();
    for (const std::string_view local :
         {"trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"}) {
        node = childNamed(document, node, local);
        if (node == nullptr) return {};
    }
    return node->level;
}

}  // namespace Kesto::ManifestText
