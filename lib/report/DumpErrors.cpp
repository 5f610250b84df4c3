// The sentences of the dump's errors. Each names the part, says where (the RVA or file
// offset that the dump read for it) and what the throw site of the library found.
#include "DumpErrors.h"

#include <array>

#include <kesto/ErrorText.h>
#include <kesto/Kesto.h>
#include <kesto/report/DumpNames.h>

namespace Kesto::Report {
namespace {

namespace Units = Kesto::Units;

struct ComponentInfo {
    std::string_view component;
    std::string_view title;
    int directory;  // its data directory index, or -1
};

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

const ComponentInfo* infoOf(std::string_view component) {
    for (const ComponentInfo& info : kComponents) {
        if (info.component == component) return &info;
    }
    return nullptr;
}

// What a failure outside the library's exceptions says: out of memory, or (a standard
// exception from a part's own checks) what the library says of bytes that do not read.
std::string_view otherPhrase(const ComponentError& error) {
    if (error.className == "OutOfMemory") return "out of memory";
    return Kesto::errorText(Kesto::Exceptions::kInvalidFormat, 0, 0);
}

// What the throw site found, in the words the library has for it.
std::string phraseOf(const ComponentError& error) {
    if (error.errorCode && error.unit && error.location) {
        return std::string(Kesto::errorText(*error.errorCode, *error.unit, *error.location));
    }
    return std::string(otherPhrase(error));
}

std::uint64_t fieldValue(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& field : fields) {
        if (field.name == name) return field.value;
    }
    return 0;
}

std::string peHeaderMessage(const ComponentError& error, const FileDump& dump) {
    const std::string at = hex(fieldValue(dump.dos, "e_lfanew"), 4);
    using Header = Kesto::PeHeader32;
    switch (error.location.value_or(0)) {
        case Header::kLocationNtHeadersPastEnd:
            return "the NT headers at offset " + at + " (e_lfanew) run past the end of the file";
        case Header::kLocationBadSignature:
            return "no PE signature at offset " + at + " (e_lfanew)";
        case Header::kLocationSectionTablePastEnd:
            return "the section table of " +
                   std::to_string(fieldValue(dump.fileHeader, "NumberOfSections")) +
                   " sections runs past the end of the file; the " +
                   std::to_string(dump.sections.size()) + " that fit are shown";
        default:
            return phraseOf(error);
    }
}

}  // namespace

std::string componentTitle(std::string_view component) {
    if (const ComponentInfo* info = infoOf(component)) return std::string(info->title);
    std::string title(component);
    for (char& c : title) {
        if (c == '_') c = ' ';
    }
    return title;
}

std::string errorMessage(const ComponentError& error, const FileDump& dump) {
    const std::string title = componentTitle(error.component);
    if (error.component == "pe_header" && error.unit == Units::PeHeader) {
        return title + ": " + peHeaderMessage(error, dump);
    }
    if (error.component == "dos" && error.unit == Units::DosHeader &&
        error.location == Kesto::DosHeader::kLocationFileTooShort) {
        return title + ": the file is shorter than the 64 bytes of a DOS header";
    }
    const ComponentInfo* info = infoOf(error.component);
    const bool directory = info != nullptr && info->directory >= 0;
    const Kesto::DataDirectoryEntry entry =
        directory ? dump.dataDirectories[static_cast<std::size_t>(info->directory)]
                  : Kesto::DataDirectoryEntry{};
    // The address of a directory is translated by the PE header before the directory
    // reads a byte: its errors are about the data directory entry.
    if (directory && error.unit == Units::PeHeader) {
        const std::string rva = "RVA " + hex(entry.VirtualAddress, 4);
        if (error.location == Kesto::PeHeader32::kLocationNoSectionForRva) {
            return title + ": " + rva + " is in no section";
        }
        if (error.location == Kesto::PeHeader32::kLocationRvaPastRawData) {
            return title + ": " + rva + " lies past the raw data of its section";
        }
    }
    std::string where;
    if (directory) {
        // The certificate table's entry holds a file offset, not an RVA.
        const char* kind = info->directory == Kesto::kCertificateTable ? " at offset " : " at RVA ";
        where = kind + hex(entry.VirtualAddress, 4) + " (size " + hex(entry.Size, 4) + ")";
    }
    return title + where + ": " + phraseOf(error);
}

}  // namespace Kesto::Report
