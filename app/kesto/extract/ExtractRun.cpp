// The run: inputs one after another, each read through the library's public interface,
// its resources flattened, chosen and written.
#include "ExtractRun.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <system_error>

#include <kesto/Exceptions.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>

#include "ExtractIcons.h"
#include "ExtractProgress.h"
#include "OutputFile.h"
#include "Parallel.h"
#include "SafeNames.h"

namespace Kesto::Tool::Extract {
namespace fs = std::filesystem;
namespace {

// Longest name part kept from a type, resource or language name.
constexpr std::size_t kNamePartLimit = 64;
// Warnings printed for one input; the rest are counted. A damaged tree can hold
// thousands of broken entries.
constexpr std::size_t kWarningsShown = 20;

// Why an input was skipped; the summary counts each.
enum class SkipReason { CannotOpen, NotPe, DamagedHeaders, DamagedResources, OutOfMemory };

// The wording serves both the line of a skipped input and the counts in the summary. The return
// after the switch covers a value outside the enumerators.
const char* reasonText(SkipReason reason) {
    switch (reason) {
        case SkipReason::CannotOpen:
            return "cannot be opened";
        case SkipReason::NotPe:
            return "not a PE32 or PE32+ image";
        case SkipReason::DamagedHeaders:
            return "damaged headers";
        case SkipReason::DamagedResources:
            return "damaged resource directory";
        case SkipReason::OutOfMemory:
            return "out of memory";
    }
    return "";
}

std::string exceptionText(const Kesto::Exceptions::KestoException& error) {
    return "error " + std::to_string(error.getErrorCode()) + ", unit " +
           std::to_string(error.getUnitNumber()) + ", location " +
           std::to_string(error.getLocationNumber());
}

// The reason is what summary() counts; the detail is the full text shown after "skipped: " and can
// say more, such as the error numbers of an exception.
struct Skip {
    SkipReason reason;
    std::string detail;
};

// What to do with the resources of a type.
enum class Conversion { IconGroup, CursorGroup, BitmapFile, Raw };

// Carries one run from the output directory to the exit code. prepareInput() does the reading and
// touches no member of the run. processInput() takes the results in input order and owns all the
// changing state: counters, output names and progress. The options are held by reference and must
// outlive the object.
class Run {
  public:
    Run(const ExtractOptions& options, std::ostream& out, std::ostream& err, bool terminal)
        : m_options(options),
          m_out(out),
          m_progress(err, terminal, options.inputs.size()),
          m_dir(options.outputDir.empty() ? fs::path(".") : fs::path(options.outputDir)) {}

    int run() {
        std::error_code error;
        fs::create_directories(m_dir, error);
        // A failed creation short-circuits the test, so its error code is still there for the
        // message. If creation reported no error, is_directory() decides, and a false result
        // without an error gives the "not a directory" text.
        if (error || !fs::is_directory(m_dir, error)) {
            m_progress.finish("kesto extract: cannot make the output directory " +
                              m_options.outputDir + ": " +
                              (error ? error.message() : "it is not a directory"));
            return 1;
        }
        // Reading and parsing run on the worker threads; naming, writing and reporting
        // on this one, in input order, so that the run writes what one thread writes. A
        // read input holds its resources: few wait for their turn.
        const unsigned jobs = m_options.jobs == 0 ? Tools::defaultJobs() : m_options.jobs;
        Tools::forEachInOrder(
            m_options.inputs.size(), jobs, 4,
            [this](std::size_t i) { return prepareInput(m_options.inputs[i]); },
            [this](std::size_t i, PreparedInput input) { processInput(i, std::move(input)); });
        m_progress.finish(summary());
        // Warnings do not affect the exit code: an input read with damaged entries still counts as
        // success. One skipped input or one failed write makes it 1.
        return m_skipped.empty() && m_writeFailures == 0 ? 0 : 1;
    }

  private:
    // An input as read: the file with its resource tree, flattened, or why it is skipped.
    // The flattened items point into the file's tree, which the object keeps alive.
    struct PreparedInput {
        std::optional<Skip> skip;
        // Moving the struct moves the pointer but not the PeFile it owns, so the spans in `types`
        // stay valid when the input is handed from one callback to the other.
        std::unique_ptr<Kesto::PeFile> file;
        std::vector<TreeWarning> treeWarnings;
        std::vector<ResourceTypeItem> types;
    };

