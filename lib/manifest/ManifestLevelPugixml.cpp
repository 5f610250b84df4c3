// requestedExecutionLevel set in a manifest, the native build's way: pugixml checks the
// document and finds the elements, and the change is made in the text itself
// (ManifestText.cpp).
#include <kesto/ManifestXml.h>

#include <pugixml.hpp>

#include <kesto/Exceptions.h>

#include "ManifestText.h"

namespace Kesto {
namespace {

using ManifestText::Document;
using ManifestText::Element;
using ManifestText::notXml;

// Line ends as written: the loader does not care, but a reviewer of the change does.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) |
                                   pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_ws_pcdata;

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

// The element as the edit sees it, its name that of the text.
Element elementOf(const pugi::xml_node& node, std::size_t parent, std::string_view text) {
    Element element;
    element.parent = parent;
    element.level = node.attribute("level").value();
    element.nameOffset = nameOffset(node, text);
    element.name = text.substr(element.nameOffset, std::string_view(node.name()).size());
    return element;
}

// The document of the UTF-8 `text`; throws unless pugixml accepts it.
Document readWithPugixml(std::string_view text) {
    pugi::xml_document tree;
    const pugi::xml_parse_result parsed =
        tree.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    const pugi::xml_node root = tree.document_element();
    if (!parsed || !root) {
        notXml();
    }
    Document document;
    // The document element's subtree in document order, without recursion.
    std::size_t parent = Element::kNoParent;
    pugi::xml_node node = root;
    for (;;) {
        if (node.type() == pugi::node_element) {
            document.elements.push_back(elementOf(node, parent, text));
            if (node.first_child()) {
                parent = document.elements.size() - 1;
                node = node.first_child();
                continue;
            }
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
            parent = document.elements[parent].parent;
        }
        if (node == root) break;
        node = node.next_sibling();
    }
    return document;
}

}  // namespace

std::string setRequestedExecutionLevel(const std::string& manifest, ExecutionLevel level) {
    return ManifestText::setLevel(manifest, level, readWithPugixml);
}

}  // namespace Kesto
