// Real-file check of the resource formats.
//
//   check_formats_tool versions FILE...
//       parses and builds again every version resource (type 16, every name and
//       language) of the PE files named; each must build to the bytes read. Files that
//       are no PE files or hold no resources are skipped. Prints one line per resource
//       that differs or does not parse, then "N resources in M files, K differ"; exits 1
//       when one differs or none was checked.
//   check_formats_tool edit IN OUT ICO
//       copies IN to OUT and changes its resources the way an editor does: removes the
//       RCDATA resource "PLACEHOLDER", if any (it makes the room the rest grows into), sets
//       the version strings CompanyName, FileDescription, ProductName (non-ASCII) and a
//       new one, the file and product version 9.8.7.6, string 42, the manifest, and
//       replaces the first icon group by the images of ICO. The rebuilt directory is
//       written over the old one, and the resource data directory's size updated; it
//       must fit the old directory's section. Exits 1 with a message otherwise.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/IconFile.h>
#include <kesto/Manifest.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>
#include <kesto/VersionInfo.h>

using namespace Kesto;

namespace {

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw Failure{text}; }

std::string describe(const ResourceName& name) {
    return name.isName() ? "\"" + name.name + "\"" : std::to_string(name.id);
}

ByteVector readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<PeFile> openWithResources(const std::string& fileName) {
    std::unique_ptr<PeFile> file = createPeFile(fileName);
    if (!file) return nullptr;
    try {
        file->readDosHeader();
        file->readPeHeader();
        if (!file->readResourceDirectory()) return nullptr;
    } catch (const Exceptions::KestoException&) {
        return nullptr;
    }
    return file;
}

int versions(int count, char** files) {
    unsigned fileCount = 0, resources = 0, differ = 0;
    const ResourceName type = ResourceName::fromId(kRtVersion);
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<PeFile> file = openWithResources(files[i]);
        if (!file) continue;
        ++fileCount;
        const ResourceDirectory& tree = file->getResourceDirectory();
        for (const ResourceName& name : resourceNames(tree, type)) {
            for (std::uint16_t language : resourceLanguages(tree, type, name)) {
                const ResourceLeaf* leaf = findResource(tree, type, name, language);
                if (leaf == nullptr) continue;
                ++resources;
                const ByteVector bytes = leaf->getData();
                const std::string where =
                    std::string(files[i]) + " " + describe(name) + " " + std::to_string(language);
                try {
                    if (VersionInfo::parse(bytes).build() != bytes) {
                        ++differ;
                        std::cout << where << ": rebuilt bytes differ\n";
                    }
                } catch (const Exceptions::KestoException& e) {
                    ++differ;
                    std::cout << where << ": does not parse (location " << e.getLocationNumber()
                              << ")\n";
                }
            }
        }
    }
    std::cout << resources << " resources in " << fileCount << " files, " << differ << " differ\n";
    return differ == 0 && resources > 0 ? 0 : 1;
}

// Where the resource directory lies: its RVA, file offset, the raw bytes its section
// holds from there, and the file offset of the data directory entry's size field.
struct Placement {
    std::uint32_t rva = 0;
    std::uint32_t offset = 0;
    std::uint32_t room = 0;
    std::uint32_t sizeField = 0;
};

template <typename Header>
Placement place(const Header& header, const ByteVector& image) {
    Placement where;
    where.rva = header.getResourceRva();
    where.offset = header.rvaToOffset(where.rva);
    const std::uint16_t section = header.getSectionWithRva(where.rva);
    where.room = header.getSizeOfRawData(section) - (where.rva - header.getVirtualAddress(section));
    const std::uint32_t lfanew = std::uint32_t{image[0x3C]} | std::uint32_t{image[0x3D]} << 8 |
                                 std::uint32_t{image[0x3E]} << 16 |
                                 std::uint32_t{image[0x3F]} << 24;
    const std::uint32_t optional = lfanew + 24;
    const bool plus = image[optional] == 0x0B && image[optional + 1] == 0x02;
    const std::uint32_t directories = optional + (plus ? 112u : 96u);
    where.sizeField = directories + 8 * kResourceTable + 4;
    return where;
}

