// The resource directory of a PE image: its tree, read from the file, queried by type,
// name, id and position, and rebuilt into the on-disk form.
#pragma once

#include <cstdint>
#include <string>

#include <kesto/ResourceElement.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// The queries expect the usual shape below the root: type entries lead to nodes,
// resource entries lead to nodes with at least one (language) entry, which leads to a
// leaf. On a tree of another shape (read from a damaged file, or built with addChild)
// they throw InvalidFormat (unit 10) at the locations below instead of reaching an
// element that is not there.
class ResourceDirectory {
  public:
    // Throw sites, unit 10.
    static constexpr std::int32_t kLocationCannotOpen = 787;
    static constexpr std::int32_t kLocationPastEndOfFile = 792;
    static constexpr std::int32_t kLocationCannotWrite = 847;
    static constexpr std::int32_t kLocationTypeAbsent = 556;
    static constexpr std::int32_t kLocationResourceAbsent = 563;
    static constexpr std::int32_t kLocationTypeIndexById = 1091;
    static constexpr std::int32_t kLocationTypeIndexByName = 1104;
    // Shape checks of the queries.
    static constexpr std::int32_t kLocationTypeNotANode = 1200;
    static constexpr std::int32_t kLocationResourceNotANode = 1201;
    static constexpr std::int32_t kLocationNoLanguage = 1202;
    static constexpr std::int32_t kLocationLanguageNotALeaf = 1203;
    // Modifications.
    static constexpr std::int32_t kLocationTypeIdExists = 870;
    static constexpr std::int32_t kLocationTypeNameExists = 888;
    static constexpr std::int32_t kLocationRemoveTypeIdAbsent = 906;
    static constexpr std::int32_t kLocationRemoveTypeNameAbsent = 927;
    static constexpr std::int32_t kLocationAddResourceTypeAbsent = 625;
    static constexpr std::int32_t kLocationResourceExists = 632;
    static constexpr std::int32_t kLocationRemoveResourceTypeAbsent = 666;
    static constexpr std::int32_t kLocationRemoveResourceAbsent = 673;
    static constexpr std::int32_t kLocationChangeTypeAbsent = 591;
    static constexpr std::int32_t kLocationChangeResourceAbsent = 598;
    // Shape checks of the modifications, made before anything is changed: the same
    // four faults as the queries' checks above. A type entry that leads to no node
    // (addResource, removeResource and the setResource operations):
    static constexpr std::int32_t kLocationChangeTypeNotANode = 1210;
    // setResourceData and setResourceDataByIndex: the resource entry leads to no node,
    // the resource's node has no entries, or its first entry leads to no leaf.
    static constexpr std::int32_t kLocationChangeResourceNotANode = 1211;
    static constexpr std::int32_t kLocationChangeNoLanguage = 1212;
    static constexpr std::int32_t kLocationChangeLanguageNotALeaf = 1213;
    // rebuild and write refuse a tree without an on-disk form with InvalidFormat at
    // ResourceElement::kLocationEntryWithoutElement, kLocationNameTooLong,
    // kLocationPositionTooLarge and kLocationAddressTooLarge (1220 to 1223).

    // Reads `size` bytes at file offset `offset`, whose relative virtual address is
    // `rva`, and appends the tree found there to the root (whose header fields are
    // overwritten). Returns at once, touching nothing, when size or offset is 0.
    // Throws CannotOpenFile (787), or InvalidFormat (792) when the file is shorter than
    // offset + size. The tree itself is read within fixed bounds (see ResourceElement.cpp):
    // a table on its own path is not re-entered, nesting stops at 32 levels, and the
    // elements, names and data created stay within a small multiple of `size`.
    // The leaves refer to their bytes in the file's bytes, which they keep alive, so a
    // resource that several tables share costs nothing and is never cut.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              std::uint32_t rva);
    // The same over the bytes of a whole file, whose leaves share `image`; the same
    // throws but CannotOpenFile.
    void read(const ImageBytes& image, std::uint32_t offset, std::uint32_t size, std::uint32_t rva);
    // True when a read left out part of what its bytes describe: a table on its own
    // path or nested too deep, records, names or data past the bounds, or a table,
    // entry list, data entry, name or (non-empty) resource data not within the bytes,
    // or an empty name string, which the tree cannot tell from an id.
    // A well-formed tree in which no table, data entry or name is reached twice is
    // never cut. Writing a cut tree back would lose resources: writeResourceTree
    // (ImageWriter.h) refuses it. Copies carry the flag; nothing clears it.
    bool wasCut() const noexcept { return cut; }

