// Real-file check of writing a changed resource tree into an image: reads a PE file's
// resources with the library, changes them and writes the whole file anew.
//
//   check_image_writer_tool edit IN OUT same|add SIZE [strip]
//       same: writes the tree as read; add: adds (or replaces) resource "KESTO" of type
//       10 (RCDATA) holding SIZE bytes of a fixed pattern, language 1033. strip asks for
//       the signature to be stripped. Prints the layout ("InPlace", "GrewLastSection" or
//       "AddedSection"), then "checksum" when it was recomputed and "stripped" when a
//       signature was removed.
// Exits 0 on success, 1 with a message on standard error otherwise.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

using namespace Kesto;

namespace {

ByteVector readAll(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

ResourceDirectory readResources(const std::string& path) {
    std::unique_ptr<PeFile> file = createPeFile(path);
    if (!file) throw std::runtime_error("not a PE file: " + path);
    file->readDosHeader();
    file->readPeHeader();
    file->readResourceDirectory();
    return file->getResourceDirectory();
}

// Adds or replaces RCDATA "KESTO" (language 1033) with `size` bytes, counts made right.
void addResource(ResourceDirectory& tree, std::uint32_t size) {
    ByteVector data(size);
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    if (tree.getNumberOfResources(kRtRcData) == 0xFFFFFFFFu) {
        tree.addResourceType(kRtRcData);
    }
    if (tree.getNumberOfResources(kRtRcData) != 0xFFFFFFFFu) {
        try {
            tree.removeResource(kRtRcData, std::string("KESTO"));
        } catch (const Exceptions::InvalidName&) {
        }
    }
    tree.addResource(kRtRcData, std::string("KESTO"));
    tree.setResourceData(kRtRcData, std::string("KESTO"), data);
    ResourceNode* root = tree.getRoot();
    auto* type = static_cast<ResourceNode*>(root->getChild(tree.getResourceTypeIndex(kRtRcData)));
    for (std::uint32_t i = 0; i < type->getNumberOfChildren(); ++i) {
        if (type->getChildName(i) == "KESTO") {
            auto* languages = static_cast<ResourceNode*>(type->getChild(i));
            languages->setChildId(0, 1033);
            languages->getChild(0)->makeConsistent();
        }
    }
    type->makeConsistent();
    root->makeConsistent();
}

const char* layoutName(ResourceLayout layout) {
    switch (layout) {
        case ResourceLayout::InPlace:
            return "InPlace";
        case ResourceLayout::GrewLastSection:
            return "GrewLastSection";
        case ResourceLayout::AddedSection:
            return "AddedSection";
        case ResourceLayout::MovedRelocations:
            return "MovedRelocations";
        case ResourceLayout::AddedSectionGrewHeaders:
            return "AddedSectionGrewHeaders";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command != "edit" || argc < 5) {
            std::cerr << "usage: check_image_writer_tool edit IN OUT same|add SIZE [strip]\n";
            return 2;
        }
        const std::string in = argv[2], out = argv[3], kind = argv[4];
        int next = 5;
        ResourceDirectory tree = readResources(in);
        if (kind == "add" && argc > next) {
            addResource(tree, static_cast<std::uint32_t>(std::stoul(argv[next++])));
        } else if (kind != "same") {
            std::cerr << "unknown edit " << kind << "\n";
            return 2;
        }
        ImageWriteOptions options;
        options.stripSignature = argc > next && std::string(argv[next]) == "strip";
        const ImageWriteResult result = writeResourceTree(readAll(in), tree, options);
        std::ofstream stream(out, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(result.image.data()),
                     static_cast<std::streamsize>(result.image.size()));
        if (!stream) throw std::runtime_error("cannot write " + out);
        std::cout << layoutName(result.layout) << (result.checksumUpdated ? " checksum" : "")
                  << (result.signatureStripped ? " stripped" : "") << "\n";
        return 0;
    } catch (const Exceptions::KestoException& e) {
        std::cerr << "library exception: code " << e.getErrorCode() << " unit " << e.getUnitNumber()
                  << " location " << e.getLocationNumber() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}
