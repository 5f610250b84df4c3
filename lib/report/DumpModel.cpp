// Names of the dump's parts and fields.
#include <kesto/report/DumpModel.h>

#include <cctype>

namespace Kesto::Report {

// Ties dump parts to keys and titles, finds a part by key, derives a field's key from its name,
// and tells whether a part was lost to an error. componentOf indexes the table by the numeric
// value of the enum, so the rows must stay in the order of Part. lost asks componentOf which
// component a part comes from, then errorOf whether that component failed.
const std::array<PartName, kPartCount>& partNames() {
    static const std::array<PartName, kPartCount> names = {{
        {Part::Dos, "dos", "DOS header"},
        {Part::FileHeader, "file_header", "File header"},
        {Part::OptionalHeader, "optional_header", "Optional header"},
        {Part::DataDirectories, "data_directories", "Data directories"},
        {Part::Sections, "sections", "Sections"},
        {Part::Imports, "imports", "Imports"},
        {Part::Exports, "exports", "Exports"},
        {Part::BoundImports, "bound_imports", "Bound imports"},
        {Part::Iat, "iat", "Import address table"},
        {Part::Resources, "resources", "Resources"},
        {Part::Relocations, "relocations", "Base relocations"},
        {Part::Debug, "debug", "Debug directory"},
        {Part::Tls, "tls", "TLS directory"},
        {Part::Clr, "clr", "CLR runtime header"},
        {Part::DelayImports, "delay_imports", "Delay-load imports"},
        {Part::LoadConfig, "load_config", "Load configuration"},
        {Part::Exceptions, "exceptions", "Exception table"},
        {Part::Certificates, "certificates", "Certificates"},
        {Part::RichHeader, "rich_header", "Rich header"},
        {Part::Checksum, "checksum", "Checksum"},
        {Part::Overlay, "overlay", "Overlay"},
        {Part::VersionInfo, "version_info", "Version information"},
        {Part::Manifest, "manifest", "Manifest"},
        {Part::CodeView, "codeview", "CodeView"},
    }};
    return names;
}

// The match is exact and case-sensitive; an unknown key gives nullopt.
std::optional<Part> partByKey(std::string_view key) {
    for (const PartName& name : partNames()) {
        if (name.key == key) return name.part;
    }
    return std::nullopt;
}

std::string fieldKey(const Field& field) {
    // An explicit key wins and is returned unchanged.
    if (!field.key.empty()) return std::string(field.key);
    std::string key;
    key.reserve(field.name.size() + 8);
    char previous = 0;
    for (const char c : field.name) {
        // The cctype functions need a value in the unsigned char range; a negative char would be
        // undefined behaviour.
        const auto u = static_cast<unsigned char>(c);
        // A word starts at a capital that follows a small letter or a digit, so that
        // "VTableFixups" gives "vtable_fixups" and "Win32VersionValue" "win32_version_value".
        if (std::isupper(u) && (std::islower(static_cast<unsigned char>(previous)) ||
                                std::isdigit(static_cast<unsigned char>(previous)))) {
            key.push_back('_');
        }
        key.push_back(static_cast<char>(std::tolower(u)));
        // Keeps the original case: with the lowered letter, "VTable" would split into "v_table".
        previous = c;
    }
    return key;
}

// Returns the first matching error as a pointer into errors, so it must not outlive that element;
// null means none is recorded.
const ComponentError* FileDump::errorOf(std::string_view component) const {
    for (const ComponentError& error : errors) {
        if (error.component == component) return &error;
    }
    return nullptr;
}

bool FileDump::lost(Part part) const {
    if (inputError) return true;
    // Header parts go by headersRead, so a recorded pe_header error does not by itself mark them
    // lost.
    if (componentOf(part) == "pe_header") return !headersRead;
    return errorOf(componentOf(part)) != nullptr;
}

std::string_view componentOf(Part part) {
    switch (part) {
        case Part::Dos:
            return "dos";
        case Part::FileHeader:
        case Part::OptionalHeader:
        case Part::DataDirectories:
        case Part::Sections:
            return "pe_header";
        case Part::CodeView:
            return "debug";  // read from the debug entries; codeview errors are its own
        default:
            // Here the part's key doubles as its component name, so renaming a key also changes
            // which errors match it.
            return partNames()[static_cast<std::size_t>(part)].key;
    }
}

}  // namespace Kesto::Report
