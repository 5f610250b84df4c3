// Group data to .ico and .cur files.
#include "ExtractIcons.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include <kesto/IconGroup.h>
#include <kesto/buffer/ImageBytes.h>

#include "ExtractFormats.h"

namespace Kesto::Tool::Extract {
namespace {

constexpr std::size_t kFileHeaderSize = 6;  // of an .ico or .cur file
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kHotspotSize = 4;

// A width or height in the one byte of a file directory entry, where 0 stands for 256.
std::uint8_t sizeByte(std::uint32_t pixels) {
    return pixels >= 256 ? 0 : static_cast<std::uint8_t>(pixels);
}

std::uint32_t bigEndianU32At(Bytes bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 3]);
}

struct Shape {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bits;  // bits per pixel; 0 when the image says nothing of colours
};

// Width, height and depth of the image that starts at `at`, read from its own header:
// a PNG's IHDR, or a bitmap's info header, whose height counts the colour and the mask
// rows. Empty when the header is neither.
std::optional<Shape> imageShape(Bytes bytes, std::size_t at) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::size_t size = bytes.size() - at;
    if (size >= 24 && std::equal(std::begin(kPng), std::end(kPng),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
        return Shape{bigEndianU32At(bytes, at + 16), bigEndianU32At(bytes, at + 20), 0};
    }
    const std::optional<DibHeader> header = readDibHeader(bytes, at);
    if (!header) {
        return std::nullopt;
    }
    const std::uint32_t rows = header->height < 0 ? 0u - static_cast<std::uint32_t>(header->height)
                                                  : static_cast<std::uint32_t>(header->height);
    return Shape{header->width, rows / 2, std::uint32_t{header->planes} * header->bitCount};
}

}  // namespace

Kesto::ByteVector AssembledGroup::bytes() const {
    Kesto::ByteVector out = directory;
    for (const ImageSlice& image : images) {
        const auto begin = image.bytes.begin() + static_cast<std::ptrdiff_t>(image.offset);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(image.size));
    }
    return out;
}

AssembledGroup assembleGroup(GroupKind kind, Bytes group, const ImageFinder& find,
                             std::vector<std::string>& warnings) {
    AssembledGroup file;
    const std::optional<Kesto::IconGroup> read = Kesto::readIconGroup(group);
    if (!read) {
        warnings.push_back("its data is " + std::to_string(group.size()) +
                           " bytes, too short for a group header");
        return file;
    }
    const std::vector<Kesto::IconGroupEntry>& entries = read->entries;
    if (read->count > entries.size()) {
        warnings.push_back("states " + std::to_string(read->count) + " images, its data holds " +
                           std::to_string(entries.size()));
    }
    const char* what = kind == GroupKind::Icon ? "icon" : "cursor";

    // The entries, collected first: the image offsets depend on how many are kept.
    struct Kept {
        const Kesto::IconGroupEntry* entry;
        ImageSlice image;
    };
    std::vector<Kept> kept;
    std::uint64_t imageBytes = 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const Kesto::IconGroupEntry& entry = entries[j];
        const std::uint16_t id = entry.id;
        const std::string label =
            "entry " + std::to_string(j + 1) + " (" + what + " " + std::to_string(id) + ")";
        const std::optional<Bytes> image = find(id);
        if (!image) {
            warnings.push_back(label + ": the file has no such " + what + "; left out");
            continue;
        }
        const std::size_t skip = kind == GroupKind::Cursor ? kHotspotSize : 0;
        if (image->size() <= skip) {
            warnings.push_back(label + ": the image is " + std::to_string(image->size()) +
                               " bytes, nothing to show; left out");
            continue;
        }
        // Offsets and sizes are 32-bit in the file; one group naming a large image many
        // times could pass that.
        const std::size_t size = image->size() - skip;
        const std::uint64_t end =
            kFileHeaderSize + kFileEntrySize * (kept.size() + 1) + imageBytes + size;
        if (end > std::numeric_limits<std::uint32_t>::max()) {
            warnings.push_back(label +
                               ": the file would pass 4 GiB; this and later entries left out");
            break;
        }
        imageBytes += size;
        kept.push_back({&entry, {*image, skip, size}});
    }

    Kesto::appendU16(file.directory, 0);
    Kesto::appendU16(file.directory, kind == GroupKind::Icon ? 1 : 2);
    Kesto::appendU16(file.directory, static_cast<std::uint16_t>(kept.size()));
    std::uint64_t offset = kFileHeaderSize + kFileEntrySize * kept.size();
    for (const Kept& k : kept) {
        const Kesto::IconGroupEntry& e = *k.entry;
        if (kind == GroupKind::Icon) {
            // bWidth, bHeight, bColorCount, bReserved, wPlanes, wBitCount as the group has them.
            file.directory.insert(file.directory.end(),
                                  {e.width, e.height, e.colorCount, e.reserved});
            Kesto::appendU16(file.directory, e.planes);
            Kesto::appendU16(file.directory, e.bitCount);
        } else {
            // The group has wWidth, wHeight, wPlanes and wBitCount, and compilers disagree
            // on whether wHeight counts the mask rows; the image's own header says what it
            // holds, so it is taken when readable.
            const Shape shape = imageShape(k.image.bytes, kHotspotSize)
                                    .value_or(Shape{e.cursorWidth(), e.cursorHeight() / 2u,
                                                    std::uint32_t{e.planes} * e.bitCount});
            file.directory.push_back(sizeByte(shape.width));
            file.directory.push_back(sizeByte(shape.height));
            const std::uint32_t colours = shape.bits != 0 && shape.bits < 8 ? 1u << shape.bits : 0;
            file.directory.push_back(static_cast<std::uint8_t>(colours));
            file.directory.push_back(0);
            file.directory.insert(file.directory.end(), k.image.bytes.begin(),
                                  k.image.bytes.begin() + kHotspotSize);
        }
        Kesto::appendU32(file.directory, static_cast<std::uint32_t>(k.image.size));
        Kesto::appendU32(file.directory, static_cast<std::uint32_t>(offset));
        offset += k.image.size;
        file.images.push_back(k.image);
    }
    return file;
}

ImageIndex::ImageIndex(const std::vector<ResourceTypeItem>& types, std::uint32_t imageType) {
    for (const ResourceTypeItem& type : types) {
        if (type.key.named || type.key.id != imageType) continue;
        for (const ResourceItem& image : type.resources) {
            if (!image.key.named) m_byId.try_emplace(image.key.id, &image);
        }
    }
}

std::optional<Bytes> ImageIndex::find(std::uint16_t id, const EntryKey& language) const {
    const auto found = m_byId.find(id);
    if (found == m_byId.end()) return std::nullopt;
    const std::vector<LanguageData>& languages = found->second->languages;
    const auto same = std::find_if(languages.begin(), languages.end(),
                                   [&](const LanguageData& l) { return l.language == language; });
    return (same != languages.end() ? *same : languages.front()).data;
}

}  // namespace Kesto::Tool::Extract
