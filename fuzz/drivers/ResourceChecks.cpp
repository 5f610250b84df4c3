// The resource queries and the rebuild round trip.
#include "ResourceChecks.h"

#include <algorithm>
#include <string>

#include <kesto/ResourceElement.h>

namespace KestoFuzz {
namespace {

using Kesto::ResourceDirectory;
using Kesto::ResourceLeaf;
using Kesto::ResourceNode;

// How many types, and resources of each, are also looked up by identifier.
constexpr std::uint32_t kSearched = 8;
// In a stored resource directory entry, this bit of the name field marks the rest as the offset of
// a name string instead of an identifier.
constexpr std::uint32_t kHighBit = 0x80000000u;

// Takes the id and name of the type at typeIndex and looks the type up again by each, then does
// the same for its first few resources. The caller passes an index whose resource count it has
// already obtained.
void searchResources(const ResourceDirectory& directory, std::uint32_t typeIndex,
                     std::uint32_t count) {
    const std::uint32_t typeId = directory.getResourceTypeIdByIndex(typeIndex);
    const std::string typeName = directory.getResourceTypeNameByIndex(typeIndex);
    std::uint32_t found = 0;
    // Ids may repeat: with types 3, 14, 3 and typeIndex 2, a result of 0 passes, since it is not
    // later and has the same id. A refusal is a failure because the id came from this very tree.
    if (libraryCall("getResourceTypeIndex(id)",
                    [&] { found = directory.getResourceTypeIndex(typeId); })) {
        // The first type with this id, so never one behind the type it was taken from.
        if (found > typeIndex || directory.getResourceTypeIdByIndex(found) != typeId) {
            fail("getResourceTypeIndex(id) found a type that does not match, or a later one");
        }
    } else {
        fail("getResourceTypeIndex(id) missed a type that is there");
    }
    // Unlike the lookup by id, a refusal is accepted here; only a wrong or later match fails.
    if (libraryCall("getResourceTypeIndex(name)",
                    [&] { found = directory.getResourceTypeIndex(typeName); }) &&
        (found > typeIndex || directory.getResourceTypeNameByIndex(found) != typeName)) {
        fail("getResourceTypeIndex(name) found a type that does not match, or a later one");
    }
    libraryCall("getNumberOfResources(id)", [&] { directory.getNumberOfResources(typeId); });
    libraryCall("getNumberOfResources(name)", [&] { directory.getNumberOfResources(typeName); });

    Kesto::ByteVector bytes;
    // Caps the lookups per type: 3 resources give 3 rounds, 100 give 8.
    for (std::uint32_t r = 0; r < std::min(count, kSearched); ++r) {
        std::uint32_t id = 0;
        std::string name;
        // Both identifiers are needed for the combinations below, so a resource that lacks either
        // one is skipped.
        if (!libraryCall("getResourceIdByIndex",
                         [&] { id = directory.getResourceIdByIndex(typeIndex, r); }) ||
            !libraryCall("getResourceNameByIndex",
                         [&] { name = directory.getResourceNameByIndex(typeIndex, r); })) {
            continue;
        }
        // The data is not compared with that found by index, since a duplicate identifier may lead
        // to another resource.
        libraryCall("getResourceData(id, id)",
                    [&] { directory.getResourceData(typeId, id, bytes); });
        libraryCall("getResourceData(id, name)",
                    [&] { directory.getResourceData(typeId, name, bytes); });
        libraryCall("getResourceData(name, id)",
                    [&] { directory.getResourceData(typeName, id, bytes); });
        libraryCall("getResourceData(name, name)",
                    [&] { directory.getResourceData(typeName, name, bytes); });
        libraryCall("getResourceId(id, name)", [&] { directory.getResourceId(typeId, name); });
        libraryCall("getResourceId(name, name)", [&] { directory.getResourceId(typeName, name); });
        libraryCall("getResourceName(id, id)", [&] { directory.getResourceName(typeId, id); });
        libraryCall("getResourceName(name, id)", [&] { directory.getResourceName(typeName, id); });
    }
}

// Makes every node and leaf consistent. False when the tree holds what a rebuild cannot
// carry through a read unchanged.
bool makeFaithful(ResourceNode& node) {
    // Named and numbered children are counted apart because the stored directory has a separate
    // count for each.
    std::uint32_t named = 0;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        const Kesto::ResourceEntry& entry = node.getEntry(i);
        if (entry.hasName()) {
            ++named;
        } else if (entry.getName() & kHighBit) {
            return false;  // an id that a read takes for the position of a name
        }
        Kesto::ResourceElement* element = entry.getElement();
        if (element == nullptr) {
            return false;
        }
        // Children are handled before their parent, depth first. An early false leaves the tree
        // partly updated, which is acceptable because the caller passes a copy.
        if (element->isLeaf()) {
            element->makeConsistent();
        } else if (!makeFaithful(static_cast<ResourceNode&>(*element))) {
            return false;
        }
    }
    // The limit holds for each kind, not for the sum: 70000 children with 10000 named pass, 66000
    // with none named do not.
    if (named > 0xFFFF || node.getNumberOfChildren() - named > 0xFFFF) {
        return false;  // the counts are 16 bits wide
    }
    node.makeConsistent();
    return true;
}

}  // namespace

