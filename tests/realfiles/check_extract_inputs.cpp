// Writes the inputs of check_extract.sh into a directory: .ico and .cur files for the
// resource compiler's ICON and CURSOR statements (bitmap and PNG images, several sizes,
// hotspots), and bare icon images and icon groups for resources that the script declares
// by type number: an image stored in two languages, an id above 32767, and a group that
// names an image the file lacks. The images come from the test-support drawings.
//
// Usage: check_extract_inputs DIRECTORY   (the directory must exist)
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

namespace {

using KestoTest::ByteVector;

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: check_extract_inputs DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    using KestoTest::makeBitmapIcon;
    using KestoTest::makePngIcon;
    using KestoTest::writeFile;
    try {
        constexpr std::uint32_t kGreen = 0xFF2E7D32, kBlue = 0xFF1565C0, kRed = 0xFFC62828,
                                kGold = 0xFFF9A825, kBlack = 0xFF000000;
        writeFile(dir / "green.ico", KestoTest::makeIconFile(1, {{16, makeBitmapIcon(16, kGreen)},
                                                                 {32, makeBitmapIcon(32, kGreen)},
                                                                 {0, makePngIcon(256, kGreen)}}));
        writeFile(dir / "blue.ico", KestoTest::makeIconFile(1, {{16, makeBitmapIcon(16, kBlue)},
                                                                {48, makePngIcon(48, kBlue)}}));
        writeFile(dir / "red.ico", KestoTest::makeIconFile(1, {{16, makeBitmapIcon(16, kRed)}}));
        writeFile(dir / "gold.ico", KestoTest::makeIconFile(1, {{32, makeBitmapIcon(32, kGold)}}));
        writeFile(dir / "arrow.cur",
                  KestoTest::makeIconFile(2, {{32, makeBitmapIcon(32, kBlack), 3, 5}}));
        writeFile(dir / "hand.cur",
                  KestoTest::makeIconFile(2, {{32, makeBitmapIcon(32, kRed), 10, 2},
                                              {48, makePngIcon(48, kBlue), 20, 30}}));

        const ByteVector red16 = makeBitmapIcon(16, kRed);
        const ByteVector gold16 = makeBitmapIcon(16, kGold);
        const ByteVector blue32 = makeBitmapIcon(32, kBlue);
        writeFile(dir / "red16.bin", red16);
        writeFile(dir / "gold16.bin", gold16);
        writeFile(dir / "blue32.bin", blue32);
        writeFile(dir / "group.bin",
                  KestoTest::makeIconGroup(
                      {{16, 16, 32, sizeOf(red16), 50}, {32, 32, 32, sizeOf(blue32), 40000}}));
        // Icon 77 is in no file.
        writeFile(dir / "broken.bin", KestoTest::makeIconGroup({{16, 16, 32, sizeOf(gold16), 50},
                                                                {32, 32, 32, sizeOf(blue32), 77}}));
    } catch (const std::exception& error) {
        std::cerr << "check_extract_inputs: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
