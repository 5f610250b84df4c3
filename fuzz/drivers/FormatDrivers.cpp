// Drivers of the resource formats: version information, icon files and string table
// blocks parsed from the input, built and parsed again; and a tree read from the input
// changed through the format operations, then rebuilt and read back.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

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
    // The header is three little-endian words: a reserved 0, the type 1 of icons, and the number
    // of images. With 300 images the last two bytes are 0x2C and 0x01.
    ByteVector bytes{0,
                     0,
                     1,
                     0,
                     static_cast<std::uint8_t>(images.size()),
                     static_cast<std::uint8_t>(images.size() >> 8)};
    auto put32 = [&](std::size_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // Image data starts behind the 6-byte header and one 16-byte record per image. With two images
    // the first offset is 6 + 32 = 38, and the second is 38 plus the size of the first image's
    // data.
    std::size_t offset = 6 + 16 * images.size();
    for (const Kesto::IconImage& image : images) {
        // Four bytes and two words make 8 bytes here, and the size and offset add 8 more. The
        // record must stay at 16 bytes, or the offsets computed above point to the wrong place.
        bytes.insert(bytes.end(), {image.width, image.height, image.colorCount, image.reserved,
                                   static_cast<std::uint8_t>(image.planes),
                                   static_cast<std::uint8_t>(image.planes >> 8),
                                   static_cast<std::uint8_t>(image.bitCount),
                                   static_cast<std::uint8_t>(image.bitCount >> 8)});
        put32(image.data.size());
        put32(offset);
        offset += image.data.size();
    }
    // The data follows in the order of the records and without padding, because the offsets were
    // summed that way.
    for (const Kesto::IconImage& image : images) {
        bytes.insert(bytes.end(), image.data.begin(), image.data.end());
    }
    return bytes;
}

// True when the two subtrees hold the same fields, entries and bytes.
bool sameElement(const Kesto::ResourceElement* a, const Kesto::ResourceElement* b) {
    // Covers a missing element on either side and a leaf against a node. The pointers can be equal
    // here only when both are null, so two missing subtrees count as the same and any other pair
    // reaching this return does not.
    if (a == nullptr || b == nullptr || a->isLeaf() != b->isLeaf()) {
        return a == b;
    }
    // Stored positions count as well as content, so this suits a tree and its copy. Two trees with
    // equal content laid out at different addresses are not the same here.
    if (a->getElementRva() != b->getElementRva()) {
        return false;
    }
    if (a->isLeaf()) {
        const auto& x = static_cast<const Kesto::ResourceLeaf&>(*a);
        const auto& y = static_cast<const Kesto::ResourceLeaf&>(*b);
        // The casts above hold because both kinds were found equal. Passing both ends to
        // std::equal makes data of different lengths unequal instead of reading past the shorter
        // one.
        return x.getOffsetToData() == y.getOffsetToData() && x.getSize() == y.getSize() &&
               x.getCodePage() == y.getCodePage() && x.getReserved() == y.getReserved() &&
               std::equal(x.viewData().begin(), x.viewData().end(), y.viewData().begin(),
                          y.viewData().end());
    }
    const auto& x = static_cast<const Kesto::ResourceNode&>(*a);
    const auto& y = static_cast<const Kesto::ResourceNode&>(*b);
    // The child counts are compared before the loop, so an index valid in one node is valid in the
    // other.
    if (x.getCharacteristics() != y.getCharacteristics() ||
        x.getTimeDateStamp() != y.getTimeDateStamp() ||
        x.getMajorVersion() != y.getMajorVersion() || x.getMinorVersion() != y.getMinorVersion() ||
        x.getNumberOfNamedEntries() != y.getNumberOfNamedEntries() ||
        x.getNumberOfIdEntries() != y.getNumberOfIdEntries() ||
        x.getNumberOfChildren() != y.getNumberOfChildren()) {
        return false;
    }
    for (std::uint32_t i = 0; i < x.getNumberOfChildren(); ++i) {
        const Kesto::ResourceEntry& e = x.getEntry(i);
        const Kesto::ResourceEntry& f = y.getEntry(i);
        if (e.getName() != f.getName() || e.getOffsetToData() != f.getOffsetToData() ||
            e.getNameText() != f.getNameText() || !sameElement(e.getElement(), f.getElement())) {
            return false;
        }
    }
    return true;
}

// A change of the types `touched` (by id): when it throws, the tree is as it was; when it
// does not, the subtrees of the other types are, in their order.
template <typename Change>
void changeTypes(const char* what, Kesto::ResourceDirectory& tree,
                 std::initializer_list<std::uint32_t> touched, Change&& change) {
    // This copy is the reference for both outcomes. The element pointers gathered below refer into
    // it and into `tree`, so neither may be altered before the comparison is done.
    const Kesto::ResourceDirectory before = tree;
    // After a throw the whole tree is compared, the touched types included, since a refused change
    // may leave no trace.
    if (!libraryCall(what, change)) {
        if (!sameElement(before.getRoot(), tree.getRoot())) {
            fail(std::string(what) + " threw and left the tree changed");
        }
        return;
    }
    // Collects the untouched types in root order. A root holding the ids 3, 5, 14 and 16 with 3
    // and 14 touched gives the elements of 5 and 16.
    auto others = [&](const Kesto::ResourceDirectory& directory) {
        std::vector<const Kesto::ResourceElement*> elements;
        const Kesto::ResourceNode& root = *directory.getRoot();
        for (std::uint32_t i = 0; i < root.getNumberOfChildren(); ++i) {
            const Kesto::ResourceEntry& entry = root.getEntry(i);
            // The name test comes first because `touched` lists ids only. A type with a text name
            // is kept whatever number its entry holds.
            if (entry.hasName() ||
                std::find(touched.begin(), touched.end(), entry.getName()) == touched.end()) {
                elements.push_back(entry.getElement());
            }
        }
        return elements;
    };
    const std::vector<const Kesto::ResourceElement*> was = others(before);
    const std::vector<const Kesto::ResourceElement*> is = others(tree);
    // Only the elements below the root are compared, so the root's own counts and entry offsets
    // may change. Lists of different lengths are unequal, which catches a type lost or added.
    if (!std::equal(was.begin(), was.end(), is.begin(), is.end(), sameElement)) {
        fail(std::string(what) + " changed a type it does not touch");
    }
}

}  // namespace