    // Replaces the vector's content with the on-disk form laid out for a section at
    // relative virtual address `rva`. Stored counts and sizes are written as they are;
    // the tree is not changed. Throws InvalidFormat (1220 to 1223, see ResourceElement)
    // when the tree has no on-disk form, leaving the vector as it was.
    void rebuild(ByteVector& bytes, std::uint32_t rva) const;
    // The size of that on-disk form, without building it; throws what rebuild would.
    std::uint64_t rebuiltSize(std::uint32_t rva) const { return root.rebuiltSize(0, rva); }
    // Rebuilds for `rva` and writes the bytes at file offset `offset`, keeping the rest
    // of the file (created when missing). The tree is rebuilt before the file is
    // opened, so a tree refused with InvalidFormat leaves the file untouched (and does
    // not create it). CannotOpenFile (847) when the file can be neither opened nor created.
    void write(const std::string& fileName, std::uint32_t offset, std::uint32_t rva) const;

    ResourceNode* getRoot() noexcept { return &root; }
    const ResourceNode* getRoot() const noexcept { return &root; }
    // Sorts and recounts the root only.
    void makeConsistent() { root.makeConsistent(); }

    // Type-level queries. Indices are positions among the root's entries, not tested.
    std::uint32_t getNumberOfResourceTypes() const noexcept { return root.getNumberOfChildren(); }
    std::uint32_t getResourceTypeIdByIndex(std::uint32_t index) const noexcept;
    std::string getResourceTypeNameByIndex(std::uint32_t index) const;
    // Position of the first matching type; ResourceTypeDoesNotExist (1091 by id, 1104 by name).
    std::uint32_t getResourceTypeIndex(std::uint32_t type) const;
    std::uint32_t getResourceTypeIndex(const std::string& type) const;
    // Resources of the first matching type, or 0xFFFFFFFF when no type matches.
    std::uint32_t getNumberOfResources(std::uint32_t type) const;
    std::uint32_t getNumberOfResources(const std::string& type) const;
    std::uint32_t getNumberOfResourcesByIndex(std::uint32_t typeIndex) const;

    // Replace the vector's content with the bytes of the resource's first language.
    // ResourceTypeDoesNotExist (556) when the type is absent, InvalidName (563) when
    // the resource is; the vector is unchanged by a throw.
    void getResourceData(std::uint32_t type, std::uint32_t resource, ByteVector& bytes) const;
    void getResourceData(std::uint32_t type, const std::string& resource, ByteVector& bytes) const;
    void getResourceData(const std::string& type, std::uint32_t resource, ByteVector& bytes) const;
    void getResourceData(const std::string& type, const std::string& resource,
                         ByteVector& bytes) const;
    // Name (as stored) of the resource with that name text.
    std::uint32_t getResourceId(std::uint32_t type, const std::string& resource) const;
    std::uint32_t getResourceId(const std::string& type, const std::string& resource) const;
    // Name text of the resource with that id.
    std::string getResourceName(std::uint32_t type, std::uint32_t resource) const;
    std::string getResourceName(const std::string& type, std::uint32_t resource) const;

