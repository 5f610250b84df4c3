// Icon groups (type 14) and cursor groups (type 12) assembled into the .ico and .cur
// files that viewers open: the directory, then each image exactly as stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExtractTree.h"

namespace Kesto::Tool::Extract {

enum class GroupKind { Icon, Cursor };

// Bytes [offset, offset + size) of a resource's data, borrowed.
struct ImageSlice {
    Bytes bytes;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// An .ico or .cur file: `directory` (the 6-byte header and one 16-byte entry per image)
// followed by the images in order, nothing after the last.
struct AssembledGroup {
    Kesto::ByteVector directory;
    std::vector<ImageSlice> images;

    // The file as one vector; the writer streams the parts instead.
    Kesto::ByteVector bytes() const;
};

// The image (the type-3 or type-1 resource) with this id, or nothing when the file lacks it.
using ImageFinder = std::function<std::optional<Bytes>(std::uint16_t id)>;

// Builds the file for the group data `group` (6-byte header, 14 bytes per entry). An icon
// entry keeps the group's width, height, colour count, reserved byte, planes and bit
// count, and gets the image's real size and its offset. A cursor entry gets its width,
// height and colour count from the image's own header (PNG or bitmap; from the group's
// wWidth, half its wHeight and its bit count when the header is neither), the hotspot from
// the first four bytes of the cursor resource, and the size and offset of the bytes after
// them. Only entries that lie wholly inside the data are read;
// entries naming a missing image, an empty image or a cursor resource too short for its
// hotspot are left out. Each thing left out is one line appended to `warnings`; the
// result holds no image when nothing was usable.
AssembledGroup assembleGroup(GroupKind kind, Bytes group, const ImageFinder& find,
                             std::vector<std::string>& warnings);

// The images of one type (3 or 1) by id. A group stored in language L uses an image's
// language L when the image has it, else the image's first stored language.
class ImageIndex {
  public:
    // `types` must outlive the index. Named images are left out: group entries name
    // images by a 16-bit id. Of a type or an id stored twice, the first one counts.
    ImageIndex(const std::vector<ResourceTypeItem>& types, std::uint32_t imageType);

    std::optional<Bytes> find(std::uint16_t id, const EntryKey& language) const;

  private:
    std::unordered_map<std::uint32_t, const ResourceItem*> m_byId;
};

}  // namespace Kesto::Tool::Extract