void setVersion(ResourceDirectory& tree, std::uint16_t language) {
    const ResourceName type = ResourceName::fromId(kRtVersion);
    const std::vector<ResourceName> names = resourceNames(tree, type);
    const ResourceName name = names.empty() ? ResourceName::fromId(1) : names.front();
    const ResourceLeaf* leaf = names.empty() ? nullptr : findResource(tree, type, name);
    const std::uint16_t stored =
        names.empty() ? language : resourceLanguages(tree, type, name).front();
    VersionInfo info =
        leaf ? VersionInfo::parse(leaf->viewData()) : VersionInfo::createDefault(language);
    const VersionNumber version{{9, 8, 7, 6}};
    info.setFileVersion(version);
    info.setProductVersion(version);
    info.setString(std::string_view("CompanyName"), std::string_view("Kesto Test Ltd"));
    info.setString(std::string_view("FileDescription"), std::string_view("Edited by Kesto"));
    info.setString(std::string_view("ProductName"), std::string_view("Kesto \xC3\x9C"
                                                                     "ber \xE2\x82\xAC"));
    info.setString(std::string_view("FileVersion"), std::string_view("9.8.7.6"));
    info.setString(std::string_view("BuildNote"), std::string_view("added key"));
    setResource(tree, type, name, stored, info.build());
}

int edit(const std::string& in, const std::string& out, const std::string& ico) {
    std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing);
    const std::unique_ptr<PeFile> file = openWithResources(out);
    if (!file) fail(in + ": no PE file with resources");
    ByteVector image = readFile(out);
    Placement where;
    if (auto* file32 = dynamic_cast<PeFile32*>(file.get())) {
        where = place(file32->getPeHeader(), image);
    } else {
        where = place(dynamic_cast<PeFile64&>(*file).getPeHeader(), image);
    }

    ResourceDirectory& tree = file->getResourceDirectory();
    removeResource(tree, ResourceName::fromId(kRtRcData), ResourceName::fromName("PLACEHOLDER"));
    const std::uint16_t language = defaultLanguage(tree);
    setVersion(tree, language);
    setResourceString(tree, 42, "Forty-two", language);
    setManifest(tree,
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                "</assembly>\n",
                language);
    const std::vector<ResourceName> groups =
        resourceNames(tree, ResourceName::fromId(kRtGroupIcon));
    setIconGroup(tree, groups.empty() ? ResourceName::fromId(1) : groups.front(), language,
                 readIconFile(readFile(ico)));

    ByteVector rebuilt;
    tree.rebuild(rebuilt, where.rva);
    if (rebuilt.size() > where.room) {
        fail("the changed directory (" + std::to_string(rebuilt.size()) +
             " bytes) does not fit its section (" + std::to_string(where.room) + ")");
    }
    tree.write(out, where.offset, where.rva);
    std::fstream patch(out, std::ios::in | std::ios::out | std::ios::binary);
    patch.seekp(where.sizeField);
    const auto size = static_cast<std::uint32_t>(rebuilt.size());
    const char field[4] = {static_cast<char>(size), static_cast<char>(size >> 8),
                           static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
    patch.write(field, 4);
    if (!patch) fail("cannot write " + out);
    std::cout << "wrote " << rebuilt.size() << " bytes at " << where.offset << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "versions") return versions(argc - 2, argv + 2);
        if (command == "edit" && argc == 5) return edit(argv[2], argv[3], argv[4]);
        std::cerr << "usage: check_formats_tool versions FILE... | edit IN OUT ICO\n";
        return 2;
    } catch (const Failure& failure) {
        std::cerr << "check_formats_tool: " << failure.text << "\n";
    } catch (const Exceptions::KestoException& e) {
        std::cerr << "check_formats_tool: library error code " << e.getErrorCode() << " unit "
                  << e.getUnitNumber() << " location " << e.getLocationNumber() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "check_formats_tool: " << e.what() << "\n";
    }
    return 1;
}
