// Drivers of the resource formats: version information, icon files and string table
// blocks parsed from the input, built and parsed again; and a tree read from the input
// changed through the format operations, then rebuilt and read back.
#include <algorithm>
#include <string>

#include <kesto/IconFile.h>
#include <kesto/IconGroup.h>
#include <kesto/Manifest.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>
#include <kesto/VersionInfo.h>

#include "Drivers.h"
#include "ResourceChecks.h"

namespace KestoFuzz {
namespace {

using Kesto::ResourceName;

// An .ico file holding these images, laid out in their order.
ByteVector iconFileOf(const std::vector<Kesto::IconImage>& images) {
    ByteVector bytes{0,
                     0,
                     1,
                     0,
                     static_cast<std::uint8_t>(images.size()),
                     static_cast<std::uint8_t>(images.size() >> 8)};
    auto put32 = [&](std::size_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    std::size_t offset = 6 + 16 * images.size();
    for (const Kesto::IconImage& image : images) {
        bytes.insert(bytes.end(), {image.width, image.height, image.colorCount, image.reserved,
                                   static_cast<std::uint8_t>(image.planes),
                                   static_cast<std::uint8_t>(image.planes >> 8),
                                   static_cast<std::uint8_t>(image.bitCount),
                                   static_cast<std::uint8_t>(image.bitCount >> 8)});
        put32(image.data.size());
        put32(offset);
        offset += image.data.size();
    }
    for (const Kesto::IconImage& image : images) {
        bytes.insert(bytes.end(), image.data.begin(), image.data.end());
    }
    return bytes;
}

}  // namespace

void runVersionInfo(Bytes input) {
    HeapMeter meter;
    {
        Kesto::VersionInfo model;
        if (libraryRead("VersionInfo::parse", input.size(),
                        [&] { model = Kesto::VersionInfo::parse(input); })) {
            // What a parse accepts builds, and parses back into the same model.
            Kesto::ByteVector built;
            if (!libraryCall("VersionInfo::build", [&] { built = model.build(); })) {
                fail("VersionInfo::build refused a parsed resource");
            }
            if (built.size() != input.size()) {
                fail("VersionInfo::build changed the size of a parsed resource");
            }
            Kesto::VersionInfo again;
            if (!libraryCall("VersionInfo::parse(built)",
                             [&] { again = Kesto::VersionInfo::parse(built); }) ||
                !(again == model)) {
                fail("VersionInfo: a built resource parses into another model");
            }
            model.fixedFileInfo();
            model.stringTables();
            model.translations();
            libraryCall("VersionInfo::setString", [&] {
                model.setString(u"CompanyName", u"Kesto");
                model.setFileVersion(Kesto::VersionNumber{{1, 2, 3, 4}});
                Kesto::VersionInfo::parse(model.build());
            });
        }
    }
    checkHeapUse("version_info", meter.stop(), kDriverHeapBound, input.size());
}

void runIconFile(Bytes input) {
    HeapMeter meter;
    {
        std::vector<Kesto::IconImage> images;
        if (libraryRead("readIconFile", input.size(),
                        [&] { images = Kesto::readIconFile(input); })) {
            std::vector<Kesto::IconImage> again;
            if (!libraryCall("readIconFile(rewritten)",
                             [&] { again = Kesto::readIconFile(iconFileOf(images)); }) ||
                again != images) {
                fail("readIconFile: the images written out again read back otherwise");
            }
            Kesto::ResourceDirectory tree;
            if (!libraryCall("setIconGroup", [&] {
                    Kesto::setIconGroup(tree, ResourceName::fromId(1), 1033, images);
                })) {
                fail("setIconGroup refused the images of an icon file");
            }
            const Kesto::ResourceLeaf* group = Kesto::findResource(
                tree, ResourceName::fromId(Kesto::kRtGroupIcon), ResourceName::fromId(1));
            const std::optional<Kesto::IconGroup> read =
                group != nullptr ? Kesto::readIconGroup(group->viewData()) : std::nullopt;
            if (!read || read->entries.size() != images.size()) {
                fail("setIconGroup: the group does not name every image");
            }
        }
    }
    checkHeapUse("icon_file", meter.stop(), kDriverHeapBound, input.size());
}

void runStringTable(Bytes input) {
    HeapMeter meter;
    {
        Kesto::StringTableBlock block;
        if (libraryRead("StringTableBlock::parse", input.size(),
                        [&] { block = Kesto::StringTableBlock::parse(input); })) {
            Kesto::StringTableBlock again;
            if (!libraryCall("StringTableBlock::parse(built)",
                             [&] { again = Kesto::StringTableBlock::parse(block.build()); }) ||
                !(again == block)) {
                fail("StringTableBlock: a built block parses into another block");
            }
        }
    }
    checkHeapUse("string_table", meter.stop(), kDriverHeapBound, input.size());
}

// The tree read as the resource driver reads it, changed the way an editor changes it.
void runResourceFormats(Bytes input) {
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::ResourceDirectory tree;
        if (libraryRead("ResourceDirectory::read", input.size(),
                        [&] { tree.read(file.path(), call.offset, call.size, call.rva); })) {
            const std::uint16_t language = Kesto::defaultLanguage(tree);
            const std::vector<ResourceName> groups =
                Kesto::resourceNames(tree, ResourceName::fromId(Kesto::kRtGroupIcon));
            const ResourceName group = groups.empty() ? ResourceName::fromId(1) : groups.front();
            Kesto::IconImage image{16, 16, 0, 0, 1, 32, ByteVector(40, 0)};
            libraryCall("setIconGroup",
                        [&] { Kesto::setIconGroup(tree, group, language, {image}); });
            libraryCall("setResourceString",
                        [&] { Kesto::setResourceString(tree, 17, "Kesto", language); });
            libraryCall("setManifest", [&] { Kesto::setManifest(tree, "<assembly/>", language); });
            const ResourceName version = ResourceName::fromId(Kesto::kRtVersion);
            const std::vector<ResourceName> versions = Kesto::resourceNames(tree, version);
            libraryCall("version resource", [&] {
                const Kesto::ResourceLeaf* leaf =
                    versions.empty() ? nullptr : Kesto::findResource(tree, version, versions[0]);
                Kesto::VersionInfo info = leaf != nullptr
                                              ? Kesto::VersionInfo::parse(leaf->viewData())
                                              : Kesto::VersionInfo::createDefault(language);
                info.setString(u"ProductName", u"Kesto");
                Kesto::setResource(tree, version,
                                   versions.empty() ? ResourceName::fromId(1) : versions[0],
                                   language, info.build());
            });
            checkResourceRoundTrip(tree, call.rva, scratch);
        }
    }
    checkHeapUse("resource_formats", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