    // Everything of an input that needs no state of the run; safe on any thread, as the
    // input's PeFile is its own.
    static PreparedInput prepareInput(const std::string& path) {
        PreparedInput input;
        input.skip = readInput(path, input.file);
        if (!input.skip) {
            try {
                input.types =
                    flattenResources(input.file->getResourceDirectory(), input.treeWarnings);
            } catch (const std::bad_alloc&) {
                // Running out of memory while flattening costs this input alone. Whatever was
                // collected before that stays unused, since processInput() returns on a skip
                // before it looks at types or warnings.
                input.skip = Skip{SkipReason::OutOfMemory, reasonText(SkipReason::OutOfMemory)};
            }
        }
        return input;
    }

    // The input is taken by value, so its file and resource tree are released when this returns.
    // Everything that borrows from the tree, the two image indexes included, has to stay inside
    // this call.
    void processInput(std::size_t index, PreparedInput input) {
        const std::string& path = m_options.inputs[index];
        m_progress.starting(index, path);
        // warn() and write() put m_path into their messages, and warn() compares m_warnings with
        // the limit, so both are set before anything can report.
        m_path = path;
        m_warnings = 0;
        if (input.skip) {
            m_skipped.push_back(input.skip->reason);
            m_progress.done(index, path, "skipped: " + input.skip->detail, true);
            return;
        }
        ++m_read;
        // m_written runs over the whole run; the difference from this value gives the files of
        // this input alone. Failed writes are not part of it.
        const std::size_t writtenBefore = m_written;
        const std::vector<ResourceTypeItem>& types = input.types;
        // Damage in types that are not written is no concern of this run; a group whose
        // images were lost warns on its own.
        for (const TreeWarning& warning : input.treeWarnings) {
            if (chosen(*warning.type)) warn(warning.text);
        }

        // Called once per input that was read, because each call registers the name as used. A
        // skipped input takes no name. For a/app.dll and then b/app.dll the results are "app.dll"
        // and "b+app.dll".
        m_inputName = m_names.inputName(path);
        // Both indexes are built from all types, not just the chosen ones: by default the images
        // themselves are not written, yet the groups still need them. They point into `types`,
        // which lives until the end of this call.
        const ImageIndex icons(types, Kesto::kRtIcon);
        const ImageIndex cursors(types, Kesto::kRtCursor);
        for (const ResourceTypeItem& type : types) {
            if (!chosen(type.key)) continue;
            for (const ResourceItem& resource : type.resources) {
                for (const LanguageData& language : resource.languages) {
                    // A language stored under a name never matches a requested id. The filter
                    // applies to the resource being written, not to the images of a group: those
                    // are looked up by the index, which can fall back to another language.
                    if (m_options.language &&
                        (language.language.named || language.language.id != *m_options.language)) {
                        continue;
                    }
                    writeResource(type.key, resource.key, language, icons, cursors);
                }
            }
        }
        m_totalWarnings += m_warnings;
        // With 25 warnings, warn() has printed 20 and this line reports 5 more. The total and the
        // outcome line still count all 25.
        if (m_warnings > kWarningsShown) {
            m_progress.note(path + ": " + std::to_string(m_warnings - kWarningsShown) +
                            " more warnings not shown");
        }
        const std::size_t written = m_written - writtenBefore;
        std::string outcome =
            std::to_string(written) + (written == 1 ? " file" : " files") + " written";
        if (m_warnings > 0) {
            outcome +=
                ", " + std::to_string(m_warnings) + (m_warnings == 1 ? " warning" : " warnings");
        }
        m_progress.done(index, path, outcome, false);
    }

    // Reads the headers and the resource directory; a reason when the input is skipped.
    static std::optional<Skip> readInput(const std::string& path,
                                         std::unique_ptr<Kesto::PeFile>& file) {
        // Missing paths and directories are sorted out before the library is called, so that each
        // gets its own message instead of a failure to parse.
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error || !fs::exists(status)) {
            return Skip{SkipReason::CannotOpen, "cannot be opened: no such file"};
        }
        if (fs::is_directory(status)) {
            return Skip{SkipReason::CannotOpen, "cannot be opened: it is a directory"};
        }
        // Tells the handlers below how far reading got. An exception before it is set means
        // damaged headers; one after it can only come from the resource directory.
        bool headersRead = false;
        try {
            // Any machine: the resources of an ARM64 image are read like any other's.
            file = Kesto::createPeFileOfAnyMachine(path);
            if (!file) {
                // A null result does not say why no object was made. Opening the path separately
                // tells a file that cannot be read from one that opens but is not a supported
                // image.
                if (!std::ifstream(path, std::ios::binary)) {
                    return Skip{SkipReason::CannotOpen, "cannot be opened"};
                }
                return Skip{SkipReason::NotPe, reasonText(SkipReason::NotPe)};
            }
            file->readDosHeader();
            file->readPeHeader();
            headersRead = true;
            file->readResourceDirectory();
        } catch (const Kesto::Exceptions::KestoException& e) {
            const SkipReason reason =
                headersRead ? SkipReason::DamagedResources : SkipReason::DamagedHeaders;
            return Skip{reason, std::string(reasonText(reason)) + " (" + exceptionText(e) + ")"};
        } catch (const std::bad_alloc&) {
            return Skip{SkipReason::OutOfMemory, reasonText(SkipReason::OutOfMemory)};
        } catch (const std::exception& e) {
            const SkipReason reason =
                headersRead ? SkipReason::DamagedResources : SkipReason::DamagedHeaders;
            return Skip{reason, std::string(reasonText(reason)) + " (" + e.what() + ")"};
        }
        return std::nullopt;
    }

