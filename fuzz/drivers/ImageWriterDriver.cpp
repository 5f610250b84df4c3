// Driver of writing a changed resource tree into an image: the image's tree is read,
// changed as a user does, written into the image, and the new file read again, which
// must hold exactly the changed tree, with the same relocations and debug data.
#include <memory>
#include <string>

#include <kesto/DebugDirectory.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/RelocationDirectory.h>

#include "Drivers.h"

namespace KestoFuzz {
namespace {

using Kesto::ResourceDirectory;
using Kesto::ResourceNode;

// The tree read from the image in `file`, or nothing when it has no readable one.
std::unique_ptr<ResourceDirectory> readResources(const MemoryFile& file, std::size_t size) {
    std::unique_ptr<Kesto::PeFile> pe;
    if (!libraryCall("createPeFile", [&] { pe = Kesto::createPeFile(file.path()); }) || !pe) {
        return nullptr;
    }
    if (!libraryRead("readDosHeader", size, [&] { pe->readDosHeader(); }) ||
        !libraryRead("readPeHeader", size, [&] { pe->readPeHeader(); }) ||
        !libraryRead("readResourceDirectory", size, [&] { pe->readResourceDirectory(); })) {
        return nullptr;
    }
    return std::make_unique<ResourceDirectory>(pe->getResourceDirectory());
}

// Adds an RCDATA resource named "FUZZ" holding the input's first bytes, and brings the
// new leaf's size and the changed tables' order and counts in line, as an editor does. A tree of
// another shape than the usual one refuses the change, and stays as it was.
void addResource(ResourceDirectory& tree, Bytes input) {
    const Bytes head = input.first(std::min<std::size_t>(input.size(), 64));
    const ByteVector data(head.begin(), head.end());
    const std::string name = "FUZZ";
    libraryCall("add a resource", [&] {
        if (tree.getNumberOfResources(Kesto::kRtRcData) == 0xFFFFFFFFu) {
            tree.addResourceType(Kesto::kRtRcData);
        }
        tree.addResource(Kesto::kRtRcData, name);
        tree.setResourceData(Kesto::kRtRcData, name, data);
        auto* type = static_cast<ResourceNode*>(
            tree.getRoot()->getChild(tree.getResourceTypeIndex(Kesto::kRtRcData)));
        auto* languages =
            static_cast<ResourceNode*>(type->getChild(type->getNumberOfChildren() - 1));
        languages->getChild(0)->makeConsistent();
        type->makeConsistent();
        tree.makeConsistent();
    });
}

// The relocation blocks and the debug entries with their data, as the library reads them
// from the image in `file`; empty when it reads neither. The writer moves both when it
// moves sections, and what they read must not change.
std::string relocationsAndDebugData(const MemoryFile& file, std::size_t size) {
    std::unique_ptr<Kesto::PeFile> pe;
    if (!libraryCall("createPeFileOfAnyMachine",
                     [&] { pe = Kesto::createPeFileOfAnyMachine(file.path()); }) ||
        !pe || !libraryRead("readDosHeader", size, [&] { pe->readDosHeader(); }) ||
        !libraryRead("readPeHeader", size, [&] { pe->readPeHeader(); })) {
        return {};
    }
    std::string text;
    if (libraryRead("readRelocationDirectory", size, [&] { pe->readRelocationDirectory(); })) {
        const Kesto::RelocationDirectory& relocations = pe->getRelocationDirectory();
        for (std::uint32_t b = 0; b < relocations.getNumberOfBlocks(); ++b) {
            text += "block " + std::to_string(relocations.getBlockVirtualAddress(b)) + ":";
            for (std::uint32_t e = 0; e < relocations.getNumberOfEntries(b); ++e) {
                text += " " + std::to_string(relocations.getEntry(b, e));
            }
            text += "\n";
        }
    } else {
        text += "relocations unreadable\n";
    }
    if (libraryRead("readDebugDirectory", size, [&] { pe->readDebugDirectory(); })) {
        const Kesto::DebugDirectory& debug = pe->getDebugDirectory();
        for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
            const ByteVector& data = debug.getData(i);
            text += "debug " + std::to_string(debug.getType(i)) + " " +
                    std::to_string(debug.getAddressOfRawData(i)) + " " +
                    std::string(data.begin(), data.end()) + "\n";
        }
    } else {
        text += "debug directory unreadable\n";
    }
    return text;
}

ByteVector rebuilt(const ResourceDirectory& tree, std::uint32_t rva) {
    ByteVector bytes;
    tree.rebuild(bytes, rva);
    return bytes;
}

}  // namespace

void runImageWriter(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    HeapMeter meter;
    {
        std::unique_ptr<ResourceDirectory> tree = readResources(file, input.size());
        if (tree) {
            addResource(*tree, input);
            const ByteVector image(input.begin(), input.end());
            const std::string before = relocationsAndDebugData(file, input.size());
            Kesto::ImageWriteResult result;
            if (libraryCall("writeResourceTree",
                            [&] { result = Kesto::writeResourceTree(image, *tree); })) {
                if (tree->wasCut()) {
                    fail("writeResourceTree wrote a tree that was cut when read");
                }
                scratch.assign(result.image);
                std::unique_ptr<ResourceDirectory> back =
                    readResources(scratch, result.image.size());
                if (!back) {
                    fail("the written image has no readable resource tree");
                }
                if (back->wasCut()) {
                    fail("the tree read from the written image is cut");
                }
                // Equal trees rebuild to equal bytes: the rebuild lays everything out anew
                // and writes every stored field.
                if (rebuilt(*back, 0x1000) != rebuilt(*tree, 0x1000)) {
                    fail("the written image does not hold the tree that was written");
                }
                // Only the layouts that move sections' bytes can change these; a directory
                // that overlaps the resources may change with them when they are rebuilt
                // in place.
                if (result.layout != Kesto::ResourceLayout::InPlace &&
                    relocationsAndDebugData(scratch, result.image.size()) != before) {
                    fail("the relocations or the debug data read otherwise after the write");
                }
            }
        }
    }
    checkHeapUse("image_writer", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
