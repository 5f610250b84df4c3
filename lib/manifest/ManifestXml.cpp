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

// The end of the document element in `text`: the end of the text without the
// whitespace, comments and processing instructions that may follow the element.
std::size_t rootElementEnd(std::string_view text) {
    std::size_t end = text.size();
    while (true) {
        while (end > 0 &&
               std::string_view(" \t\r\n").find(text[end - 1]) != std::string_view::npos) {
            --end;
        }
        const std::string_view rest = text.substr(0, end);
        std::size_t start = std::string_view::npos;
        if (rest.ends_with("-->")) {
            start = rest.rfind("<!--");
        } else if (rest.ends_with("?>")) {
            start = rest.rfind("<?");
        }
        if (start == std::string_view::npos) {
            return end;
        }
        end = start;
    }
}

// The changed document. pugixml keeps no whitespace outside the document element, so
// the text around that element is taken from the original as it was, and only the
// element is printed anew, raw: its own whitespace kept, nothing indented afresh.
std::string print(const pugi::xml_document& document, std::string_view text) {
    const pugi::xml_node root = document.document_element();
    const std::string_view name = root.name();
    const std::ptrdiff_t at = root.offset_debug();
    const std::size_t end = rootElementEnd(text);
    std::ostringstream out;
    if (at >= 1 && static_cast<std::size_t>(at) + name.size() <= end &&
        text[static_cast<std::size_t>(at) - 1] == '<' &&
        text.substr(static_cast<std::size_t>(at), name.size()) == name) {
        out << text.substr(0, static_cast<std::size_t>(at) - 1);
        root.print(out, "", pugi::format_raw, pugi::encoding_utf8);
        out << text.substr(end);
    } else {
        // A text in another encoding than UTF-8: printed whole, in UTF-8.
        document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    }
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
