// Finding, setting and removing one resource by type, name and language.
#include <kesto/ResourceEdit.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <kesto/Exceptions.h>

namespace Kesto {
namespace {

// Both casts rely on `isLeaf()` alone to tell the two kinds apart. Null gives null, so the result
// of `getChild` can be passed in unchecked and one null test covers both an empty entry and one of
// the wrong kind.
ResourceNode* asNode(ResourceElement* element) {
    return (element != nullptr && !element->isLeaf()) ? static_cast<ResourceNode*>(element)
                                                      : nullptr;
}

ResourceLeaf* asLeaf(ResourceElement* element) {
    return (element != nullptr && element->isLeaf()) ? static_cast<ResourceLeaf*>(element)
                                                     : nullptr;
}

// A linear scan, so it also finds entries in a tree whose entries are out of order. Among
// duplicates the first in stored order wins, and every lookup and edit here goes by that one.
std::optional<std::uint32_t> indexOf(const ResourceNode& node, const ResourceName& name) {
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        if (name.matches(node.getEntry(i))) {
            return i;
        }
    }
    return std::nullopt;
}

// The node the entry matching `name` leads to; nullptr when none matches or it leads
// to no node.
ResourceNode* childNode(const ResourceNode* node, const ResourceName& name) {
    // A null node passes through as null, so lookups chain: a missing type makes the name lookup
    // below it come out null too.
    if (node == nullptr) {
        return nullptr;
    }
    const std::optional<std::uint32_t> index = indexOf(*node, name);
    return index ? asNode(node->getChild(*index)) : nullptr;
}

ResourceNode* typeNode(const ResourceDirectory& tree, const ResourceName& type) {
    return childNode(tree.getRoot(), type);
}

ResourceName nameOf(const ResourceEntry& entry) {
    return entry.hasName() ? ResourceName::fromName(entry.getNameText())
                           : ResourceName::fromId(entry.getName());
}

// The writer stores both counts as they stand in the node, and the reader adds them up to learn
// how many entries follow, so they must be brought up to date after each insertion or removal.
// Five children of which two have names give 2 and 3.
void recount(ResourceNode& node) {
    std::uint32_t named = 0;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        named += node.getEntry(i).hasName() ? 1u : 0u;
    }
    node.setNumberOfNamedEntries(static_cast<std::uint16_t>(named));
    node.setNumberOfIdEntries(static_cast<std::uint16_t>(node.getNumberOfChildren() - named));
}

// Adds an entry for `name` leading to `element` where the loader's binary search expects
// it (named entries first, then ids, each ascending), and recounts. Entries already out
// of order stay where they are.
ResourceElement* insertSorted(ResourceNode& node, const ResourceName& name,
                              std::unique_ptr<ResourceElement> element) {
    ResourceEntry entry(name.isName() ? 0 : name.id, name.name, std::move(element));
    std::uint32_t index = 0;
    // Stops at the first entry that sorts after the new one. With ids 3, 5, 9 a new 6 passes 3 and
    // 5 and lands at index 2; a new named entry stops at the first id at the latest. An equal
    // entry is passed, so the new one would stand behind it.
    while (index < node.getNumberOfChildren() && !(entry < node.getEntry(index))) {
        ++index;
    }
    node.insertChild(index, std::move(entry));
    recount(node);
    // `element` has been moved from by now, so the pointer is fetched back from the node, which
    // owns it.
    return node.getChild(index);
}

// The entry for `name` in `node` must lead to a node, or be absent.
void requireNodeOrAbsent(const ResourceNode* node, const ResourceName& name) {
    // The level above is absent, so nothing below it can be of the wrong kind.
    if (node == nullptr) {
        return;
    }
    const std::optional<std::uint32_t> index = indexOf(*node, name);
    if (index && asNode(node->getChild(*index)) == nullptr) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationEditNotANode);
    }
}

// setResource for bytes copied or moved into the leaf, once every check has passed.
template <typename Bytes>
void setResourceBytes(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                      std::uint16_t language, Bytes&& bytes) {
    ResourceNode& root = *tree.getRoot();
    const ResourceName languageName = ResourceName::fromId(language);
    // Every check before the first change.
    requireNodeOrAbsent(&root, type);
    ResourceNode* typeEntries = childNode(&root, type);
    requireNodeOrAbsent(typeEntries, name);
    ResourceNode* languages = childNode(typeEntries, name);
    // On the language level the rule is reversed: an existing entry has to lead to a leaf, since
    // its data is about to be set.
    if (languages != nullptr) {
        const std::optional<std::uint32_t> index = indexOf(*languages, languageName);
        if (index && asLeaf(languages->getChild(*index)) == nullptr) {
            throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationEditNotANode);
        }
    }

    // After the checks, null can only mean that the entry is absent, so inserting cannot create a
    // second entry for the same type or name.
    if (typeEntries == nullptr) {
        typeEntries = asNode(insertSorted(root, type, std::make_unique<ResourceNode>()));
    }
    if (languages == nullptr) {
        languages = asNode(insertSorted(*typeEntries, name, std::make_unique<ResourceNode>()));
    }
    ResourceLeaf* leaf = nullptr;
    // An existing leaf is reused and keeps its code page and reserved field; only its data and
    // size change.
    if (const std::optional<std::uint32_t> index = indexOf(*languages, languageName)) {
        leaf = asLeaf(languages->getChild(*index));
    } else {
        leaf = asLeaf(insertSorted(*languages, languageName, std::make_unique<ResourceLeaf>()));
    }
    leaf->setData(std::forward<Bytes>(bytes));
    // `setData` leaves `Size` alone; this sets it to the length of the new data, and the writer
    // puts that field into the data entry.
    leaf->makeConsistent();
}

}  // namespace