    // Without requested types, only the two group types are taken, and with `raw` also the single
    // images of types 3 and 1; named types are left out. Once types are requested, that list alone
    // decides, and one matching choice is enough.
    bool chosen(const EntryKey& type) const {
        if (m_options.types.empty()) {
            if (type.named) return false;
            const bool group = type.id == Kesto::kRtGroupIcon || type.id == Kesto::kRtGroupCursor;
            const bool image = type.id == Kesto::kRtIcon || type.id == Kesto::kRtCursor;
            return group || (m_options.raw && image);
        }
        for (const TypeChoice& choice : m_options.types) {
            if (choice.all || choice.key == type) return true;
        }
        return false;
    }

    // Only the numeric id leads to a conversion, so a type named "BITMAP" is written as stored.
    // `raw` overrides the id. Single icon and cursor images that were requested by type reach the
    // default and are written unchanged.
    Conversion conversionFor(const EntryKey& type) const {
        if (m_options.raw || type.named) return Conversion::Raw;
        switch (type.id) {
            case Kesto::kRtGroupIcon:
                return Conversion::IconGroup;
            case Kesto::kRtGroupCursor:
                return Conversion::CursorGroup;
            case Kesto::kRtBitmap:
                return Conversion::BitmapFile;
            default:
                return Conversion::Raw;
        }
    }

    void writeResource(const EntryKey& type, const EntryKey& resource, const LanguageData& language,
                       const ImageIndex& icons, const ImageIndex& cursors) {
        // Icon group 1 in language 1033 of an input named app.exe gives the stem
        // "app.exe_group_icon_1_1033". Long names are cut to 64 bytes here, so two of them can
        // yield the same stem; claim() then keeps the files apart.
        const std::string stem = m_inputName + "_" + makeSafe(typeWord(type), kNamePartLimit) +
                                 "_" + makeSafe(keyText(resource), kNamePartLimit) + "_" +
                                 makeSafe(keyText(language.language), kNamePartLimit);
        const std::string where =
            typeWord(type) + " " + keyText(resource) + " language " + keyText(language.language);
        const Bytes data = language.data;
        switch (conversionFor(type)) {
            case Conversion::IconGroup:
            case Conversion::CursorGroup: {
                const bool icon = conversionFor(type) == Conversion::IconGroup;
                // A cursor group must look in the cursor index: icons and cursors are separate
                // types, and the same id can exist in both. The lookup passes on the group's own
                // language, which is preferred among the image's languages.
                const ImageIndex& images = icon ? icons : cursors;
                std::vector<std::string> warnings;
                const AssembledGroup group = assembleGroup(
                    icon ? GroupKind::Icon : GroupKind::Cursor, data,
                    [&](std::uint16_t id) { return images.find(id, language.language); }, warnings);
                for (const std::string& warning : warnings) warn(where + ": " + warning);
                // Returning here, before write(), means that no name is claimed for a group
                // without images and no file holding only a directory appears.
                if (group.images.empty()) {
                    warn(where + ": no image to write; no file written");
                    return;
                }
                // The directory has to be the first part, as the offsets in its entries count from
                // the start of the file. With two images it takes 6 + 2 * 16 = 38 bytes, so the
                // first image begins at offset 38. The parts only borrow, and `group` stays alive
                // until the write is over.
                std::vector<ImageSlice> parts{{group.directory, 0, group.directory.size()}};
                parts.insert(parts.end(), group.images.begin(), group.images.end());
                write(stem, icon ? ".ico" : ".cur", parts);
                return;
            }
            case Conversion::BitmapFile: {
                // Without a header the break leaves the switch for the raw write at the end, so
                // the data is still saved, under the extension that rawExtension() picks.
                const auto header = bitmapFileHeader(data);
                if (!header) {
                    warn(where + ": not a bitmap of a known layout; written as stored");
                    break;
                }
                const Kesto::ByteVector headerBytes(header->begin(), header->end());
                write(stem, ".bmp", {{headerBytes, 0, headerBytes.size()}, {data, 0, data.size()}});
                return;
            }
            case Conversion::Raw:
                break;
        }
        // Reached by raw resources and by bitmaps for which no file header could be made; every
        // other case has returned by now.
        write(stem, rawExtension(type, data), {{data, 0, data.size()}});
    }

