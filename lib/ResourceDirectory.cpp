// Reading, querying, rebuilding and writing the resource directory.
#include "ResourceDirectory.h"

#include <memory>

#include "Exceptions.h"
#include "FileHelpers.h"
#include "buffer/InputBuffer.h"
#include "buffer/OutputBuffer.h"

namespace Kesto {
namespace {

// Loads the resource tree of a PE image from a file, answers lookups in it and lays it out again
// as bytes. Keyed lookups start at findType, which scans the root, and locateResource then scans
// the type's node. Lookups by position enter through resourceAt instead. Both give a resource
// entry, from which callers take the id or name directly, or the data through firstLanguage. The
// tree's shape is checked during this descent, in typeNode and firstLanguage, so a query can throw
// InvalidFormat long after read succeeded.
bool matches(const ResourceEntry& entry, std::uint32_t id) { return entry.equalId(id); }
bool matches(const ResourceEntry& entry, const std::string& name) { return entry.equalName(name); }

// Linear scan that stops at the first match, so a later entry with an equal key is never returned.
// The key's type selects the matches overload. The result points into the node's own entries,
// which the index queries rely on for pointer arithmetic.
const ResourceEntry* findIn(const ResourceNode& node, const auto& key) {
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        if (matches(node.getEntry(i), key)) {
            return &node.getEntry(i);
        }
    }
    return nullptr;
}

// Folds "no element" and "element is a leaf" into one null result, so callers need a single test.
// The cast is valid only because isLeaf is asked first.
const ResourceNode* asNode(const ResourceElement* element) {
    return (element != nullptr && !element->isLeaf()) ? static_cast<const ResourceNode*>(element)
                                                      : nullptr;
}

}  // namespace

void ResourceDirectory::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
                             std::uint32_t rva) {
    // Tested before the file is opened, so an image without resources cannot fail with
    // CannotOpenFile.
    if (size == 0 || offset == 0) {
        return;
    }
    InputFile input(fileName, Units::ResourceDirectory, kLocationCannotOpen);
    std::ifstream& stream = input.stream();
    // The range is compared with the file's length before readBytes is called, so a damaged size
    // field ends in InvalidFormat and not in a read of that size.
    if (!fits(offset, size, seekToEnd(stream))) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationPastEndOfFile);
    }
    // The leaves refer to their bytes in the section bytes instead of copying them.
    root.readSection(std::make_shared<ByteVector>(readBytes(stream, offset, size)), rva);
}

// The address is handed down because data entries in the PE format hold relative virtual
// addresses, while links between tables are offsets from the directory's start.
void ResourceDirectory::rebuild(ByteVector& bytes, std::uint32_t rva) const {
    OutputBuffer buffer(bytes);
    std::uint32_t position = 0;
    root.rebuild(buffer, position, rva);
}

void ResourceDirectory::write(const std::string& fileName, std::uint32_t offset,
                              std::uint32_t rva) const {
    // The whole form is built in memory before the file is opened, so a throw from rebuild leaves
    // the file as it was. An existing file is not truncated: if the new form is shorter than the
    // old one, the old tail stays behind it.
    ByteVector bytes;
    rebuild(bytes, rva);
    writeBytesAt(fileName, offset, bytes, Units::ResourceDirectory, kLocationCannotWrite);
}

// Null means absent; the callers decide whether that is an exception or the 0xFFFFFFFF count.
template <typename TypeKey>
const ResourceEntry* ResourceDirectory::findType(const TypeKey& type) const {
    return findIn(root, type);
}

const ResourceNode& ResourceDirectory::typeNode(const ResourceEntry& typeEntry) const {
    const ResourceNode* node = asNode(typeEntry.getElement());
    if (node == nullptr) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationTypeNotANode);
    }
    return *node;
}

// Returns the entry rather than its data, so that the id, name and data queries can share one
// lookup. The type is resolved first: when both keys are absent, the caller sees
// ResourceTypeDoesNotExist.
template <typename TypeKey, typename ResourceKey>
const ResourceEntry& ResourceDirectory::locateResource(const TypeKey& type,
                                                       const ResourceKey& resource) const {
    const ResourceEntry* typeEntry = findType(type);
    if (typeEntry == nullptr) {
        throw Exceptions::ResourceTypeDoesNotExist(Units::ResourceDirectory, kLocationTypeAbsent);
    }
    // Only the first matching type is searched; a resource held under a second entry for the same
    // type is not found.
    const ResourceEntry* resourceEntry = findIn(typeNode(*typeEntry), resource);
    if (resourceEntry == nullptr) {
        throw Exceptions::InvalidName(Units::ResourceDirectory, kLocationResourceAbsent);
    }
    return *resourceEntry;
}

// Callers must keep typeIndex below the number of types and resourceIndex below that type's number
// of resources. Only the kind of element is checked here.
const ResourceEntry& ResourceDirectory::resourceAt(std::uint32_t typeIndex,
                                                   std::uint32_t resourceIndex) const {
    return typeNode(root.getEntry(typeIndex)).getEntry(resourceIndex);
}

const ResourceLeaf& ResourceDirectory::firstLanguage(const ResourceEntry& resourceEntry) const {
    const ResourceNode* node = asNode(resourceEntry.getElement());
    if (node == nullptr) {
        throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationResourceNotANode);
    }
    // Must precede getChild(0), since positions are not tested and an empty node has no entry
    // there.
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
    // The distance from the first entry is the index, so a match on the third entry gives 2. This
    // needs the entries to be contiguous. Entry 0 exists here because a match was found.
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
    // The marker keeps an absent type apart from a type with 0 resources. A type that is present
    // but leads to no node still throws.
    return entry == nullptr ? 0xFFFFFFFFu : typeNode(*entry).getNumberOfChildren();
}

std::uint32_t ResourceDirectory::getNumberOfResources(const std::string& type) const {
    const ResourceEntry* entry = findType(type);
    return entry == nullptr ? 0xFFFFFFFFu : typeNode(*entry).getNumberOfChildren();
}

std::uint32_t ResourceDirectory::getNumberOfResourcesByIndex(std::uint32_t typeIndex) const {
    return typeNode(root.getEntry(typeIndex)).getNumberOfChildren();
}

void ResourceDirectory::getResourceData(std::uint32_t type, std::uint32_t resource,
                                        ByteVector& bytes) const {
    // The lookup finishes before copyData is given the vector, which is why a failed lookup leaves
    // the vector unchanged.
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
    // Stops at the resource entry, so it also works for a resource that has no language below it.
    return locateResource(type, resource).getName();
}

std::uint32_t ResourceDirectory::getResourceId(const std::string& type,
                                               const std::string& resource) const {
    return locateResource(type, resource).getName();
}

std::string ResourceDirectory::getResourceName(std::uint32_t type, std::uint32_t resource) const {
    return locateResource(type, resource).getNameText();
}

std::string ResourceDirectory::getResourceName(const std::string& type,
                                               std::uint32_t resource) const {
    return locateResource(type, resource).getNameText();
}

void ResourceDirectory::getResourceDataByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                               ByteVector& bytes) const {
    // Absence cannot be reported here as it is for keys; the shape checks of typeNode and
    // firstLanguage still apply.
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

}  // namespace Kesto
