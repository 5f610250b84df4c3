// Reading, querying, rebuilding and writing the resource directory.
#include <kesto/ResourceDirectory.h>

#include <memory>
#include <optional>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"
#include "ReadSteps.h"

namespace Kesto {
namespace {

// Reads a three-level resource tree (type, resource, language) out of a PE image, answers queries
// on it, edits it in place and writes it back. Callers name a type or resource by number, by text
// or by position; the overloads funnel into a few templates, where the key's type selects the
// matching, counting and entry-building helpers. Queries go through const lookups that end at the
// first language's leaf. Edits go through separate lookups that return changeable references and
// report their own error locations. After an entry is added or removed, the count for its kind is
// recomputed on the node that held it.
bool matches(const ResourceEntry& entry, std::uint32_t id) { return entry.equalId(id); }
bool matches(const ResourceEntry& entry, const std::string& name) { return entry.equalName(name); }

// Linear search in stored order, so with duplicate keys the earliest entry wins and later ones can
// be reached by position only. The pointer leads into the node's own entries and goes stale once
// entries are added or removed.
const ResourceEntry* findIn(const ResourceNode& node, const auto& key) {
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        if (matches(node.getEntry(i), key)) {
            return &node.getEntry(i);
        }
    }
    return nullptr;
}

// Folds both unusable cases, no element and a leaf, into nullptr, so that callers need one test
// before they treat the result as a node. The static_cast relies on the isLeaf check made just
// before it.
const ResourceNode* asNode(const ResourceElement* element) {
    return (element != nullptr && !element->isLeaf()) ? static_cast<const ResourceNode*>(element)
                                                      : nullptr;
}

// Position of the first entry of `node` that matches `key`, if any.
std::optional<std::uint32_t> indexIn(const ResourceNode& node, const auto& key) {
    // Same order and same first match as findIn, but a position comes back, because the editing
    // methods need to subscript children or call removeChild with it.
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        if (matches(node.getEntry(i), key)) {
            return i;
        }
    }
    return std::nullopt;
}

// Counted from the entries themselves, not from the node's stored count fields, so the result
// holds even where those fields disagree with the children.
std::uint32_t countNamed(const ResourceNode& node) {
    std::uint32_t named = 0;
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        named += node.getEntry(i).hasName() ? 1u : 0u;
    }
    return named;
}

// Recounting after an addition or removal touches the count of the identifier's kind
// only; both counts are 16-bit and wrap like the format's fields.
void recountIds(ResourceNode& node) {
    // Ids are whatever is not named: 5 children with 2 named give 3. The cast keeps the low 16
    // bits, so 65537 id entries would be stored as 1.
    node.setNumberOfIdEntries(
        static_cast<std::uint16_t>(node.getNumberOfChildren() - countNamed(node)));
}
void recountNamed(ResourceNode& node) {
    node.setNumberOfNamedEntries(static_cast<std::uint16_t>(countNamed(node)));
}
// The second parameter is there for overload choice alone: a numeric key recounts ids, a text key
// recounts names. Templates can thus pass on the key they were given without asking its kind.
void recountFor(ResourceNode& node, std::uint32_t) { recountIds(node); }
void recountFor(ResourceNode& node, const std::string&) { recountNamed(node); }

// A new entry for an identifier: an id goes into Name, a name into the name text.
ResourceEntry newEntry(std::uint32_t id, std::unique_ptr<ResourceElement> element) {
    return ResourceEntry(id, std::string(), std::move(element));
}
// Name is set to 0 here, so an entry added by text has no meaningful id until one is set.
ResourceEntry newEntry(const std::string& name, std::unique_ptr<ResourceElement> element) {
    return ResourceEntry(0, name, std::move(element));
}

}  // namespace

void ResourceDirectory::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                             std::uint32_t rva) {
    // Tested before the file is opened, so an absent directory raises no error even when the file
    // cannot be read. Whatever the tree already held stays.
    if (size == 0 || offset == 0) {
        return;
    }
    read(ImageBytes::readFile(fileName, Units::ResourceDirectory, kLocationCannotOpen), offset,
         size, rva);
}

