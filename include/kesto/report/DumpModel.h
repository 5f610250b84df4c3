// What `kesto dump` shows of one file: every value the library read, gathered once so
// that the text and the JSON renderings say exactly the same thing.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kesto/Kesto.h>

namespace Kesto::Report {

// The parts of a dump, in the order they are printed.
enum class Part : std::size_t {
    Dos,
    FileHeader,
    OptionalHeader,
    DataDirectories,
    Sections,
    Imports,
    Exports,
    BoundImports,
    Iat,
    Resources,
    Relocations,
    Debug,
    Tls,
    Clr,
    DelayImports,
    LoadConfig,
    Exceptions,
    Certificates,
    RichHeader,
    Checksum,
    Overlay,
    VersionInfo,
    Manifest,
    CodeView,
};
inline constexpr std::size_t kPartCount = 24;

// A part's key (its JSON key, and its name for --only) and its heading in the text.
struct PartName {
    Part part;
    std::string_view key;
    std::string_view title;
};
const std::array<PartName, kPartCount>& partNames();
// The part whose key is `key`, or nothing.
std::optional<Part> partByKey(std::string_view key);

struct DumpOptions {
    std::bitset<kPartCount> parts = std::bitset<kPartCount>().set();
    // Every relocation entry instead of a count per block.
    bool fullRelocations = false;
    // The parts were named with --only: the long ones (resources, the IAT) are shown in
    // full instead of summarised.
    bool partsNamed = false;

    bool wants(Part part) const { return parts.test(static_cast<std::size_t>(part)); }
    bool detailed(Part part) const { return partsNamed && wants(part); }
};

// What a field's value means beyond its number: the dump shows a name or a date beside it.
enum class FieldKind {
    Plain,
    Machine,
    Subsystem,
    FileCharacteristics,
    DllCharacteristics,
    Timestamp,
};

// One field of a fixed record: its published name, its value and its width on disk.
struct Field {
    std::string_view name;
    std::uint64_t value = 0;
    std::uint8_t bytes = 4;
    // Counts and versions read better in decimal; everything else is shown in hex.
    bool decimal = false;
    // The JSON key when the snake-case form of `name` does not fit (it would clash with
    // another key of the object, or the name is not one word).
    std::string_view key = {};
    // Position in an array field (e_res, e_res2), or -1 for a single value.
    int arrayIndex = -1;
    FieldKind kind = FieldKind::Plain;
};

// The JSON key of a field: its own key, else its published name in snake case
// (SizeOfRawData: size_of_raw_data; Win32VersionValue: win32_version_value).
std::string fieldKey(const Field& field);

// A failed read, as the dump reports it. Library exceptions carry their unit and
// location; anything else (running out of memory) has neither.
struct ComponentError {
    std::string component;
    std::string className;
    std::optional<std::int32_t> unit;
    std::optional<std::int32_t> location;
    // The same for a person: which part, where, and what was wrong.
    std::string message;
    // The library exception's error code; nothing for the other failures.
    std::optional<std::int32_t> errorCode;
};

struct SectionRow {
    std::string name;  // the 8 name bytes up to the first zero byte
    Kesto::SectionHeader header;
    // The COFF string table's name for a "/4" name; nothing for other names.
    std::optional<std::string> longName;
    // Shannon entropy of the raw data, bits per byte; nothing when it was not computed.
    std::optional<double> entropy;
};

struct ImportedFunctionRow {
    std::uint64_t thunk = 0;  // the table entry that names the function
    bool byOrdinal = false;
    std::uint16_t ordinal = 0;  // by ordinal only
    std::uint16_t hint = 0;     // by name only
    std::string name;           // by name only
    // RVA of the function's import address table slot, which the loader fills; nothing
    // where the list has no address table to point into.
    std::optional<std::uint32_t> iatRva;
};

struct ImportedModuleRow {
    std::string name;
    std::vector<Field> descriptor;
    // From the lookup table when the module has one, else from the address table.
    std::vector<ImportedFunctionRow> functions;
};

struct ExportedFunctionRow {
    std::uint16_t ordinal = 0;  // position in the export address table, Base not added
    std::uint32_t rva = 0;
    std::string name;  // empty when exported by ordinal only
    // "MODULE.Function" for an export that forwards to another module.
    std::optional<std::string> forwarder;
};

struct ExportsDump {
    std::string name;           // the module name the directory names
    std::vector<Field> fields;  // the fixed part
    std::uint32_t base = 0;
    std::vector<ExportedFunctionRow> functions;
};

struct BoundImportRow {
    std::string moduleName;
    std::vector<Field> fields;
};

// One entry of a resource directory table and everything below it.
struct ResourceEntryDump {
    bool named = false;
    std::uint32_t id = 0;  // as stored; for a named entry it holds the name's position
    std::string name;
    // Below a node entry.
    std::vector<ResourceEntryDump> entries;
    // A data entry.
    bool leaf = false;
    std::uint32_t offsetToData = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    // Of the data the library holds; nothing when it holds none though Size says some.
    std::optional<std::string> sha256;
};

struct RelocationBlockRow {
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfBlock = 0;
    std::vector<std::uint16_t> entries;
};

// The parts beyond the specified directories.
struct DelayImportRow {
    std::string name;
    std::vector<Field> descriptor;
    std::vector<ImportedFunctionRow> functions;
    std::vector<std::uint32_t> slots;  // each function's address table slot, as stored
};

struct ExceptionsDump {
    std::uint32_t entrySize = 0;  // 12 (AMD64, Itanium) or 8 (ARM)
    std::vector<Kesto::RuntimeFunction> functions;
};

struct CertificateRow {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
    std::uint32_t size = 0;  // of the certificate bytes
    // PKCS#7 signed data, where the tool is built with the signature part: the signer,
    // the digest the signature carries and the one computed over the image.
    struct Signer {
        std::string subject;
        std::string issuer;
        std::string serial;
        std::string digestAlgorithm;
        std::string imageDigestAlgorithm;
        std::string imageDigest;     // hex
        std::string computedDigest;  // hex
    };
    std::optional<Signer> signer;
};

struct RichHeaderDump {
    std::uint32_t offset = 0;
    std::uint32_t key = 0;
    std::uint32_t checksum = 0;
    std::vector<Kesto::RichEntry> entries;
};

struct ChecksumDump {
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
};

struct VersionInfoDump {
    std::vector<Field> fixed;    // VS_FIXEDFILEINFO; empty when the root holds none
    std::string fileVersion;     // "a.b.c.d" from the fixed information
    std::string productVersion;  // likewise
    struct StringTable {
        std::string key;                                           // "040904b0"
        std::vector<std::pair<std::string, std::string>> strings;  // UTF-8
    };
    std::vector<StringTable> stringTables;
    std::vector<std::uint32_t> translations;  // language | code page << 16
};

struct CodeViewRow {
    std::uint32_t debugEntry = 0;  // index in the debug directory
    std::string signature;         // "RSDS" or "NB10"
    std::string guid;              // RSDS: "{...}"; NB10: the signature in hex
    std::uint32_t age = 0;
    std::string pdbPath;
};

// One file. A directory that the file does not list, or whose read threw, is empty;
// what threw is in `errors`, in the order of the reads.
struct FileDump {
    std::string file;
    int bits = 0;  // 0 for an input that is no image at all (see inputError)
    // Why the input could not be dumped at all (missing, no PE image); nothing else is set.
    std::optional<ComponentError> inputError;
    // The file and optional headers were read, also when the section table was not.
    bool headersRead = false;
    // The debug directory holds a REPRO entry: the time stamps are hashes, not times.
    bool reproducible = false;
    std::vector<Field> dos;
    std::vector<Field> fileHeader;
    std::vector<Field> optionalHeader;
    std::array<Kesto::DataDirectoryEntry, Kesto::kNumberOfDataDirectories> dataDirectories{};
    std::vector<SectionRow> sections;

