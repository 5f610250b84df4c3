// Writes the inputs of check_icons.sh into a directory: .ico files for the resource
// compiler's ICON statements, and bare icon images and an icon group for resources that
// the script declares by type number (an icon id stored in two languages, an id above
// 32767). The images come from the test-support drawings.
//
// Usage: check_icons_inputs DIRECTORY   (the directory must exist)
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

namespace {

using KestoTest::ByteVector;

struct IcoImage {
    std::uint8_t size;  // 0 means 256
    ByteVector bytes;
};

void appendU16(ByteVector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(ByteVector& out, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An .ico file: 6-byte header, one 16-byte directory entry per image, then the images.
ByteVector icoFile(const std::vector<IcoImage>& images) {
    ByteVector out;
    appendU16(out, 0);
    appendU16(out, 1);
    appendU16(out, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IcoImage& image : images) {
        out.push_back(image.size);
        out.push_back(image.size);
        out.push_back(0);  // colour count
        out.push_back(0);  // reserved
        appendU16(out, 1);
        appendU16(out, 32);
        appendU32(out, static_cast<std::uint32_t>(image.bytes.size()));
        appendU32(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    for (const IcoImage& image : images)
        out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    return out;
}

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: check_icons_inputs DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    using KestoTest::makeBitmapIcon;
    using KestoTest::makePngIcon;
    using KestoTest::writeFile;
    try {
        constexpr std::uint32_t kGreen = 0xFF2E7D32, kBlue = 0xFF1565C0, kRed = 0xFFC62828,
                                kGold = 0xFFF9A825;
        writeFile(dir / "green.ico", icoFile({{16, makeBitmapIcon(16, kGreen)},
                                              {32, makeBitmapIcon(32, kGreen)},
                                              {0, makePngIcon(256, kGreen)}}));
        writeFile(dir / "blue.ico",
                  icoFile({{16, makeBitmapIcon(16, kBlue)}, {48, makePngIcon(48, kBlue)}}));
        writeFile(dir / "red.ico", icoFile({{16, makeBitmapIcon(16, kRed)}}));
        writeFile(dir / "gold.ico", icoFile({{32, makeBitmapIcon(32, kGold)}}));

        const ByteVector red16 = makeBitmapIcon(16, kRed);
        const ByteVector gold16 = makeBitmapIcon(16, kGold);
        const ByteVector blue32 = makeBitmapIcon(32, kBlue);
        writeFile(dir / "red16.bin", red16);
        writeFile(dir / "gold16.bin", gold16);
        writeFile(dir / "blue32.bin", blue32);
        writeFile(dir / "group.bin",
                  KestoTest::makeIconGroup(
                      {{16, 16, 32, sizeOf(red16), 50}, {32, 32, 32, sizeOf(blue32), 40000}}));
    } catch (const std::exception& error) {
        std::cerr << "check_icons_inputs: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