void ResourceDirectory::read(const ImageBytes& image, std::uint32_t offset, std::uint32_t size,
                             std::uint32_t rva) {
    // Repeated from the file overload because callers can come here directly with an image.
    if (size == 0 || offset == 0) {
        return;
    }
    // The reader is given just the directory's block, not the whole image, so positions in the
    // buffer count from the start of the directory. The rva is passed separately for addresses
    // that are relative to the image.
    InputBuffer buffer(
        blockOf(image.view(), offset, size, Units::ResourceDirectory, kLocationPastEndOfFile));
    // The flag is raised when readTree reports true and is not lowered otherwise, so it stays set
    // through a later read into the same object.
    if (root.readTree(buffer, rva, image.owner())) {
        cut = true;
    }
}

void ResourceDirectory::rebuild(ByteVector& bytes, std::uint32_t rva) const {
    // Built aside and swapped in, so that a refused tree (or a failed allocation)
    // leaves the caller's vector as it was.
    ByteVector built;
    // The buffer writes into the local vector, and position starts at 0 because the output begins
    // with the root, wherever the block will later be placed.
    OutputBuffer buffer(built);
    std::uint32_t position = 0;
    root.rebuild(buffer, position, rva);
    // The swap replaces what the caller's vector held and does not append to it; the old bytes are
    // freed with the local vector on return.
    bytes.swap(built);
}

void ResourceDirectory::write(const std::string& fileName, std::uint32_t offset,
                              std::uint32_t rva) const {
    // Rebuilt before the file is opened: a tree without an on-disk form is refused
    // before the file is created, emptied or written.
    ByteVector bytes;
    // The rva shapes the bytes, while the offset only says where in the file they go; the two are
    // independent and must both describe the same place.
    rebuild(bytes, rva);
    writeBytesAt(fileName, offset, bytes, Units::ResourceDirectory, kLocationCannotWrite);
}

template <typename TypeKey>
const ResourceEntry* ResourceDirectory::findType(const TypeKey& type) const {
    // The pointer refers to an entry held by root. getResourceTypeIndex depends on this, as it
    // turns the pointer back into a position.
    return findIn(root, type);
}

// A type entry must lead to a node of resources. One that leads to a leaf or to nothing is
// reported as a malformed tree, which callers can tell apart from an absent type.
const ResourceNode& ResourceDirectory::typeNode(const ResourceEntry& typeEntry) const {
    const ResourceNode* node = asNode(typeEntry.getElement());
    if (node == nullptr) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationTypeNotANode);
    }
    return *node;
}

template <typename TypeKey, typename ResourceKey>
const ResourceEntry& ResourceDirectory::locateResource(const TypeKey& type,
                                                       const ResourceKey& resource) const {
    // Three failures are kept distinct: no such type gives ResourceTypeDoesNotExist, a type
    // without a node gives InvalidFormat from typeNode, and a missing resource gives InvalidName.
    const ResourceEntry* typeEntry = findType(type);
    if (typeEntry == nullptr) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory, kLocationTypeAbsent);
    }
    const ResourceEntry* resourceEntry = findIn(typeNode(*typeEntry), resource);
    if (resourceEntry == nullptr) {
        throw Exceptions::InvalidName(Units::ResourceDirectory, kLocationResourceAbsent);
    }
    return *resourceEntry;
}

const ResourceEntry& ResourceDirectory::resourceAt(std::uint32_t typeIndex,
                                                   std::uint32_t resourceIndex) const {
    // Positions count all entries, named and numbered together, in stored order. An edit that
    // removes an entry shifts the positions after it.
    return typeNode(root.getEntry(typeIndex)).getEntry(resourceIndex);
}

