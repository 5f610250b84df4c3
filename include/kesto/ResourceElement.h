// The resource tree: directory tables (ResourceNode), data entries with their bytes
// (ResourceLeaf) and the entries of a table (ResourceEntry), which own what they lead to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

class InputBuffer;
class OutputBuffer;
class ResourceEntry;

class ResourceElement {
  public:
    // Throw sites of rebuild, unit 10. Rebuilding checks the whole subtree before it
    // appends the first byte and throws InvalidFormat when the tree has no on-disk form:
    static constexpr std::int32_t kLocationEntryWithoutElement = 1220;  // an entry leads nowhere
    // A name longer than the 16-bit length field of a name string can count.
    static constexpr std::int32_t kLocationNameTooLong = 1221;
    // A table, name string or data entry would start at a position of 0x80000000 or
    // more, which the 31 bits of a directory entry's offsets cannot hold.
    static constexpr std::int32_t kLocationPositionTooLarge = 1222;
    // Some byte (rva plus its position above 0xFFFFFFFF), or some data entry's address
    // (even of empty data), would have no 32-bit relative virtual address.
    static constexpr std::int32_t kLocationAddressTooLarge = 1223;

    virtual ~ResourceElement() = default;

    // Fills the element from the resource section bytes held by `buffer`. `offset` is
    // the position of the element's record in those bytes, `rva` the relative virtual
    // address at which they begin. Throws nothing of its own: what does not fit into
    // the bytes is skipped, and the element keeps what could be read.
    virtual void read(InputBuffer& buffer, std::uint32_t offset, std::uint32_t rva) = 0;
    // Appends the element's on-disk form to `buffer`; `offset` is the position of its
    // first byte on entry (the number of bytes already in `buffer`) and the position
    // behind its bytes on return; `rva` is the relative virtual address of position 0.
    // Stored counts and sizes are written as they are. Throws InvalidFormat (unit 10,
    // the locations above) before appending anything when the subtree cannot be laid
    // out; `buffer` and `offset` are then unchanged.
    virtual void rebuild(OutputBuffer& buffer, std::uint32_t& offset, std::uint32_t rva) const = 0;
    // The number of bytes rebuild appends from `offset` for `rva`, without building
    // them; throws what rebuild would, in the same order.
    std::uint64_t rebuiltSize(std::uint32_t offset, std::uint32_t rva) const;
    virtual bool isLeaf() const = 0;
    // Brings the stored counts (a node) or size (a leaf) in line with the contents.
    virtual void makeConsistent() = 0;

    // Relative virtual address of the element's own record, as found by read.
    std::uint32_t getElementRva() const noexcept { return elementRva; }

  protected:
    ResourceElement() = default;
    ResourceElement(const ResourceElement&) = default;
    ResourceElement& operator=(const ResourceElement&) = default;

    std::uint32_t elementRva = 0;

    friend class ResourceTreeReader;
};

// One entry of a directory table. It owns the element it leads to (which may be
// absent); copies are deep.
class ResourceEntry {
  public:
    ResourceEntry() = default;
    ResourceEntry(std::uint32_t name, std::string nameText,
                  std::unique_ptr<ResourceElement> element);
    ResourceEntry(const ResourceEntry& other);
    ResourceEntry& operator=(const ResourceEntry& other);
    ResourceEntry(ResourceEntry&&) noexcept = default;
    ResourceEntry& operator=(ResourceEntry&&) noexcept = default;
    ~ResourceEntry() = default;

    // A named entry is one with a non-empty name text.
    bool hasName() const noexcept { return !nameText.empty(); }
    // Compares Name alone, whether or not the entry is named.
    bool equalId(std::uint32_t id) const noexcept { return Name == id; }
    // Byte for byte, case-sensitive.
    bool equalName(const std::string& text) const { return nameText == text; }
    // Named entries first, by unsigned bytes; then id entries by Name.
    bool operator<(const ResourceEntry& other) const;

    std::uint32_t getName() const noexcept { return Name; }
    std::uint32_t getOffsetToData() const noexcept { return OffsetToData; }
    const std::string& getNameText() const noexcept { return nameText; }
    // Borrowed; empty when the entry has no element.
    ResourceElement* getElement() const noexcept { return element.get(); }

