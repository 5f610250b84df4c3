// Reading icon files and setting an icon group of a resource tree from their images.
#include <kesto/IconFile.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/IconGroup.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/OutputBuffer.h>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;  // idReserved, idType, idCount
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;  // GRPICONDIRENTRY
constexpr std::uint16_t kIconType = 1;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER, the smallest an icon's DIB has
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::IconFile, location);
}

bool isPng(std::span<const std::uint8_t> image) {
    return image.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), image.begin());
}

// A DIB: it starts with the size of one of the defined info headers (BITMAPINFOHEADER,
// its V2 to V5 extensions), which the image holds.
bool isDib(std::span<const std::uint8_t> image) {
    if (image.size() < kInfoHeaderSize) {
        return false;
    }
    const std::uint32_t headerSize = loadU32(image, 0);
    const bool defined = headerSize == kInfoHeaderSize || headerSize == 52 || headerSize == 56 ||
                         headerSize == 108 || headerSize == 124;
    return defined && headerSize <= image.size();
}

const ResourceName kIconTypeName = ResourceName::fromId(kRtIcon);

const ResourceNode* nodeOf(const ResourceElement* element) {
    return element != nullptr && !element->isLeaf() ? static_cast<const ResourceNode*>(element)
                                                    : nullptr;
}
const ResourceName kGroupTypeName = ResourceName::fromId(kRtGroupIcon);

// Calls visit(entry, leaf) for every language of every icon group: the group's entry in
// the type's node and the language's leaf. One walk, so that the time is linear in the
// number of groups however many a file holds.
template <typename Visit>
void forEachGroupLanguage(const ResourceDirectory& tree, Visit visit) {
    const ResourceNode& root = *tree.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        if (!kGroupTypeName.matches(root.getEntry(t))) {
            continue;
        }
        const ResourceNode* groups = nodeOf(root.getChild(t));
        for (std::uint32_t g = 0; groups != nullptr && g < groups->getNumberOfChildren(); ++g) {
            const ResourceNode* languages = nodeOf(groups->getChild(g));
            for (std::uint32_t l = 0; languages != nullptr && l < languages->getNumberOfChildren();
                 ++l) {
                const ResourceElement* element = languages->getChild(l);
                if (element != nullptr && element->isLeaf()) {
                    visit(groups->getEntry(g), static_cast<const ResourceLeaf&>(*element));
                }
            }
        }
        return;  // the first type entry that matches, as the lookups take it
    }
}

// Appends the icon ids the group's bytes name.
void appendIds(const ResourceLeaf& leaf, std::vector<std::uint16_t>& ids) {
    if (const std::optional<IconGroup> group = readIconGroup(leaf.viewData())) {
        // Room for the group at once, growing as push_back does over many groups.
        const std::size_t needed = ids.size() + group->entries.size();
        if (needed > ids.capacity()) {
            ids.reserve(std::max(needed, 2 * ids.capacity()));
        }
        for (const IconGroupEntry& entry : group->entries) {
            ids.push_back(entry.id);
        }
    }
}

// Sorted sets of ids as sorted vectors: a group names a handful of icons, and one
// allocation holds them all.
template <typename Id>
void sortUnique(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool holds(const std::vector<std::uint16_t>& sorted, std::uint32_t id) {
    return id <= 0xFFFF && std::binary_search(sorted.begin(), sorted.end(), id);
}

// The node of the first icon type entry, as the lookups take it; nullptr when there is
// none (or it leads to no node, which setIconGroup refuses first).
const ResourceNode* iconsNode(const ResourceDirectory& tree) {
    const ResourceNode& root = *tree.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        if (kIconTypeName.matches(root.getEntry(t))) {
            return nodeOf(root.getChild(t));
        }
    }
    return nullptr;
}

// A resource node with one language entry leading to these bytes.
std::unique_ptr<ResourceNode> oneLanguage(std::uint16_t language, ByteVector&& bytes) {
    auto leaf = std::make_unique<ResourceLeaf>();
    leaf->setData(std::move(bytes));
    leaf->makeConsistent();
    auto node = std::make_unique<ResourceNode>();
    node->insertChild(0, ResourceEntry(language, std::string(), std::move(leaf)));
    node->setNumberOfIdEntries(1);
    return node;
}

