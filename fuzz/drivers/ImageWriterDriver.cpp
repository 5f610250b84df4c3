// Driver of writing a changed resource tree into an image: the image's tree is read,
// changed as a user does, written into the image, and the new file read again, which
// must hold exactly the changed tree, with the same relocations and debug data.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <kesto/DebugDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/buffer/ImageBytes.h>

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

// True when the image's section table lies where the library's readers take it (behind
// the optional header of the standard size) and where the loader and the writer take it
// (behind SizeOfOptionalHeader bytes) alike, so that both see the same sections.
template <int bits>
std::optional<bool> tablesAgree(Kesto::ByteView image) {
    std::conditional_t<bits == 32, Kesto::PeHeader32, Kesto::PeHeader64> header;
    Kesto::DosHeader dos;
    if (!libraryCall("read the headers", [&] {
            dos.read(image);
            header.read(image, dos.getLfanew(), Kesto::SectionTablePlace::BehindOptionalHeader);
        })) {
        return std::nullopt;
    }
    return header.getSectionTableOffset() ==
           header.sectionTableOffset(dos.getLfanew(),
                                     Kesto::SectionTablePlace::BehindStandardHeaders);
}

// The tree read with the section table where the loader finds it, as the writer writes it.
template <int bits>
std::unique_ptr<ResourceDirectory> readResourcesAsLoaded(const Kesto::ImageBytes& image) {
    std::conditional_t<bits == 32, Kesto::PeHeader32, Kesto::PeHeader64> header;
    Kesto::DosHeader dos;
    auto tree = std::make_unique<ResourceDirectory>();
    if (!libraryCall("read the tree as loaded", [&] {
            dos.read(image.view());
            header.read(image.view(), dos.getLfanew(),
                        Kesto::SectionTablePlace::BehindOptionalHeader);
            const std::uint32_t rva = header.getResourceRva();
            if (rva == 0 || header.getResourceSize() == 0) {
                tree.reset();
                return;
            }
            tree->read(image, header.rvaToOffset(rva), header.getResourceSize(), rva);
        })) {
        return nullptr;
    }
    return tree;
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

// The file ranges [start, end) the writer moves as a whole: each section's raw data, and
// the overlay behind all of them; nothing when a section's raw data runs past the end of
// the file (the writer may then lay new bytes where the cut section claims its data).
template <int bits>
std::vector<std::pair<std::uint64_t, std::uint64_t>> wholeRanges(Kesto::PeFileT<bits>& pe,
                                                                 std::size_t size) {
    const auto& header = pe.getPeHeader();
    std::uint64_t rawEnd = header.getSizeOfHeaders();
    // The headers first: ranges.front().first is where they end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{{rawEnd, rawEnd}};
    for (std::uint16_t i = 0; i < header.getNumberOfSections(); ++i) {
        const std::uint64_t start = header.getPointerToRawData(i);
        const std::uint64_t end = start + header.getSizeOfRawData(i);
        if (start != 0 && end > start) {
            ranges.emplace_back(start, end);
            rawEnd = std::max(rawEnd, end);
        }
    }
    if (rawEnd > size) {
        return {};
    }
    ranges.emplace_back(rawEnd, size);
    return ranges;
}

// The file range [start, end) of a data directory's own bytes, when they lie whole in
// the raw data of the section that holds its address, as the library translates it;
// nothing otherwise: an empty directory, which reads nothing; an address in no section,
// or below the first page, where the library takes it for a file offset and the loader
// does not; a section without a PointerToRawData, which the library reads from the
// file's start.
template <int bits>
std::optional<std::pair<std::uint64_t, std::uint64_t>> directoryBytes(Kesto::PeFileT<bits>& pe,
                                                                      std::uint32_t index) {
    const auto& header = pe.getPeHeader();
    const Kesto::DataDirectoryEntry entry = header.getDataDirectory(index);
    std::uint16_t section = 0;
    if (entry.Size == 0 || entry.VirtualAddress < Kesto::kUntranslatedRvaLimit ||
        !libraryCall("getSectionWithRva",
                     [&] { section = header.getSectionWithRva(entry.VirtualAddress); })) {
        return std::nullopt;
    }
    const std::uint64_t raw = header.getPointerToRawData(section);
    const std::uint64_t into = entry.VirtualAddress - header.getVirtualAddress(section);
    if (raw == 0 || into + entry.Size > header.getSizeOfRawData(section)) {
        return std::nullopt;
    }
    return std::make_pair(raw + into, raw + into + entry.Size);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> directoryBytes(Kesto::PeFile& pe,
                                                                      std::uint32_t index) {
    if (auto* wide = dynamic_cast<Kesto::PeFile64*>(&pe)) {
        return directoryBytes(*wide, index);
    }
    if (auto* narrow = dynamic_cast<Kesto::PeFile32*>(&pe)) {
        return directoryBytes(*narrow, index);
    }
    return std::nullopt;
}

// What the library reads of the relocations and the debug directory, each left out when
// its read fails. A file whose sections' raw data runs past its end is left out whole.
struct MovedReads {
    std::optional<std::string> relocations;
    std::optional<std::string> debug;
};

// The relocation blocks and the debug entries with their data, as the library reads them
// from the image in `file`; nothing for a cut file. The writer moves both when it moves
// sections, and what read before must read the same after. The debug data is compared
// only where every entry's data lies whole in one section's raw data or in the overlay:
// data that runs from one into the next, or past the end of the file, changes with what
// moves beside it.
std::optional<MovedReads> relocationsAndDebugData(const MemoryFile& file, std::size_t size) {
    std::unique_ptr<Kesto::PeFile> pe;
    if (!libraryCall("createPeFileOfAnyMachine",
                     [&] { pe = Kesto::createPeFileOfAnyMachine(file.path()); }) ||
        !pe || !libraryRead("readDosHeader", size, [&] { pe->readDosHeader(); }) ||
        !libraryRead("readPeHeader", size, [&] { pe->readPeHeader(); })) {
        return std::nullopt;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (auto* wide = dynamic_cast<Kesto::PeFile64*>(pe.get())) {
        ranges = wholeRanges(*wide, size);
    } else if (auto* narrow = dynamic_cast<Kesto::PeFile32*>(pe.get())) {
        ranges = wholeRanges(*narrow, size);
    }
    if (ranges.empty()) {
        return std::nullopt;
    }
    // A directory is compared where its own bytes lie whole in one section's raw data or
    // in the overlay: one that runs from a section into what follows it reads whatever
    // comes to lie there, and one in the headers may lie over the fields the write
    // changes.
    const auto within = [&](std::uint64_t start, std::uint64_t end) {
        return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
            return start >= range.first && end <= range.second;
        });
    };
    const auto readsBytesItNames = [&](std::uint32_t index) {
        const auto bytes = directoryBytes(*pe, index);
        return bytes && within(bytes->first, bytes->second);
    };
    MovedReads reads;
    if (readsBytesItNames(Kesto::kBaseRelocationTable) &&
        libraryRead("readRelocationDirectory", size, [&] { pe->readRelocationDirectory(); })) {
        const Kesto::RelocationDirectory& relocations = pe->getRelocationDirectory();
        std::string& text = reads.relocations.emplace();
        for (std::uint32_t b = 0; b < relocations.getNumberOfBlocks(); ++b) {
            text += "block " + std::to_string(relocations.getBlockVirtualAddress(b)) + ":";
            for (std::uint32_t e = 0; e < relocations.getNumberOfEntries(b); ++e) {
                text += " " + std::to_string(relocations.getEntry(b, e));
            }
            text += "\n";
        }
    }
    if (readsBytesItNames(Kesto::kDebugDirectory) &&
        libraryRead("readDebugDirectory", size, [&] { pe->readDebugDirectory(); })) {
        const Kesto::DebugDirectory& debug = pe->getDebugDirectory();
        std::string& text = reads.debug.emplace();
        for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
            const std::uint64_t start = debug.getPointerToRawData(i);
            const std::uint64_t end = start + debug.getSizeOfData(i);
            // The read clips each entry's data to the file, and refuses entries whose
            // clipped data adds up to more than the file: with data that is not all
            // there, what reads depends on the file's size. Data that holds the table
            // itself holds the offsets the write changes.
            const auto table = directoryBytes(*pe, Kesto::kDebugDirectory);
            if (start != end &&
                (!within(start, end) || (start < table->second && table->first < end))) {
                reads.debug.reset();
                break;
            }
            const ByteVector& data = debug.getData(i);
            text += "debug " + std::to_string(debug.getType(i)) + " " +
                    std::to_string(debug.getAddressOfRawData(i)) + " " +
                    std::string(data.begin(), data.end()) + "\n";
        }
    }
    return reads;
}

