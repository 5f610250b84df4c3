// requestedExecutionLevel set in a manifest through pugixml, keeping the rest of the
// document as it was written (whitespace, comments, declaration).
#include <kesto/ManifestXml.h>

#include <pugixml.hpp>

#include <sstream>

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
    // Line ends as written: the loader does not care, but a reviewer of the change does.
    const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_declaration |
                             pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata;
    if (!document.load_buffer(text.data(), text.size(), options, pugi::encoding_auto)) {
        throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNotXml);
    }
    pugi::xml_node assembly = document.document_element();
    if (!assembly || localName(assembly) != "assembly") {
        throw Exceptions::InvalidFormat(Units::Manifest, kLocationManifestNoAssembly);
    }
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

}  // namespace Kesto
