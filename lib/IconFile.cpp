// Reading icon files and setting an icon group of a resource tree from their images.
#include <kesto/IconFile.h>

#include <algorithm>
#include <array>
#include <set>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/buffer/OutputBuffer.h>

#include "LittleEndian.h"

namespace Kesto {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;  // idReserved, idType, idCount
// A file entry ends in the 32-bit file offset of its image, at byte 12. A group entry has the
// 16-bit id of an icon resource there instead, which makes it two bytes shorter.
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::uint16_t kIconType = 1;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER, the smallest an icon's DIB has
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::IconFile, location);
}

bool isPng(std::span<const std::uint8_t> image) {
    // The size test comes first because std::equal reads eight bytes of the image without a bound
    // of its own.
    return image.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), image.begin());
}

// A DIB: it starts with the size of one of the defined info headers (BITMAPINFOHEADER,
// its V2 to V5 extensions), which the image holds.
bool isDib(std::span<const std::uint8_t> image) {
    // Forty bytes also cover the four that the size field below is read from.
    if (image.size() < kInfoHeaderSize) {
        return false;
    }
    const std::uint32_t headerSize = loadU32(image, 0);
    const bool defined = headerSize == kInfoHeaderSize || headerSize == 52 || headerSize == 56 ||
                         headerSize == 108 || headerSize == 124;
    // A known header size is not enough: a 60-byte image that declares a 108-byte header is
    // refused.
    return defined && headerSize <= image.size();
}

const ResourceName kIconTypeName = ResourceName::fromId(kRtIcon);
const ResourceName kGroupTypeName = ResourceName::fromId(kRtGroupIcon);

// The icon ids every language of the group names.
std::set<std::uint16_t> idsOfGroup(const ResourceDirectory& tree, const ResourceName& group) {
    // A set, since several languages of a group may name the same icon.
    std::set<std::uint16_t> ids;
    for (std::uint16_t language : resourceLanguages(tree, kGroupTypeName, group)) {
        if (const ResourceLeaf* leaf = findResource(tree, kGroupTypeName, group, language)) {
            const std::vector<std::uint16_t> named = iconGroupIds(leaf->viewData());
            ids.insert(named.begin(), named.end());
        }
    }
    return ids;
}

}  // namespace

// Returns the images in directory order, never an empty list: a file that fails a check, or lists
// no images, throws InvalidFormat with the location of that check.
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
    // Two entries of 1000 bytes at the same offset in a file of 1038 bytes: the directory takes 6
    // + 2 * 16 = 38, room is 1000, and the second entry brings the total to 2000, so the file is
    // refused.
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
        // Width and height stay the raw bytes of the entry, where the icon format uses 0 for 256.
        image.width = bytes[entry];
        image.height = bytes[entry + 1];
        image.colorCount = bytes[entry + 2];
        image.reserved = bytes[entry + 3];
        image.planes = loadU16(bytes, entry + 4);
        image.bitCount = loadU16(bytes, entry + 6);
        // The first loop has checked this range, so it is taken without another test.
        const std::span<const std::uint8_t> data =
            bytes.subspan(loadU32(bytes, entry + 12), loadU32(bytes, entry + 8));
        image.data.assign(data.begin(), data.end());
    }
    return images;
}

// ids[i] becomes the id of images[i], so ids must hold at least as many elements as images. Only
// the size of the image data goes into the group; the data itself is stored as separate icon
// resources.
ByteVector buildIconGroup(const std::vector<IconImage>& images,
                          const std::vector<std::uint16_t>& ids) {
    ByteVector bytes;
    OutputBuffer out(bytes);
    out << std::uint16_t{0} << kIconType << static_cast<std::uint16_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        out << image.width << image.height << image.colorCount << image.reserved << image.planes
            << image.bitCount << static_cast<std::uint32_t>(image.data.size()) << ids[i];
    }
    return bytes;
}

// Reads leniently where readIconFile throws: a group too short for its header names no icons.
std::vector<std::uint16_t> iconGroupIds(std::span<const std::uint8_t> groupBytes) {
    std::vector<std::uint16_t> ids;
    if (groupBytes.size() < kDirectoryHeaderSize) {
        return ids;
    }
    // The stored count is capped by the entries that fit whole: 40 bytes with a count of 5 give
    // (40 - 6) / 14 = 2 ids.
    const std::size_t count = std::min<std::size_t>(
        loadU16(groupBytes, 4), (groupBytes.size() - kDirectoryHeaderSize) / kGroupEntrySize);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(loadU16(groupBytes, kDirectoryHeaderSize + i * kGroupEntrySize + 12));
    }
    return ids;
}

// The ids are settled before the tree is edited: first those the old group frees, then those still
// in use, then the lowest free ones for the new images. With no images, the group is written as a
// header with a count of 0.
void setIconGroup(ResourceDirectory& tree, const ResourceName& group, std::uint16_t language,
                  const std::vector<IconImage>& images) {
    // Icons the old group names that no other group names go with it.
    std::set<std::uint16_t> leaving = idsOfGroup(tree, group);
    for (const ResourceName& other : resourceNames(tree, kGroupTypeName)) {
        if (!(other == group)) {
            for (std::uint16_t id : idsOfGroup(tree, other)) {
                leaving.erase(id);
            }
        }
    }
    // Ids the new icons must avoid. Those in leaving are left out and can be reused: if the old
    // group names 1, 2 and 3, another group names 3, and no other icons exist, four images get 1,
    // 2, 4 and 5.
    std::set<std::uint32_t> taken;
    for (const ResourceName& icon : resourceNames(tree, kIconTypeName)) {
        // An icon identified by a string occupies no number.
        if (!icon.isName() && leaving.count(static_cast<std::uint16_t>(icon.id)) == 0) {
            taken.insert(icon.id);
        }
    }
    std::vector<std::uint16_t> ids;
    // The counter is wider than an id, so it can pass 0xFFFF and end the loop; 16 bits would wrap
    // to 0. Id 0 is never given out.
    for (std::uint32_t id = 1; id <= 0xFFFF && ids.size() < images.size(); ++id) {
        if (taken.count(id) == 0) {
            ids.push_back(static_cast<std::uint16_t>(id));
        }
    }
    // Past this test there are at most 65535 images, so the 16-bit count in buildIconGroup holds
    // their number.
    if (ids.size() < images.size()) {
        throw Exceptions::InsufficientSpace(Units::IconFile, kLocationNoFreeIconIds);
    }

    // Changed on a copy, so that a throw on the way leaves the tree as it was.
    ResourceDirectory edited = tree;
    removeResource(edited, kGroupTypeName, group);
    // This has to come before the new icons are set, as they may reuse these ids and would be
    // removed again.
    for (std::uint16_t id : leaving) {
        removeResource(edited, kIconTypeName, ResourceName::fromId(id));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        setResource(edited, kIconTypeName, ResourceName::fromId(ids[i]), language, images[i].data);
    }
    setResource(edited, kGroupTypeName, group, language, buildIconGroup(images, ids));
    tree = std::move(edited);
}

}  // namespace Kesto
