// requestedExecutionLevel set in a manifest. pugixml checks the document and finds the
// elements; the change is then made in the text itself, so that everything else stays
// as it was written (quotes, empty elements, attribute order, whitespace, line ends).
#include <kesto/ManifestXml.h>

#include <pugixml.hpp>

#include <sstream>
#include <vector>

#include <kesto/Exceptions.h>

namespace Kesto {
namespace {

constexpr std::string_view kMinimalManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "</assembly>\n";
constexpr const char* kTrustInfoNamespace = "urn:schemas-microsoft-com:asm.v3";

// The part of an element's name after its namespace prefix: manifests spell trustInfo
// as "trustInfo", "asmv3:trustInfo" or "ms_asmv2:trustInfo".
std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string prefixOf(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view local) {
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && localName(child) == local) {
            return child;
        }
    }
    return {};
}

// The child with that local name, added with the parent's prefix when missing.
pugi::xml_node childOrNew(pugi::xml_node parent, std::string_view local) {
    if (pugi::xml_node child = childNamed(parent, local)) {
        return child;
    }
    return parent.append_child((prefixOf(parent) + std::string(local)).c_str());
}

void setAttribute(pugi::xml_node node, const char* name, const char* value) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        attribute = node.append_attribute(name);
    }
    attribute.set_value(value);
}

constexpr std::string_view kWhitespace = " \t\r\n";

// True when `prefix` holds only what may come before the document element and pugixml
// does not keep as written: a byte order mark, whitespace, the declaration, comments and
// processing instructions.
bool isPrologue(std::string_view prefix) {
    if (prefix.starts_with("\xEF\xBB\xBF")) {
        prefix.remove_prefix(3);
    }
    while (true) {
        const std::size_t start = prefix.find_first_not_of(kWhitespace);
        if (start == std::string_view::npos) {
            return true;
        }
        prefix.remove_prefix(start);
        std::size_t end = std::string_view::npos;
        if (prefix.starts_with("<!--")) {
            end = prefix.find("-->", 4);
            end = end == std::string_view::npos ? end : end + 3;
        } else if (prefix.starts_with("<?")) {
            end = prefix.find("?>", 2);
            end = end == std::string_view::npos ? end : end + 2;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        prefix.remove_prefix(end);
    }
}

[[noreturn]] void notXml() {
    throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNotXml);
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
// parser has accepted: anything else is refused as no XML.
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

// Where the name of `element` begins in `text`, the text it was parsed from.
std::size_t nameOffset(const pugi::xml_node& element, std::string_view text) {
    const std::ptrdiff_t at = element.offset_debug();
    const std::string_view name = element.name();
    if (at < 1 || static_cast<std::size_t>(at) + name.size() > text.size() ||
        text[static_cast<std::size_t>(at) - 1] != '<' ||
        text.substr(static_cast<std::size_t>(at), name.size()) != name) {
        notXml();
    }
    return static_cast<std::size_t>(at);
}

std::string quoted(std::string_view value, char quote) {
    return quote + std::string(value) + quote;
}

// The level set in the text of a UTF-8 manifest that the parser has accepted: the
// value of an existing level attribute replaced, or the attribute added after the
// element's others, or the missing elements added as the last child of the innermost
// one there is. New attributes take the quotes of the document element's first one.
std::string editText(std::string_view text, const pugi::xml_node& assembly, ExecutionLevel level) {
    const std::string_view name = executionLevelName(level);
    const StartTag assemblyTag = startTag(text, nameOffset(assembly, text));
    const char quote = assemblyTag.quote != 0 ? assemblyTag.quote : '"';
    std::string edited(text);

    const pugi::xml_node trustInfo = childNamed(assembly, "trustInfo");
    const pugi::xml_node security =
        trustInfo ? childNamed(trustInfo, "security") : pugi::xml_node();
    const pugi::xml_node privileges =
        security ? childNamed(security, "requestedPrivileges") : pugi::xml_node();
    const pugi::xml_node request =
        privileges ? childNamed(privileges, "requestedExecutionLevel") : pugi::xml_node();
    if (request) {
        const StartTag tag = startTag(text, nameOffset(request, text));
        for (const RawAttribute& attribute : tag.attributes) {
            if (attribute.name == "level") {
                return edited.replace(attribute.valueBegin,
                                      attribute.valueEnd - attribute.valueBegin, name);
            }
        }
        return edited.insert(tag.attributesEnd, " level=" + quoted(name, quote));
    }

    // The missing elements, innermost first, each inside the next.
    const pugi::xml_node parent = privileges  ? privileges
                                  : security  ? security
                                  : trustInfo ? trustInfo
                                              : assembly;
    const std::string prefix = trustInfo ? prefixOf(parent) : std::string();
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
    const StartTag tag = startTag(text, nameOffset(parent, text));
    if (!tag.empty) {
        return edited.insert(endTagOf(text, tag.end), added);
    }
    // An empty element gets an end tag to hold them.
    return edited.replace(tag.attributesEnd, tag.end - tag.attributesEnd,
                          ">" + added + "</" + parent.name() + ">");
}

// The changed document. pugixml keeps no whitespace outside the document element: the
// text before the element is taken from the original as it was, when it is only a
// prologue, and otherwise (text in another encoding than UTF-8, a document type, bytes
// pugixml skipped) its nodes are printed, each followed by a line end. The element and
// what follows it are printed raw (their own whitespace kept, nothing indented afresh),
// each node after the element on a line of its own, and the original's whitespace at
// the very end comes last. Printing the result again gives the same text.
std::string print(const pugi::xml_document& document, std::string_view text) {
    const pugi::xml_node root = document.document_element();
    const std::string_view name = root.name();
    const std::ptrdiff_t at = root.offset_debug();
    const bool located = at >= 1 && static_cast<std::size_t>(at) + name.size() <= text.size() &&
                         text[static_cast<std::size_t>(at) - 1] == '<' &&
                         text.substr(static_cast<std::size_t>(at), name.size()) == name;
    const std::string_view original =
        located ? text.substr(0, static_cast<std::size_t>(at) - 1) : std::string_view();
    std::ostringstream out;
    std::string_view lineEnd = "\n";
    if (located && isPrologue(original)) {
        out << original;
        if (original.ends_with("\r\n")) {
            lineEnd = "\r\n";
        }
    } else {
        for (pugi::xml_node node = document.first_child(); node != root;
             node = node.next_sibling()) {
            node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
            out << lineEnd;
        }
    }
    root.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    for (pugi::xml_node node = root.next_sibling(); node; node = node.next_sibling()) {
        out << lineEnd;
        node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    }
    const std::size_t last = text.find_last_not_of(kWhitespace);
    out << text.substr(last == std::string_view::npos ? text.size() : last + 1);
    return out.str();
}

// Line ends as written: the loader does not care, but a reviewer of the change does.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) |
                                   pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_ws_pcdata;

// The document's assembly element; throws unless `text` is a manifest.
pugi::xml_node parseManifest(pugi::xml_document& document, std::string_view text,
                             pugi::xml_encoding& encoding) {
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    if (!parsed) {
        notXml();
    }
    encoding = parsed.encoding;
    pugi::xml_node assembly = document.document_element();
    if (!assembly || localName(assembly) != "assembly") {
        throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNoAssembly);
    }
    return assembly;
}

