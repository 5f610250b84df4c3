// Reading the resource tree from section bytes within fixed bounds, its copies,
// ordering, consistency, and its on-disk layout.
#include <kesto/ResourceElement.h>

#include <algorithm>
#include <array>

#include <kesto/Exceptions.h>
#include <kesto/buffer/ImageBytes.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

namespace Kesto {
namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kTableSize = 16;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;

std::unique_ptr<ResourceElement> copyElement(const ResourceElement* element) {
    if (element == nullptr) {
        return nullptr;
    }
    if (element->isLeaf()) {
        return std::make_unique<ResourceLeaf>(static_cast<const ResourceLeaf&>(*element));
    }
    return std::make_unique<ResourceNode>(static_cast<const ResourceNode&>(*element));
}

}  // namespace

// Reads a tree from the bytes of one resource section, bounded so that no crafted
// section can make it recurse without end or grow beyond a small multiple of its size:
//  - a subdirectory table already on the path from the root is not read again, and
//    tables nest at most kMaxDepth levels; such an entry gets an empty node;
//  - at most one entry (and the element it leads to) per 8 bytes of section is
//    created: every entry of a table has 8 bytes of its own, so only a table reached
//    a second time spends the bound again, and shared tables cannot multiply the
//    tree; entries past that are not read;
//  - leaves refer to their bytes in the image when the reader is given the image that
//    the section bytes lie in, so that shared data costs no memory; otherwise they copy
//    them. Every user of the tree (a digest, an extraction, a rebuild) walks each
//    leaf's bytes, so the leaves may refer to at most kSharedDataFactor times the
//    section's size in all (copies: kCopiedDataFactor times); past that data stays
//    empty. Tables that a few types or languages share are read whole;
//  - at most the section's size is copied into name texts; past that, names stay empty.
// A well-formed tree in which no table, data entry or string is reached twice is read
// completely. Whatever the read leaves out (past a bound, or
// not within the bytes) makes cut() true.
class ResourceTreeReader {
  public:
    static constexpr std::uint32_t kMaxDepth = 32;
    static constexpr std::uint64_t kSharedDataFactor = 4;
    static constexpr std::uint64_t kCopiedDataFactor = 2;

    ResourceTreeReader(InputBuffer& buffer, std::uint32_t rva,
                       std::shared_ptr<const void> image = nullptr)
        : m_buffer(buffer),
          m_image(std::move(image)),
          m_rva(rva),
          m_elementsLeft(buffer.size() / kEntrySize),
          m_reservableLeft(buffer.size() / kEntrySize),
          m_dataLeft(std::uint64_t{buffer.size()} *
                     (m_image ? kSharedDataFactor : kCopiedDataFactor)),
          m_nameLeft(buffer.size()) {}

    // True when something the bytes describe was left out of the tree.
    bool cut() const noexcept { return m_cut; }