    std::optional<std::vector<ImportedModuleRow>> imports;
    std::optional<ExportsDump> exports;
    std::optional<std::vector<BoundImportRow>> boundImports;
    std::optional<std::vector<std::uint32_t>> iat;
    std::optional<std::vector<ResourceEntryDump>> resources;
    std::optional<std::vector<RelocationBlockRow>> relocations;
    std::optional<std::vector<std::vector<Field>>> debug;
    std::optional<std::vector<Field>> tls;
    std::optional<std::vector<Field>> clr;
    std::optional<std::vector<DelayImportRow>> delayImports;
    std::optional<std::vector<Field>> loadConfig;
    std::optional<ExceptionsDump> exceptions;
    std::optional<std::vector<CertificateRow>> certificates;
    std::optional<RichHeaderDump> richHeader;
    std::optional<ChecksumDump> checksum;
    std::optional<Kesto::Overlay> overlay;
    std::optional<VersionInfoDump> versionInfo;
    std::optional<std::string> manifest;  // the text as stored
    std::optional<std::vector<CodeViewRow>> codeView;

    std::vector<ComponentError> errors;

    // The error recorded for `component`, or null.
    const ComponentError* errorOf(std::string_view component) const;
    // Whether a part holds nothing to show: its read threw before it had its values. A
    // section table past the end of the file leaves the headers and the sections that fit.
    bool lost(Part part) const;
};

// The error component that a part's content comes from: the four header parts share
// "pe_header"; every other part is its own.
std::string_view componentOf(Part part);

}  // namespace Kesto::Report
