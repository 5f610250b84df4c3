// Icon files (.ico) read into images, and an icon group of a resource tree replaced by
// them: the images as icon resources (type 3) and their directory as a group (type 14).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <kesto/ResourceEdit.h>
#include <kesto/buffer/ByteVector.h>

namespace Kesto {

class ResourceDirectory;

// One image of an icon file: its directory entry's fields and its bytes (a DIB starting
// with a BITMAPINFOHEADER, or a PNG file). A width or height of 0 means 256.
struct IconImage {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    ByteVector data;

    bool operator==(const IconImage&) const = default;
};

// Throw sites, unit Units::IconFile. readIconFile throws InvalidFormat when:
inline constexpr std::int32_t kLocationIconFileTooShort = 2301;    // no 6-byte header
inline constexpr std::int32_t kLocationNotIconFile = 2302;         // reserved not 0 or type not 1
inline constexpr std::int32_t kLocationNoIconImages = 2303;        // a count of 0
inline constexpr std::int32_t kLocationIconEntriesPastEnd = 2304;  // the entries do not fit
inline constexpr std::int32_t kLocationIconImagePastEnd =
    2305;  // an image's bytes are not in the file
inline constexpr std::int32_t kLocationIconImageEmpty = 2306;  // an image of 0 bytes
// The images together are larger than the file: entries that share bytes.
inline constexpr std::int32_t kLocationIconImagesOverlap = 2307;
inline constexpr std::int32_t kLocationIconImageNotBmpOrPng = 2308;  // neither DIB nor PNG
// setIconGroup throws InsufficientSpace when no free icon ids are left for the images:
inline constexpr std::int32_t kLocationNoFreeIconIds = 2309;

// The images of an icon file, in the order of its directory. Every entry is checked
// against the file; throws InvalidFormat (Units::IconFile, locations above).
std::vector<IconImage> readIconFile(std::span<const std::uint8_t> bytes);

// The bytes of an icon group resource (GRPICONDIR) for these images, the i-th image
// being the icon resource with id ids[i]. The sizes must match.
ByteVector buildIconGroup(const std::vector<IconImage>& images,
                          const std::vector<std::uint16_t>& ids);

// Replaces the icon group `group` of `tree` (every language of it) by one in
// `language` for these images, or adds the group when it is missing. The images become
// icon resources in `language` with the lowest ids that no remaining icon uses; the
// icons the old group named and no other group names are removed first.
// Throws InsufficientSpace (kLocationNoFreeIconIds) when fewer than images.size() ids
// are free, and InvalidFormat (unit 10, kLocationEditNotANode) where setResource does,
// also when the icon type leads to no node; the tree is then unchanged.
void setIconGroup(ResourceDirectory& tree, const ResourceName& group, std::uint16_t language,
                  const std::vector<IconImage>& images);
// The same, the icons taking over the images' bytes instead of copying them; what the
// images hold afterwards is unspecified.
void setIconGroup(ResourceDirectory& tree, const ResourceName& group, std::uint16_t language,
                  std::vector<IconImage>&& images);

}  // namespace Kesto