void exerciseResourceQueries(const ResourceDirectory& directory) {
    const std::uint32_t types = directory.getNumberOfResourceTypes();
    Kesto::ByteVector bytes;
    for (std::uint32_t t = 0; t < types; ++t) {
        std::uint32_t count = 0;
        // Without a count there is no range of resource indices to walk, so the type is skipped.
        if (!libraryCall("getNumberOfResourcesByIndex",
                         [&] { count = directory.getNumberOfResourcesByIndex(t); })) {
            continue;
        }
        for (std::uint32_t r = 0; r < count; ++r) {
            libraryCall("getResourceIdByIndex", [&] { directory.getResourceIdByIndex(t, r); });
            libraryCall("getResourceNameByIndex", [&] { directory.getResourceNameByIndex(t, r); });
            libraryCall("getResourceDataByIndex",
                        [&] { directory.getResourceDataByIndex(t, r, bytes); });
        }
        // Every type is walked by index, but only the first kSearched are also looked up by
        // identifier, which bounds the cost on large trees.
        if (t < kSearched) {
            searchResources(directory, t, count);
        }
    }
    // Types that are absent, by both kinds of identifier.
    libraryCall("getResourceTypeIndex(absent)",
                [&] { directory.getResourceTypeIndex(std::string("\x01 absent")); });
    libraryCall("getResourceData(absent)",
                [&] { directory.getResourceData(0xFFFFFFFEu, 1, bytes); });
}

void checkResourceRoundTrip(const ResourceDirectory& directory, std::uint32_t rva,
                            MemoryFile& scratch) {
    // makeFaithful changes the tree, so the work is done on a copy and the caller's directory
    // stays as it was.
    ResourceDirectory tree = directory;
    const bool faithful = makeFaithful(*tree.getRoot());
    Kesto::ByteVector first;
    // The rebuild comes first in the condition so that it is exercised for unfaithful trees too;
    // only the comparison is skipped for them. The sum is 64 bits wide because 0xFFFFFFF0 + 0x20
    // would wrap to 0x10 in 32 bits and pass.
    if (!libraryCall("ResourceDirectory::rebuild", [&] { tree.rebuild(first, rva); }) ||
        !faithful || std::uint64_t{rva} + first.size() > 0xFFFFFFFFu) {
        return;
    }
    // Written behind 16 bytes: a read at file offset 0 reads nothing.
    constexpr std::uint32_t kAt = 16;
    // Emptied first, so that bytes left by an earlier round trip cannot add to the length checked
    // below.
    scratch.assign({});
    libraryCall("ResourceDirectory::write", [&] { tree.write(scratch.path(), kAt, rva); });
    const Kesto::ByteVector written = scratch.contents();
    // The length is tested before the bytes, which keeps std::equal within the written data. A
    // 100-byte directory must give a 116-byte file.
    if (written.size() != kAt + first.size() ||
        !std::equal(first.begin(), first.end(), written.begin() + kAt)) {
        fail("ResourceDirectory::write: the file holds other bytes than the rebuilt directory");
    }
    ResourceDirectory again;
    // Reads with the same RVA as the rebuild used, or the data addresses would not resolve. The
    // range check above ensures that the cast loses nothing.
    if (!libraryCall("ResourceDirectory::read(rebuilt)", [&] {
            again.read(scratch.path(), kAt, static_cast<std::uint32_t>(first.size()), rva);
        })) {
        fail("ResourceDirectory::read refused a directory that rebuild wrote");
    }
    Kesto::ByteVector second;
    again.rebuild(second, rva);
    // Compares bytes, not trees, so a change in order, padding or layout also counts as a failure.
    if (second != first) {
        fail("ResourceDirectory: a rebuilt directory, read back and rebuilt, changed (" +
             std::to_string(first.size()) + " bytes, then " + std::to_string(second.size()) + ")");
    }
}

// Applies a chain of edits to a copy, where later steps use what earlier ones added, then checks
// that the edited tree still survives a round trip.
void exerciseResourceChanges(const ResourceDirectory& directory, std::uint32_t rva,
                             MemoryFile& scratch) {
    ResourceDirectory tree = directory;
    const Kesto::ByteVector bytes{0x4B, 0x65, 0x73, 0x74, 0x6F};
    // The new id has its high bit clear, so makeFaithful does not reject the tree because of it.
    // The type must exist before a resource is added to it, and the resource before its data is
    // set.
    libraryCall("addResourceType", [&] { tree.addResourceType(0x7FFF0001u); });
    libraryCall("addResourceType(name)", [&] { tree.addResourceType(std::string("ADDED")); });
    libraryCall("addResource", [&] { tree.addResource(0x7FFF0001u, 1); });
    libraryCall("setResourceData", [&] { tree.setResourceData(0x7FFF0001u, 1, bytes); });
    // At most two types were added above, so more than two means the tree already had one of its
    // own.
    if (tree.getNumberOfResourceTypes() > 2) {
        const std::uint32_t typeId = tree.getResourceTypeIdByIndex(0);
        std::uint32_t count = 0;
        if (libraryCall("getNumberOfResourcesByIndex",
                        [&] { count = tree.getNumberOfResourcesByIndex(0); }) &&
            count > 0) {
            libraryCall("setResourceDataByIndex",
                        [&] { tree.setResourceDataByIndex(0, 0, bytes); });
            libraryCall("setResourceNameByIndex",
                        [&] { tree.setResourceNameByIndex(0, 0, "RENAMED"); });
            libraryCall("setResourceIdByIndex", [&] { tree.setResourceIdByIndex(0, 0, 0x123); });
            libraryCall("addResource(name)", [&] { tree.addResource(typeId, std::string("NEW")); });
            // Uses the id that setResourceIdByIndex assigned just before, so the order of these
            // edits matters.
            libraryCall("removeResource", [&] { tree.removeResource(typeId, 0x123); });
        }
        libraryCall("removeResourceType", [&] { tree.removeResourceType(typeId); });
    }
    // The count is read again here because the edits above may have changed it.
    libraryCall("removeResourceTypeByIndex",
                [&] { tree.removeResourceTypeByIndex(tree.getNumberOfResourceTypes() - 1); });
    checkResourceRoundTrip(tree, rva, scratch);
}

}  // namespace KestoFuzz
