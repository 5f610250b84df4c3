// Test support: lays out a resource section (type, name, language levels) in the
// on-disk format, the way resource compilers do: all directory tables first, then the
// name strings, then the data entries, then the data, each blob aligned to 8.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <kesto/buffer/ByteVector.h>

namespace KestoTest {

using Kesto::ByteVector;

// A type or resource identifier: an integer id or a name.
struct ResourceKey {
    ResourceKey(std::uint32_t id) : value(id) {}                 // NOLINT: implicit on purpose
    ResourceKey(const char* name) : value(std::string(name)) {}  // NOLINT
    ResourceKey(std::string name) : value(std::move(name)) {}    // NOLINT
    bool operator==(const ResourceKey&) const = default;
    bool isName() const { return std::holds_alternative<std::string>(value); }

    std::variant<std::uint32_t, std::string> value;
};

class ResourceBuilder {
  public:
    // Adds one resource in one language. Types, names and languages keep the order in
    // which they are first added.
    ResourceBuilder& add(ResourceKey type, ResourceKey name, std::uint32_t language,
                         ByteVector data, std::uint32_t codePage = 0);

    // The section bytes for a section placed at relative virtual address `rva`.
    ByteVector build(std::uint32_t rva) const;

  private:
    struct Language {
        std::uint32_t id;
        ByteVector data;
        std::uint32_t codePage;
    };
    struct Resource {
        ResourceKey key;
        std::vector<Language> languages;
    };
    struct Type {
        ResourceKey key;
        std::vector<Resource> resources;
    };
    std::vector<Type> m_types;
};

// A 16x16 or 32x32 icon image in the bitmap form stored in icon resources (a
// BITMAPINFOHEADER with doubled height, 32-bit pixels and the AND mask), drawn as a
// filled square of `argb` on a transparent ground.
ByteVector makeBitmapIcon(std::uint32_t size, std::uint32_t argb);
// A PNG image of size x size RGBA pixels, compressed, in the same drawing.
ByteVector makePngIcon(std::uint32_t size, std::uint32_t argb);
// The data of an icon group resource: 6-byte header and one 14-byte entry per image.
struct GroupEntry {
    std::uint8_t width;   // 0 means 256
    std::uint8_t height;  // 0 means 256
    std::uint16_t bitCount;
    std::uint32_t bytesInRes;
    std::uint16_t id;
};
ByteVector makeIconGroup(const std::vector<GroupEntry>& entries);

// One image of an .ico or .cur file.
struct IconFileImage {
    std::uint8_t size;  // 0 means 256
    ByteVector bytes;
    std::uint16_t hotspotX = 0;  // cursors only
    std::uint16_t hotspotY = 0;
};
// An .ico (type 1) or .cur (type 2) file: 6-byte header, one 16-byte directory entry per
// image (planes and bit count for icons, the hotspot for cursors), then the images.
ByteVector makeIconFile(std::uint16_t type, const std::vector<IconFileImage>& images);

}  // namespace KestoTest
