// The edit run: the options checked, the file and the files it names read, the changes
// made on the resource tree, the tree written into the image, the image written.
#include "EditRun.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include <kesto/ErrorText.h>
#include <kesto/Exceptions.h>
#include <kesto/IconFile.h>
#include <kesto/ImageWriter.h>
#include <kesto/Manifest.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>
#include <kesto/TextEncoding.h>
#include <kesto/VersionInfo.h>
#ifdef KESTO_HAVE_MANIFEST_XML
#include <kesto/ManifestXml.h>
#endif

#include "ReplaceFile.h"

namespace kesto::edit {
namespace fs = std::filesystem;
namespace {

using Kesto::ByteVector;
using Kesto::ResourceName;
using Kesto::Exceptions::KestoException;

// A failure the user is told about in one line: the file it concerns and what is wrong.
struct EditError {
    // Left empty when the fault lies in an option's value and not in a file; runEdit then prints
    // the text without a "file: " prefix.
    std::string file;
    std::string text;
};

// Messages end with this text, so that a report carries the exact place in the library that threw,
// in the form "(Name, unit 7, location 3)".
std::string codeText(const KestoException& error) {
    return "(" + std::string(Kesto::exceptionClassName(error.getErrorCode())) + ", unit " +
           std::to_string(error.getUnitNumber()) + ", location " +
           std::to_string(error.getLocationNumber()) + ")";
}

// Only the member that `named` selects is read, so the other one may hold anything.
ResourceName toName(const extract::EntryKey& key) {
    return key.named ? ResourceName::fromName(key.name) : ResourceName::fromId(key.id);
}

std::string describe(const ResourceTarget& target) {
    return extract::typeWord(target.type) + " " + extract::keyText(target.name);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The size of a file the options name, or an error that says why it cannot be read.
std::uint64_t checkedFileSize(const std::string& path) {
    // The error_code overloads are used here and below so that a failing file system call becomes
    // an EditError with its own wording and not a filesystem_error.
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::exists(status)) throw EditError{path, "no such file"};
    // Directories are turned away before file_size is asked, because the size of a directory has
    // no portable meaning.
    if (fs::is_directory(status)) throw EditError{path, "is a directory"};
    const std::uintmax_t size = fs::file_size(path, code);
    // On failure file_size returns the largest uintmax_t, so the code has to be looked at before
    // the size; otherwise the failure would be reported as a file larger than 4 GiB.
    if (code) throw EditError{path, "cannot be opened"};
    // PE offsets and resource sizes are 32-bit: a larger file holds no such image.
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw EditError{path, "larger than 4 GiB"};
    // The largest size that gets here is 4294967295 bytes; one byte more is refused.
    return size;
}

// The whole of a file, in a vector with room for `room` more bytes, so that the image
// writer can grow the file in it without moving it.
ByteVector readWholeFile(const std::string& path, std::size_t room = 0) {
    const std::uint64_t size = checkedFileSize(path);
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw EditError{path, "cannot be opened"};
    ByteVector bytes;
    // Reserving before resizing fixes the capacity at size + room while the vector's size stays
    // that of the file. Growth by up to `room` bytes then needs no new allocation and no copy.
    bytes.reserve(static_cast<std::size_t>(size) + room);
    bytes.resize(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // Both directions of change are caught. If a file measured at 10 bytes now has 9, the read
    // comes up short and the stream fails; if it has 11, peek finds the eleventh byte where the
    // end was expected. An empty file passes and gives an empty vector.
    if (!stream || stream.peek() != std::char_traits<char>::eof()) {
        throw EditError{path, "cannot be read whole (did it change while being read?)"};
    }
    return bytes;
}

// run calls this early just for the check and drops the result; changeVersion parses the same text
// again when it needs the numbers.
Kesto::VersionNumber parseVersion(const std::string& text) {
    const std::optional<Kesto::VersionNumber> version = Kesto::VersionNumber::parse(text);
    if (!version) {
        // No file is named, since the text comes from an option.
        throw EditError{{},
                        "not a version number: " + text +
                            " (X[.Y[.Z[.W]]], each part a decimal number from 0 to 65535)"};
    }
    return *version;
}

// The converted text is dropped; what counts is whether the conversion succeeds. `what` opens the
// message, as in "the value of string 100 is not UTF-8: ...".
void requireUtf8(const std::string& text, const std::string& what) {
    if (!Kesto::utf8ToUtf16(text)) throw EditError{{}, what + " is not UTF-8: " + text};
}

// IMAGE_FILE_DLL of the file header's Characteristics.
constexpr std::uint16_t kImageFileDll = 0x2000;

// What the changes need to know of the file's headers.
struct HeaderFacts {
    bool dll = false;
};

// A template, because the 32-bit and the 64-bit file each hand over their own header object and
// both are asked the same question.
template <typename Header>
HeaderFacts factsOf(const Header& header) {
    // The mask leaves a single bit: 0x2022 gives 0x2000 and so true, 0x0022 gives 0 and so false.
    return {(header.getCharacteristics() & kImageFileDll) != 0};
}

// The PE header must have been read before this is called, as readInput does. Whether the file is
// PE32 or PE32+ is known only behind the PeFile interface, so visit calls back the overload for
// the actual kind and the answer is left in the visitor.
HeaderFacts headerFacts(Kesto::PeFile& file) {
    struct Visitor : Kesto::PeFileVisitor {
        HeaderFacts facts;
        void callPeFile64(Kesto::PeFile64& f) override { facts = factsOf(f.getPeHeader()); }
        void callPeFile32(Kesto::PeFile32& f) override { facts = factsOf(f.getPeHeader()); }
    } visitor;
    file.visit(visitor);
    return visitor.facts;
}

// The input's headers and tree, read through the library's reads.
struct Input {
    // The size when the tree was read. run compares it with the size of the bytes it reads later
    // and prints it as the old size in a dry run.
    std::uint64_t size = 0;
    // Owns the resource tree as well: run edits that tree through a reference, so the Input has to
    // live until the image is written.
    std::unique_ptr<Kesto::PeFile> file;
    HeaderFacts facts;
};

// What a failed read of the resource directory says, in words.
std::string resourceReadProblem(const KestoException& error) {
    // Address translation throws for the directory's address (unit 7).
    if (error.getUnitNumber() == Kesto::Units::PeHeader) {
        // The texts returned here end in a space because readInput appends codeText directly.
        return "damaged resource directory: its address lies in no section's raw data ";
    }
    // Location numbers are compared only after the unit above has been ruled out, since that unit
    // has its own message.
    if (error.getLocationNumber() == Kesto::ResourceDirectory::kLocationPastEndOfFile) {
        return "damaged resource directory: it runs past the end of the file ";
    }
    return "damaged resource directory ";
}

Input readInput(const std::string& path) {
    Input input;
    input.size = checkedFileSize(path);
    // Tells the catch block which stage failed, so that a fault in the headers is not described as
    // one in the resource directory.
    bool headersRead = false;
    try {
        input.file = Kesto::createPeFile(path);
        // EditError is not a KestoException, so this passes the catch below and reaches runEdit
        // with its text unchanged.
        if (!input.file) throw EditError{path, "not a PE32 or PE32+ image"};
        input.file->readDosHeader();
        input.file->readPeHeader();
        // Set before the facts are taken and the directory is read: whatever the library throws
        // from here on is worded by resourceReadProblem.
        headersRead = true;
        input.facts = headerFacts(*input.file);
        input.file->readResourceDirectory();
    } catch (const KestoException& error) {
        throw EditError{path, (headersRead ? resourceReadProblem(error) : "damaged headers ") +
                                  codeText(error)};
    }
    const Kesto::ResourceDirectory& tree = input.file->getResourceDirectory();
    // A tree that does not read whole (entries leading nowhere, data outside the section)
    // would be written back without the parts that did not read.
    std::vector<extract::TreeWarning> warnings;
    // Called for its warnings alone; the flattened list is dropped. One warning is enough to
    // refuse the file, and the first is the one shown.
    extract::flattenResources(tree, warnings);
    if (!warnings.empty()) {
        throw EditError{path, "damaged resource directory: " + warnings.front().text};
    }
    // A second, separate test: the tree's own record that reading stopped early, checked even when
    // flattening had nothing to warn about.
    if (tree.wasCut()) {
        throw EditError{path,
                        "damaged resource directory: it was read only in part (a table reached "
                        "again or nested too deep, or parts outside the resource section), and "
                        "writing it back would lose resources"};
    }
    return input;
}

// The changes, made on the tree one option after the other; each adds the line that
// says what it did.
class Changes {
  public:
    // Options, tree and facts are held by reference and must outlive the object. The default
    // language is taken here, before any change, so deleting resources later does not alter which
    // language new ones get.
    Changes(const EditOptions& options, Kesto::ResourceDirectory& tree, const HeaderFacts& facts)
        : m_options(options),
          m_tree(tree),
          m_facts(facts),
          m_defaultLanguage(Kesto::defaultLanguage(tree)) {}

    // The order decides the result when options meet. Deletions come first, so a resource that is
    // both deleted and set ends up set. The icon, version, manifest and string steps come after
    // the raw resources and work on the tree as those left it. If a step throws, earlier changes
    // stay in the tree in memory, but run then stops before anything is written.
    std::vector<std::string> apply() {
        for (const ResourceTarget& target : m_options.deleteResources) deleteResource(target);
        for (const SetResourceOption& set : m_options.setResources) setResource(set);
        if (m_options.iconFile) setIcon(*m_options.iconFile);
        if (versionChanges()) setVersion();
        if (m_options.manifestFile || m_options.executionLevel) setManifest();
        for (const auto& [id, value] : m_options.resourceStrings) setString(id, value);
        // The lines are moved out, so apply is meant to be called once per object.
        return std::move(m_lines);
    }

  private:
    // The language for a change of something that exists in `existing` languages.
    std::uint16_t languageFor(const std::vector<std::uint16_t>& existing) const {
        // The option wins even when `existing` lacks that language. Without it, {1033, 1031} gives
        // 1033, and an empty list gives the default language.
        if (m_options.language) return *m_options.language;
        return existing.empty() ? m_defaultLanguage : existing.front();
    }

    std::string languageText(std::uint16_t language) const {
        return "language " + std::to_string(language);
    }

    void deleteResource(const ResourceTarget& target) {
        // A false result means that nothing matched, and that is an error: a mistyped name must
        // not pass as a successful edit. Without a language option the deletion covers every
        // language of the resource.
        if (!Kesto::removeResource(m_tree, toName(target.type), toName(target.name),
                                   m_options.language)) {
            throw EditError{m_options.input,
                            "no resource " + describe(target) +
                                (m_options.language ? " in " + languageText(*m_options.language)
                                                    : std::string()) +
                                " to delete"};
        }
        m_lines.push_back("delete " + describe(target) +
                          (m_options.language ? " " + languageText(*m_options.language)
                                              : std::string(" (every language)")));
    }

    void setResource(const SetResourceOption& set) {
        // Read once and before the tree is touched; the same bytes then go into each language.
        const ByteVector bytes = readWholeFile(set.file);
        const ResourceName type = toName(set.target.type);
        const ResourceName name = toName(set.target.name);
        // Without --language the resource is replaced in each language it has.
        std::vector<std::uint16_t> languages;
        if (m_options.language) {
            languages.push_back(*m_options.language);
        } else {
            // A resource present in 1033 and 1031 is set twice and gives two lines. One that does
            // not exist, or that a deletion has just removed, has no languages and is created in
            // the default one.
            languages = Kesto::resourceLanguages(m_tree, type, name);
            if (languages.empty()) languages.push_back(m_defaultLanguage);
        }
        for (const std::uint16_t language : languages) {
            Kesto::setResource(m_tree, type, name, language, bytes);
            m_lines.push_back("set " + describe(set.target) + " " + languageText(language) +
                              " to " + set.file + " (" + std::to_string(bytes.size()) + " bytes)");
        }
    }

    void setIcon(const std::string& path) {
        const ByteVector bytes = readWholeFile(path);
        std::vector<Kesto::IconImage> images;
        try {
            // The icon file is parsed completely before the tree is searched or changed, so a
            // damaged one fails here with the icon file's name in the message.
            images = Kesto::readIconFile(bytes);
        } catch (const KestoException& error) {
            throw EditError{path,
                            iconFileProblem(error.getLocationNumber()) + " " + codeText(error)};
        }
        const ResourceName groupType = ResourceName::fromId(Kesto::kRtGroupIcon);
        const std::vector<ResourceName> groups = Kesto::resourceNames(m_tree, groupType);
        // Only the first group that resourceNames lists is set, and in one language; a file
        // without groups gets group 1.
        const ResourceName group = groups.empty() ? ResourceName::fromId(1) : groups.front();
        const std::uint16_t language =
            languageFor(Kesto::resourceLanguages(m_tree, groupType, group));
        Kesto::setIconGroup(m_tree, group, language, images);
        m_lines.push_back("set group_icon " + nameText(group) + " " + languageText(language) +
                          " to " + path + " (" + std::to_string(images.size()) +
                          (images.size() == 1 ? " image)" : " images)"));
    }

    // Takes the location number of the exception that readIconFile threw. Numbers without a case
    // of their own fall to the general text, and the caller adds codeText, so the exact place is
    // still shown.
    static std::string iconFileProblem(std::int32_t location) {
        switch (location) {
            case Kesto::kLocationIconFileTooShort:
                return "not an icon file: too short for its header";
            case Kesto::kLocationNotIconFile:
                return "not an icon file";
            case Kesto::kLocationNoIconImages:
                return "an icon file without images";
            case Kesto::kLocationIconEntriesPastEnd:
                return "a damaged icon file: its directory runs past the end";
            case Kesto::kLocationIconImagePastEnd:
                return "a damaged icon file: an image runs past the end";
            case Kesto::kLocationIconImageEmpty:
                return "a damaged icon file: an image of 0 bytes";
            case Kesto::kLocationIconImagesOverlap:
                return "a damaged icon file: its images overlap";
            case Kesto::kLocationIconImageNotBmpOrPng:
                return "a damaged icon file: an image is neither a bitmap nor a PNG";
            default:
                return "a damaged icon file";
        }
    }

    // Gives the name itself or the number in decimal, without quotes or a mark that tells the two
    // apart.
    static std::string nameText(const ResourceName& name) {
        return name.isName() ? name.name : std::to_string(name.id);
    }

    bool versionChanges() const {
        return m_options.fileVersion || m_options.productVersion ||
               !m_options.versionStrings.empty();
    }

    // Every language of the first version resource changes; a file without one gets one.
    void setVersion() {
        const ResourceName type = ResourceName::fromId(Kesto::kRtVersion);
        const std::vector<ResourceName> names = Kesto::resourceNames(m_tree, type);
        const ResourceName name = names.empty() ? ResourceName::fromId(1) : names.front();
        // For an existing resource this list decides what changes, and the language option is not
        // consulted.
        std::vector<std::uint16_t> languages = Kesto::resourceLanguages(m_tree, type, name);
        const bool created = languages.empty();
        // With an empty list languageFor returns the language option or, without one, the default
        // language. From here on `languages` has at least one entry, which the front() below
        // relies on.
        if (created) languages.push_back(languageFor({}));
        for (const std::uint16_t language : languages) {
            // Each language starts from its own parsed content, so strings that the options do not
            // mention are carried over per language and not copied from one to another.
            Kesto::VersionInfo info = created ? Kesto::VersionInfo::createDefault(language)
                                              : parseVersionResource(type, name, language);
            changeVersion(info);
            ByteVector bytes;
            try {
                bytes = info.build();
            } catch (const KestoException& error) {
                // The failure comes from building the changed block and not from reading the old
                // one, so it names the input file and the size limit.
                throw EditError{m_options.input,
                                "the version resource would grow past 64 KiB " + codeText(error)};
            }
            Kesto::setResource(m_tree, type, name, language, bytes);
        }
        // Shared by all the lines below. One language gives "version 1 language 1033", several
        // give "version 1 (every language)".
        const std::string where = "version " + nameText(name) +
                                  (languages.size() == 1 ? " " + languageText(languages.front())
                                                         : std::string(" (every language)"));
        if (created) m_lines.push_back("add " + where);
        if (m_options.fileVersion) {
            m_lines.push_back("set the file version of " + where + " to " + *m_options.fileVersion);
        }
        if (m_options.productVersion) {
            m_lines.push_back("set the product version of " + where + " to " +
                              *m_options.productVersion);
        }
        for (const auto& [key, value] : m_options.versionStrings) {
            m_lines.push_back("set the string " + key + " of " + where + " to " + quoted(value));
        }
    }

    Kesto::VersionInfo parseVersionResource(const ResourceName& type, const ResourceName& name,
                                            std::uint16_t language) const {
        // The pointer is used without a check, so `language` must be one that resourceLanguages
        // listed for this type and name. setVersion calls this only for such languages.
        const Kesto::ResourceLeaf* leaf = Kesto::findResource(m_tree, type, name, language);
        try {
            return Kesto::VersionInfo::parse(leaf->viewData());
        } catch (const KestoException& error) {
            throw EditError{m_options.input, "damaged version resource " + nameText(name) + " " +
                                                 languageText(language) + " " + codeText(error)};
        }
    }

    // The fixed versions first, so that a --set-version-string of FileVersion or
    // ProductVersion has the last word on the string.
    void changeVersion(Kesto::VersionInfo& info) const {
        if (m_options.fileVersion) {
            // A version lives in two places, the numeric fixed field and a string, and both are
            // set. The string keeps the text as the user typed it: "1.2" stays "1.2" there and is
            // not padded to four parts.
            info.setFileVersion(parseVersion(*m_options.fileVersion));
            info.setString(std::string_view("FileVersion"), *m_options.fileVersion);
        }
        if (m_options.productVersion) {
            info.setProductVersion(parseVersion(*m_options.productVersion));
            info.setString(std::string_view("ProductVersion"), *m_options.productVersion);
        }
        // Runs last for the reason given above the method; among several entries the later ones
        // are applied over the earlier ones.
        for (const auto& [key, value] : m_options.versionStrings) {
            info.setString(std::string_view(key), std::string_view(value));
        }
    }

    void setManifest() {
        // Serves as the starting text when only the execution level is to change. A manifest file
        // replaces it completely.
        const std::optional<std::string> existing = Kesto::getManifest(m_tree);
        std::string text;
        if (m_options.manifestFile) {
            const ByteVector bytes = readWholeFile(*m_options.manifestFile);
            text.assign(bytes.begin(), bytes.end());
            m_lines.push_back("set the manifest to " + *m_options.manifestFile);
        } else if (existing) {
            // With neither a manifest file nor an existing manifest, `text` stays empty and the
            // execution level is set starting from the empty string.
            text = *existing;
        }
        if (m_options.executionLevel) {
            // Applied after the text has been chosen, so that a manifest file and an execution
            // level given together combine: the level is written into the new manifest.
            text = withExecutionLevel(text, *m_options.executionLevel);
            m_lines.push_back("set the requested execution level to " + *m_options.executionLevel);
        }
        const ResourceName type = ResourceName::fromId(Kesto::kRtManifest);
        const std::vector<ResourceName> names = Kesto::resourceNames(m_tree, type);
        // The conditional keeps front() from being called on an empty list.
        const std::uint16_t language =
            languageFor(names.empty() ? std::vector<std::uint16_t>{}
                                      : Kesto::resourceLanguages(m_tree, type, names.front()));
        // Only a DLL that has no manifest at all takes this branch. One that already has a
        // manifest goes through setManifest like a program does.
        if (names.empty() && m_facts.dll) {
            // A library's own manifest is resource 2, the one the loader reads for it.
            Kesto::setResource(m_tree, type, ResourceName::fromId(2), language,
                               ByteVector(text.begin(), text.end()));
        } else {
            Kesto::setManifest(m_tree, text, language);
        }
    }

    std::string withExecutionLevel(const std::string& manifest, const std::string& level) const {
#ifdef KESTO_HAVE_MANIFEST_XML
        try {
            // The level is dereferenced without a check, so it must be one that
            // parseExecutionLevel accepts.
            return Kesto::setRequestedExecutionLevel(manifest, *Kesto::parseExecutionLevel(level));
        } catch (const KestoException& error) {
            const bool notXml = error.getLocationNumber() == Kesto::kLocationManifestNotXml;
            // The blame goes to where the text came from: the manifest file if one was given, else
            // the edited file.
            throw EditError{m_options.manifestFile.value_or(m_options.input),
                            std::string(notXml ? "the manifest is not well-formed XML "
                                               : "the manifest's root element is not assembly ") +
                                codeText(error)};
        }
#else
        (void)manifest;
        (void)level;
        // Thrown while the changes are still being made in memory, so no file has been written.
        throw EditError{{},
                        "--set-requested-execution-level needs the XML support this kesto was "
                        "built without"};
#endif
    }

    void setString(std::uint16_t id, const std::string& value) {
        // Strings are not resources of their own: Windows keeps them in blocks of 16, numbered
        // from 1. String 100 is in block 7, since 100 / 16 is 6 and the numbering adds 1.
        const std::uint32_t block = Kesto::stringBlockId(id);
        // Languages belong to the block, so the choice follows the block that holds the string,
        // whether or not the string itself is already set.
        const std::uint16_t language = languageFor(Kesto::resourceLanguages(
            m_tree, ResourceName::fromId(Kesto::kRtString), ResourceName::fromId(block)));
        try {
            Kesto::setResourceString(m_tree, id, value, language);
        } catch (const KestoException& error) {
            // Only errors of the string table code mean a damaged block. Others are passed on and
            // reported by run as a change that cannot be made.
            if (error.getUnitNumber() != Kesto::Units::StringTableResource) throw;
            throw EditError{m_options.input, "damaged string table block " + std::to_string(block) +
                                                 " " + codeText(error)};
        }
        m_lines.push_back("set the string " + std::to_string(id) + " " + languageText(language) +
                          " to " + quoted(value));
    }

    const EditOptions& m_options;
    Kesto::ResourceDirectory& m_tree;
    const HeaderFacts& m_facts;
    // Constant for the whole run, so all new resources agree on it whatever the earlier steps
    // removed.
    const std::uint16_t m_defaultLanguage;
    // One entry per reported change, worded to follow "would " in the dry run's output.
    std::vector<std::string> m_lines;
};

std::string writerProblem(const KestoException& error) {
    namespace at = Kesto::ImageWriterLocations;
    // Location numbers have a meaning only within their unit, so the unit is checked before the
    // switch compares them.
    if (error.getUnitNumber() != Kesto::Units::ImageWriter) {
        return "the changed resource tree cannot be laid out " + codeText(error);
    }
    switch (error.getLocationNumber()) {
        case at::kSigned:
            // The one message without codes: it names the option that resolves it, so the place in
            // the library is of no use to the user.
            return "the file is signed; --strip-signature removes the signature";
        case at::kNoHeaderRoom:
            return "the headers have no room for one more section header " + codeText(error);
        case at::kTreeWasCut:
            return "damaged resource directory: it was read only in part " + codeText(error);
        case at::kNoResourceDirectory:
            return "the resource data directory names no section " + codeText(error);
        case at::kBadFileAlignment:
            return "damaged headers: FileAlignment is not a power of two " + codeText(error);
        case at::kBadSectionAlignment:
            return "damaged headers: SectionAlignment is not a power of two " + codeText(error);
        case at::kImageTooLarge:
            return "the changed image would exceed 4 GiB " + codeText(error);
        case at::kBadCertificateTable:
            return "damaged certificate table: it lies outside the file " + codeText(error);
        default:
            return "damaged headers " + codeText(error);
    }
}

std::string layoutText(Kesto::ResourceLayout layout) {
    switch (layout) {
        case Kesto::ResourceLayout::InPlace:
            return "the resources in place";
        case Kesto::ResourceLayout::GrewLastSection:
            return "the resources in the grown last section";
        case Kesto::ResourceLayout::AddedSection:
            return "the resources in a new section";
    }
    // The switch has no default; this return covers a value that matches none of its cases.
    return "";
}

// Room beyond the new tree's bytes for the alignment of the section that holds it.
constexpr std::size_t kLayoutSlack = 2 * 0x10000;

// The size of the tree's on-disk form; 0 when it has none (the writer then says why).
std::size_t rebuiltSize(const Kesto::ResourceDirectory& tree) {
    ByteVector bytes;
    try {
        // Builds the whole tree into a vector that is then thrown away, because only its length is
        // wanted.
        tree.rebuild(bytes, 0);
    } catch (const KestoException&) {
        // Not an error at this point: the image is then read with the slack alone as room, and
        // writeResourceTree is left to report the cause.
        return 0;
    }
    // For a tree of 5000 bytes the image vector is reserved with the file's size plus 5000 plus
    // 131072 bytes of slack.
    return bytes.size();
}

// Returns 0 or throws. The target is touched only by replaceFile at the very end, so a failure in
// any earlier step leaves it as it was.
int run(const EditOptions& options, std::ostream& out) {
    // Everything that can be checked before the file is read is checked first.
    if (options.fileVersion) parseVersion(*options.fileVersion);
    if (options.productVersion) parseVersion(*options.productVersion);
    for (const auto& [key, value] : options.versionStrings) {
        // The key comes before its value because the value's message quotes the key.
        requireUtf8(key, "the version string key");
        requireUtf8(value, "the value of " + key);
    }
    for (const auto& [id, value] : options.resourceStrings) {
        requireUtf8(value, "the value of string " + std::to_string(id));
    }

    Input input = readInput(options.input);
    // A reference into the object that `input` owns; the changes below are made on that tree
    // directly.
    Kesto::ResourceDirectory& tree = input.file->getResourceDirectory();
    std::vector<std::string> lines;
    try {
        // An EditError thrown by a step passes this try untouched; only bare library errors get
        // the general wording.
        lines = Changes(options, tree, input.facts).apply();
    } catch (const KestoException& error) {
        throw EditError{options.input, "the change cannot be made " + codeText(error)};
    }

    // The file's bytes are read once the tree is changed, with room for the new tree, so
    // that the writer lays the new file out in the same vector.
    ByteVector image = readWholeFile(options.input, rebuiltSize(tree) + kLayoutSlack);
    // The tree was read when the file had input.size bytes. With another size now, the tree and
    // these bytes no longer belong together.
    if (image.size() != input.size) throw EditError{options.input, "changed while being edited"};
    Kesto::ImageWriteResult result;
    try {
        // `image` is given away here; from now on the bytes are in result.image.
        result = Kesto::writeResourceTree(std::move(image), tree, {options.stripSignature});
    } catch (const KestoException& error) {
        throw EditError{options.input, writerProblem(error)};
    }

    // Without an output path the input is replaced.
    const std::string target = options.output.empty() ? options.input : options.output;
    // A dry run has by now done everything except writing: the changes, the layout and the
    // checksum. It therefore fails on the same problems up to this point and can print the real
    // new size.
    if (options.dryRun) {
        for (const std::string& line : lines) out << options.input << ": would " << line << '\n';
        if (options.stripSignature) {
            // The option is not an error on an unsigned file; the writer's result tells which of
            // the two cases it was.
            out << options.input
                << (result.signatureStripped ? ": would strip the signature\n"
                                             : ": has no signature to strip\n");
        }
        out << options.input << ": would write " << target << ": " << result.image.size()
            << " bytes (was " << input.size << "), " << layoutText(result.layout)
            << (result.checksumUpdated ? ", checksum updated" : "") << '\n';
        return 0;
    }
    std::error_code code;
    // Taken from the input even when the target is another file, so that an edited copy of an
    // executable program is passed on with the same permission bits.
    const fs::perms mode = fs::status(options.input, code).permissions();
    // An empty result means success; otherwise it holds the reason, which is reported against the
    // target and not the input.
    if (const std::optional<std::string> failure = replaceFile(target, result.image, mode)) {
        throw EditError{target, *failure};
    }
    // A real run prints nothing on success; the collected lines are shown only by a dry run.
    return 0;
}

}  // namespace

// Counts only options that alter the image. A language, an output path or a dry run only say how
// to edit, so they do not count on their own.
bool EditOptions::changesSomething() const {
    return iconFile || !versionStrings.empty() || fileVersion || productVersion || manifestFile ||
           executionLevel || !resourceStrings.empty() || !setResources.empty() ||
           !deleteResources.empty() || stripSignature;
}

// The boundary for exceptions: the cases below become one line on `err` and the result 1, while
// success returns 0.
int runEdit(const EditOptions& options, std::ostream& out, std::ostream& err) {
    try {
        return run(options, out);
    } catch (const EditError& error) {
        err << "kesto edit: " << (error.file.empty() ? "" : error.file + ": ") << error.text
            << '\n';
    } catch (const KestoException& error) {
        // Catches library errors that no step in run has put into words, so only the codes can be
        // shown.
        err << "kesto edit: " << options.input << ": " << codeText(error) << '\n';
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would otherwise take bad_alloc
        // too, as its base class.
        err << "kesto edit: " << options.input << ": out of memory\n";
    } catch (const std::exception& error) {
        // Nothing of the library throws these; should a step of the standard library
        // fail, the file is still left alone and the user told.
        err << "kesto edit: " << options.input << ": cannot be edited: " << error.what() << '\n';
    }
    return 1;
}

}  // namespace kesto::edit