    void readNode(ResourceNode& node, std::uint32_t offset) {
        if (!fits(offset, kTableSize, m_buffer.size())) {
            m_cut = true;
            return;
        }
        node.elementRva = offset + m_rva;
        m_buffer.setPosition(offset);
        m_buffer >> node.Characteristics >> node.TimeDateStamp >> node.MajorVersion >>
            node.MinorVersion >> node.NumberOfNamedEntries >> node.NumberOfIdEntries;
        const std::uint32_t count =
            std::uint32_t{node.NumberOfNamedEntries} + node.NumberOfIdEntries;
        if (!fits(std::uint64_t{offset} + kTableSize, std::uint64_t{kEntrySize} * count,
                  m_buffer.size())) {
            m_cut = m_cut || count != 0;
            return;
        }
        m_path.push_back(offset);
        // Room for the entries at once. The subtables below them spend the element bound
        // first, so that the entries a table claims may never come; what is reserved
        // ahead has a bound of its own, one entry per 8 bytes of section in all, which a
        // tree that shares no tables never reaches.
        const auto room = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({count, m_elementsLeft, m_reservableLeft}));
        m_reservableLeft -= room;
        node.children.reserve(node.children.size() + room);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (m_elementsLeft == 0) {
                m_cut = true;
                break;
            }
            --m_elementsLeft;
            const std::uint32_t entryAt = offset + kTableSize + kEntrySize * i;
            m_buffer.setPosition(entryAt);
            std::uint32_t name = 0;
            std::uint32_t offsetToData = 0;
            m_buffer >> name >> offsetToData;
            std::string nameText = (name & kHighBit) ? readName(name & ~kHighBit) : std::string();
            node.children.emplace_back(name, std::move(nameText), readTarget(offsetToData));
            node.children.back().setOffsetToData(offsetToData);
        }
        m_path.pop_back();
    }

    void readLeaf(ResourceLeaf& leaf, std::uint32_t offset) {
        if (!fits(offset, kDataEntrySize, m_buffer.size())) {
            m_cut = true;
            return;
        }
        leaf.elementRva = offset + m_rva;
        m_buffer.setPosition(offset);
        m_buffer >> leaf.OffsetToData >> leaf.Size >> leaf.CodePage >> leaf.Reserved;
        // Empty data is never lost, wherever its address points.
        const bool outside = leaf.OffsetToData < m_rva ||
                             !fits(leaf.OffsetToData - m_rva, leaf.Size, m_buffer.size());
        if (outside || leaf.Size > m_dataLeft) {
            m_cut = m_cut || leaf.Size != 0;
            return;
        }
        const std::span<const std::uint8_t> bytes(m_buffer.data() + (leaf.OffsetToData - m_rva),
                                                  leaf.Size);
        m_dataLeft -= leaf.Size;
        if (m_image) {
            leaf.owner = m_image;
            leaf.data = bytes;
            return;
        }
        leaf.setData(ByteVector(bytes.begin(), bytes.end()));
    }

  private:
    std::unique_ptr<ResourceElement> readTarget(std::uint32_t offsetToData) {
        if ((offsetToData & kHighBit) == 0) {
            auto leaf = std::make_unique<ResourceLeaf>();
            readLeaf(*leaf, offsetToData);
            return leaf;
        }
        auto node = std::make_unique<ResourceNode>();
        const std::uint32_t table = offsetToData & ~kHighBit;
        const bool onPath = std::find(m_path.begin(), m_path.end(), table) != m_path.end();
        if (!onPath && m_path.size() < kMaxDepth) {
            readNode(*node, table);
        } else {
            m_cut = true;
        }
        return node;
    }

    // A 16-bit length and that many 16-bit code units; each becomes its low byte.
    std::string readName(std::uint32_t at) {
        std::string text;
        if (!fits(at, 2, m_buffer.size())) {
            m_cut = true;
            return text;
        }
        m_buffer.setPosition(at);
        std::uint16_t length = 0;
        m_buffer >> length;
        // An empty name string is a name the tree cannot hold: the entry would pass
        // for an id entry.
        if (!fits(std::uint64_t{at} + 2, std::uint64_t{length} * 2, m_buffer.size()) ||
            length > m_nameLeft || length == 0) {
            m_cut = true;
            return text;
        }
        m_nameLeft -= length;
        text.resize(length);
        const std::uint8_t* units = m_buffer.data() + at + 2;
        for (std::uint32_t i = 0; i < length; ++i) {
            text[i] = static_cast<char>(units[2 * i]);
        }
        return text;
    }

    InputBuffer& m_buffer;
    // The bytes that m_buffer views, when the leaves may refer into them; else null.
    std::shared_ptr<const void> m_image;
    std::uint32_t m_rva;
    std::vector<std::uint32_t> m_path;  // table positions from the root to the current one
    std::uint64_t m_elementsLeft;
    std::uint64_t m_reservableLeft;  // entries that may still be reserved ahead
    std::uint64_t m_dataLeft;
    std::uint64_t m_nameLeft;
    bool m_cut = false;
};

// Lays a subtree out in the on-disk form, in one depth-first walk in stored entry order:
// a node's table, its entries, then for each entry its name string and its element; a
// leaf's data entry, zero bytes up to a multiple of 4, then its data. Positions are
// 32-bit in the format, so `check` first walks the same layout with 64-bit positions
// and refuses, before anything is appended, a tree that would need a wrapped or
// truncated field: an entry without an element, a name of more than 65535 characters,
// a record at a position bit 31 cannot leave clear, or a byte past a 32-bit address.
class ResourceTreeWriter {
  public:
    ResourceTreeWriter(OutputBuffer& buffer, std::uint32_t rva) : m_buffer(buffer), m_rva(rva) {}

    // Throws InvalidFormat (unit 10) unless `element`, laid out from `offset` in a
    // section at `rva`, has a faithful on-disk form.
    // Returns the number of bytes the layout appends.
    static std::uint64_t check(const ResourceElement& element, std::uint32_t offset,
                               std::uint32_t rva) {
        Extent extent{offset, 0};
        measure(element, extent);
        // The last byte, at rva + end - 1, and every data entry's address must have a
        // 32-bit address; a directory may end exactly at the top of the address space.
        if (std::uint64_t{rva} + extent.end > kAddressSpace ||
            std::uint64_t{rva} + extent.lastDataStart >= kAddressSpace) {
            throw Exceptions::InvalidFormat(Units::ResourceDirectory,
                                            ResourceElement::kLocationAddressTooLarge);
        }
        return extent.end - offset;
    }

