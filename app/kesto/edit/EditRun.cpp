// The edit run: the options checked, the files they name read, the changes made through
// the library's FileEdit in a fixed order, and what happened said in words.
#include "EditRun.h"

#include <memory>

#include <kesto/ErrorText.h>
#include <kesto/Exceptions.h>
#include <kesto/FileEdit.h>
#include <kesto/IconFile.h>
#include <kesto/ImageEdit.h>
#include <kesto/ImageWriter.h>
#include <kesto/ManifestXml.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/ResourceEdit.h>
#include <kesto/StringTableResource.h>
#include <kesto/TextEncoding.h>
#include <kesto/VersionInfo.h>

namespace Kesto::Tool::Edit {
namespace {

using Kesto::ByteVector;
using Kesto::ResourceName;
using Kesto::Exceptions::KestoException;

// A failure the user is told about in one line: the file it concerns and what is wrong.
struct EditError {
    // Empty when the fault lies in an option's value and not in a file; runEdit then leaves out
    // the file prefix.
    std::string file;
    std::string text;
};

// Gives the error's class name and the two numbers that identify where it was thrown, in the form
// (NAME, unit 7, location 3). It is put after the plain words so that a report can be traced to
// its origin.
std::string codeText(const KestoException& error) {
    return "(" + std::string(Kesto::exceptionClassName(error.getErrorCode())) + ", unit " +
           std::to_string(error.getUnitNumber()) + ", location " +
           std::to_string(error.getLocationNumber()) + ")";
}

// The key's named flag decides which of its two fields counts; the other one is ignored.
ResourceName toName(const Extract::EntryKey& key) {
    return key.named ? ResourceName::fromName(key.name) : ResourceName::fromId(key.id);
}

std::string describe(const ResourceTarget& target) {
    return Extract::typeWord(target.type) + " " + Extract::keyText(target.name);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string languageText(std::uint16_t language) { return "language " + std::to_string(language); }

std::string nameText(const ResourceName& name) {
    return name.isName() ? name.name : std::to_string(name.id);
}

// A file an option names, read whole; its failure in words.
ByteVector readOptionFile(const std::string& path) {
    try {
        return Kesto::readFileBytes(path);
    } catch (const Kesto::FileError& error) {
        // The path goes with the error here, because the caller may be reading an icon, a manifest
        // or a resource file and runEdit knows just the input's name.
        throw EditError{path, error.text()};
    }
}

void checkVersion(const std::string& text) {
    // The parse serves as a test and its result is dropped; the text itself is what is later
    // handed to the edit. So 1.2 passes, and 1.2.70000 is refused because a part goes past 65535.
    if (!Kesto::VersionNumber::parse(text)) {
        throw EditError{{},
                        "not a version number: " + text +
                            " (X[.Y[.Z[.W]]], each part a decimal number from 0 to 65535)"};
    }
}

void requireUtf8(const std::string& text, const std::string& what) {
    // The conversion is tried for its failure alone. Testing it before the input is opened lets
    // the message name the option's value, which a later failure inside the edit could not.
    if (!Kesto::utf8ToUtf16(text)) throw EditError{{}, what + " is not UTF-8: " + text};
}

// What a failed read of the resource directory says, in words.
std::string resourceReadProblem(const KestoException& error) {
    // Address translation throws for the directory's address (unit 7).
    if (error.getUnitNumber() == Kesto::Units::PeHeader) {
        // The caller has already asked isResourceReadFailure, so this unit can mean just the
        // address translation here, not a fault in reading the headers. The text ends in a space
        // because the caller appends codeText.
        return "damaged resource directory: its address lies in no section's raw data ";
    }
    if (error.getLocationNumber() == Kesto::ResourceDirectory::kLocationPastEndOfFile) {
        return "damaged resource directory: it runs past the end of the file ";
    }
    return "damaged resource directory ";
}

// True for a failure of the resource directory's read rather than of the headers': the
// directory's own unit, or the translation of its address.
bool isResourceReadFailure(const KestoException& error) {
    // The PE header unit covers both the headers' own errors and the translation of addresses, so
    // for that unit the location has to decide as well. For the resource directory's unit the unit
    // alone is enough.
    const std::int32_t location = error.getLocationNumber();
    return error.getUnitNumber() == Kesto::Units::ResourceDirectory ||
           (error.getUnitNumber() == Kesto::Units::PeHeader &&
            (location == Kesto::PeHeader32::kLocationNoSectionForRva ||
             location == Kesto::PeHeader32::kLocationRvaPastRawData));
}

// The first part of a damaged tree that did not read, in the words kesto extract uses.
std::string treeDamage(const std::string& path) {
    // The failed open left no tree to look at, so the file is read a second time with the reading
    // classes. An exception from this second reading is not caught by the handlers in openInput,
    // from one of which it is called; it goes on to runEdit.
    const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFileOfAnyMachine(path);
    std::vector<Extract::TreeWarning> warnings;
    // Without a file object there is nothing to walk, the warnings stay empty and the general
    // sentence is returned.
    if (file) {
        file->readDosHeader();
        file->readPeHeader();
        file->readResourceDirectory();
        // Walking the tree is done for the warnings it collects; the list of entries it makes is
        // not used.
        Extract::flattenResources(file->getResourceDirectory(), warnings);
    }
    return warnings.empty() ? "damaged resource directory"
                            : "damaged resource directory: " + warnings.front().text;
}

// Opens the file to be changed and turns each kind of failure into one line about it. From the
// edit's own unit three locations get words of their own; what remains is sorted into faults of
// the resource directory and faults of the headers.
Kesto::FileEdit openInput(const std::string& path) {
    try {
        return Kesto::FileEdit::open(path);
    } catch (const Kesto::FileError& error) {
        throw EditError{path, error.text()};
    } catch (const KestoException& error) {
        if (error.getUnitNumber() == Kesto::Units::FileEdit) {
            // There is no default: another location of this unit leaves the switch and gets the
            // general message with its code below.
            switch (error.getLocationNumber()) {
                case Kesto::kLocationFileNotPeImage:
                    throw EditError{path, "not a PE32 or PE32+ image"};
                case Kesto::kLocationEditTreeDamaged:
                    throw EditError{path, treeDamage(path)};
                // A tree that was read in part is refused even though reading it went through,
                // since the edit writes the whole tree back and what was not read would be gone.
                case Kesto::kLocationEditTreeCut:
                    throw EditError{
                        path,
                        "damaged resource directory: it was read only in part (a table reached "
                        "again or nested too deep, or parts outside the resource section), and "
                        "writing it back would lose resources"};
            }
        }
        throw EditError{
            path, (isResourceReadFailure(error) ? resourceReadProblem(error) : "damaged headers ") +
                      codeText(error)};
    }
}

// Meant for the locations that readIconFile throws. Location numbers have a meaning just within
// their unit, so an error from another step must not be passed here.
std::string iconFileProblem(std::int32_t location) {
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

// The changes, made through the edit one option after the other; each adds the line
// that says what it did.
class Changes {
  public:
    // Both arguments are kept as references and have to outlive the object. In run they do, as the
    // object is a temporary that lives for one statement.
    Changes(const EditOptions& options, Kesto::FileEdit& edit) : m_options(options), m_edit(edit) {}

    // The order is part of the command's contract and is printed in its help. Deleting first lets
    // one run delete a resource and set it anew; the manifest file comes before the execution
    // level so that the level is set in the new manifest and not in the one about to be replaced.
    std::vector<std::string> apply() {
        for (const ResourceTarget& target : m_options.deleteResources) deleteResource(target);
        for (const SetResourceOption& set : m_options.setResources) setResource(set);
        if (m_options.iconFile) setIcon(*m_options.iconFile);
        // The three version options are made as one change, so the version resource is edited once
        // however many of them are given.
        if (m_options.fileVersion || m_options.productVersion ||
            !m_options.versionStrings.empty()) {
            setVersion();
        }
        if (m_options.manifestFile) setManifest(*m_options.manifestFile);
        if (m_options.executionLevel) setExecutionLevel(*m_options.executionLevel);
        for (const auto& [id, value] : m_options.resourceStrings) setString(id, value);
        // A member is not moved by a plain return, so the move is spelled out. It empties the
        // list, which makes the object good for one call.
        return std::move(m_lines);
    }

  private:
    void deleteResource(const ResourceTarget& target) {
        // A deletion that finds nothing is an error, not a silent success, and it stops the run
        // before anything is written. Without --language the resource goes in all its languages.
        if (!m_edit.removeResource(toName(target.type), toName(target.name), m_options.language)) {
            throw EditError{
                m_options.input,
                "no resource " + describe(target) +
                    (m_options.language ? std::string(" in ") + languageText(*m_options.language)
                                        : std::string()) +
                    " to delete"};
        }
        m_lines.push_back("delete " + describe(target) +
                          (m_options.language ? std::string(" ") + languageText(*m_options.language)
                                              : std::string(" (every language)")));
    }

    void setResource(const SetResourceOption& set) {
        const ByteVector bytes = readOptionFile(set.file);
        const Kesto::ResourceChange change = m_edit.setResource(
            toName(set.target.type), toName(set.target.name), bytes, m_options.language);
        // One line for each language the edit reports as set: a resource changed in 1031 and 1033
        // gives two lines with the same file and size.
        for (const std::uint16_t language : change.languages) {
            m_lines.push_back("set " + describe(set.target) + " " + languageText(language) +
                              " to " + set.file + " (" + std::to_string(bytes.size()) + " bytes)");
        }
    }

    void setIcon(const std::string& path) {
        const ByteVector bytes = readOptionFile(path);
        std::vector<Kesto::IconImage> images;
        // Just the reading of the icon file is inside this block. An error from placing the images
        // in the tree further down is no fault of the icon file and is reported by run against the
        // input.
        try {
            images = Kesto::readIconFile(bytes);
        } catch (const KestoException& error) {
            throw EditError{path,
                            iconFileProblem(error.getLocationNumber()) + " " + codeText(error)};
        }
        const Kesto::ResourceChange change = m_edit.setIcon(images, m_options.language);
        // The name is taken from the edit's answer, since the user does not say which icon group
        // is replaced. The call to front() needs at least one language in that answer.
        m_lines.push_back("set group_icon " + nameText(change.name) + " " +
                          languageText(change.languages.front()) + " to " + path + " (" +
                          std::to_string(images.size()) +
                          (images.size() == 1 ? " image)" : " images)"));
    }

    void setVersion() {
        Kesto::VersionChanges changes{m_options.fileVersion, m_options.productVersion,
                                      m_options.versionStrings};
        Kesto::ResourceChange change;
        try {
            change = m_edit.setVersion(changes, m_options.language);
        } catch (const KestoException& error) {
            // An error from another unit does not concern the version block, so it is passed on to
            // the general handler in run.
            if (error.getUnitNumber() != Kesto::Units::VersionInfo) throw;
            // This is tested before the general case because the resource is not damaged here: the
            // new strings made a block longer than its 16-bit length field can state.
            if (error.getLocationNumber() == Kesto::VersionInfo::kLocationBlockTooLong) {
                throw EditError{m_options.input,
                                "the version resource would grow past 64 KiB " + codeText(error)};
            }
            throw EditError{m_options.input,
                            "damaged version resource " + damagedVersion() + " " + codeText(error)};
        }
        // With one language the text is, for example, version 1 language 1033. With another number
        // of languages they are not listed one by one.
        const std::string where = "version " + nameText(change.name) +
                                  (change.languages.size() == 1
                                       ? std::string(" ") + languageText(change.languages.front())
                                       : std::string(" (every language)"));
        // A version resource that had to be made gets its own line first, and the lines for the
        // values follow with the same description.
        if (change.added) m_lines.push_back("add " + where);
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

    // "NAME language L" of the first version resource's language that does not parse.
    std::string damagedVersion() const {
        // This looks at the tree as the edit holds it after the earlier deletions and settings, so
        // a bad version block just put in by --set-resource can be the one named.
        const Kesto::ResourceDirectory& tree = m_edit.resources();
        const ResourceName type = ResourceName::fromId(Kesto::kRtVersion);
        const std::vector<ResourceName> names = Kesto::resourceNames(tree, type);
        // The front() below needs a name; with none in the tree the text falls back to 1.
        if (names.empty()) return "1";
        const ResourceName& name = names.front();
        for (const std::uint16_t language : Kesto::resourceLanguages(tree, type, name)) {
            try {
                // The parse is repeated for its exception, which shows the language at fault, as
                // the error caught in setVersion does not tell it. The pointer from findResource
                // is used untested because name and language were just listed from the same tree.
                Kesto::VersionInfo::parse(
                    Kesto::findResource(tree, type, name, language)->viewData());
            } catch (const KestoException&) {
                return nameText(name) + " " + languageText(language);
            }
        }
        // Each language parsed, so the name is given without one.
        return nameText(name);
    }

    void setManifest(const std::string& path) {
        const ByteVector bytes = readOptionFile(path);
        // The file's bytes are handed over as they are, with no conversion of their encoding here.
        // Errors of the edit are not caught here and get the general words in run.
        m_edit.setManifest(std::string(bytes.begin(), bytes.end()), m_options.language);
        m_lines.push_back("set the manifest to " + path);
    }

    void setExecutionLevel(const std::string& level) {
        try {
            m_edit.setExecutionLevel(level, m_options.language);
        } catch (const KestoException& error) {
            // This is a property of the program as built and not of a file, so the error names
            // none.
            if (error.getUnitNumber() == Kesto::Units::FileEdit &&
                error.getLocationNumber() == Kesto::kLocationEditNoXmlSupport) {
                throw EditError{{},
                                "--set-requested-execution-level needs the XML support this kesto "
                                "was built without"};
            }
            if (error.getUnitNumber() != Kesto::Units::Manifest) throw;
            const bool notXml = error.getLocationNumber() == Kesto::kLocationManifestNotXml;
            // When --application-manifest was given, apply has just put that file's text in place,
            // so a fault in the XML is that file's; otherwise the manifest came from the input.
            throw EditError{m_options.manifestFile.value_or(m_options.input),
                            std::string(notXml ? "the manifest is not well-formed XML "
                                               : "the manifest's root element is not assembly ") +
                                codeText(error)};
        }
        m_lines.push_back("set the requested execution level to " + level);
    }

    void setString(std::uint16_t id, const std::string& value) {
        Kesto::ResourceChange change;
        try {
            change = m_edit.setString(id, value, m_options.language);
        } catch (const KestoException& error) {
            if (error.getUnitNumber() != Kesto::Units::StringTableResource) throw;
            // The message names the block and not the string, because strings are stored in blocks
            // of 16 and it is the block that fails to parse. String 100, for example, is in block
            // 7, as 100 / 16 + 1 gives 7.
            throw EditError{m_options.input, "damaged string table block " +
                                                 std::to_string(Kesto::stringBlockId(id)) + " " +
                                                 codeText(error)};
        }
        m_lines.push_back("set the string " + std::to_string(id) + " " +
                          languageText(change.languages.front()) + " to " + quoted(value));
    }

    const EditOptions& m_options;
    Kesto::FileEdit& m_edit;
    // Each line starts with a bare verb such as set or delete, because run prints it after the
    // words would.
    std::vector<std::string> m_lines;
};

// Words for what the planning of the new file throws. Errors of other units are put down to laying
// out the tree, and their location is not looked at, since the cases below hold for the image
// writer's unit alone.
std::string writerProblem(const KestoException& error) {
    namespace at = Kesto::ImageWriterLocations;
    if (error.getUnitNumber() != Kesto::Units::ImageWriter) {
        return "the changed resource tree cannot be laid out " + codeText(error);
    }
    switch (error.getLocationNumber()) {
        // No code follows here: the file is not damaged, and the message tells the user which
        // option to add.
        case at::kSigned:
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

std::string layoutText(const Kesto::ImageWriteSummary& result) {
    // Used just for the two layouts with a new section, where the old resource section is left
    // behind in the file.
    const std::string released =
        result.oldSectionReleased ? ", the old resource section emptied" : "";
    switch (result.layout) {
        case Kesto::ResourceLayout::InPlace:
            return "the resources in place";
        case Kesto::ResourceLayout::GrewLastSection:
            return "the resources in the grown last section";
        case Kesto::ResourceLayout::AddedSection:
            return "the resources in a new section" + released;
        case Kesto::ResourceLayout::MovedRelocations:
            return "the resources in the grown section, the relocations moved behind it";
        case Kesto::ResourceLayout::AddedSectionGrewHeaders:
            return "the resources in a new section, the headers grown" + released;
    }
    // Reached for a value outside the cases above. With no default in the switch, a compiler can
    // warn when an enumerator is added and not handled.
    return "";
}

// Works in stages: check the options, open the input, change the tree in memory, plan the new
// file, then print the plan or write it. Failures leave as exceptions, and up to the write nothing
// on disk has been touched.
int run(const EditOptions& options, std::ostream& out) {
    // Everything that can be checked before the file is read is checked first.
    if (options.fileVersion) checkVersion(*options.fileVersion);
    if (options.productVersion) checkVersion(*options.productVersion);
    for (const auto& [key, value] : options.versionStrings) {
        // The key is tested before the value because the message about the value quotes the key.
        requireUtf8(key, "the version string key");
        requireUtf8(value, "the value of " + key);
    }
    for (const auto& [id, value] : options.resourceStrings) {
        requireUtf8(value, "the value of string " + std::to_string(id));
    }

    Kesto::FileEdit edit = openInput(options.input);
    // Printed for a dry run; a real run that succeeds writes nothing to out.
    std::vector<std::string> lines;
    try {
        lines = Changes(options, edit).apply();
    } catch (const KestoException& error) {
        // Takes the library errors that the single changes did not put into words. An EditError
        // thrown by them passes through with its own text.
        throw EditError{options.input, "the change cannot be made " + codeText(error)};
    }
    // Has to come before plan(), which refuses a signed file unless the signature is to go.
    edit.stripSignature(options.stripSignature);

    // The new headers and sections; the overlay is copied from the input as it is written.
    Kesto::ImageWritePlan result;
    try {
        // Done for a dry run too, so that a signed file or a lack of room in the headers is
        // reported there as it would be by a real run.
        result = edit.plan();
    } catch (const Kesto::FileError& error) {
        throw EditError{options.input, error.text()};
    } catch (const KestoException& error) {
        throw EditError{options.input, writerProblem(error)};
    }

    // Without -o the result takes the input's place.
    const std::string target = options.output.empty() ? options.input : options.output;
    if (options.dryRun) {
        for (const std::string& line : lines) out << options.input << ": would " << line << '\n';
        if (options.stripSignature) {
            // Asking to strip a signature that is not there is no error, so the plan's answer, not
            // the option, decides which line is printed.
            out << options.input
                << (result.signatureStripped ? ": would strip the signature\n"
                                             : ": has no signature to strip\n");
        }
        // The size comes from the plan and includes what the layout adds, so it can be compared
        // directly with the size the input had.
        out << options.input << ": would write " << target << ": " << result.size << " bytes (was "
            << edit.originalSize() << "), " << layoutText(result)
            << (result.checksumUpdated ? ", checksum updated" : "") << '\n';
        return 0;
    }
    try {
        // A Ctrl-C or a kill during the write removes the temporary file.
        edit.write(result, target, Kesto::SignalCleanup::RemoveTemporary);
    } catch (const Kesto::FileError& error) {
        // From here on a file error concerns the file being written, so it names the target, which
        // with -o is not the input.
        throw EditError{target, error.text()};
    }
    return 0;
}

}  // namespace
// The language, the output path and the dry run are left out because they say how or where a
// change is made. Stripping the signature counts, as it alters the file with no resource touched.
bool EditOptions::changesSomething() const {
    return iconFile || !versionStrings.empty() || fileVersion || productVersion || manifestFile ||
           executionLevel || !resourceStrings.empty() || !setResources.empty() ||
           !deleteResources.empty() || stripSignature;
}

// The border where failures become text on err and status 1. The handlers go from the best-worded
// error to the most general one.
int runEdit(const EditOptions& options, std::ostream& out, std::ostream& err) {
    try {
        return run(options, out);
    } catch (const EditError& error) {
        // The ternary drops the file part together with its colon, so a bad version number reads
        // as the program's name followed directly by the message.
        err << "kesto edit: " << (error.file.empty() ? "" : error.file + ": ") << error.text
            << '\n';
    } catch (const KestoException& error) {
        err << "kesto edit: " << options.input << ": " << codeText(error) << '\n';
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one to be reached.
        err << "kesto edit: " << options.input << ": out of memory\n";
    } catch (const std::exception& error) {
        // Nothing of the library throws these; should a step of the standard library
        // fail, the file is still left alone and the user told.
        err << "kesto edit: " << options.input << ": cannot be edited: " << error.what() << '\n';
    }
    // The handlers above fall through to here; a successful run has already returned its 0 from
    // inside the try block.
    return 1;
}

}  // namespace Kesto::Tool::Edit