const ResourceLeaf& ResourceDirectory::firstLanguage(const ResourceEntry& resourceEntry) const {
    // Of a resource's languages the one stored first is used, whatever its language id; the others
    // are not looked at. The checks run from the outside in, and the empty case has to be ruled
    // out before child 0 is asked for.
    const ResourceNode* node = asNode(resourceEntry.getElement());
    if (node == nullptr) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationResourceNotANode);
    }
    if (node->getNumberOfChildren() == 0) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationNoLanguage);
    }
    const ResourceElement* language = node->getChild(0);
    if (language == nullptr || !language->isLeaf()) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationLanguageNotALeaf);
    }
    return static_cast<const ResourceLeaf&>(*language);
}

std::uint32_t ResourceDirectory::getResourceTypeIdByIndex(std::uint32_t index) const noexcept {
    return root.getChildId(index);
}

std::string ResourceDirectory::getResourceTypeNameByIndex(std::uint32_t index) const {
    return root.getChildName(index);
}

std::uint32_t ResourceDirectory::getResourceTypeIndex(std::uint32_t type) const {
    const ResourceEntry* entry = findType(type);
    if (entry == nullptr) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory,
                                                   kLocationTypeIndexById);
    }
    // Subtracting the address of entry 0 gives the position, as the entries lie side by side: a
    // match on the third entry yields 2. A match also proves that root has an entry 0, so the null
    // test must stay ahead of this line.
    return static_cast<std::uint32_t>(entry - &root.getEntry(0));
}

std::uint32_t ResourceDirectory::getResourceTypeIndex(const std::string& type) const {
    const ResourceEntry* entry = findType(type);
    if (entry == nullptr) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory,
                                                   kLocationTypeIndexByName);
    }
    return static_cast<std::uint32_t>(entry - &root.getEntry(0));
}

std::uint32_t ResourceDirectory::getNumberOfResources(std::uint32_t type) const {
    const ResourceEntry* entry = findType(type);
    // An absent type is answered with 0xFFFFFFFF and no exception, which sets it apart from a
    // present type with 0 resources. Callers must test for it before using the result as a loop
    // limit. A type entry that is not a node still throws.
    return entry == nullptr ? 0xFFFFFFFFu : typeNode(*entry).getNumberOfChildren();
}

std::uint32_t ResourceDirectory::getNumberOfResources(const std::string& type) const {
    const ResourceEntry* entry = findType(type);
    return entry == nullptr ? 0xFFFFFFFFu : typeNode(*entry).getNumberOfChildren();
}

std::uint32_t ResourceDirectory::getNumberOfResourcesByIndex(std::uint32_t typeIndex) const {
    // No such marker value here: the type is given by position, so there is no search that could
    // come up empty.
    return typeNode(root.getEntry(typeIndex)).getNumberOfChildren();
}

void ResourceDirectory::getResourceData(std::uint32_t type, std::uint32_t resource,
                                        ByteVector& bytes) const {
    // The key types pick the template instance, and this being a const method picks the const
    // locateResource. The same chain serves the other key combinations below.
    firstLanguage(locateResource(type, resource)).copyData(bytes);
}

void ResourceDirectory::getResourceData(std::uint32_t type, const std::string& resource,
                                        ByteVector& bytes) const {
    firstLanguage(locateResource(type, resource)).copyData(bytes);
}

void ResourceDirectory::getResourceData(const std::string& type, std::uint32_t resource,
                                        ByteVector& bytes) const {
    firstLanguage(locateResource(type, resource)).copyData(bytes);
}

void ResourceDirectory::getResourceData(const std::string& type, const std::string& resource,
                                        ByteVector& bytes) const {
    firstLanguage(locateResource(type, resource)).copyData(bytes);
}

std::uint32_t ResourceDirectory::getResourceId(std::uint32_t type,
                                               const std::string& resource) const {
    // Returns the Name field of an entry found by its text. For an entry made by addResource with
    // a text key that field is 0 until setResourceId changes it.
    return locateResource(type, resource).getName();
}

