// The edits of an image's resource tree: which resource each change targets, in which
// languages, and the tree written into the image.
#include <kesto/ImageEdit.h>

#include <kesto/Exceptions.h>
#include <kesto/FileEdit.h>
#include <kesto/Manifest.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/StringTableResource.h>
#include <kesto/VersionInfo.h>

#include "ExecutionLevel.h"

namespace Kesto {
namespace {

// IMAGE_FILE_DLL of the file header's Characteristics.
constexpr std::uint16_t kImageFileDll = 0x2000;

// The two widths have header classes of their own, so a visitor does the reading: visit calls the
// override that fits the file. The PE header must have been read before. Characteristics of 0x2102
// give 0x2102 & 0x2000 = 0x2000, a library; 0x0102 gives 0, a program.
bool isLibraryImage(PeFile& file) {
    struct Visitor : PeFileVisitor {
        bool library = false;
        void callPeFile64(PeFile64& f) override {
            library = (f.getPeHeader().getCharacteristics() & kImageFileDll) != 0;
        }
        void callPeFile32(PeFile32& f) override {
            library = (f.getPeHeader().getCharacteristics() & kImageFileDll) != 0;
        }
    } visitor;
    file.visit(visitor);
    return visitor.library;
}

// Reads the PE header with the section table where the loader finds it (behind the
// optional header of SizeOfOptionalHeader bytes), which the writer follows: the tree
// edited is then the one the writer replaces, also where the library's readers look
// elsewhere. It fails where readPeHeader would, too.
template <int bits>
void readPeHeaderAsLoaded(PeFileT<bits>& file) {
    // The position comes from the DOS header's e_lfanew, so that header has to be read first, as
    // ofImage does.
    file.getPeHeader().readAsLoaded(file.getImage().view(), file.getDosHeader().getLfanew());
}

void readPeHeaderAsLoaded(PeFile& file) {
    struct Visitor : PeFileVisitor {
        // For a concrete width the template above is a closer match than this function's PeFile&,
        // so the call goes there and does not recurse.
        void callPeFile64(PeFile64& f) override { readPeHeaderAsLoaded(f); }
        void callPeFile32(PeFile32& f) override { readPeHeaderAsLoaded(f); }
    } visitor;
    file.visit(visitor);
}

// Null stands for a missing element as well as for a leaf, so callers need one test. The isLeaf
// check has to come before the static_cast, which verifies nothing at run time.
const ResourceNode* asNode(const ResourceElement* element) {
    return element != nullptr && !element->isLeaf() ? static_cast<const ResourceNode*>(element)
                                                    : nullptr;
}

// True when each entry of the three levels leads where it should and each leaf holds
// its bytes. The reader leaves a leaf's data empty when the bytes its data entry names
// lie outside the resource section; a stored size of 0 is an empty resource.
bool readWhole(const ResourceDirectory& tree) {
    const ResourceNode& root = *tree.getRoot();
    // The levels are type, name and language. An empty root passes, and so does a type without
    // resources, but a resource without any language is refused.
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        const ResourceNode* type = asNode(root.getEntry(t).getElement());
        if (type == nullptr) return false;
        for (std::uint32_t r = 0; r < type->getNumberOfChildren(); ++r) {
            const ResourceNode* resource = asNode(type->getEntry(r).getElement());
            if (resource == nullptr || resource->getNumberOfChildren() == 0) return false;
            for (std::uint32_t l = 0; l < resource->getNumberOfChildren(); ++l) {
                const ResourceElement* element = resource->getEntry(l).getElement();
                if (element == nullptr || !element->isLeaf()) return false;
                const auto* leaf = static_cast<const ResourceLeaf*>(element);
                if (leaf->viewData().empty() && leaf->getSize() != 0) return false;
            }
        }
    }
    return true;
}

// The first resource of a type, else the one with id 1.
ResourceName firstOrOne(const ResourceDirectory& tree, const ResourceName& type) {
    // The front is the first in the order resourceNames lists them. With none, id 1 is the name
    // under which setIcon and setVersion create the resource.
    const std::vector<ResourceName> names = resourceNames(tree, type);
    return names.empty() ? ResourceName::fromId(1) : names.front();
}

VersionNumber parseVersion(const std::string& text) {
    const std::optional<VersionNumber> version = VersionNumber::parse(text);
    if (!version) throw Exceptions::InvalidFormat(Units::FileEdit, kLocationEditBadVersionNumber);
    return *version;
}

// A version is held as a number and as a text, and both are set together. Text that does not parse
// throws before its number or string is touched; changes made earlier stay in info, which
// setVersion then discards with its local copy.
void changeVersion(VersionInfo& info, const VersionChanges& changes) {
    if (changes.fileVersion) {
        info.setFileVersion(parseVersion(*changes.fileVersion));
        info.setString(std::string_view("FileVersion"), *changes.fileVersion);
    }
    if (changes.productVersion) {
        info.setProductVersion(parseVersion(*changes.productVersion));
        info.setString(std::string_view("ProductVersion"), *changes.productVersion);
    }
    // These are set last, so a FileVersion key given here comes after the text set above, while
    // the number stays as it was.
    for (const auto& [key, value] : changes.strings) {
        info.setString(std::string_view(key), std::string_view(value));
    }
}

// Room beyond the new tree's bytes for the alignment of the section that holds it.
constexpr std::size_t kLayoutSlack = 2 * 0x10000;

}  // namespace

