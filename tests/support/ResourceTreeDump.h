// Test support: a resource tree as text, every field of every element, so that a test
// can tell that an operation changed nothing or compare two trees in one assertion.
// Without addresses, the fields that only say where something lay are left out
// (elementRva, the entries' OffsetToData, a named entry's Name, a leaf's OffsetToData),
// which compares a tree with its rebuilt and re-read copy.
#pragma once

#include <cstdio>
#include <string>

#include <kesto/ResourceElement.h>

namespace KestoTest {

inline std::string dumpResourceTree(const Kesto::ResourceElement* element,
                                    bool withAddresses = true, int depth = 0) {
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    if (element == nullptr) {
        return indent + "(no element)\n";
    }
    char line[200];
    if (element->isLeaf()) {
        const auto& leaf = static_cast<const Kesto::ResourceLeaf&>(*element);
        std::snprintf(
            line, sizeof line, "leaf at %08X: data %08X size %u code page %u reserved %u:",
            withAddresses ? leaf.getElementRva() : 0, withAddresses ? leaf.getOffsetToData() : 0,
            leaf.getSize(), leaf.getCodePage(), leaf.getReserved());
        std::string text = indent + line;
        for (std::uint8_t byte : leaf.viewData()) {
            std::snprintf(line, sizeof line, " %02X", byte);
            text += line;
        }
        return text + "\n";
    }
    const auto& node = static_cast<const Kesto::ResourceNode&>(*element);
    std::snprintf(line, sizeof line, "node at %08X: %08X %08X %u.%u named %u id %u\n",
                  withAddresses ? node.getElementRva() : 0, node.getCharacteristics(),
                  node.getTimeDateStamp(), node.getMajorVersion(), node.getMinorVersion(),
                  node.getNumberOfNamedEntries(), node.getNumberOfIdEntries());
    std::string text = indent + line;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        const bool named = node.getEntry(i).hasName();
        std::snprintf(line, sizeof line, "entry %08X %08X \"",
                      withAddresses || !named ? node.getChildId(i) : 0,
                      withAddresses ? node.getChildOffsetToData(i) : 0);
        text += indent + "- " + line + node.getChildName(i) + "\"\n";
        text += dumpResourceTree(node.getChild(i), withAddresses, depth + 2);
    }
    return text;
}

}  // namespace KestoTest