std::uint32_t ResourceDirectory::getResourceId(const std::string& type,
                                               const std::string& resource) const {
    return locateResource(type, resource).getName();
}

std::string ResourceDirectory::getResourceName(std::uint32_t type, std::uint32_t resource) const {
    // The reverse lookup: found by id, answered with the name text, which is empty for an entry
    // that addResource made from an id.
    return locateResource(type, resource).getNameText();
}

std::string ResourceDirectory::getResourceName(const std::string& type,
                                               std::uint32_t resource) const {
    return locateResource(type, resource).getNameText();
}

void ResourceDirectory::getResourceDataByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                               ByteVector& bytes) const {
    firstLanguage(resourceAt(typeIndex, resourceIndex)).copyData(bytes);
}

std::uint32_t ResourceDirectory::getResourceIdByIndex(std::uint32_t typeIndex,
                                                      std::uint32_t resourceIndex) const {
    return resourceAt(typeIndex, resourceIndex).getName();
}

std::string ResourceDirectory::getResourceNameByIndex(std::uint32_t typeIndex,
                                                      std::uint32_t resourceIndex) const {
    return resourceAt(typeIndex, resourceIndex).getNameText();
}

// Modifications. Every lookup and shape check below comes before the first change.

ResourceNode& ResourceDirectory::changeableTypeNode(ResourceEntry& typeEntry) {
    // The editing twin of typeNode, with the same shape rule but its own location code, so that an
    // error tells a failed edit from a failed query.
    ResourceElement* element = typeEntry.getElement();
    if (element == nullptr || element->isLeaf()) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationChangeTypeNotANode);
    }
    return static_cast<ResourceNode&>(*element);
}

// Mirrors firstLanguage step by step, so a setter changes the very leaf that the getters read. A
// change to the shape rules has to be made in both.
ResourceLeaf& ResourceDirectory::changeableFirstLanguage(ResourceEntry& resourceEntry) {
    ResourceElement* element = resourceEntry.getElement();
    if (element == nullptr || element->isLeaf()) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationChangeResourceNotANode);
    }
    auto& node = static_cast<ResourceNode&>(*element);
    if (node.getNumberOfChildren() == 0) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationChangeNoLanguage);
    }
    ResourceElement* language = node.getChild(0);
    if (language == nullptr || !language->isLeaf()) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationChangeLanguageNotALeaf);
    }
    return static_cast<ResourceLeaf&>(*language);
}

ResourceEntry& ResourceDirectory::changeableResourceAt(std::uint32_t typeIndex,
                                                       std::uint32_t resourceIndex) {
    // Subscripts children directly at both levels, so the caller must pass positions that exist.
    return changeableTypeNode(root.children[typeIndex]).children[resourceIndex];
}

template <typename TypeKey, typename ResourceKey>
ResourceEntry& ResourceDirectory::locateResource(const TypeKey& type, const ResourceKey& resource) {
    // Chosen over the const overload when called from the non-const setters. The reference it
    // returns points into the node's children, so it must be used before entries are added or
    // removed there.
    const std::optional<std::uint32_t> typeIndex = indexIn(root, type);
    if (!typeIndex) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory,
                                                   kLocationChangeTypeAbsent);
    }
    ResourceNode& node = changeableTypeNode(root.children[*typeIndex]);
    const std::optional<std::uint32_t> resourceIndex = indexIn(node, resource);
    if (!resourceIndex) {
        throw Exceptions::InvalidName(Units::ResourceDirectory, kLocationChangeResourceAbsent);
    }
    return node.children[*resourceIndex];
}

template <typename TypeKey>
void ResourceDirectory::addType(const TypeKey& type, std::int32_t existsLocation) {
    // A duplicate is refused before root is touched, and the caller supplies the location so that
    // ids and names report different places.
    if (indexIn(root, type)) {
        throw Exceptions::EntryAlreadyExists(Units::ResourceDirectory, existsLocation);
    }
    // Appended at the end, so the positions of the existing types do not change. The new type
    // starts as a node without resources.
    root.children.push_back(newEntry(type, std::make_unique<ResourceNode>()));
    recountFor(root, type);
}

