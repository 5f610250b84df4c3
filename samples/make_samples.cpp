// Writes the bundled sample files: small PE images, built with the test-support builders,
// that between them make quarvel print every kind of per-file output.
//
// Usage: make_samples DIRECTORY   (the directory must exist; files in it are replaced)
//
// The committed files in samples/ are this program's output; a CTest test regenerates
// them and compares the bytes, so change this program and rerun it together.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

namespace {

using KestoTest::ByteVector;
using KestoTest::GroupEntry;
using KestoTest::ImageBuilder;
using KestoTest::ResourceBuilder;

constexpr std::uint32_t kIcon = 3;
constexpr std::uint32_t kString = 6;
constexpr std::uint32_t kIconGroup = 14;
constexpr std::uint32_t kManifest = 24;
constexpr std::uint32_t kResourceTable = 2;  // data directory index

constexpr std::uint32_t kEnglishUs = 0x0409;
constexpr std::uint32_t kGerman = 0x0407;

constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::uint16_t kFileIsDll = 0x2000;  // file header Characteristics bit

std::uint32_t sizeOf(const ByteVector& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// One block of a string table resource: 16 length-prefixed UTF-16 strings, the missing
// ones empty. Block n holds the strings with ids 16 * (n - 1) to 16 * (n - 1) + 15.
ByteVector stringBlock(const std::vector<std::string>& strings) {
    ByteVector out;
    auto appendU16 = [&out](std::uint32_t value) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    for (std::size_t i = 0; i < 16; ++i) {
        const std::string text = i < strings.size() ? strings[i] : std::string();
        appendU16(static_cast<std::uint32_t>(text.size()));
        for (char c : text) appendU16(static_cast<std::uint8_t>(c));
    }
    return out;
}

ByteVector text(const std::string& value) { return ByteVector(value.begin(), value.end()); }

// A PE image with `rsrc` as its only section, listed as the resource table.
KestoTest::Image imageWithResources(int bits, const ByteVector& rsrc, bool dll) {
    KestoTest::Image image = ImageBuilder(bits)
                                 .section(".rsrc", kRsrcRva, rsrc)
                                 .directory(kResourceTable, kRsrcRva, sizeOf(rsrc))
                                 .build();
    if (dll) {
        const std::uint32_t at = image.layout.fileHeader + 18;
        const auto characteristics =
            static_cast<std::uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
        image.putU16(at, static_cast<std::uint16_t>(characteristics | kFileIsDll));
    }
    return image;
}

// PE32 for i386: one icon group holding a 16x16 and a 32x32 bitmap image and a
// PNG-compressed 256x256 image, beside a string table.
ByteVector icons32Exe() {
    const ByteVector small = KestoTest::makeBitmapIcon(16, 0xFF2E7D32);
    const ByteVector large = KestoTest::makeBitmapIcon(32, 0xFF2E7D32);
    const ByteVector huge = KestoTest::makePngIcon(256, 0xFF2E7D32);
    ResourceBuilder resources;
    resources.add(kIcon, 1, kEnglishUs, small)
        .add(kIcon, 2, kEnglishUs, large)
        .add(kIcon, 3, kEnglishUs, huge)
        .add(kString, 1, kEnglishUs, stringBlock({"", "Sample tool", "Version 1.0"}))
        .add(kIconGroup, 1, kEnglishUs,
             KestoTest::makeIconGroup({{16, 16, 32, sizeOf(small), 1},
                                       {32, 32, 32, sizeOf(large), 2},
                                       {0, 0, 32, sizeOf(huge), 3}}));
    return imageWithResources(32, resources.build(kRsrcRva), false).bytes;
}

// PE32+ for AMD64: a named icon group "MAINICON" and a numbered one. Icon 3 is stored in
// two languages (German first, as resource compilers sort them); quarvel takes the first.
ByteVector icons64Dll() {
    const ByteVector blue16 = KestoTest::makeBitmapIcon(16, 0xFF1565C0);
    const ByteVector blue32 = KestoTest::makeBitmapIcon(32, 0xFF1565C0);
    const ByteVector red16 = KestoTest::makeBitmapIcon(16, 0xFFC62828);
    const ByteVector gold16 = KestoTest::makeBitmapIcon(16, 0xFFF9A825);
    ResourceBuilder resources;
    resources.add(kIcon, 1, kEnglishUs, blue16)
        .add(kIcon, 2, kEnglishUs, blue32)
        .add(kIcon, 3, kGerman, red16)
        .add(kIcon, 3, kEnglishUs, gold16)
        // Named entries come before numbered ones in a directory table.
        .add(kIconGroup, "MAINICON", kEnglishUs,
             KestoTest::makeIconGroup(
                 {{16, 16, 32, sizeOf(blue16), 1}, {32, 32, 32, sizeOf(blue32), 2}}))
        .add(kIconGroup, 101, kEnglishUs,
             KestoTest::makeIconGroup({{16, 16, 32, sizeOf(red16), 3}}));
    return imageWithResources(64, resources.build(kRsrcRva), true).bytes;
}

// PE32 DLL with a manifest and a string table but no icons.
ByteVector noIconsDll() {
    ResourceBuilder resources;
    resources.add(kString, 1, kEnglishUs, stringBlock({"", "No pictures here"}))
        .add(kManifest, 2, kEnglishUs,
             text("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                  "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                  "manifestVersion=\"1.0\"/>\r\n"));
    return imageWithResources(32, resources.build(kRsrcRva), true).bytes;
}

// PE32 whose resource table entry points at 0x9000, where no section lies: the headers
// read, the resource directory does not.
ByteVector badResourcesExe() {
    ResourceBuilder resources;
    resources.add(kString, 1, kEnglishUs, stringBlock({"", "Lost"}));
    const ByteVector rsrc = resources.build(kRsrcRva);
    return ImageBuilder(32)
        .section(".rsrc", kRsrcRva, rsrc)
        .directory(kResourceTable, 0x9000, sizeOf(rsrc))
        .build()
        .bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_samples DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    try {
        KestoTest::writeFile(directory / "icons32.exe", icons32Exe());
        KestoTest::writeFile(directory / "icons64.dll", icons64Dll());
        KestoTest::writeFile(directory / "noicons.dll", noIconsDll());
        KestoTest::writeFile(directory / "badrsrc.exe", badResourcesExe());
        KestoTest::writeFile(directory / "notes.exe",
                             text("These are notes, not a program.\nThe name ends in .exe "
                                  "all the same.\n"));
    } catch (const std::exception& error) {
        std::cerr << "make_samples: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
