// The phrases of the throw sites, by the location constants of the components that
// throw them, and the class names of the error codes.
#include <kesto/ErrorText.h>

#include <iterator>

#include <kesto/BoundImportDirectory.h>
#include <kesto/CertificateTable.h>
#include <kesto/ClrHeaderDirectory.h>
#include <kesto/CodeViewInfo.h>
#include <kesto/CoffStringTable.h>
#include <kesto/DebugDirectory.h>
#include <kesto/DelayImportDirectory.h>
#include <kesto/ExceptionDirectory.h>
#include <kesto/ExportDirectory.h>
#include <kesto/IatDirectory.h>
#include <kesto/ImportDirectory.h>
#include <kesto/LoadConfigDirectory.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceElement.h>
#include <kesto/RichHeader.h>
#include <kesto/TlsDirectory.h>

namespace Kesto {
namespace {

// Turns the numbers an error carries into words. errorText first looks for the unit and location
// pair among the rows of kPhrases, which have this type; a pair without a row falls back to
// classText, which knows only the error code. eachSiteOnce checks the table while it is compiled,
// so a lookup can match one row at most. exceptionClassName stands apart from that path and maps
// the code alone to a name. The results are views of string literals, so a caller may keep them
// without owning anything.
struct Phrase {
    // Compared together with the location: rows of different units may carry the same location
    // number, so neither number is enough to find a row.
    std::int32_t unit;
    // The rows take this from the constant the throwing component declares, not from a bare
    // number, so a renumbered constant carries its row along at the next build.
    std::int32_t location;
    // A fragment without capital or full stop, to be joined to words of the caller's. It views a
    // literal that lives as long as the program, which is why errorText can return it without a
    // copy.
    std::string_view text;
};

// The location constants of the width templates are the same for both widths.
using Imports = ImportDirectory<32>;
using DelayImports = DelayImportDirectory<32>;
using Tls = TlsDirectory<32>;
using LoadConfig = LoadConfigDirectory<32>;
using FunctionTable = ExceptionDirectory<32>;

// What each throw site of a read found, in the words of its part.
constexpr Phrase kPhrases[] = {
    {Units::ImportDirectory, Imports::kLocationDirectoryTooSmall,
     "the directory is smaller than one 20-byte descriptor"},
    {Units::ImportDirectory, Imports::kLocationDirectoryPastEnd,
     "the directory runs past the end of the file"},
    {Units::ImportDirectory, Imports::kLocationBadModuleName,
     "a module name's RVA leads outside the file"},
    {Units::ImportDirectory, Imports::kLocationBadLookupTable,
     "a lookup table's RVA leads outside the file"},
    {Units::ImportDirectory, Imports::kLocationLookupEntryPastEnd,
     "a lookup table runs past the end of the file"},
    {Units::ImportDirectory, Imports::kLocationBadAddressTable,
     "an address table's RVA leads outside the file"},
    {Units::ImportDirectory, Imports::kLocationAddressEntryPastEnd,
     "an address table runs past the end of the file"},
    {Units::ImportDirectory, Imports::kLocationBadLookupHintName,
     "a hint/name RVA of a lookup table leads outside the file"},
    {Units::ImportDirectory, Imports::kLocationLookupHintUnreadable,
     "a hint/name entry of a lookup table cannot be read"},
    {Units::ImportDirectory, Imports::kLocationBadAddressHintName,
     "a hint/name RVA of an address table leads outside the file"},
    {Units::ImportDirectory, Imports::kLocationAddressHintUnreadable,
     "a hint/name entry of an address table cannot be read"},
    {Units::ImportDirectory, Imports::kLocationTablesExceedFile,
     "its tables hold more entries than the file has bytes"},

    {Units::ExportDirectory, ExportDirectory::kLocationDirectoryPastEnd,
     "the directory runs past the end of the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationDirectoryTooSmall,
     "the directory is smaller than its 40-byte record"},
    {Units::ExportDirectory, ExportDirectory::kLocationBadName,
     "the module name's RVA leads outside the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationNameUnterminated,
     "the module name has no terminating zero"},
    {Units::ExportDirectory, ExportDirectory::kLocationBadAddressTable,
     "the export address table's RVA leads outside the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationAddressTablePastEnd,
     "the export address table runs past the end of the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationBadOrdinalTable,
     "the name ordinal table's RVA leads outside the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationOrdinalTablePastEnd,
     "the name ordinal table runs past the end of the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationOrdinalOutOfRange,
     "a name's ordinal lies past the export address table"},
    {Units::ExportDirectory, ExportDirectory::kLocationBadNameTable,
     "the name pointer table's RVA leads outside the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationNameTablePastEnd,
     "the name pointer table runs past the end of the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationBadFunctionName,
     "a function name's RVA leads outside the file"},
    {Units::ExportDirectory, ExportDirectory::kLocationFunctionNameUnterminated,
     "a function name has no terminating zero"},
    {Units::ExportDirectory, ExportDirectory::kLocationNamesExceedFile,
     "its names hold more bytes than the file has"},

    {Units::BoundImportDirectory, BoundImportDirectory::kLocationDirectoryPastEnd,
     "the directory runs past the end of the file"},
    {Units::BoundImportDirectory, BoundImportDirectory::kLocationNameOffsetPastEnd,
     "a module name's offset lies past the directory"},
    {Units::BoundImportDirectory, BoundImportDirectory::kLocationNamesExceedFile,
     "its names hold more bytes than the file has"},

    {Units::IatDirectory, IatDirectory::kLocationBlockPastEnd,
     "the table runs past the end of the file"},

    {Units::RelocationDirectory, RelocationDirectory::kLocationSizeBelowBlockHead,
     "the size is below one 8-byte block header"},
    {Units::RelocationDirectory, RelocationDirectory::kLocationFileTooShort,
     "the table runs past the end of the file"},

    {Units::DebugDirectory, DebugDirectory::kLocationSizeBelowEntry,
     "the size is below one 28-byte entry"},
    {Units::DebugDirectory, DebugDirectory::kLocationFileTooShort,
     "the directory runs past the end of the file"},
    {Units::DebugDirectory, DebugDirectory::kLocationDataExceedsFile,
     "an entry's data runs past the end of the file"},

    {Units::TlsDirectory, Tls::kLocationSizeBelowRecord, "the size is below the TLS record"},
    {Units::TlsDirectory, Tls::kLocationFileTooShort, "the record runs past the end of the file"},

    {Units::ClrHeaderDirectory, ClrHeaderDirectory::kLocationSizeBelowHeader,
     "the size is below the 72-byte header"},
    {Units::ClrHeaderDirectory, ClrHeaderDirectory::kLocationFileTooShort,
     "the header runs past the end of the file"},

    {Units::ResourceDirectory, ResourceDirectory::kLocationPastEndOfFile,
     "the directory runs past the end of the file"},
    {Units::ResourceDirectory, ResourceElement::kLocationEntryWithoutElement,
     "an entry leads to no table and no data entry"},

    {Units::DelayImportDirectory, DelayImports::kLocationDirectoryTooSmall,
     "the directory is smaller than one 32-byte descriptor"},
    {Units::DelayImportDirectory, DelayImports::kLocationDirectoryPastEnd,
     "the directory runs past the end of the file"},
    {Units::DelayImportDirectory, DelayImports::kLocationBadModuleName,
     "a module name's RVA leads outside the file"},
    {Units::DelayImportDirectory, DelayImports::kLocationBadNameTable,
     "a name table's RVA leads outside the file"},
    {Units::DelayImportDirectory, DelayImports::kLocationNameEntryPastEnd,
     "a name table runs past the end of the file"},
    {Units::DelayImportDirectory, DelayImports::kLocationBadHintName,
     "a hint/name RVA leads outside the file"},
    {Units::DelayImportDirectory, DelayImports::kLocationHintUnreadable,
     "a hint/name entry cannot be read"},
    {Units::DelayImportDirectory, DelayImports::kLocationTablesExceedFile,
     "its tables hold more entries than the file has bytes"},

    {Units::LoadConfigDirectory, LoadConfig::kLocationSizeBelowSizeField,
     "the size is below the record's own Size field"},
    {Units::LoadConfigDirectory, LoadConfig::kLocationFileTooShort,
     "the record runs past the end of the file"},

    {Units::ExceptionDirectory, FunctionTable::kLocationSizeBelowEntry,
     "the size is below one function table entry"},
    {Units::ExceptionDirectory, FunctionTable::kLocationFileTooShort,
     "the table runs past the end of the file"},
    {Units::ExceptionDirectory, FunctionTable::kLocationUnknownMachine,
     "the machine has no known function table layout"},

    {Units::CertificateTable, CertificateTable::kLocationSizeBelowHeader,
     "the size is below one 8-byte WIN_CERTIFICATE header"},
    {Units::CertificateTable, CertificateTable::kLocationFileTooShort,
     "the table runs past the end of the file"},
    {Units::CertificateTable, CertificateTable::kLocationLengthBelowHeader,
     "a certificate's length is below its 8-byte header"},
    {Units::CertificateTable, CertificateTable::kLocationLengthPastTable,
     "a certificate's length runs past the table"},

    {Units::RichHeader, RichHeader::kLocationPeHeaderPastEnd,
     "the PE header lies past the end of the file"},
    {Units::RichHeader, RichHeader::kLocationNoStartMarker,
     "its end marker has no start marker before it"},

    {Units::CodeViewInfo, CodeViewInfo::kLocationTooShort,
     "a debug entry's record is shorter than its signature says"},
    {Units::CodeViewInfo, CodeViewInfo::kLocationUnknownSignature,
     "a debug entry's record has an unknown signature"},
    {Units::CodeViewInfo, CodeViewInfo::kLocationFileTooShort,
     "a debug entry's record runs past the end of the file"},

    {Units::CoffStringTable, CoffStringTable::kLocationTablePastEnd,
     "the table runs past the end of the file"},
    {Units::CoffStringTable, CoffStringTable::kLocationSizeBelowField,
     "the table is shorter than its own size field"},
};

// Two phrases for one site would leave the second unused.
constexpr bool eachSiteOnce() {
    // Compares each unordered pair of rows once: with three rows the pairs are (0,1), (0,2) and
    // (1,2). The work grows with the square of the table, but it is done at compile time through
    // the static_assert below.
    for (std::size_t i = 0; i < std::size(kPhrases); ++i) {
        // Starting at i + 1 keeps a row from being compared with itself, which would make the
        // check fail for any table. For the last row this loop has nothing to do.
        for (std::size_t j = i + 1; j < std::size(kPhrases); ++j) {
            // Both numbers must agree for a duplicate. Two rows with the same text, or with the
            // same location under different units, are allowed.
            if (kPhrases[i].unit == kPhrases[j].unit &&
                kPhrases[i].location == kPhrases[j].location) {
                return false;
            }
        }
    }
    return true;
}
// A duplicated pair stops the build here. Being evaluated by the compiler, the check needs
// kPhrases to stay constexpr, and so needs every location constant used in it to be a constant
// expression.
static_assert(eachSiteOnce());

// What a class says of a site that has no phrase of its own.
std::string_view classText(std::int32_t errorCode) noexcept {
    // Chosen by the error code alone, so the wording has to hold for any component that throws the
    // class. A more exact wording for one throw site belongs in kPhrases, which errorText consults
    // first.
    switch (errorCode) {
        // No row of kPhrases speaks of a file that cannot be opened, so a failed open gets this
        // text unless its unit and location happen to match a row.
        case Exceptions::kCannotOpenFile:
            return "the file cannot be opened";
        case Exceptions::kInvalidOffset:
            return "an address or offset leads outside the file";
        case Exceptions::kInvalidName:
            return "no entry has the name or id asked for";
        case Exceptions::kEntryAlreadyExists:
            return "the entry to be added is there already";
        // The "it" here and in the text for kOperationFailed names nothing by itself; the caller's
        // sentence has to say what is meant, since this function is not told.
        case Exceptions::kInsufficientSpace:
            return "there is no room for it";
        case Exceptions::kInvalidFileAlignment:
            return "the file alignment is not one the format allows";
        case Exceptions::kInvalidSectionAlignment:
            return "the section alignment is not one the format allows";
        case Exceptions::kOperationFailed:
            return "the operation cannot be done on it";
        case Exceptions::kResourceTypeDoesNotExist:
            return "the resource type asked for is not there";
        // Of the ten classes named in exceptionClassName, InvalidFormat is the one without a case,
        // so it ends here when its site has no phrase. An unknown code gets the same text, so the
        // switch has an answer for any number.
        default:
            return "its bytes do not read as one";
    }
}

}  // namespace

// Accepts any number: codes from 1 to 10 are looked up by position, and all others give the name
// of the base class.
std::string_view exceptionClassName(std::int32_t errorCode) noexcept {
    // The order is the mapping: the name for code n stands at index n - 1. Inserting or moving a
    // name shifts the codes of those after it, so a new class goes at the end, under the next
    // code.
    static constexpr std::string_view kNames[] = {
        "CannotOpenFile",          "InvalidFormat",     "InvalidName",
        "EntryAlreadyExists",      "InsufficientSpace", "InvalidFileAlignment",
        "InvalidSectionAlignment", "InvalidOffset",     "OperationFailed",
        "ResourceTypeDoesNotExist"};
    // Keeps the subscript below inside the array: 0, -3 and 11 all leave here. The 10 is the
    // length of kNames written out, so it has to change with the array; with an eleventh name and
    // the old limit, code 11 would still give "KestoException".
    if (errorCode < 1 || errorCode > 10) return "KestoException";
    // Codes start at 1 and the array at 0: code 1 reads index 0, "CannotOpenFile", and code 8
    // reads index 7, "InvalidOffset".
    return kNames[errorCode - 1];
}

// The site decides before the class does. For the relocation directory's kLocationFileTooShort the
// answer is "the table runs past the end of the file" whatever errorCode holds; the code matters
// only when no row matches.
std::string_view errorText(std::int32_t errorCode, std::int32_t unitNumber,
                           std::int32_t locationNumber) noexcept {
    // A plain scan from the first row. Since eachSiteOnce rules out duplicates, the order of the
    // rows has no effect on the result, and new rows may go anywhere.
    for (const Phrase& phrase : kPhrases) {
        if (phrase.unit == unitNumber && phrase.location == locationNumber) return phrase.text;
    }
    // Reached for an unknown unit as well as for a known unit with an unlisted location, so a
    // throw site added without a phrase still yields a text.
    return classText(errorCode);
}

// Only unpacks the three numbers for the overload above. The view returned does not point into the
// exception, so it stays valid after the handler has ended and the exception is gone.
std::string_view errorText(const Exceptions::KestoException& error) noexcept {
    return errorText(error.getErrorCode(), error.getUnitNumber(), error.getLocationNumber());
}

}  // namespace Kesto