// The default language is computed from m_tree because the parameter has been moved from by then;
// this needs m_tree to be declared before m_defaultLanguage in the class. Both checks throw, so no
// object comes to exist for a damaged or cut tree.
ImageEdit::ImageEdit(ResourceDirectory tree, bool isLibrary)
    : m_tree(std::move(tree)),
      m_isLibrary(isLibrary),
      m_defaultLanguage(Kesto::defaultLanguage(m_tree)) {
    // Writing back a tree that did not read whole would lose the parts that did not.
    if (!readWhole(m_tree)) {
        throw Exceptions::InvalidFormat(Units::FileEdit, kLocationEditTreeDamaged);
    }
    if (m_tree.wasCut()) throw Exceptions::InvalidFormat(Units::FileEdit, kLocationEditTreeCut);
}

// The order in which the two arguments are evaluated does not matter: isLibraryImage looks at the
// header only, not at the tree being moved.
ImageEdit::ImageEdit(PeFile& file)
    : ImageEdit(std::move(file.getResourceDirectory()), isLibraryImage(file)) {}

ImageEdit ImageEdit::ofImage(ImageBytes image, const std::string& name) {
    const std::unique_ptr<PeFile> file = createPeFileOfAnyMachine(std::move(image), name);
    if (!file) throw Exceptions::InvalidFormat(Units::FileEdit, kLocationFileNotPeImage);
    // Each step needs the one before: the DOS header gives the place of the PE header, and that
    // header leads to the resource directory.
    file->readDosHeader();
    readPeHeaderAsLoaded(*file);
    file->readResourceDirectory();
    return ImageEdit(*file);
}

// A language asked for wins even when the resource lacks it; then comes the first existing one,
// then the default computed at construction. With existing {1031, 1033} and no language the result
// is 1031; with language 1036 it is 1036.
std::uint16_t ImageEdit::languageFor(const std::vector<std::uint16_t>& existing,
                                     std::optional<std::uint16_t> language) const {
    if (language) return *language;
    return existing.empty() ? m_defaultLanguage : existing.front();
}

ResourceChange ImageEdit::setResource(const ResourceName& type, const ResourceName& name,
                                      const ByteVector& bytes,
                                      std::optional<std::uint16_t> language) {
    ResourceChange change{name, {}, false};
    // Listed before the change, since afterwards the resource would be there. The added flag
    // speaks of the resource as a whole: a further language for an existing one still gives false.
    const std::vector<std::uint16_t> existing = resourceLanguages(m_tree, type, name);
    change.added = existing.empty();
    if (language) {
        change.languages.push_back(*language);
    } else {
        // Without a language, each existing one gets the same bytes, so that none keeps the old
        // content: {1031, 1033} means two writes.
        change.languages = existing.empty() ? std::vector{m_defaultLanguage} : existing;
    }
    for (const std::uint16_t each : change.languages) {
        // The qualifier picks the free function; without it the name would find this member.
        Kesto::setResource(m_tree, type, name, each, bytes);
    }
    return change;
}

bool ImageEdit::removeResource(const ResourceName& type, const ResourceName& name,
                               std::optional<std::uint16_t> language) {
    return Kesto::removeResource(m_tree, type, name, language);
}

ResourceChange ImageEdit::setIcon(const std::vector<IconImage>& images,
                                  std::optional<std::uint16_t> language,
                                  std::optional<ResourceName> group) {
    // The caller keeps its images, and the temporary copy is an rvalue, which selects the overload
    // below instead of this one again.
    return setIcon(std::vector<IconImage>(images), language, std::move(group));
}

ResourceChange ImageEdit::setIcon(std::vector<IconImage>&& images,
                                  std::optional<std::uint16_t> language,
                                  std::optional<ResourceName> group) {
    const ResourceName groupType = ResourceName::fromId(kRtGroupIcon);
    ResourceChange change{group ? *group : firstOrOne(m_tree, groupType), {}, false};
    const std::vector<std::uint16_t> existing = resourceLanguages(m_tree, groupType, change.name);
    change.added = existing.empty();
    // Unlike setResource, this changes a single language even when the group has several. With no
    // group in the image and no arguments for group or language, the result is id 1, the default
    // language and added set to true.
    change.languages.push_back(languageFor(existing, language));
    setIconGroup(m_tree, change.name, change.languages.front(), std::move(images));
    return change;
}