// The icon type's node without the icons `leaving` and with the images under `ids`: the
// entries kept in their order, the new ones merged in where the loader searches. Built in
// one pass, as a group may bring thousands of images, whose bytes move into the leaves.
std::unique_ptr<ResourceNode> changedIcons(const ResourceDirectory& tree,
                                           const std::vector<std::uint16_t>& leaving,
                                           const std::vector<std::uint16_t>& ids,
                                           std::vector<IconImage>& images, std::uint16_t language) {
    auto icons = std::make_unique<ResourceNode>();
    std::vector<const ResourceEntry*> kept;
    if (const ResourceNode* old = iconsNode(tree)) {
        icons->setCharacteristics(old->getCharacteristics());
        icons->setTimeDateStamp(old->getTimeDateStamp());
        icons->setMajorVersion(old->getMajorVersion());
        icons->setMinorVersion(old->getMinorVersion());
        for (std::uint32_t i = 0; i < old->getNumberOfChildren(); ++i) {
            const ResourceEntry& entry = old->getEntry(i);
            if (entry.hasName() || !holds(leaving, entry.getName())) {
                kept.push_back(&entry);
            }
        }
    }
    icons->reserveChildren(static_cast<std::uint32_t>(kept.size() + images.size()));
    std::size_t next = 0;
    auto append = [&](ResourceEntry entry) {
        icons->insertChild(icons->getNumberOfChildren(), std::move(entry));
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        ResourceEntry added(ids[i], std::string(),
                            oneLanguage(language, std::move(images[i].data)));
        while (next < kept.size() && !(added < *kept[next])) {
            append(*kept[next++]);
        }
        append(std::move(added));
    }
    while (next < kept.size()) {
        append(*kept[next++]);
    }
    std::uint32_t named = 0;
    for (std::uint32_t i = 0; i < icons->getNumberOfChildren(); ++i) {
        named += icons->getEntry(i).hasName() ? 1u : 0u;
    }
    icons->setNumberOfNamedEntries(static_cast<std::uint16_t>(named));
    icons->setNumberOfIdEntries(static_cast<std::uint16_t>(icons->getNumberOfChildren() - named));
    return icons;
}

}  // namespace

std::vector<IconImage> readIconFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDirectoryHeaderSize) {
        fail(kLocationIconFileTooShort);
    }
    if (loadU16(bytes, 0) != 0 || loadU16(bytes, 2) != kIconType) {
        fail(kLocationNotIconFile);
    }
    const std::size_t count = loadU16(bytes, 4);
    if (count == 0) {
        fail(kLocationNoIconImages);
    }
    if (!fits(kDirectoryHeaderSize, count * kFileEntrySize, bytes.size())) {
        fail(kLocationIconEntriesPastEnd);
    }
    // Every entry is checked before any image is copied; images that together take more
    // than the bytes after the directory share bytes, and copying them could take many
    // times the file's size.
    const std::uint64_t room = bytes.size() - kDirectoryHeaderSize - count * kFileEntrySize;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectoryHeaderSize + i * kFileEntrySize;
        const std::uint32_t size = loadU32(bytes, entry + 8);
        const std::uint32_t offset = loadU32(bytes, entry + 12);
        if (size == 0) {
            fail(kLocationIconImageEmpty);
        }
        if (!fits(offset, size, bytes.size())) {
            fail(kLocationIconImagePastEnd);
        }
        total += size;
        if (total > room) {
            fail(kLocationIconImagesOverlap);
        }
        const std::span<const std::uint8_t> image = bytes.subspan(offset, size);
        if (!isPng(image) && !isDib(image)) {
            fail(kLocationIconImageNotBmpOrPng);
        }
    }
    std::vector<IconImage> images(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectoryHeaderSize + i * kFileEntrySize;
        IconImage& image = images[i];
        image.width = bytes[entry];
        image.height = bytes[entry + 1];
        image.colorCount = bytes[entry + 2];
        image.reserved = bytes[entry + 3];
        image.planes = loadU16(bytes, entry + 4);
        image.bitCount = loadU16(bytes, entry + 6);
        const std::span<const std::uint8_t> data =
            bytes.subspan(loadU32(bytes, entry + 12), loadU32(bytes, entry + 8));
        image.data.assign(data.begin(), data.end());
    }
    return images;
}

