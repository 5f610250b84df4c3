// Real-file check of the resource directory: lists what Kesto reads from a PE file,
// rebuilds the directory at its own address and compares the re-read tree element for
// element, and writes a directory with one resource replaced back into a file.
//
//   check_resource_roundtrip_tool list FILE
//       one line per language entry: type, resource, language, size, code page and the
//       CRC-32 of the data; names in double quotes, ids in decimal.
//   check_resource_roundtrip_tool roundtrip FILE WORKDIR
//       rebuilds the directory for its own RVA, writes it into WORKDIR/rebuilt.bin with
//       ResourceDirectory::write, reads it back with ResourceDirectory::read and compares
//       both trees (everything but the positions and data addresses), then rebuilds the
//       re-read tree and compares the bytes.
//   check_resource_roundtrip_tool replace FILE TYPE ID IMAGE
//       replaces the data of resource ID of type TYPE (both ids) by the bytes of IMAGE,
//       which must have the same size, and writes the rebuilt directory into FILE at the
//       directory's file offset, provided it fits into the directory and its section.
//       Prints "wrote SIZE bytes at OFFSET".
// Exits 0 when everything matches, 1 with a message on standard error otherwise.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kesto/Exceptions.h>
#include <kesto/PeFile.h>
#include <kesto/ResourceDirectory.h>

#include "GccFalsePositives.h"

using namespace Kesto;

namespace {

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw Failure{text}; }

std::uint32_t crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// What the check needs of the file: the resource directory as read, its data directory
// entry, its file offset and the room its section leaves from there.
struct LoadedFile {
    std::unique_ptr<PeFile> file;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint32_t room = 0;  // raw bytes of the section from `offset` on
};

template <typename Header>
void locate(const Header& header, LoadedFile& loaded) {
    loaded.rva = header.getResourceRva();
    loaded.size = header.getResourceSize();
    if (loaded.rva == 0 || loaded.size == 0) {
        fail("the file has no resource directory");
    }
    loaded.offset = header.rvaToOffset(loaded.rva);
    const std::uint16_t section = header.getSectionWithRva(loaded.rva);
    loaded.room =
        header.getSizeOfRawData(section) - (loaded.rva - header.getVirtualAddress(section));
}

LoadedFile load(const std::string& fileName) {
    LoadedFile loaded;
    loaded.file = createPeFile(fileName);
    if (!loaded.file) {
        fail(fileName + " is not a PE32 or PE32+ file");
    }
    loaded.file->readDosHeader();
    loaded.file->readPeHeader();
    if (!loaded.file->readResourceDirectory()) {
        fail(fileName + " has no resource directory");
    }
    if (auto* file32 = dynamic_cast<PeFile32*>(loaded.file.get())) {
        locate(file32->getPeHeader(), loaded);
    } else {
        locate(dynamic_cast<PeFile64&>(*loaded.file).getPeHeader(), loaded);
    }
    return loaded;
}

std::string key(const ResourceNode& node, std::uint32_t index) {
    // GCC 12 -O2: overlapping copy in the inlined concatenation
    KESTO_GCC12_FALSE_POSITIVE_BEGIN
    if (node.getEntry(index).hasName()) return "\"" + node.getChildName(index) + "\"";
    KESTO_GCC12_FALSE_POSITIVE_END
    return std::to_string(node.getChildId(index));
}

const ResourceNode& asNode(const ResourceElement* element, const std::string& where) {
    if (element == nullptr || element->isLeaf()) fail(where + ": expected a directory table");
    return static_cast<const ResourceNode&>(*element);
}

void list(const ResourceDirectory& dir) {
    const ResourceNode& root = *dir.getRoot();
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        const ResourceNode& type = asNode(root.getChild(t), key(root, t));
        for (std::uint32_t r = 0; r < type.getNumberOfChildren(); ++r) {
            const ResourceNode& resource =
                asNode(type.getChild(r), key(root, t) + " " + key(type, r));
            for (std::uint32_t l = 0; l < resource.getNumberOfChildren(); ++l) {
                const std::string where =
                    key(root, t) + " " + key(type, r) + " " + key(resource, l);
                const ResourceElement* element = resource.getChild(l);
                if (element == nullptr || !element->isLeaf())
                    fail(where + ": expected a data entry");
                const auto& leaf = static_cast<const ResourceLeaf&>(*element);
                char tail[64];
                std::snprintf(tail, sizeof tail, " %u %u %08x", leaf.getSize(), leaf.getCodePage(),
                              crc32(leaf.viewData()));
                std::cout << where << tail << "\n";
            }
        }
    }
}