// The level set in the parsed tree, printed: for a manifest in another encoding than
// UTF-8, whose text the parser converted, so that its positions are not those of the
// text. The result is UTF-8.
std::string editTree(pugi::xml_document& document, pugi::xml_node assembly, std::string_view text,
                     ExecutionLevel level) {
    pugi::xml_node trustInfo = childNamed(assembly, "trustInfo");
    if (!trustInfo) {
        trustInfo = assembly.append_child("trustInfo");
        trustInfo.append_attribute("xmlns").set_value(kTrustInfoNamespace);
    }
    pugi::xml_node privileges =
        childOrNew(childOrNew(trustInfo, "security"), "requestedPrivileges");
    const bool added = !childNamed(privileges, "requestedExecutionLevel");
    pugi::xml_node request = childOrNew(privileges, "requestedExecutionLevel");
    setAttribute(request, "level", std::string(executionLevelName(level)).c_str());
    if (added) {
        setAttribute(request, "uiAccess", "false");
    }
    return print(document, text);
}

// The level attribute of the manifest's requestedExecutionLevel, empty without one.
std::string levelOf(const pugi::xml_node& assembly) {
    pugi::xml_node node = assembly;
    for (const std::string_view local :
         {"trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"}) {
        node = childNamed(node, local);
        if (!node) {
            return {};
        }
    }
    return node.attribute("level").value();
}

}  // namespace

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

std::string setRequestedExecutionLevel(const std::string& manifest, ExecutionLevel level) {
    const std::string_view text =
        manifest.find_first_not_of(" \t\r\n") == std::string::npos ? kMinimalManifest : manifest;
    pugi::xml_document document;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    const pugi::xml_node assembly = parseManifest(document, text, encoding);
    std::string edited = encoding == pugi::encoding_utf8
                             ? editText(text, assembly, level)
                             : editTree(document, assembly, text, level);
    // What is written must read back with the level set; a text the parser reads
    // otherwise than the edit did is refused rather than written.
    pugi::xml_document check;
    if (levelOf(parseManifest(check, edited, encoding)) != executionLevelName(level)) {
        notXml();
    }
    return edited;
}

}  // namespace Kesto