    // Each record is put together aside and appended in one piece: appending its fields
    // one by one costs a call each.
    void writeNode(const ResourceNode& node, std::uint32_t& offset) {
        const std::uint32_t count = node.getNumberOfChildren();
        std::array<std::uint8_t, kTableSize> table;
        storeU32(table, 0, node.getCharacteristics());
        storeU32(table, 4, node.getTimeDateStamp());
        storeU16(table, 8, node.getMajorVersion());
        storeU16(table, 10, node.getMinorVersion());
        storeU16(table, 12, node.getNumberOfNamedEntries());
        storeU16(table, 14, node.getNumberOfIdEntries());
        m_buffer.add(table.data(), kTableSize);
        offset += kTableSize;
        m_buffer.addZeros(count * kEntrySize);
        std::uint32_t next = offset + kEntrySize * count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const ResourceEntry& entry = node.getEntry(i);
            if (!entry.hasName()) {
                m_buffer.update(offset, entry.getName());
            } else {
                m_buffer.update(offset, next | kHighBit);
                next += writeName(entry.getNameText());
            }
            offset += 4;
            const ResourceElement& element = *entry.getElement();
            m_buffer.update(offset, element.isLeaf() ? next : (next | kHighBit));
            offset += 4;
            writeElement(element, next);
        }
        offset = next;
    }

    void writeLeaf(const ResourceLeaf& leaf, std::uint32_t& offset) {
        offset += kDataEntrySize;
        const std::uint32_t start = (offset + 3) & ~3u;
        // The data entry and the zero bytes behind it up to the data's position.
        std::array<std::uint8_t, kDataEntrySize + 3> entry{};
        storeU32(entry, 0, m_rva + start);
        storeU32(entry, 4, leaf.getSize());
        storeU32(entry, 8, leaf.getCodePage());
        storeU32(entry, 12, leaf.getReserved());
        m_buffer.add(entry.data(), kDataEntrySize + (start - offset));
        offset = start;
        const std::span<const std::uint8_t> data = leaf.viewData();
        m_buffer.add(data.data(), static_cast<std::uint32_t>(data.size()));
        offset += static_cast<std::uint32_t>(data.size());
    }

  private:
    // The largest position a directory entry can point at: its offsets keep bit 31
    // for the kind of what they point to.
    static constexpr std::uint64_t kMaxPosition = 0x7FFFFFFFu;
    static constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

    // Where a layout has got to: the position behind its bytes, and the position of the
    // last resource's bytes, whose address a data entry holds even when they are empty.
    struct Extent {
        std::uint64_t end;
        std::uint64_t lastDataStart;
    };

    // Appends a name string: its length, then each character as a 16-bit code unit.
    // Returns the bytes appended.
    std::uint32_t writeName(const std::string& text) {
        std::array<std::uint8_t, 64> chunk;
        storeU16(chunk, 0, static_cast<std::uint16_t>(text.size()));
        std::size_t used = 2;
        for (const char c : text) {
            if (used == chunk.size()) {
                m_buffer.add(chunk.data(), static_cast<std::uint32_t>(used));
                used = 0;
            }
            storeU16(chunk, used, static_cast<std::uint8_t>(c));
            used += 2;
        }
        m_buffer.add(chunk.data(), static_cast<std::uint32_t>(used));
        return 2 + 2 * static_cast<std::uint32_t>(text.size());
    }

    void writeElement(const ResourceElement& element, std::uint32_t& offset) {
        if (element.isLeaf()) {
            writeLeaf(static_cast<const ResourceLeaf&>(element), offset);
        } else {
            writeNode(static_cast<const ResourceNode&>(element), offset);
        }
    }

    // Advances the extent past the element's bytes, as writeNode and writeLeaf would.
    static void measure(const ResourceElement& element, Extent& extent) {
        std::uint64_t& position = extent.end;
        throwIfPastMaxPosition(position);
        if (element.isLeaf()) {
            const auto& leaf = static_cast<const ResourceLeaf&>(element);
            extent.lastDataStart = (position + kDataEntrySize + 3) & ~std::uint64_t{3};
            position = extent.lastDataStart + leaf.viewData().size();
            return;
        }
        const auto& node = static_cast<const ResourceNode&>(element);
        position += kTableSize + std::uint64_t{kEntrySize} * node.getNumberOfChildren();
        for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
            const ResourceEntry& entry = node.getEntry(i);
            if (entry.getElement() == nullptr) {
                throw Exceptions::InvalidFormat(Units::ResourceDirectory,
                                                ResourceElement::kLocationEntryWithoutElement);
            }
            if (entry.hasName()) {
                throwIfPastMaxPosition(position);
                if (entry.getNameText().size() > 0xFFFFu) {
                    throw Exceptions::InvalidFormat(Units::ResourceDirectory,
                                                    ResourceElement::kLocationNameTooLong);
                }
                position += 2 + 2 * std::uint64_t{entry.getNameText().size()};
            }
            measure(*entry.getElement(), extent);
        }
    }

    static void throwIfPastMaxPosition(std::uint64_t position) {
        if (position > kMaxPosition) {
            throw Exceptions::InvalidFormat(Units::ResourceDirectory,
                                            ResourceElement::kLocationPositionTooLarge);
        }
    }

    OutputBuffer& m_buffer;
    std::uint32_t m_rva;
};