bool ResourceName::matches(const ResourceEntry& entry) const {
    // An id must not match a named entry: `insertSorted` builds named entries with id 0, so the id
    // test alone could take one for id 0.
    return isName() ? entry.equalName(name) : !entry.hasName() && entry.equalId(id);
}

// Takes the first language of the first resource that has any, in stored order. Types and
// resources that are empty or lead to a leaf are passed over.
std::uint16_t defaultLanguage(const ResourceDirectory& tree) {
    const ResourceNode& root = *tree.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        const ResourceNode* type = asNode(root.getChild(t));
        for (std::uint32_t r = 0; type != nullptr && r < type->getNumberOfChildren(); ++r) {
            const ResourceNode* resource = asNode(type->getChild(r));
            if (resource != nullptr && resource->getNumberOfChildren() > 0) {
                return static_cast<std::uint16_t>(resource->getChildId(0));
            }
        }
    }
    return kDefaultLanguage;
}

std::vector<ResourceName> resourceNames(const ResourceDirectory& tree, const ResourceName& type) {
    std::vector<ResourceName> names;
    if (const ResourceNode* node = typeNode(tree, type)) {
        for (std::uint32_t i = 0; i < node->getNumberOfChildren(); ++i) {
            names.push_back(nameOf(node->getEntry(i)));
        }
    }
    return names;
}

std::vector<std::uint16_t> resourceLanguages(const ResourceDirectory& tree,
                                             const ResourceName& type, const ResourceName& name) {
    std::vector<std::uint16_t> languages;
    if (const ResourceNode* node = childNode(typeNode(tree, type), name)) {
        for (std::uint32_t i = 0; i < node->getNumberOfChildren(); ++i) {
            languages.push_back(static_cast<std::uint16_t>(node->getChildId(i)));
        }
    }
    return languages;
}

// Without a language the first entry in stored order is taken, whichever language it has. The
// result is null when the entry leads to a node, and otherwise points at a leaf the tree still
// owns.
const ResourceLeaf* findResource(const ResourceDirectory& tree, const ResourceName& type,
                                 const ResourceName& name, std::optional<std::uint16_t> language) {
    const ResourceNode* node = childNode(typeNode(tree, type), name);
    if (node == nullptr || node->getNumberOfChildren() == 0) {
        return nullptr;
    }
    if (!language) {
        return asLeaf(node->getChild(0));
    }
    const std::optional<std::uint32_t> index = indexOf(*node, ResourceName::fromId(*language));
    return index ? asLeaf(node->getChild(*index)) : nullptr;
}

void setResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, const ByteVector& bytes) {
    setResourceBytes(tree, type, name, language, bytes);
}

void setResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, ByteVector&& bytes) {
    setResourceBytes(tree, type, name, language, std::move(bytes));
}

void replaceResourceType(ResourceDirectory& tree, const ResourceName& type,
                         std::unique_ptr<ResourceNode> node) {
    ResourceNode& root = *tree.getRoot();
    if (const std::optional<std::uint32_t> index = indexOf(root, type)) {
        root.removeChild(*index);
        // The new entry goes back to the same index, so the order of the types is kept even where
        // they were not sorted.
        root.insertChild(*index,
                         ResourceEntry(type.isName() ? 0 : type.id, type.name, std::move(node)));
        recount(root);
    } else {
        insertSorted(root, type, std::move(node));
    }
}