    // By position; neither index is tested.
    void getResourceDataByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                ByteVector& bytes) const;
    std::uint32_t getResourceIdByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex) const;
    std::string getResourceNameByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex) const;

    // Modifications. Each test comes before the first change, so an operation that
    // throws has changed nothing. Additions go to the end of a node's entries and
    // nothing is sorted; adding and removing recount the changed node for the kind of
    // the identifier (an id recounts NumberOfIdEntries, a name NumberOfNamedEntries).
    // The modifications expect the queries' shape and throw InvalidFormat at 1210 to
    // 1213 on a tree of another shape.

    // Appends a type with a new empty node. EntryAlreadyExists (870 by id, 888 by
    // name) when a root entry matches.
    void addResourceType(std::uint32_t type);
    void addResourceType(const std::string& type);
    // Removes the first matching type and everything below it.
    // ResourceTypeDoesNotExist (906 by id, 927 by name) when none matches.
    void removeResourceType(std::uint32_t type);
    void removeResourceType(const std::string& type);
    // Removes the type at that position (not tested) and recounts for its kind.
    void removeResourceTypeByIndex(std::uint32_t index);

    // Appends to the type a resource with one language entry (id 0) leading to an
    // empty leaf; the new resource's node counts 0 named and 1 id entry.
    // ResourceTypeDoesNotExist (625) when the type is absent, EntryAlreadyExists
    // (632) when the type already has a matching resource.
    void addResource(std::uint32_t type, std::uint32_t resource);
    void addResource(std::uint32_t type, const std::string& resource);
    void addResource(const std::string& type, std::uint32_t resource);
    void addResource(const std::string& type, const std::string& resource);
    // Removes the first matching resource and everything below it.
    // ResourceTypeDoesNotExist (666) when the type is absent, InvalidName (673) when
    // the resource is.
    void removeResource(std::uint32_t type, std::uint32_t resource);
    void removeResource(std::uint32_t type, const std::string& resource);
    void removeResource(const std::string& type, std::uint32_t resource);
    void removeResource(const std::string& type, const std::string& resource);

    // The following locate the resource like the queries, but report
    // ResourceTypeDoesNotExist (591) and InvalidName (598).
    // Copies the bytes into the leaf of the resource's first language; Size stays.
    void setResourceData(std::uint32_t type, std::uint32_t resource, const ByteVector& bytes);
    void setResourceData(std::uint32_t type, const std::string& resource, const ByteVector& bytes);
    void setResourceData(const std::string& type, std::uint32_t resource, const ByteVector& bytes);
    void setResourceData(const std::string& type, const std::string& resource,
                         const ByteVector& bytes);
    // Replaces the resource entry's Name. Nothing is recounted or tested for duplicates.
    void setResourceId(std::uint32_t type, std::uint32_t resource, std::uint32_t id);
    void setResourceId(std::uint32_t type, const std::string& resource, std::uint32_t id);
    void setResourceId(const std::string& type, std::uint32_t resource, std::uint32_t id);
    void setResourceId(const std::string& type, const std::string& resource, std::uint32_t id);
    // Replaces the resource entry's name text; an id entry given a name (or a named
    // entry given an empty one) changes kind without a recount.
    void setResourceName(std::uint32_t type, std::uint32_t resource, const std::string& name);
    void setResourceName(std::uint32_t type, const std::string& resource, const std::string& name);
    void setResourceName(const std::string& type, std::uint32_t resource, const std::string& name);
    void setResourceName(const std::string& type, const std::string& resource,
                         const std::string& name);
    // By position; neither index is tested.
    void setResourceDataByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                const ByteVector& bytes);
    void setResourceIdByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                              std::uint32_t id);
    void setResourceNameByIndex(std::uint32_t typeIndex, std::uint32_t resourceIndex,
                                const std::string& name);

  private:
    template <typename TypeKey>
    const ResourceEntry* findType(const TypeKey& type) const;
    template <typename TypeKey, typename ResourceKey>
    const ResourceEntry& locateResource(const TypeKey& type, const ResourceKey& resource) const;
    const ResourceNode& typeNode(const ResourceEntry& typeEntry) const;
    const ResourceEntry& resourceAt(std::uint32_t typeIndex, std::uint32_t resourceIndex) const;
    const ResourceLeaf& firstLanguage(const ResourceEntry& resourceEntry) const;

    // The modifiable counterparts, with the modifications' locations.
    template <typename TypeKey>
    void addType(const TypeKey& type, std::int32_t existsLocation);
    template <typename TypeKey>
    void removeType(const TypeKey& type, std::int32_t absentLocation);
    template <typename TypeKey, typename ResourceKey>
    void addResourceEntry(const TypeKey& type, const ResourceKey& resource);
    template <typename TypeKey, typename ResourceKey>
    void removeResourceEntry(const TypeKey& type, const ResourceKey& resource);
    template <typename TypeKey, typename ResourceKey>
    ResourceEntry& locateResource(const TypeKey& type, const ResourceKey& resource);
    ResourceNode& changeableTypeNode(ResourceEntry& typeEntry);
    ResourceEntry& changeableResourceAt(std::uint32_t typeIndex, std::uint32_t resourceIndex);
    ResourceLeaf& changeableFirstLanguage(ResourceEntry& resourceEntry);

    ResourceNode root;
    bool cut = false;
};

}  // namespace Kesto