void ResourceDirectory::addResourceType(std::uint32_t type) {
    addType(type, kLocationTypeIdExists);
}

void ResourceDirectory::addResourceType(const std::string& type) {
    addType(type, kLocationTypeNameExists);
}

template <typename TypeKey>
void ResourceDirectory::removeType(const TypeKey& type, std::int32_t absentLocation) {
    const std::optional<std::uint32_t> index = indexIn(root, type);
    if (!index) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory, absentLocation);
    }
    // Only the first match goes. Removal and recounting are left to the by-index method, so both
    // routes keep the counts the same way.
    removeResourceTypeByIndex(*index);
}

void ResourceDirectory::removeResourceType(std::uint32_t type) {
    removeType(type, kLocationRemoveTypeIdAbsent);
}

void ResourceDirectory::removeResourceType(const std::string& type) {
    removeType(type, kLocationRemoveTypeNameAbsent);
}

void ResourceDirectory::removeResourceTypeByIndex(std::uint32_t index) {
    // The kind must be read before the removal: afterwards this position holds the next entry or
    // none. There is no key here to pick a recountFor overload, hence the explicit branch.
    const bool named = root.children[index].hasName();
    root.removeChild(index);
    if (named) {
        recountNamed(root);
    } else {
        recountIds(root);
    }
}

template <typename TypeKey, typename ResourceKey>
void ResourceDirectory::addResourceEntry(const TypeKey& type, const ResourceKey& resource) {
    const std::optional<std::uint32_t> typeIndex = indexIn(root, type);
    if (!typeIndex) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory,
                                                   kLocationAddResourceTypeAbsent);
    }
    ResourceNode& node = changeableTypeNode(root.children[*typeIndex]);
    if (indexIn(node, resource)) {
        throw Exceptions::EntryAlreadyExists(Units::ResourceDirectory, kLocationResourceExists);
    }
    // One language entry (id 0) with an empty leaf, whatever the resource's own kind.
    auto resourceNode = std::make_unique<ResourceNode>();
    // With this leaf in place the resource already has the shape changeableFirstLanguage demands,
    // so setResourceData works straight after addResource.
    resourceNode->children.emplace_back(0, std::string(), std::make_unique<ResourceLeaf>());
    // Adding to children directly leaves the count fields alone, so the single id entry is
    // recorded by hand.
    resourceNode->setNumberOfIdEntries(1);
    // Attached only when complete, so a failure while building the resource's node leaves the
    // type's node unchanged.
    node.children.push_back(newEntry(resource, std::move(resourceNode)));
    // The recount is on the type's node, where the entry was added; root has gained nothing.
    recountFor(node, resource);
}

void ResourceDirectory::addResource(std::uint32_t type, std::uint32_t resource) {
    addResourceEntry(type, resource);
}

void ResourceDirectory::addResource(std::uint32_t type, const std::string& resource) {
    addResourceEntry(type, resource);
}

void ResourceDirectory::addResource(const std::string& type, std::uint32_t resource) {
    addResourceEntry(type, resource);
}

void ResourceDirectory::addResource(const std::string& type, const std::string& resource) {
    addResourceEntry(type, resource);
}

template <typename TypeKey, typename ResourceKey>
void ResourceDirectory::removeResourceEntry(const TypeKey& type, const ResourceKey& resource) {
    const std::optional<std::uint32_t> typeIndex = indexIn(root, type);
    if (!typeIndex) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory,
                                                   kLocationRemoveResourceTypeAbsent);
    }
    ResourceNode& node = changeableTypeNode(root.children[*typeIndex]);
    const std::optional<std::uint32_t> resourceIndex = indexIn(node, resource);
    if (!resourceIndex) {
        throw Exceptions::InvalidName(Units::ResourceDirectory, kLocationRemoveResourceAbsent);
    }
    // Takes the resource with all its languages. The type remains even when this was its last
    // resource, and getNumberOfResources then gives 0, not 0xFFFFFFFF.
    node.removeChild(*resourceIndex);
    recountFor(node, resource);
}