ByteVector rebuilt(const ResourceDirectory& tree, std::uint32_t rva) {
    ByteVector bytes;
    tree.rebuild(bytes, rva);
    return bytes;
}

// The same write in a block of memory that holds the image, the tree read from the block
// itself (its leaves refer there), as the npm package makes it: a block with no room to
// spare is left as it was when the new file is larger, and one of the size asked for
// then holds the bytes of the write into a vector. A write that throws throws either way.
template <int bits>
void checkBlockWrite(Bytes input) {
    const auto block = std::make_shared<ByteVector>(input.begin(), input.end());
    const Kesto::ImageBytes image(block, block->data(), block->size());
    const std::unique_ptr<ResourceDirectory> tree = readResourcesAsLoaded<bits>(image);
    if (!tree) {
        return;
    }
    addResource(*tree, input);
    Kesto::ImageWriteResult expected;
    const bool wrote = libraryCall("writeResourceTree", [&] {
        expected = Kesto::writeResourceTree(ByteVector(input.begin(), input.end()), *tree);
    });
    Kesto::ImageBlockWrite result;
    const bool blockWrote = libraryCall("writeResourceTree in a block", [&] {
        result = Kesto::writeResourceTree(*block, input.size(), *tree);
    });
    if (blockWrote != wrote) {
        fail("the write in a block and the write in a vector disagree on refusing");
    }
    if (!wrote || !result.written) {
        if (!std::equal(block->begin(), block->end(), input.begin(), input.end())) {
            fail("a write in a block that did not write changed the block");
        }
        if (!wrote) return;
        if (result.size != expected.image.size() || result.size <= input.size()) {
            fail("a write in a block asked for another size than the new file's");
        }
        // Where the new file needs more room: a block of that size, the tree still
        // referring into the first one.
        ByteVector larger(result.size, 0xCC);
        std::copy(input.begin(), input.end(), larger.begin());
        libraryCall("writeResourceTree in a larger block",
                    [&] { result = Kesto::writeResourceTree(larger, input.size(), *tree); });
        if (!result.written || !std::equal(larger.begin(), larger.end(), expected.image.begin(),
                                           expected.image.end())) {
            fail("the write in a larger block gave other bytes than the write in a vector");
        }
        return;
    }
    if (result.size != expected.image.size() ||
        !std::equal(block->begin(), block->begin() + static_cast<std::ptrdiff_t>(result.size),
                    expected.image.begin(), expected.image.end())) {
        fail("the write in a block gave other bytes than the write in a vector");
    }
}

}  // namespace