// Builds a copy of the tree that duplicates only the types in `copied`. The `replaced` type gets
// an entry without an element, and the rest are lent: the copy holds the original subtrees
// themselves. A change made inside a lent subtree therefore outlasts a rollback, so only copied or
// replaced types may be edited. `tree` must outlive this object and has emptied entries until
// `commit` or the destructor runs.
PartialTreeCopy::PartialTreeCopy(ResourceDirectory& tree,
                                 std::initializer_list<ResourceName> copied,
                                 const std::optional<ResourceName>& replaced)
    : m_tree(tree) {
    ResourceNode& root = *tree.getRoot();
    const std::uint32_t count = root.getNumberOfChildren();
    m_slots.resize(count);
    // The copies first, while nothing has changed: a throw leaves the tree as it was.
    bool replacedSeen = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ResourceEntry& entry = root.getEntry(i);
        Slot& slot = m_slots[i];
        // Tested before `copied`, so a type in both is not copied for nothing. Only the first
        // match counts, the same entry that `replaceResourceType` finds; a later duplicate is
        // copied or lent.
        if (replaced && !replacedSeen && replaced->matches(entry)) {
            replacedSeen = true;
            slot.use = Slot::Use::Replace;
        } else if (std::any_of(copied.begin(), copied.end(),
                               [&](const ResourceName& type) { return type.matches(entry); })) {
            slot.use = Slot::Use::Copy;
            // Copying the entry copies its whole subtree. Leaves that refer into the image go on
            // sharing its bytes, while leaves with bytes of their own duplicate them.
            slot.copy = ResourceEntry(entry).releaseElement();
        }
    }
    // Taken out, so that copying the root copies its entries alone.
    for (std::uint32_t i = 0; i < count; ++i) {
        m_slots[i].own = root.releaseChild(i);
    }
    try {
        // Copies the root table and its entries with null elements, so index i means the same
        // entry in the tree, the copy and `m_slots`.
        m_copy = tree;
    } catch (...) {
        // The copy failed before anything was lent, so each subtree is still in its slot and goes
        // back to its index.
        for (std::uint32_t i = 0; i < count; ++i) {
            root.setChild(i, std::move(m_slots[i].own));
        }
        throw;
    }
    ResourceNode& copyRoot = *m_copy.getRoot();
    for (std::uint32_t i = 0; i < count; ++i) {
        Slot& slot = m_slots[i];
        // A `Replace` slot is left without an element, and the writer refuses such an entry, so
        // the type has to be filled in before the copy is rebuilt.
        if (slot.use == Slot::Use::Copy) {
            copyRoot.setChild(i, std::move(slot.copy));
        } else if (slot.use == Slot::Use::Lend) {
            // The raw pointer is noted before ownership moves; the destructor recognises the
            // subtree by it.
            slot.lent = slot.own.get();
            copyRoot.setChild(i, std::move(slot.own));
        }
    }
}

// Without a commit this gives the tree its own subtrees back: originals of copied and replaced
// types from their slots, lent ones out of the copy.
PartialTreeCopy::~PartialTreeCopy() {
    if (m_committed) {
        return;
    }
    // The lent subtrees stand in the copy in the tree's order, entries added or removed
    // between them.
    ResourceNode& root = *m_tree.getRoot();
    ResourceNode& copyRoot = *m_copy.getRoot();
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.own) {
            root.setChild(i, std::move(slot.own));
            continue;
        }
        // Neither owned nor lent: the entry led to no element from the start and stays that way.
        if (slot.lent == nullptr) {
            continue;
        }
        // `at` only moves forward, so one pass over the copy serves all slots. This needs each
        // lent subtree to be still in the copy and in its original relative order; an entry
        // inserted between two of them is simply stepped over.
        while (at < copyRoot.getNumberOfChildren() && copyRoot.getChild(at) != slot.lent) {
            ++at;
        }
        if (at < copyRoot.getNumberOfChildren()) {
            root.setChild(i, copyRoot.releaseChild(at));
        }
    }
}

// The tree takes over the copy together with the lent subtrees. The originals of copied and
// replaced types stay in the slots and are freed with this object, so pointers into them end
// there.
void PartialTreeCopy::commit() noexcept {
    m_tree = std::move(m_copy);
    m_committed = true;
}

// Without a language the whole resource goes, in all its languages. Returns false, with the tree
// unchanged, when there is nothing to remove.
bool removeResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                    std::optional<std::uint16_t> language) {
    ResourceNode& root = *tree.getRoot();
    const std::optional<std::uint32_t> typeIndex = indexOf(root, type);
    ResourceNode* typeEntries = typeIndex ? asNode(root.getChild(*typeIndex)) : nullptr;
    if (typeEntries == nullptr) {
        return false;
    }
    const std::optional<std::uint32_t> nameIndex = indexOf(*typeEntries, name);
    if (!nameIndex) {
        return false;
    }
    if (language) {
        ResourceNode* languages = asNode(typeEntries->getChild(*nameIndex));
        const std::optional<std::uint32_t> languageIndex =
            languages ? indexOf(*languages, ResourceName::fromId(*language)) : std::nullopt;
        if (!languageIndex) {
            return false;
        }
        languages->removeChild(*languageIndex);
        recount(*languages);
        // Other languages remain, so the resource stays. Otherwise the now empty node is removed
        // below, and its type too if that was its last resource: removing the only language of a
        // type's only resource takes out all three levels.
        if (languages->getNumberOfChildren() > 0) {
            return true;
        }
    }
    typeEntries->removeChild(*nameIndex);
    recount(*typeEntries);
    if (typeEntries->getNumberOfChildren() == 0) {
        // `typeIndex` is still valid because the root has not changed since the lookup.
        // `typeEntries` is gone after this call.
        root.removeChild(*typeIndex);
        recount(root);
    }
    return true;
}

}  // namespace Kesto