ResourceChange ImageEdit::setVersion(const VersionChanges& changes,
                                     std::optional<std::uint16_t> language) {
    const ResourceName type = ResourceName::fromId(kRtVersion);
    ResourceChange change{firstOrOne(m_tree, type), {}, false};
    // An existing version resource is edited in every language it has; the language argument
    // counts only when one is created.
    change.languages = resourceLanguages(m_tree, type, change.name);
    change.added = change.languages.empty();
    if (change.added) change.languages.push_back(languageFor({}, language));
    // Every language is built before any is set, so that a failure changes nothing.
    std::vector<ByteVector> built;
    built.reserve(change.languages.size());
    for (const std::uint16_t each : change.languages) {
        // The languages were listed from this same tree, which stays untouched until the second
        // loop, so each lookup is expected to find its leaf and is dereferenced directly.
        VersionInfo info =
            change.added
                ? VersionInfo::createDefault(each)
                : VersionInfo::parse(findResource(m_tree, type, change.name, each)->viewData());
        changeVersion(info, changes);
        built.push_back(info.build());
    }
    // built[i] belongs to change.languages[i]: the loop above added one entry per language, in the
    // same order.
    for (std::size_t i = 0; i < built.size(); ++i) {
        Kesto::setResource(m_tree, type, change.name, change.languages[i], std::move(built[i]));
    }
    return change;
}

ResourceChange ImageEdit::setVersionString(std::string key, std::string value,
                                           std::optional<std::uint16_t> language) {
    VersionChanges changes;
    changes.strings.emplace_back(std::move(key), std::move(value));
    return setVersion(changes, language);
}

ResourceChange ImageEdit::setManifest(std::string_view text,
                                      std::optional<std::uint16_t> language) {
    const ResourceName type = ResourceName::fromId(kRtManifest);
    const std::vector<ResourceName> names = resourceNames(m_tree, type);
    // When a manifest exists, its first listed resource decides the language, unless the caller
    // names one.
    const std::uint16_t chosen =
        languageFor(names.empty() ? std::vector<std::uint16_t>{}
                                  : resourceLanguages(m_tree, type, names.front()),
                    language);
    // A library that already has a manifest does not come here: it takes the general path below,
    // like a program.
    if (names.empty() && m_isLibrary) {
        // A library's own manifest is resource 2, the one the loader reads for it.
        Kesto::setResource(m_tree, type, ResourceName::fromId(2), chosen,
                           ByteVector(text.begin(), text.end()));
        return {ResourceName::fromId(2), {chosen}, true};
    }
    Kesto::setManifest(m_tree, text, chosen);
    // names was listed before the change, so it still tells whether the manifest is new and which
    // name it had.
    return {names.empty() ? ResourceName::fromId(kProgramManifestId) : names.front(),
            {chosen},
            names.empty()};
}

ResourceChange ImageEdit::setExecutionLevel(std::string_view level,
                                            std::optional<std::uint16_t> language) {
    // Without a manifest the level is put into an empty text. The new text is complete before
    // setManifest runs, so a failure in making it leaves the tree unchanged.
    const std::string text = withExecutionLevel(getManifest(m_tree).value_or(std::string()), level);
    return setManifest(text, language);
}

bool ImageEdit::canSetExecutionLevel() noexcept { return executionLevelSupported(); }

ResourceChange ImageEdit::setString(std::uint16_t id, std::string_view value,
                                    std::optional<std::uint16_t> language) {
    const ResourceName type = ResourceName::fromId(kRtString);
    // String tables store 16 strings to a block, and the block is the resource: string 100 lies in
    // block 100 / 16 + 1 = 7.
    const ResourceName block = ResourceName::fromId(stringBlockId(id));
    const std::vector<std::uint16_t> existing = resourceLanguages(m_tree, type, block);
    const std::uint16_t chosen = languageFor(existing, language);
    setResourceString(m_tree, id, value, chosen);
    // The flag tells whether the block is new, not the string: a new string in a block that exists
    // in some language reports false.
    return {block, {chosen}, existing.empty()};
}

// Writing leaves the edit as it is, so one ImageEdit can be applied to several images. This
// overload hands the caller's buffer over; the one below leaves it intact.
ImageWriteResult ImageEdit::apply(ByteVector&& image) const {
    return writeResourceTree(std::move(image), m_tree, {m_stripSignature});
}

ImageWriteResult ImageEdit::apply(const ByteVector& image) const {
    return writeResourceTree(image, m_tree, {m_stripSignature});
}

// Planning works from the head of the image and the file's size, so the caller need not load the
// whole file.
ImageWritePlan ImageEdit::plan(ByteVector&& head, std::uint64_t fileSize) const {
    return planResourceTree(std::move(head), fileSize, m_tree, {m_stripSignature});
}

std::size_t ImageEdit::roomNeeded() const {
    // A tree without an on-disk form needs no room: the writer then says why.
    ByteVector bytes;
    try {
        // The tree is serialized into a scratch buffer only to learn its size. Failures other than
        // the library's own, such as running out of memory, pass through to the caller.
        m_tree.rebuild(bytes, 0);
    } catch (const Exceptions::KestoException&) {
        return 0;
    }
    // The slack is 2 * 65536 = 131072 bytes, so a tree of 5000 bytes asks for 136072.
    return bytes.size() + kLayoutSlack;
}

}  // namespace Kesto
