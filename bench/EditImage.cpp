// The edit benchmark's two programs in one: lays out a large program, and edits one as
// a resource editor does (read the file, read its resources, change them, write the
// whole file anew).
//
//   kesto_edit_image make OUT MEGABYTES   a PE32+ program with a code section of that
//                                         size, resources followed by relocations, a
//                                         1 MiB payload behind the sections and a checksum
//   kesto_edit_image edit IN OUT          adds a 4 KiB resource to IN, writes OUT
#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "ImageBuilder.h"
#include "ResourceBuilder.h"

using namespace Kesto;

namespace {

// Asks for the vector's pages to be huge ones: touching 100 MB of small pages costs
// more than reading the file into them. Without huge pages, or elsewhere than on
// Linux, nothing changes but the time.
void preferHugePages(ByteVector& bytes) {
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes.capacity()) & ~(kHuge - 1);
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)bytes;
#endif
}

// With room for the edit to grow the file without moving it in memory.
ByteVector readAll(const std::string& path) {
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    ByteVector bytes;
    const auto size = static_cast<std::size_t>(stream.tellg());
    bytes.reserve(size + (std::size_t{1} << 20));
    preferHugePages(bytes);
    bytes.resize(size);
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeAll(const std::string& path, const ByteVector& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + path);
}

int make(const std::string& out, std::uint32_t megabytes) {
    const std::uint32_t codeSize = megabytes << 20;
    const std::uint32_t rsrcRva = 0x1000 + ((codeSize + 0xFFF) & ~0xFFFu);
    const ByteVector rsrc = KestoTest::ResourceBuilder()
                                .add(16u, 1u, 1033, ByteVector(400, 1))
                                .add(24u, 1u, 1033, ByteVector(600, 2))
                                .build(rsrcRva);
    ByteVector code(codeSize);
    for (std::uint32_t i = 0; i < codeSize; ++i)
        code[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    KestoTest::SectionOptions text;
    text.characteristics = 0x60000020;
    const KestoTest::Image image =
        KestoTest::ImageBuilder(64)
            .sizeOfHeaders(0x400)  // room for the section the edit adds
            .section(".text", 0x1000, std::move(code), text)
            .section(".rsrc", rsrcRva, rsrc)
            .section(".reloc", rsrcRva + 0x1000, ByteVector(0x20, 0))
            .directory(kResourceTable, rsrcRva, static_cast<std::uint32_t>(rsrc.size()))
            .overlay(ByteVector(1 << 20, 0x5A))
            .checksum()
            .build();
    writeAll(out, image.bytes);
    return 0;
}

int edit(const std::string& in, const std::string& out) {
    std::unique_ptr<PeFile> file = createPeFile(in);
    if (!file) throw std::runtime_error("not a PE file: " + in);
    file->readDosHeader();
    file->readPeHeader();
    file->readResourceDirectory();
    ResourceDirectory& tree = file->getResourceDirectory();
    tree.addResourceType(kRtRcData);
    tree.addResource(kRtRcData, 1);
    tree.setResourceData(kRtRcData, 1, ByteVector(4096, 3));
    auto* type =
        static_cast<ResourceNode*>(tree.getRoot()->getChild(tree.getResourceTypeIndex(kRtRcData)));
    static_cast<ResourceNode*>(type->getChild(0))->getChild(0)->makeConsistent();
    tree.makeConsistent();
    const ImageWriteResult result = writeResourceTree(readAll(in), tree);  // on its own vector
    writeAll(out, result.image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "make" && argc == 4)
            return make(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
        if (command == "edit" && argc == 4) return edit(argv[2], argv[3]);
        std::cerr << "usage: kesto_edit_image make OUT MEGABYTES | edit IN OUT\n";
        return 2;
    } catch (const Exceptions::KestoException& error) {
        std::cerr << "library exception: code " << error.getErrorCode() << " unit "
                  << error.getUnitNumber() << " location " << error.getLocationNumber() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
