// The sentences of the dump's errors. Each names the part, says where (the RVA or file
// offset that the dump read for it) and what the throw site of the library found.
#include "DumpErrors.h"

#include <array>
#include <optional>

#include <kesto/Kesto.h>

#include "DumpText.h"

namespace kesto {
namespace {

namespace Units = Kesto::Units;

// One row ties a component key, as it stands in ComponentError::component, to the words that open
// its messages. The directory index picks the entry of dump.dataDirectories whose address and size
// a message quotes; with -1 the message names no address.
struct ComponentInfo {
    std::string_view component;
    std::string_view title;
    int directory;  // its data directory index, or -1
};

// The size is spelled out and has to follow the rows. A row too many does not compile, but a row
// too few leaves a value-initialized one at the end: empty strings with directory 0, which
// errorMessage would take for a real directory because it tests for >= 0.
constexpr std::array<ComponentInfo, 20> kComponents = {{
    {"dos", "DOS header", -1},
    {"pe_header", "PE header", -1},
    {"exports", "export directory", Kesto::kExportTable},
    {"imports", "import directory", Kesto::kImportTable},
    {"resources", "resource directory", Kesto::kResourceTable},
    {"relocations", "base relocation table", Kesto::kBaseRelocationTable},
    {"debug", "debug directory", Kesto::kDebugDirectory},
    {"tls", "TLS directory", Kesto::kTlsTable},
    {"bound_imports", "bound import directory", Kesto::kBoundImportTable},
    {"iat", "import address table", Kesto::kImportAddressTable},
    {"clr", "CLR runtime header", Kesto::kClrRuntimeHeader},
    {"delay_imports", "delay import directory", Kesto::kDelayImportDescriptor},
    {"load_config", "load configuration directory", Kesto::kLoadConfigTable},
    {"exceptions", "exception directory", Kesto::kExceptionTable},
    {"certificates", "certificate table", Kesto::kCertificateTable},
    {"rich_header", "Rich header", -1},
    {"codeview", "CodeView record", -1},
    {"coff_string_table", "COFF string table", -1},
    {"section_entropy", "section entropy", -1},
    {"overlay", "overlay", -1},
}};

// Searches by exact key, so a key has to be spelled here as the collector of the dump spells it.
// The pointer leads into the constant table and stays valid for the whole run. Null means a
// component without a row, and both callers have to handle it.
const ComponentInfo* infoOf(std::string_view component) {
    for (const ComponentInfo& info : kComponents) {
        if (info.component == component) return &info;
    }
    return nullptr;
}

// A phrase is found by unit and location together, since locations repeat between units: 12 is
// used by LoadConfigDirectory, ExceptionDirectory and others. The text follows a title and a
// colon, so it starts in lower case and ends without a full stop.
struct Phrase {
    std::int32_t unit;
    std::int32_t location;
    std::string_view text;
};

// What each throw site of a directory read found, in the words of its part.
constexpr Phrase kPhrases[] = {
    {Units::ImportDirectory, 392, "the directory is smaller than one 20-byte descriptor"},
    {Units::ImportDirectory, 405, "the directory runs past the end of the file"},
    {Units::ImportDirectory, 453, "a module name's RVA leads outside the file"},
    {Units::ImportDirectory, 486, "a lookup table's RVA leads outside the file"},
    {Units::ImportDirectory, 493, "a lookup table runs past the end of the file"},
    {Units::ImportDirectory, 515, "an address table's RVA leads outside the file"},
    {Units::ImportDirectory, 522, "an address table runs past the end of the file"},
    {Units::ImportDirectory, 552, "a hint/name RVA of a lookup table leads outside the file"},
    {Units::ImportDirectory, 561, "a hint/name entry of a lookup table cannot be read"},
    {Units::ImportDirectory, 590, "a hint/name RVA of an address table leads outside the file"},
    {Units::ImportDirectory, 599, "a hint/name entry of an address table cannot be read"},
    {Units::ImportDirectory, 610, "its tables hold more entries than the file has bytes"},
    {Units::ExportDirectory, 69, "the directory runs past the end of the file"},
    {Units::ExportDirectory, 71, "the directory is smaller than its 40-byte record"},
    {Units::ExportDirectory, 107, "the module name's RVA leads outside the file"},
    {Units::ExportDirectory, 114, "the module name has no terminating zero"},
    {Units::ExportDirectory, 135, "the export address table's RVA leads outside the file"},
    {Units::ExportDirectory, 141, "the export address table runs past the end of the file"},
    {Units::ExportDirectory, 172, "the name ordinal table's RVA leads outside the file"},
    {Units::ExportDirectory, 176, "the name ordinal table runs past the end of the file"},
    {Units::ExportDirectory, 181, "a name's ordinal lies past the export address table"},
    {Units::ExportDirectory, 193, "the name pointer table's RVA leads outside the file"},
    {Units::ExportDirectory, 197, "the name pointer table runs past the end of the file"},
    {Units::ExportDirectory, 212, "a function name's RVA leads outside the file"},
    {Units::ExportDirectory, 219, "a function name has no terminating zero"},
    {Units::ExportDirectory, 226, "its names hold more bytes than the file has"},
    {Units::BoundImportDirectory, 91, "the directory runs past the end of the file"},
    {Units::BoundImportDirectory, 118, "a module name's offset lies past the directory"},
    {Units::BoundImportDirectory, 121, "its names hold more bytes than the file has"},
    {Units::IatDirectory, 37, "the table runs past the end of the file"},
    {Units::RelocationDirectory, 27, "the size is below one 8-byte block header"},
    {Units::RelocationDirectory, 40, "the table runs past the end of the file"},
    {Units::DebugDirectory, 27, "the size is below one 28-byte entry"},
    {Units::DebugDirectory, 40, "the directory runs past the end of the file"},
    {Units::DebugDirectory, 47, "an entry's data runs past the end of the file"},
    {Units::TlsDirectory, 76, "the size is below the TLS record"},
    {Units::TlsDirectory, 89, "the record runs past the end of the file"},
    {Units::ClrHeaderDirectory, 28, "the size is below the 72-byte header"},
    {Units::ClrHeaderDirectory, 41, "the header runs past the end of the file"},
    {Units::ResourceDirectory, 792, "the directory runs past the end of the file"},
    {Units::ResourceDirectory, 1220, "an entry leads to no table and no data entry"},
    {Units::DelayImportDirectory, 10, "the directory is smaller than one 32-byte descriptor"},
    {Units::DelayImportDirectory, 12, "the directory runs past the end of the file"},
    {Units::DelayImportDirectory, 13, "a module name's RVA leads outside the file"},
    {Units::DelayImportDirectory, 14, "a name table's RVA leads outside the file"},
    {Units::DelayImportDirectory, 15, "a name table runs past the end of the file"},
    {Units::DelayImportDirectory, 16, "a hint/name RVA leads outside the file"},
    {Units::DelayImportDirectory, 17, "a hint/name entry cannot be read"},
    {Units::DelayImportDirectory, 18, "its tables hold more entries than the file has bytes"},
    {Units::LoadConfigDirectory, 10, "the size is below the record's own Size field"},
    {Units::LoadConfigDirectory, 12, "the record runs past the end of the file"},
    {Units::ExceptionDirectory, 10, "the size is below one function table entry"},
    {Units::ExceptionDirectory, 12, "the table runs past the end of the file"},
    {Units::ExceptionDirectory, 13, "the machine has no known function table layout"},
    {Units::CertificateTable, 10, "the size is below one 8-byte WIN_CERTIFICATE header"},
    {Units::CertificateTable, 12, "the table runs past the end of the file"},
    {Units::CertificateTable, 13, "a certificate's length is below its 8-byte header"},
    {Units::CertificateTable, 14, "a certificate's length runs past the table"},
    {Units::RichHeader, 11, "the PE header lies past the end of the file"},
    {Units::RichHeader, 12, "its end marker has no start marker before it"},
    {Units::CodeViewInfo, 10, "a debug entry's record is shorter than its signature says"},
    {Units::CodeViewInfo, 11, "a debug entry's record has an unknown signature"},
    {Units::CodeViewInfo, 13, "a debug entry's record runs past the end of the file"},
    {Units::CoffStringTable, 11, "the table runs past the end of the file"},
    {Units::CoffStringTable, 12, "the table is shorter than its own size field"},
};

// The first row with both numbers wins. CoffStringTable with 12, for example, gives "the table is
// shorter than its own size field". The numbers have to agree with those the library puts in its
// errors; a row that no longer agrees is not noticed here, the message just falls back to the
// general words of classPhrase.
std::optional<std::string_view> phraseOf(std::int32_t unit, std::int32_t location) {
    for (const Phrase& phrase : kPhrases) {
        if (phrase.unit == unit && phrase.location == location) return phrase.text;
    }
    return std::nullopt;
}

// What a class of error says when its throw site has no phrase of its own.
std::string classPhrase(const ComponentError& error) {
    // Only the class name is looked at, so this works for errors without a unit or location. Any
    // name not listed gets the last phrase, so the result is never empty.
    std::string text;
    if (error.className == "CannotOpenFile") {
        text = "the file cannot be opened";
    } else if (error.className == "InvalidOffset") {
        text = "an address or offset leads outside the file";
    } else if (error.className == "OutOfMemory") {
        return "out of memory";
    } else {
        // "One" refers to the title in front of it, as in "TLS directory ...: its bytes do not
        // read as one". The sentence only makes sense when the caller has put the title there.
        text = "its bytes do not read as one";
    }
    return text;
}

// Gives the value of the first field with this name, which for an array field is its first word in
// the list. A missing field gives 0, the same as a field that holds 0: the messages built on it
// then print a zero instead of failing.
std::uint64_t fieldValue(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& field : fields) {
        if (field.name == name) return field.value;
    }
    return 0;
}

// Words an error the PE header raised about itself, without the title, which errorMessage adds. It
// leans on what was read before the failure: e_lfanew from the DOS fields, the section count from
// the file header and the section rows already collected.
std::string peHeaderMessage(const ComponentError& error, const FileDump& dump) {
    const std::string at = hex(fieldValue(dump.dos, "e_lfanew"), 4);
    using Header = Kesto::PeHeader32;
    // An error without a location is looked up as 0 and gets the class phrase, as long as none of
    // the three constants is 0.
    switch (error.location.value_or(0)) {
        case Header::kLocationNtHeadersPastEnd:
            return "the NT headers at offset " + at + " (e_lfanew) run past the end of the file";
        case Header::kLocationBadSignature:
            return "no PE signature at offset " + at + " (e_lfanew)";
        // Two counts appear here: the one the file header claims and the number of rows in the
        // dump. With NumberOfSections 5 and three rows collected, the text reads "the section
        // table of 5 sections runs past the end of the file; the 3 that fit are shown".
        case Header::kLocationSectionTablePastEnd:
            return "the section table of " +
                   std::to_string(fieldValue(dump.fileHeader, "NumberOfSections")) +
                   " sections runs past the end of the file; the " +
                   std::to_string(dump.sections.size()) + " that fit are shown";
        default:
            return classPhrase(error);
    }
}

}  // namespace