// Compares two trees element for element; the positions (elementRva, an entry's
// OffsetToData, a named entry's Name) and a leaf's data address are not compared.
struct Comparison {
    std::vector<std::string> differences;
    std::uint32_t nodes = 0;
    std::uint32_t leaves = 0;
    std::uint64_t dataBytes = 0;

    void differ(const std::string& where, const std::string& what, std::uint64_t a,
                std::uint64_t b) {
        std::ostringstream text;
        text << where << ": " << what << " " << a << " against " << b;
        differences.push_back(text.str());
    }

    void compare(const ResourceElement* a, const ResourceElement* b, const std::string& where) {
        if (a == nullptr || b == nullptr) {
            if (a != b) differences.push_back(where + ": element missing on one side");
            return;
        }
        if (a->isLeaf() != b->isLeaf()) {
            differences.push_back(where + ": a table on one side, a data entry on the other");
            return;
        }
        if (a->isLeaf()) {
            compareLeaves(static_cast<const ResourceLeaf&>(*a),
                          static_cast<const ResourceLeaf&>(*b), where);
        } else {
            compareNodes(static_cast<const ResourceNode&>(*a), static_cast<const ResourceNode&>(*b),
                         where);
        }
    }

    void compareNodes(const ResourceNode& a, const ResourceNode& b, const std::string& where) {
        ++nodes;
        const std::pair<std::uint64_t, std::uint64_t> fields[] = {
            {a.getCharacteristics(), b.getCharacteristics()},
            {a.getTimeDateStamp(), b.getTimeDateStamp()},
            {a.getMajorVersion(), b.getMajorVersion()},
            {a.getMinorVersion(), b.getMinorVersion()},
            {a.getNumberOfNamedEntries(), b.getNumberOfNamedEntries()},
            {a.getNumberOfIdEntries(), b.getNumberOfIdEntries()},
            {a.getNumberOfChildren(), b.getNumberOfChildren()}};
        const char* names[] = {"Characteristics",  "TimeDateStamp",        "MajorVersion",
                               "MinorVersion",     "NumberOfNamedEntries", "NumberOfIdEntries",
                               "number of entries"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (fields[i].first != fields[i].second) {
                differ(where, names[i], fields[i].first, fields[i].second);
            }
        }
        if (a.getNumberOfChildren() != b.getNumberOfChildren()) return;
        for (std::uint32_t i = 0; i < a.getNumberOfChildren(); ++i) {
            const std::string at = where + "/" + key(a, i);
            const ResourceEntry& x = a.getEntry(i);
            const ResourceEntry& y = b.getEntry(i);
            if (x.hasName() != y.hasName() || x.getNameText() != y.getNameText()) {
                differences.push_back(at + ": name \"" + x.getNameText() + "\" against \"" +
                                      y.getNameText() + "\"");
            } else if (x.hasName()) {
                if ((x.getName() & y.getName() & 0x80000000u) == 0) {
                    differ(at, "named entry without bit 31 in Name", x.getName(), y.getName());
                }
            } else if (x.getName() != y.getName()) {
                differ(at, "id", x.getName(), y.getName());
            }
            if (((x.getOffsetToData() ^ y.getOffsetToData()) & 0x80000000u) != 0) {
                differ(at, "kind bit of OffsetToData", x.getOffsetToData(), y.getOffsetToData());
            }
            compare(x.getElement(), y.getElement(), at);
        }
    }

    void compareLeaves(const ResourceLeaf& a, const ResourceLeaf& b, const std::string& where) {
        ++leaves;
        dataBytes += a.viewData().size();
        if (a.getSize() != b.getSize()) differ(where, "Size", a.getSize(), b.getSize());
        if (a.getCodePage() != b.getCodePage())
            differ(where, "CodePage", a.getCodePage(), b.getCodePage());
        if (a.getReserved() != b.getReserved())
            differ(where, "Reserved", a.getReserved(), b.getReserved());
        if (a.getSize() != a.viewData().size())
            differ(where, "data not read completely: Size against bytes", a.getSize(),
                   a.viewData().size());
        if (!std::ranges::equal(a.viewData(), b.viewData()))
            differ(where, "data differs; lengths", a.viewData().size(), b.viewData().size());
    }
};

