// What kesto extract writes for each type: the choice of types on the command line,
// file extensions, and the file header that makes a bitmap resource a .bmp file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ExtractTree.h"

namespace Kesto::Tool::Extract {

// One --type value: every type, or one type by id or by name.
struct TypeChoice {
    bool all = false;
    EntryKey key;
};

// "all"; a number (decimal, or hexadecimal after "0x") that fits 32 bits; a type word
// (typeWord's words, any case); "name:TEXT" for the named type TEXT, whatever TEXT is;
// any other text is the named type of that name, byte for byte. Empty when the text is
// empty or a number too large.
std::optional<TypeChoice> parseTypeChoice(const std::string& text);

// A language id: decimal, or hexadecimal after "0x", fitting 32 bits.
std::optional<std::uint32_t> parseLanguage(const std::string& text);
// A resource id given as a number: decimal, or hexadecimal after "0x", fitting 32 bits.
std::optional<std::uint32_t> parseId(const std::string& text);
// True for text that is read as a number or refused: decimal digits only, or "0x" and
// anything.
bool looksNumeric(const std::string& text);

// The extension of a resource written as stored: ".png", ".gif" and ".jpg" when the
// data starts with that format's signature; else by type: ".manifest", ".html", ".ani"
// (animated cursors and icons are complete RIFF files), ".dib" (bitmaps and icon images
// without their file header), ".bin" for everything else.
std::string rawExtension(const EntryKey& type, Bytes data);

// The fields of a bitmap's own header that the tool uses: a BITMAPCOREHEADER (12 bytes)
// or a BITMAPINFOHEADER and the larger OS/2 2.x and V2 to V5 headers.
struct DibHeader {
    std::uint32_t size = 0;  // the header's size field: 12, 40, 52, 56, 64, 108 or 124
    std::uint32_t width = 0;
    std::int32_t height = 0;  // an icon image's counts the colour and the mask rows
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;  // info headers only; 0 where the bytes end first
    std::uint32_t colorsUsed = 0;   // likewise
};

// The header at position `at` of `bytes`, or empty when its size field names none of the
// known headers or the bytes end inside the fields: 12 bytes of a core header, the first
// 16 of an info header.
std::optional<DibHeader> readDibHeader(Bytes bytes, std::size_t at);

// The 14-byte BITMAPFILEHEADER that turns a bitmap resource (a DIB: an info header, a
// colour table, the pixels) into a .bmp file, or empty when the info header is not one
// of the known sizes or names more header and colour table than the data holds.
std::optional<std::array<std::uint8_t, 14>> bitmapFileHeader(Bytes dib);

}  // namespace Kesto::Tool::Extract
