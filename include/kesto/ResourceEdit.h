// Finding and changing one resource of a tree by type, name and language: the steps the
// resource formats (icons, version information, manifests, string tables) and the
// editor build on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceElement.h>
#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// The identifier of a type or resource: an id, or a name (the 8-bit name text of
// ResourceEntry). A name that is empty stands for the id.
struct ResourceName {
    std::uint32_t id = 0;
    std::string name;

    static ResourceName fromId(std::uint32_t value) { return ResourceName{value, {}}; }
    static ResourceName fromName(std::string text) { return ResourceName{0, std::move(text)}; }
    bool isName() const noexcept { return !name.empty(); }
    // True when the entry has this identifier: the same name text, or no name and this id.
    bool matches(const ResourceEntry& entry) const;
    bool operator==(const ResourceName&) const = default;
};

// The language used for a new resource when the caller names none: the language of the
// first language entry of the tree (in stored order), else 1033 (U.S. English).
inline constexpr std::uint16_t kDefaultLanguage = 1033;
std::uint16_t defaultLanguage(const ResourceDirectory& tree);

// The identifiers of the resources of a type, in stored order; empty when the type is
// absent. A type entry that leads to no node counts as absent.
std::vector<ResourceName> resourceNames(const ResourceDirectory& tree, const ResourceName& type);
// The languages of a resource, in stored order; empty when it is absent.
std::vector<std::uint16_t> resourceLanguages(const ResourceDirectory& tree,
                                             const ResourceName& type, const ResourceName& name);
// The leaf of (type, name, language), or of the resource's first language when
// `language` is nullopt; nullptr when there is none. Borrowed from the tree.
const ResourceLeaf* findResource(const ResourceDirectory& tree, const ResourceName& type,
                                 const ResourceName& name,
                                 std::optional<std::uint16_t> language = std::nullopt);

// Sets the bytes of (type, name, language), adding the type, the resource and the
// language entry as needed, and sets the leaf's Size. Nodes it adds to are sorted and
// recounted (makeConsistent), so the tree stays in the order the loader searches.
// Throws InvalidFormat (unit 10, kLocationEditNotANode) when an entry on the way leads
// to no node, or the language entry to no leaf; the tree is then unchanged.
void setResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, const ByteVector& bytes);
// The same, the leaf taking over the vector's storage; `bytes` is left as it was when
// this throws.
void setResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, ByteVector&& bytes);
// Removes the resource with all its languages, or one language of it; a resource left
// without languages and a type left without resources go too. Returns false, changing
// nothing, when there was nothing to remove.
bool removeResource(ResourceDirectory& tree, const ResourceName& type, const ResourceName& name,
                    std::optional<std::uint16_t> language = std::nullopt);

// Makes `node` the node of the type: in place of the type's entry (whatever it led to),
// or added where the loader searches when the type is missing. For changes to many
// resources of one type at once, which would take time growing with the square of
// their number one setResource at a time.
void replaceResourceType(ResourceDirectory& tree, const ResourceName& type,
                         std::unique_ptr<ResourceNode> node);

// A copy of a tree to make changes on that must leave the tree as it was when they
// throw, without copying the subtrees they do not touch. The copy's root has the root's
// header and entries: those matching one of `copied` lead to copies of their subtrees;
// the first one matching `replaced` (when given) leads nowhere, for the change to
// replace it; the others lead to the tree's own subtrees, lent to the copy while it
// lives. The changes must leave the lent subtrees where they are (neither change,
// move nor remove them). commit makes the copy the tree; without it, the tree gets its
// subtrees back when the copy goes.
class PartialTreeCopy {
  public:
    PartialTreeCopy(ResourceDirectory& tree, std::initializer_list<ResourceName> copied,
                    const std::optional<ResourceName>& replaced = std::nullopt);
    PartialTreeCopy(const PartialTreeCopy&) = delete;
    PartialTreeCopy& operator=(const PartialTreeCopy&) = delete;
    ~PartialTreeCopy();

    ResourceDirectory& tree() noexcept { return m_copy; }
    void commit() noexcept;

  private:
    // One per root entry of the tree.
    struct Slot {
        enum class Use : std::uint8_t { Lend, Copy, Replace };
        Use use = Use::Lend;
        std::unique_ptr<ResourceElement> own;   // the entry's subtree, unless lent
        std::unique_ptr<ResourceElement> copy;  // its copy, until the copy's entry has it
        const ResourceElement* lent = nullptr;  // the subtree lent, to find it again
    };

    ResourceDirectory& m_tree;
    ResourceDirectory m_copy;
    std::vector<Slot> m_slots;
    bool m_committed = false;
};

// Throw site of setResource, unit 10.
inline constexpr std::int32_t kLocationEditNotANode = 1400;

}  // namespace Kesto
