// Icon and cursor groups (resource types 14 and 12): the directory of images that a
// group resource holds, each image naming the icon (type 3) or cursor (type 1) resource
// with its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// One 14-byte entry of a group (GRPICONDIRENTRY), its fields in file order. In a cursor
// group the first four bytes are the 16-bit wWidth and wHeight instead of bWidth,
// bHeight, bColorCount and bReserved; cursorWidth and cursorHeight read them so.
struct IconGroupEntry {
    std::uint8_t width = 0;   // 0 stands for 256
    std::uint8_t height = 0;  // 0 stands for 256
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInRes = 0;  // the image's size as the group states it
    std::uint16_t id = 0;          // the id of the icon or cursor resource

    std::uint16_t cursorWidth() const noexcept {
        return static_cast<std::uint16_t>(width | height << 8);
    }
    // A cursor's height as stored; compilers disagree on whether it counts the mask rows.
    std::uint16_t cursorHeight() const noexcept {
        return static_cast<std::uint16_t>(colorCount | reserved << 8);
    }
};

// A group's 6-byte header and the entries that its bytes hold.
struct IconGroup {
    std::uint16_t reserved = 0;
    std::uint16_t type = 0;   // 1 for icons, 2 for cursors, as stored
    std::uint16_t count = 0;  // the number of entries the header states
    // The first `count` entries, cut short where the bytes end: only entries that lie
    // wholly inside the bytes are read.
    std::vector<IconGroupEntry> entries;
};

// The group held in `bytes` (a copy), or nothing when they are shorter than the 6-byte
// header. Throws nothing of its own, whatever the bytes; the entries take room for at
// most the entries the bytes hold.
std::optional<IconGroup> readIconGroup(ByteView bytes);

}  // namespace Kesto
