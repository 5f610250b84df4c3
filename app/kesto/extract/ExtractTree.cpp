// Flattening the resource tree: three levels below the root, checked at each step.
#include "ExtractTree.h"

#include <memory>
#include <string_view>

#include <kesto/PeFormat.h>
#include <kesto/report/DumpNames.h>

namespace Kesto::Tool::Extract {
namespace {

// The field that does not apply gets a fixed value, 0 or an empty name. EntryKey compares all its
// fields, so a leftover value there would make equal keys differ.
EntryKey keyOf(const Kesto::ResourceEntry& entry) {
    if (entry.hasName()) return {true, 0, entry.getNameText()};
    return {false, entry.getName(), {}};
}

// isLeaf() is what makes the static_cast valid. A missing element and one of the wrong kind both
// give null, so callers need a single test for either; asLeaf() is the counterpart.
const Kesto::ResourceNode* asNode(const Kesto::ResourceElement* element) {
    return element != nullptr && !element->isLeaf()
               ? static_cast<const Kesto::ResourceNode*>(element)
               : nullptr;
}

const Kesto::ResourceLeaf* asLeaf(const Kesto::ResourceElement* element) {
    return element != nullptr && element->isLeaf()
               ? static_cast<const Kesto::ResourceLeaf*>(element)
               : nullptr;
}

std::string shownName(const std::string& name) {
    if (name.size() <= kShownNameBytes) return name;
    // A name of 100 bytes becomes its first 77 bytes plus "...", 80 in total. A name of exactly 80
    // bytes is left whole.
    return name.substr(0, kShownNameBytes - 3) + "...";
}

}  // namespace

std::string typeWord(const EntryKey& type) {
    if (type.named) return shownName(type.name);
    const std::string_view word = Kesto::Report::resourceTypeWord(type.id);
    return word.empty() ? std::to_string(type.id) : std::string(word);
}

std::string keyText(const EntryKey& key) {
    return key.named ? shownName(key.name) : std::to_string(key.id);
}

// Walks exactly three nested levels without recursion, so a tree that is nested deeper or leads
// back to itself cannot extend the walk: a table found where data is expected is reported and
// skipped. Damage costs only the entry it is found in, and its siblings are still visited.
std::vector<ResourceTypeItem> flattenResources(const Kesto::ResourceDirectory& directory,
                                               std::vector<TreeWarning>& warnings) {
    std::vector<ResourceTypeItem> types;
    const Kesto::ResourceNode& root = *directory.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        const Kesto::ResourceEntry& typeEntry = root.getEntry(t);
        ResourceTypeItem type{keyOf(typeEntry), {}};
        const std::string typeText = typeWord(type.key);
        std::shared_ptr<const EntryKey> warnedType;  // made at the type's first warning
        // Copies the key out of `type`, so it may only be called before `type` is moved into the
        // result at the end of the loop body. Later warnings of the same type reuse the shared
        // copy.
        const auto warn = [&](std::string text) {
            if (!warnedType) warnedType = std::make_shared<const EntryKey>(type.key);
            warnings.push_back({warnedType, std::move(text)});
        };
        const Kesto::ResourceNode* typeNode = asNode(typeEntry.getElement());
        if (typeNode == nullptr) {
            warn("type " + typeText + " leads to no directory table");
            continue;
        }
        for (std::uint32_t r = 0; r < typeNode->getNumberOfChildren(); ++r) {
            const Kesto::ResourceEntry& resourceEntry = typeNode->getEntry(r);
            ResourceItem resource{keyOf(resourceEntry), {}};
            const std::string where = typeText + " " + keyText(resource.key);
            const Kesto::ResourceNode* resourceNode = asNode(resourceEntry.getElement());
            if (resourceNode == nullptr) {
                warn(where + " leads to no language table");
                continue;
            }
            for (std::uint32_t l = 0; l < resourceNode->getNumberOfChildren(); ++l) {
                const Kesto::ResourceEntry& languageEntry = resourceNode->getEntry(l);
                const EntryKey language = keyOf(languageEntry);
                const Kesto::ResourceLeaf* leaf = asLeaf(languageEntry.getElement());
                if (leaf == nullptr) {
                    warn(where + " language " + keyText(language) + " leads to no data entry");
                    continue;
                }
                // The reader leaves the data empty when the bytes a data entry names lie
                // outside the resource section; a stored size of 0 is an empty resource.
                if (leaf->viewData().empty() && leaf->getSize() != 0) {
                    warn(where + " language " + keyText(language) +
                         ": its data lies outside the resource section");
                    continue;
                }
                // Stores a view, not a copy, so the result is usable only as long as the directory
                // keeps its data.
                resource.languages.push_back({language, leaf->viewData()});
            }
            // Keeps the promise that a listed resource has at least one language. The extra
            // warning is for a table that was empty from the start; if its entries were dropped
            // above, each has already been reported.
            if (resource.languages.empty()) {
                if (resourceNode->getNumberOfChildren() == 0) {
                    warn(where + " has no language");
                }
                continue;
            }
            type.resources.push_back(std::move(resource));
        }
        // A type whose resources were all skipped is still added, with an empty list. Only a type
        // without a directory table is absent from the result.
        types.push_back(std::move(type));
    }
    return types;
}

}  // namespace Kesto::Tool::Extract