std::uint64_t ResourceElement::rebuiltSize(std::uint32_t offset, std::uint32_t rva) const {
    return ResourceTreeWriter::check(*this, offset, rva);
}

ResourceEntry::ResourceEntry(std::uint32_t name, std::string text,
                             std::unique_ptr<ResourceElement> target)
    : Name(name), nameText(std::move(text)), element(std::move(target)) {}

ResourceEntry::ResourceEntry(const ResourceEntry& other)
    : Name(other.Name),
      OffsetToData(other.OffsetToData),
      nameText(other.nameText),
      element(copyElement(other.element.get())) {}

ResourceEntry& ResourceEntry::operator=(const ResourceEntry& other) {
    if (this != &other) {
        ResourceEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool ResourceEntry::operator<(const ResourceEntry& other) const {
    if (hasName() != other.hasName()) {
        return hasName();
    }
    if (hasName()) {
        // std::string compares char_traits<char>, which orders as unsigned bytes.
        return nameText < other.nameText;
    }
    return Name < other.Name;
}

void ResourceNode::read(InputBuffer& buffer, std::uint32_t offset, std::uint32_t rva) {
    ResourceTreeReader(buffer, rva).readNode(*this, offset);
}

void ResourceNode::makeConsistent() {
    std::sort(children.begin(), children.end());
    const auto named = std::count_if(children.begin(), children.end(),
                                     [](const ResourceEntry& e) { return e.hasName(); });
    NumberOfNamedEntries = static_cast<std::uint16_t>(named);
    NumberOfIdEntries =
        static_cast<std::uint16_t>(children.size() - static_cast<std::size_t>(named));
}

void ResourceNode::rebuild(OutputBuffer& buffer, std::uint32_t& offset, std::uint32_t rva) const {
    // The room is taken once: the layout is measured before it is written.
    buffer.reserve(buffer.size() + ResourceTreeWriter::check(*this, offset, rva));
    ResourceTreeWriter(buffer, rva).writeNode(*this, offset);
}

void ResourceLeaf::read(InputBuffer& buffer, std::uint32_t offset, std::uint32_t rva) {
    ResourceTreeReader(buffer, rva).readLeaf(*this, offset);
}

bool ResourceNode::readTree(InputBuffer& buffer, std::uint32_t rva,
                            const std::shared_ptr<const void>& image) {
    ResourceTreeReader reader(buffer, rva, image);
    reader.readNode(*this, 0);
    return reader.cut();
}

void ResourceLeaf::copyData(ByteVector& bytes) const {
    ByteVector copy(data.data(), data.data() + data.size());
    bytes.swap(copy);
}

void ResourceLeaf::setData(const ByteVector& bytes) { setData(ByteVector(bytes)); }

ResourceLeaf::ResourceLeaf(const ResourceLeaf& other)
    : ResourceElement(other),
      owner(other.owner),
      own(other.own),
      data(owner ? other.data : std::span<const std::uint8_t>(own)),
      OffsetToData(other.OffsetToData),
      Size(other.Size),
      CodePage(other.CodePage),
      Reserved(other.Reserved) {}

ResourceLeaf& ResourceLeaf::operator=(const ResourceLeaf& other) {
    if (this != &other) {
        ResourceLeaf copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void ResourceLeaf::setData(ByteVector&& bytes) {
    own = std::move(bytes);
    data = own;
    owner.reset();
}

void ResourceLeaf::makeConsistent() { Size = static_cast<std::uint32_t>(data.size()); }

void ResourceLeaf::rebuild(OutputBuffer& buffer, std::uint32_t& offset, std::uint32_t rva) const {
    buffer.reserve(buffer.size() + ResourceTreeWriter::check(*this, offset, rva));
    ResourceTreeWriter(buffer, rva).writeLeaf(*this, offset);
}

}  // namespace Kesto