// A component without a row still gets a readable title made from its key, with underscores turned
// into spaces: "foo_bar" becomes "foo bar". A new component therefore works before it has a row,
// but its errors carry no address.
std::string componentTitle(std::string_view component) {
    if (const ComponentInfo* info = infoOf(component)) return std::string(info->title);
    std::string title(component);
    for (char& c : title) {
        if (c == '_') c = ' ';
    }
    return title;
}

// Tries the most specific wording first and the class phrase last: the two headers, then a
// directory's address, then the phrase of the throw site. Every path starts with the title and
// returns one sentence without a file name or line end.
std::string errorMessage(const ComponentError& error, const FileDump& dump) {
    const std::string title = componentTitle(error.component);
    // The unit is tested as well as the component, because peHeaderMessage reads the location as
    // one of the PE header's own. An error another unit raised under "pe_header" goes on to the
    // general wording below.
    if (error.component == "pe_header" && error.unit == Units::PeHeader) {
        return title + ": " + peHeaderMessage(error, dump);
    }
    // Only the too-short file has its own sentence; other errors of the DOS header go on to the
    // general wording, without an address.
    if (error.component == "dos" && error.unit == Units::DosHeader &&
        error.location == Kesto::DosHeader::kLocationFileTooShort) {
        return title + ": the file is shorter than the 64 bytes of a DOS header";
    }
    // Null for a component without a row. The flag below covers both that case and the rows with
    // -1, so the pointer is followed and the index used only when it is true; -1 converted to
    // std::size_t would index far outside the directories.
    const ComponentInfo* info = infoOf(error.component);
    const bool directory = info != nullptr && info->directory >= 0;
    const Kesto::DataDirectoryEntry entry =
        directory ? dump.dataDirectories[static_cast<std::size_t>(info->directory)]
                  : Kesto::DataDirectoryEntry{};
    // The address of a directory is translated by the PE header before the directory
    // reads a byte: its errors are about the data directory entry.
    if (directory && error.unit == Units::PeHeader) {
        // Only the RVA is quoted in these two messages, not the size, since the translation failed
        // on the address itself. Any other location of the PE header leaves this block and gets
        // the address, the size and a general phrase.
        const std::string rva = "RVA " + hex(entry.VirtualAddress, 4);
        if (error.location == Kesto::PeHeader32::kLocationNoSectionForRva) {
            return title + ": " + rva + " is in no section";
        }
        if (error.location == Kesto::PeHeader32::kLocationRvaPastRawData) {
            return title + ": " + rva + " lies past the raw data of its section";
        }
    }
    // Stays empty for parts that are no data directory, so their title is followed directly by the
    // colon: "Rich header: its end marker has no start marker before it".
    std::string where;
    if (directory) {
        // The certificate table's entry holds a file offset, not an RVA.
        const char* kind = info->directory == Kesto::kCertificateTable ? " at offset " : " at RVA ";
        where = kind + hex(entry.VirtualAddress, 4) + " (size " + hex(entry.Size, 4) + ")";
    }
    // Both numbers are needed for the lookup, and either may be absent. An ImportDirectory error
    // at 392 ends up as "import directory at RVA ... (size ...): the directory is smaller than one
    // 20-byte descriptor".
    if (error.unit && error.location) {
        if (const auto phrase = phraseOf(*error.unit, *error.location)) {
            return title + where + ": " + std::string(*phrase);
        }
    }
    // Reached when a number is missing or the pair has no row. The address is still given, so the
    // reader can find the place even though the cause is worded only by class.
    return title + where + ": " + classPhrase(error);
}

}  // namespace kesto