void roundTrip(const LoadedFile& loaded, const std::filesystem::path& workDir) {
    const ResourceDirectory& original = loaded.file->getResourceDirectory();
    ByteVector bytes;
    original.rebuild(bytes, loaded.rva);

    // read() skips offset 0, so the bytes go behind a gap.
    constexpr std::uint32_t kAt = 0x200;
    const std::string rebuiltFile = (workDir / "rebuilt.bin").string();
    std::filesystem::remove(rebuiltFile);
    original.write(rebuiltFile, kAt, loaded.rva);
    ResourceDirectory reread;
    reread.read(rebuiltFile, kAt, static_cast<std::uint32_t>(bytes.size()), loaded.rva);

    Comparison comparison;
    comparison.compare(original.getRoot(), reread.getRoot(), "root");
    ByteVector again;
    reread.rebuild(again, loaded.rva);
    if (again != bytes) comparison.differences.push_back("re-read tree rebuilds to other bytes");
    for (const std::string& difference : comparison.differences) std::cerr << difference << "\n";
    if (!comparison.differences.empty()) fail("the rebuilt directory differs");
    std::cout << "equal: " << comparison.nodes << " tables, " << comparison.leaves
              << " data entries, " << comparison.dataBytes << " data bytes; rebuilt "
              << bytes.size() << " bytes for a directory of " << loaded.size << " bytes\n";
}

ByteVector readWholeFile(const std::string& fileName) {
    std::ifstream stream(fileName, std::ios::binary);
    if (!stream) fail("cannot read " + fileName);
    return ByteVector(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void replace(const std::string& fileName, std::uint32_t type, std::uint32_t id,
             const std::string& imageFile) {
    LoadedFile loaded = load(fileName);
    ResourceDirectory& dir = loaded.file->getResourceDirectory();
    const ByteVector image = readWholeFile(imageFile);
    ByteVector old;
    dir.getResourceData(type, id, old);
    if (old.size() != image.size()) {
        fail("the new image has " + std::to_string(image.size()) + " bytes, the old one " +
             std::to_string(old.size()));
    }
    dir.setResourceData(type, id, image);
    ByteVector bytes;
    dir.rebuild(bytes, loaded.rva);
    if (bytes.size() > loaded.size || bytes.size() > loaded.room) {
        fail("the rebuilt directory (" + std::to_string(bytes.size()) +
             " bytes) does not fit into the directory (" + std::to_string(loaded.size) +
             ") or its section (" + std::to_string(loaded.room) + ")");
    }
    dir.write(fileName, loaded.offset, loaded.rva);

    // The file as written, read again from scratch, holds the new image.
    LoadedFile written = load(fileName);
    ByteVector now;
    written.file->getResourceDirectory().getResourceData(type, id, now);
    if (now != image) fail("the written file does not hold the new image");
    std::cout << "wrote " << bytes.size() << " bytes at " << loaded.offset << "\n";
}

std::uint32_t number(const std::string& text) {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > 0xFFFFFFFFul) fail("not a 32-bit number: " + text);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "list") {
            list(load(args[1]).file->getResourceDirectory());
        } else if (args.size() == 3 && args[0] == "roundtrip") {
            roundTrip(load(args[1]), args[2]);
        } else if (args.size() == 5 && args[0] == "replace") {
            replace(args[1], number(args[2]), number(args[3]), args[4]);
        } else {
            std::cerr << "usage: " << argv[0]
                      << " list FILE | roundtrip FILE WORKDIR | replace FILE TYPE ID IMAGE\n";
            return 2;
        }
    } catch (const Failure& failure) {
        std::cerr << failure.text << "\n";
        return 1;
    } catch (const Exceptions::KestoException& e) {
        std::cerr << "Kesto exception: code " << e.getErrorCode() << ", unit " << e.getUnitNumber()
                  << ", location " << e.getLocationNumber() << "\n";
        return 1;
    }
    return 0;
}