    // Expects the parts in file order and borrows their bytes for the duration of the call. The
    // name is claimed first and stays claimed even if writing fails, so a later resource with the
    // same stem gets another suffix.
    void write(const std::string& stem, const std::string& extension,
               const std::vector<ImageSlice>& parts) {
        const std::string name = m_names.claim(stem, extension);
        const fs::path target = m_dir / name;
        std::error_code error;
        // Write a file of our own, never through a link that was left in the directory:
        // a link could lead outside it.
        if (fs::is_symlink(fs::symlink_status(target, error))) fs::remove(target, error);
        std::vector<std::span<const std::uint8_t>> pieces;
        pieces.reserve(parts.size());
        for (const ImageSlice& part : parts) {
            // Each piece points straight into the resource data or the built header, so the
            // contents are not joined in memory before writing.
            pieces.emplace_back(part.bytes.data() + part.offset, part.size);
        }
        // A file left from an earlier run is written over, not truncated first.
        Kesto::Tools::OutputFile file(target);
        // Closing is part of the success test, because an error can surface as late as that. If
        // replacing the contents fails, close() is not called here and the destructor of `file`
        // ends its use.
        const bool written = file.replaceContents(pieces) && file.close();
        // The path is shown with the directory as the user gave it. With none given it is the bare
        // name, not "./" and the name.
        const std::string shown =
            m_options.outputDir.empty() ? name : (fs::path(m_options.outputDir) / name).string();
        if (!written) {
            ++m_writeFailures;
            // Goes to note() directly rather than through warn(), so a write error is shown even
            // after 20 warnings and is not counted as one.
            m_progress.note(m_path + ": error: cannot write " + shown);
            return;
        }
        ++m_written;
        m_out << shown << '\n';
    }

    void warn(const std::string& text) {
        // The count goes up whether or not the line is printed, since processInput() derives the
        // number of hidden warnings from it.
        if (++m_warnings <= kWarningsShown) m_progress.note(m_path + ": warning: " + text);
    }

    // A run with one damaged input could give "kesto extract: 2 files read, 1 resource written, 1
    // file skipped (1 damaged headers)". Write failures and warnings appear only when there are
    // some; the skipped count is given even when it is 0.
    std::string summary() const {
        const auto plural = [](std::size_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        std::string line = "kesto extract: " + plural(m_read, "file", "files") + " read, " +
                           plural(m_written, "resource", "resources") + " written";
        if (m_writeFailures > 0) {
            line += ", " + plural(m_writeFailures, "file", "files") + " could not be written";
        }
        line += ", " + plural(m_skipped.size(), "file", "files") + " skipped";
        if (!m_skipped.empty()) {
            // The map sorts by enumerator value, so the reasons are listed in the order SkipReason
            // declares them, whatever the order of the inputs.
            std::map<SkipReason, std::size_t> counts;
            for (SkipReason reason : m_skipped) ++counts[reason];
            line += " (";
            bool first = true;
            for (const auto& [reason, count] : counts) {
                line += (first ? "" : ", ") + std::to_string(count) + " " + reasonText(reason);
                first = false;
            }
            line += ")";
        }
        if (m_totalWarnings > 0) line += ", " + plural(m_totalWarnings, "warning", "warnings");
        return line;
    }

    const ExtractOptions& m_options;
    std::ostream& m_out;
    Progress m_progress;
    fs::path m_dir;
    // One object for the whole run, because all inputs write into the same directory and their
    // names must not collide with each other.
    OutputNames m_names;
    // This path and the name below belong to the input being processed. They are plain members
    // without a lock, which works because processInput() calls follow one another on one thread.
    std::string m_path;
    std::string m_inputName;
    std::size_t m_warnings = 0;  // of the current input
    std::size_t m_totalWarnings = 0;
    std::size_t m_read = 0;
    std::size_t m_written = 0;
    std::size_t m_writeFailures = 0;
    // Holds one element per skipped input, so its size is the number of skipped files.
    std::vector<SkipReason> m_skipped;
};

}  // namespace

int runExtract(const ExtractOptions& options, std::ostream& out, std::ostream& err,
               bool errIsTerminal) {
    // The temporary lasts until run() has returned, and the references it holds all belong to the
    // caller.
    return Run(options, out, err, errIsTerminal).run();
}

}  // namespace Kesto::Tool::Extract