    void setName(std::uint32_t value) noexcept { Name = value; }
    void setOffsetToData(std::uint32_t value) noexcept { OffsetToData = value; }
    void setNameText(std::string text) { nameText = std::move(text); }
    // Takes the element out (the entry then leads nowhere), or gives the entry an element
    // in place of the one it held: subtrees move between trees without a copy.
    std::unique_ptr<ResourceElement> releaseElement() noexcept { return std::move(element); }
    void setElement(std::unique_ptr<ResourceElement> target) noexcept {
        element = std::move(target);
    }

  private:
    // The entry's first on-disk field: an id, or for a named entry read from a file
    // bit 31 set and the position of the name string.
    std::uint32_t Name = 0;
    std::uint32_t OffsetToData = 0;
    std::string nameText;
    std::unique_ptr<ResourceElement> element;
};

// A directory table and its entries. Indices are not tested: the caller keeps them
// below getNumberOfChildren().
class ResourceNode : public ResourceElement {
  public:
    void read(InputBuffer& buffer, std::uint32_t offset, std::uint32_t rva) override;
    void rebuild(OutputBuffer& buffer, std::uint32_t& offset, std::uint32_t rva) const override;
    bool isLeaf() const override { return false; }
    // Sorts the entries (named first) and recounts; touches this node only.
    void makeConsistent() override;

    std::uint32_t getNumberOfChildren() const noexcept {
        return static_cast<std::uint32_t>(children.size());
    }
    // Appends an entry with Name 0, OffsetToData 0, no name text and no element.
    void addChild() { children.emplace_back(); }
    // Inserts the entry before position `index` (at most getNumberOfChildren()); the
    // stored counts stay as they are.
    void insertChild(std::uint32_t index, ResourceEntry entry) {
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    }
    ResourceElement* getChild(std::uint32_t index) const noexcept {
        return children[index].getElement();
    }
    // Removes the entry and everything below it; later entries move up.
    void removeChild(std::uint32_t index) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Room for `count` entries, so that inserting up to that many allocates nothing.
    void reserveChildren(std::uint32_t count) { children.reserve(count); }
    // ResourceEntry::releaseElement and setElement of the entry at `index`.
    std::unique_ptr<ResourceElement> releaseChild(std::uint32_t index) noexcept {
        return children[index].releaseElement();
    }
    void setChild(std::uint32_t index, std::unique_ptr<ResourceElement> element) noexcept {
        children[index].setElement(std::move(element));
    }
    const ResourceEntry& getEntry(std::uint32_t index) const noexcept { return children[index]; }
    std::string getChildName(std::uint32_t index) const { return children[index].getNameText(); }
    std::uint32_t getChildId(std::uint32_t index) const noexcept {
        return children[index].getName();
    }
    std::uint32_t getChildOffsetToData(std::uint32_t index) const noexcept {
        return children[index].getOffsetToData();
    }
    void setChildName(std::uint32_t index, const std::string& name) {
        children[index].setNameText(name);
    }
    void setChildId(std::uint32_t index, std::uint32_t id) noexcept { children[index].setName(id); }
    void setChildOffsetToData(std::uint32_t index, std::uint32_t value) noexcept {
        children[index].setOffsetToData(value);
    }

    std::uint32_t getCharacteristics() const noexcept { return Characteristics; }
    std::uint32_t getTimeDateStamp() const noexcept { return TimeDateStamp; }
    std::uint16_t getMajorVersion() const noexcept { return MajorVersion; }
    std::uint16_t getMinorVersion() const noexcept { return MinorVersion; }
    std::uint16_t getNumberOfNamedEntries() const noexcept { return NumberOfNamedEntries; }
    std::uint16_t getNumberOfIdEntries() const noexcept { return NumberOfIdEntries; }
    void setCharacteristics(std::uint32_t value) noexcept { Characteristics = value; }
    void setTimeDateStamp(std::uint32_t value) noexcept { TimeDateStamp = value; }
    void setMajorVersion(std::uint16_t value) noexcept { MajorVersion = value; }
    void setMinorVersion(std::uint16_t value) noexcept { MinorVersion = value; }
    void setNumberOfNamedEntries(std::uint16_t value) noexcept { NumberOfNamedEntries = value; }
    void setNumberOfIdEntries(std::uint16_t value) noexcept { NumberOfIdEntries = value; }