void runImageWriter(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    HeapMeter meter;
    {
        // Where the library's readers and the loader find different section tables, the
        // trees are read as the loader finds them, which is what the writer follows; the
        // relocations and debug data, which the readers find through their own table,
        // are not compared.
        const Kesto::ImageBytes bytes{ByteVector(input.begin(), input.end())};
        const int bits = Kesto::detectImageWidth(bytes);
        std::optional<bool> agree;
        if (bits == 32) agree = tablesAgree<32>(bytes.view());
        if (bits == 64) agree = tablesAgree<64>(bytes.view());
        const bool asLoaded = agree.has_value() && !*agree;
        const auto readTree = [&](const MemoryFile& from, const ByteVector& image) {
            if (!asLoaded) return readResources(from, image.size());
            const Kesto::ImageBytes held{ByteVector(image)};
            return bits == 32 ? readResourcesAsLoaded<32>(held) : readResourcesAsLoaded<64>(held);
        };
        if (bits == 32) checkBlockWrite<32>(input);
        if (bits == 64) checkBlockWrite<64>(input);
        const ByteVector original(input.begin(), input.end());
        std::unique_ptr<ResourceDirectory> tree = readTree(file, original);
        if (tree) {
            addResource(*tree, input);
            const ByteVector image(input.begin(), input.end());
            const std::optional<MovedReads> before =
                asLoaded ? std::nullopt : relocationsAndDebugData(file, input.size());
            Kesto::ImageWriteResult result;
            if (libraryCall("writeResourceTree",
                            [&] { result = Kesto::writeResourceTree(image, *tree); })) {
                if (tree->wasCut()) {
                    fail("writeResourceTree wrote a tree that was cut when read");
                }
                scratch.assign(result.image);
                std::unique_ptr<ResourceDirectory> back = readTree(scratch, result.image);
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
                if (result.layout != Kesto::ResourceLayout::InPlace && before) {
                    const std::optional<MovedReads> after =
                        relocationsAndDebugData(scratch, result.image.size());
                    if (!after ||
                        (before->relocations && after->relocations != before->relocations)) {
                        fail("the relocations read otherwise after the write");
                    }
                    if (before->debug && after->debug != before->debug) {
                        fail("the debug data reads otherwise after the write");
                    }
                }
            }
        }
    }
    checkHeapUse("image_writer", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