void ResourceDirectory::removeResource(std::uint32_t type, std::uint32_t resource) {
    removeResourceEntry(type, resource);
}

void ResourceDirectory::removeResource(std::uint32_t type, const std::string& resource) {
    removeResourceEntry(type, resource);
}

void ResourceDirectory::removeResource(const std::string& type, std::uint32_t resource) {
    removeResourceEntry(type, resource);
}

void ResourceDirectory::removeResource(const std::string& type, const std::string& resource) {
    removeResourceEntry(type, resource);
}

void ResourceDirectory::setResourceData(std::uint32_t type, std::uint32_t resource,
                                        const ByteVector& bytes) {
    // Replaces the data of the first stored language; further languages of the resource keep
    // theirs.
    changeableFirstLanguage(locateResource(type, resource)).setData(bytes);
}

void ResourceDirectory::setResourceData(std::uint32_t type, const std::string& resource,
                                        const ByteVector& bytes) {
    changeableFirstLanguage(locateResource(type, resource)).setData(bytes);
}

void ResourceDirectory::setResourceData(const std::string& type, std::uint32_t resource,
                                        const ByteVector& bytes) {
    changeableFirstLanguage(locateResource(type, resource)).setData(bytes);
}

void ResourceDirectory::setResourceData(const std::string& type, const std::string& resource,
                                        const ByteVector& bytes) {
    changeableFirstLanguage(locateResource(type, resource)).setData(bytes);
}

void ResourceDirectory::setResourceId(std::uint32_t type, std::uint32_t resource,
                                      std::uint32_t id) {
    // The id is stored without a look at the node's other entries. If two come to share an id,
    // keyed lookups reach the earlier one. An entry found by its old id must afterwards be asked
    // for by the new one.
    locateResource(type, resource).setName(id);
}

void ResourceDirectory::setResourceId(std::uint32_t type, const std::string& resource,
                                      std::uint32_t id) {
    locateResource(type, resource).setName(id);
}

void ResourceDirectory::setResourceId(const std::string& type, std::uint32_t resource,
                                      std::uint32_t id) {
    locateResource(type, resource).setName(id);
}

void ResourceDirectory::setResourceId(const std::string& type, const std::string& resource,
                                      std::uint32_t id) {
    locateResource(type, resource).setName(id);
}

void ResourceDirectory::setResourceName(std::uint32_t type, std::uint32_t resource,
                                        const std::string& name) {
    // The entry is found by id and given a name text; its data and its position among the
    // resources stay as they are.
    locateResource(type, resource).setNameText(name);
}

void ResourceDirectory::setResourceName(std::uint32_t type, const std::string& resource,
                                        const std::string& name) {
    locateResource(type, resource).setNameText(name);
}

void ResourceDirectory::setResourceName(const std::string& type, std::uint32_t resource,
                                        const std::string& name) {
    locateResource(type, resource).setNameText(name);
}

void ResourceDirectory::setResourceName(const std::string& type, const std::string& resource,
                                        const std::string& name) {
    locateResource(type, resource).setNameText(name);
}

void ResourceDirectory::setResourceDataByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                               const ByteVector& bytes) {
    // Position replaces the key search, but the shape checks on the type, resource and language
    // are the same as for the keyed setters.
    changeableFirstLanguage(changeableResourceAt(typeIndex, resourceIndex)).setData(bytes);
}

void ResourceDirectory::setResourceIdByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                             std::uint32_t id) {
    changeableResourceAt(typeIndex, resourceIndex).setName(id);
}

void ResourceDirectory::setResourceNameByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                               const std::string& name) {
    changeableResourceAt(typeIndex, resourceIndex).setNameText(name);
}

}  // namespace Kesto