// Input that the first parse refuses gets no further check than the one on heap use. The inner
// block ends before meter.stop(), so the models and buffers are destroyed by then.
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
            // Only the size is held against the input. The content is judged through the models,
            // so a byte that the model does not keep could differ unnoticed.
            if (built.size() != input.size()) {
                fail("VersionInfo::build changed the size of a parsed resource");
            }
            Kesto::VersionInfo again;
            if (!libraryCall("VersionInfo::parse(built)",
                             [&] { again = Kesto::VersionInfo::parse(built); }) ||
                !(again == model)) {
                fail("VersionInfo: a built resource parses into another model");
            }
            // The results are dropped, as the calls only exercise the accessors on parsed data.
            // They stand outside libraryCall, so an exception here is not taken for a refusal.
            model.fixedFileInfo();
            model.stringTables();
            model.translations();
            // The edit comes last because it alters `model`, which the comparison above needs as
            // parsed. Its result is ignored, so the library may refuse it.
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
            // Images are compared, not file bytes, because an input may order or space its image
            // data in another way than the packed file that iconFileOf writes.
            if (!libraryCall("readIconFile(rewritten)",
                             [&] { again = Kesto::readIconFile(iconFileOf(images)); }) ||
                again != images) {
                fail("readIconFile: the images written out again read back otherwise");
            }
            // The tree starts empty, so the group found below can only come from this call.
            Kesto::ResourceDirectory tree;
            if (!libraryCall("setIconGroup", [&] {
                    Kesto::setIconGroup(tree, ResourceName::fromId(1), 1033, images);
                })) {
                fail("setIconGroup refused the images of an icon file");
            }
            const Kesto::ResourceLeaf* group = Kesto::findResource(
                tree, ResourceName::fromId(Kesto::kRtGroupIcon), ResourceName::fromId(1));
            // A group that is missing and one that cannot be read both end as an empty optional,
            // and the next check reports them alike.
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
            // Build and parse run in one call, so a refusal by either one fails the check, just as
            // a differing block does.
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
    // Both files are kept across runs and refilled. The input is assigned before the meter starts.
    static MemoryFile file;
    static MemoryFile scratch;
    file.assign(input);
    const DirectoryCall call = directoryCall(input);
    HeapMeter meter;
    {
        Kesto::ResourceDirectory tree;
        if (libraryRead("ResourceDirectory::read", input.size(),
                        [&] { tree.read(file.path(), call.offset, call.size, call.rva); })) {
            // The language and the group names are taken from the tree as read, before any change
            // can add to them.
            const std::uint16_t language = Kesto::defaultLanguage(tree);
            const std::vector<ResourceName> groups =
                Kesto::resourceNames(tree, ResourceName::fromId(Kesto::kRtGroupIcon));
            // A group already in the tree is preferred, so that the change meets existing icons.
            // Id 1 serves a tree without groups.
            const ResourceName group = groups.empty() ? ResourceName::fromId(1) : groups.front();
            Kesto::IconImage image{16, 16, 0, 0, 1, 32, ByteVector(40, 0)};
            // Both types are listed because a group resource refers to its images, which are
            // resources of a type of their own.
            changeTypes("setIconGroup", tree, {Kesto::kRtIcon, Kesto::kRtGroupIcon},
                        [&] { Kesto::setIconGroup(tree, group, language, {image}); });
            // String tables hold 16 strings a block, so string 17 belongs to block 17 / 16 + 1 =
            // 2, at index 1.
            libraryCall("setResourceString",
                        [&] { Kesto::setResourceString(tree, 17, "Kesto", language); });
            changeTypes("setManifest", tree, {Kesto::kRtManifest},
                        [&] { Kesto::setManifest(tree, "<assembly/>", language); });
            const ResourceName version = ResourceName::fromId(Kesto::kRtVersion);
            const std::vector<ResourceName> versions = Kesto::resourceNames(tree, version);
            // A throw at any step skips the rest, so a version resource that does not parse is
            // never replaced. A leaf that is not found leads to the default information instead.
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
            // Runs whether or not the changes above were refused, so the tree must survive the
            // round trip in whatever state they left it.
            checkResourceRoundTrip(tree, call.rva, scratch);
        }
    }
    checkHeapUse("resource_formats", meter.stop(), kDriverHeapBound, input.size());
}

}  // namespace KestoFuzz