ByteVector buildIconGroup(const std::vector<IconImage>& images,
                          const std::vector<std::uint16_t>& ids) {
    ByteVector bytes;
    OutputBuffer out(bytes);
    out.reserve(kDirectoryHeaderSize + kGroupEntrySize * std::uint64_t{images.size()});
    out << std::uint16_t{0} << kIconType << static_cast<std::uint16_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        out << image.width << image.height << image.colorCount << image.reserved << image.planes
            << image.bitCount << static_cast<std::uint32_t>(image.data.size()) << ids[i];
    }
    return bytes;
}

void setIconGroup(ResourceDirectory& tree, const ResourceName& group, std::uint16_t language,
                  const std::vector<IconImage>& images) {
    setIconGroup(tree, group, language, std::vector<IconImage>(images));
}

void setIconGroup(ResourceDirectory& tree, const ResourceName& group, std::uint16_t language,
                  std::vector<IconImage>&& images) {
    // A tree whose icon type leads to no node has no room for icons; refused like
    // setResource refuses it.
    const ResourceNode& root = *tree.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        if (kIconTypeName.matches(root.getEntry(t))) {
            if (nodeOf(root.getChild(t)) == nullptr) {
                throw Exceptions::InvalidFormat(Units::ResourceDirectory, kLocationEditNotANode);
            }
            break;
        }
    }
    // Icons the old group names that no other group names go with it.
    std::vector<std::uint16_t> leaving;
    std::vector<std::uint16_t> namedByOthers;
    forEachGroupLanguage(tree, [&](const ResourceEntry& entry, const ResourceLeaf& leaf) {
        appendIds(leaf, group.matches(entry) ? leaving : namedByOthers);
    });
    sortUnique(namedByOthers);
    std::erase_if(leaving, [&](std::uint16_t id) { return holds(namedByOthers, id); });
    sortUnique(leaving);
    // The ids that stay taken, of those a new icon can have.
    std::vector<std::uint16_t> taken;
    if (const ResourceNode* icons = iconsNode(tree)) {
        for (std::uint32_t i = 0; i < icons->getNumberOfChildren(); ++i) {
            const ResourceEntry& icon = icons->getEntry(i);
            if (!icon.hasName() && icon.getName() <= 0xFFFF && !holds(leaving, icon.getName())) {
                taken.push_back(static_cast<std::uint16_t>(icon.getName()));
            }
        }
    }
    sortUnique(taken);
    std::vector<std::uint16_t> ids;
    ids.reserve(std::min<std::size_t>(images.size(), 0xFFFF));
    auto nextTaken = taken.begin();
    for (std::uint32_t id = 1; id <= 0xFFFF && ids.size() < images.size(); ++id) {
        while (nextTaken != taken.end() && *nextTaken < id) {
            ++nextTaken;
        }
        if (nextTaken == taken.end() || *nextTaken != id) {
            ids.push_back(static_cast<std::uint16_t>(id));
        }
    }
    if (ids.size() < images.size()) {
        throw Exceptions::InsufficientSpace(Units::IconFile, kLocationNoFreeIconIds);
    }

    // The group first: the images' bytes then move into the icons.
    ByteVector groupBytes = buildIconGroup(images, ids);
    std::unique_ptr<ResourceNode> icons = changedIcons(tree, leaving, ids, images, language);
    // Changed on a copy of the groups, the icons' node replaced by the new one, so that a
    // throw on the way leaves the tree as it was.
    PartialTreeCopy edited(tree, {kGroupTypeName}, kIconTypeName);
    removeResource(edited.tree(), kGroupTypeName, group);
    replaceResourceType(edited.tree(), kIconTypeName, std::move(icons));
    setResource(edited.tree(), kGroupTypeName, group, language, std::move(groupBytes));
    edited.commit();
}

}  // namespace Kesto
