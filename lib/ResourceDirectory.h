// The resource directory of a PE image: its tree, read from the file, queried by type,
// name, id and position, and rebuilt into the on-disk form.
#pragma once

#include <cstdint>
#include <string>

#include "ResourceElement.h"
#include "buffer/ByteVector.h"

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

    // Reads `size` bytes at file offset `offset`, whose relative virtual address is
    // `rva`, and appends the tree found there to the root (whose header fields are
    // overwritten). Returns at once, touching nothing, when size or offset is 0.
    // Throws CannotOpenFile (787), or InvalidFormat (792) when the file is shorter than
    // offset + size. The tree itself is read within fixed bounds (see ResourceElement.cpp):
    // a table on its own path is not re-entered, nesting stops at 32 levels, and the
    // elements, names and data created stay within a small multiple of `size`.
    void read(const std::string& fileName, std::uint32_t offset, std::uint32_t size,
              std::uint32_t rva);

    // Replaces the vector's content with the on-disk form laid out for a section at
    // relative virtual address `rva`. Stored counts and sizes are written as they are.
    void rebuild(ByteVector& bytes, std::uint32_t rva) const;
    // Rebuilds for `rva` and writes the bytes at file offset `offset`, keeping the rest
    // of the file (created when missing). CannotOpenFile (847) when neither works.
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

  private:
    template <typename TypeKey>
    const ResourceEntry* findType(const TypeKey& type) const;
    template <typename TypeKey, typename ResourceKey>
    const ResourceEntry& locateResource(const TypeKey& type, const ResourceKey& resource) const;
    const ResourceNode& typeNode(const ResourceEntry& typeEntry) const;
    const ResourceEntry& resourceAt(std::uint32_t typeIndex, std::uint32_t resourceIndex) const;
    const ResourceLeaf& firstLanguage(const ResourceEntry& resourceEntry) const;

    ResourceNode root;
};

}  // namespace Kesto