  private:
    // read() at position 0; true when the read left out part of what the bytes describe.
    // With `image`, the bytes that `buffer` is a view into, the leaves refer to their
    // bytes there instead of copying them.
    bool readTree(InputBuffer& buffer, std::uint32_t rva,
                  const std::shared_ptr<const void>& image = nullptr);

    std::vector<ResourceEntry> children;
    std::uint32_t Characteristics = 0;
    std::uint32_t TimeDateStamp = 0;
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    // Stored counts: as read, or as set by the modifications and makeConsistent.
    std::uint16_t NumberOfNamedEntries = 0;
    std::uint16_t NumberOfIdEntries = 0;

    friend class ResourceDirectory;
    friend class ResourceTreeReader;
};

// A data entry and the resource's bytes.
class ResourceLeaf : public ResourceElement {
  public:
    ResourceLeaf() = default;
    // A copy shares the bytes the leaf refers to in an image, and copies bytes of its own.
    ResourceLeaf(const ResourceLeaf& other);
    ResourceLeaf& operator=(const ResourceLeaf& other);
    ResourceLeaf(ResourceLeaf&&) noexcept = default;
    ResourceLeaf& operator=(ResourceLeaf&&) noexcept = default;
    ~ResourceLeaf() override = default;

    void read(InputBuffer& buffer, std::uint32_t offset, std::uint32_t rva) override;
    void rebuild(OutputBuffer& buffer, std::uint32_t& offset, std::uint32_t rva) const override;
    bool isLeaf() const override { return true; }
    // Sets Size to the number of bytes held.
    void makeConsistent() override;

    // The const accessors only read: the bytes are set when the tree is read or
    // changed, and never change in place, so any number of threads may call them on one
    // leaf at once.
    // A copy of the resource's bytes.
    ByteVector getData() const { return ByteVector(data.data(), data.data() + data.size()); }
    // The bytes without a copy; valid while the leaf lives (or, for bytes it refers to in
    // an image, a copy of it) and its data is not set again.
    std::span<const std::uint8_t> viewData() const noexcept { return data; }
    // Replaces the contents of `bytes` with the resource's bytes: one copy. `bytes` is
    // unchanged when the copy cannot be allocated.
    void copyData(ByteVector& bytes) const;
    // Replaces the bytes with a copy of `bytes`, which the leaf then holds on its own;
    // Size is left as it was.
    void setData(const ByteVector& bytes);
    // The same, taking over the vector's storage instead of copying it.
    void setData(ByteVector&& bytes);

    // Relative virtual address of the bytes, as read or last set.
    std::uint32_t getOffsetToData() const noexcept { return OffsetToData; }
    std::uint32_t getSize() const noexcept { return Size; }
    std::uint32_t getCodePage() const noexcept { return CodePage; }
    std::uint32_t getReserved() const noexcept { return Reserved; }
    void setOffsetToData(std::uint32_t value) noexcept { OffsetToData = value; }
    void setSize(std::uint32_t value) noexcept { Size = value; }
    void setCodePage(std::uint32_t value) noexcept { CodePage = value; }
    void setReserved(std::uint32_t value) noexcept { Reserved = value; }

  private:
    // The resource's bytes: a view into `owner`, which holds them and never changes, or
    // without an owner into `own`. A read from an image shares the image's bytes (the
    // leaves and the PeFile that read them hold the one copy, whatever the tables
    // share); a read from bytes that nothing shares, and setData, give the leaf bytes of
    // its own, held without a shared owner's allocation. A vector's move keeps its
    // bytes where they are, so the moves keep the view.
    std::shared_ptr<const void> owner;
    ByteVector own;
    std::span<const std::uint8_t> data;
    std::uint32_t OffsetToData = 0;
    std::uint32_t Size = 0;
    std::uint32_t CodePage = 0;
    std::uint32_t Reserved = 0;

    friend class ResourceTreeReader;
};

}  // namespace Kesto
