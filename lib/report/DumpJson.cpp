// The schema of a dump, written value by value to a DumpWriter, and the writer of its
// JSON text, which goes straight into the output: a dump over a folder of files is
// mostly this, and building a document tree first would cost more than the reading.
// Keys are the published PE/COFF field names in snake case; every number is an integer
// but the sections' entropy.
#include <kesto/report/DumpJson.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <kesto/report/DumpNames.h>

namespace Kesto::Report {
namespace {

// The shortest decimal form that reads back as `value` (a finite double), as
// std::to_chars(first, last, value) writes it: the fixed or the scientific notation,
// whichever is shorter, fixed on a tie, and a whole number in fixed notation exactly.
// Where the C++ library has to_chars for doubles, it is that: a dump writes one for
// every section, and the search below takes a dozen rounds of printf and strtod for
// each. The search is for the C++ library of the WebAssembly build (libc++ 14), which
// has no to_chars for doubles. printf's %.*e gives the nearest digits of each length;
// the shortest digits that read back are those or, when the nearest fall just outside
// the values that read back as `value`, the next ones towards `value`. Only printf's
// digits and exponent are used, so the locale's decimal point does not matter.
void appendShortest(std::string& out, double value) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    char text[32];  // the longest form, -2.2250738585072014e-308, takes 24
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
#else
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // The digits d1 d2 ... and the exponent of d1.d2... x 10^exponent.
    std::string digits;
    int exponent = 0;
    const auto readsBack = [&](const std::string& candidate) {
        const std::string text =
            candidate.substr(0, 1) + "." + candidate.substr(1) + "e" + std::to_string(exponent);
        return std::strtod(text.c_str(), nullptr) == magnitude;
    };
    for (int precision = 0; precision <= 17; ++precision) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", precision, magnitude);
        digits.clear();
        const char* at = text;
        for (; *at != 'e'; ++at) {
            if (*at >= '0' && *at <= '9') digits += *at;
        }
        exponent = std::atoi(at + 1);
        if (readsBack(digits)) break;
        // The neighbour on the side of the exact value: up when the nearest digits lie
        // below it. Carries never change the length here: the nearest digits of 9.99...
        // round to 1.00... at the next exponent, which printf has done already.
        const bool below = std::strtod(text, nullptr) < magnitude;
        std::string neighbour = digits;
        for (auto digit = neighbour.rbegin(); digit != neighbour.rend(); ++digit) {
            if (below ? *digit != '9' : *digit != '0') {
                *digit = static_cast<char>(*digit + (below ? 1 : -1));
                break;
            }
            *digit = below ? '0' : '9';
        }
        if (neighbour.front() != '0' && readsBack(neighbour)) {
            digits = neighbour;
            break;
        }
    }
    const int count = static_cast<int>(digits.size());

    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += '.' + digits.substr(1);
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    scientific += exponentText;

    std::string fixed;
    if (exponent < 0) {
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (count <= exponent + 1) {
        // A whole number: its exact digits, as to_chars writes it.
        char whole[320];
        std::snprintf(whole, sizeof whole, "%.0f", magnitude);
        fixed = whole;
    } else {
        fixed = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + '.' +
                digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    if (negative) out += '-';
    out += fixed.size() <= scientific.size() ? fixed : scientific;
#endif
}

// Appends JSON text with the commas and colons in their places. Objects and arrays
// nest; a key is followed by exactly one value.
class JsonWriter final : public DumpWriter {
  public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void beginObject() override { open('{'); }
    void endObject() override { close('}'); }
    void beginArray() override { open('['); }
    void endArray() override { close(']'); }

    void key(std::string_view name) override {
        separate();
        m_out += '"';
        m_out += name;  // keys are ASCII names of this tool
        m_out += "\":";
        m_afterKey = true;
    }
    void number(std::uint64_t value) override {
        separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end);
    }
    void null() override {
        separate();
        m_out += "null";
    }
    // A fraction, in the shortest form that reads back to the same double.
    void real(double value) override {
        separate();
        appendShortest(m_out, value);
    }
    void boolean(bool value) override {
        separate();
        m_out += value ? "true" : "false";
    }
    void bytes(std::string_view text) override { string(text, true); }
    void utf8(std::string_view text) override { string(text, false); }

  private:
    void open(char bracket) {
        separate();
        m_out += bracket;
        m_first = true;
    }
    void close(char bracket) {
        m_out += bracket;
        m_first = false;
    }
    void separate() {
        if (m_afterKey) {
            m_afterKey = false;
        } else if (!m_first) {
            m_out += ',';
        }
        m_first = false;
    }

    void string(std::string_view text, bool latin1) {
        static constexpr char kDigits[] = "0123456789abcdef";
        separate();
        m_out += '"';
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u == '"' || u == '\\') {
                m_out += '\\';
                m_out += c;
            } else if (u < 0x20) {
                m_out += "\\u00";
                m_out += kDigits[u >> 4];
                m_out += kDigits[u & 0xF];
            } else if (u >= 0x80 && latin1) {
                m_out += static_cast<char>(0xC0 | (u >> 6));
                m_out += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                m_out += c;
            }
        }
        m_out += '"';
    }

    std::string& m_out;
    bool m_first = true;  // nothing written yet at this level
    bool m_afterKey = false;
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// jq reads numbers as doubles: integers above 2^53 lose their low bits.
constexpr std::uint64_t kLargestExactDouble = std::uint64_t{1} << 53;

// A number, and beside it under `key`_hex its exact value as text when jq would round it.
void exactNumber(DumpWriter& json, const std::string& key, std::uint64_t value) {
    json.key(key);
    json.number(value);
    if (value > kLargestExactDouble) {
        json.key(key + "_hex");
        json.utf8(hex(value, 8));
    }
}

void nameList(DumpWriter& json, const std::vector<std::string>& names) {
    json.beginArray();
    for (const std::string& name : names) json.utf8(name);
    json.endArray();
}

void nameOrNull(DumpWriter& json, std::string_view name) {
    if (name.empty()) {
        json.null();
    } else {
        json.utf8(name);
    }
}

// The keys that a field's kind adds beside its number: a name, the names of its flags,
// or the date of a time stamp.
void decoded(DumpWriter& json, const std::string& key, const Field& field, bool reproducible) {
    const auto value = static_cast<std::uint32_t>(field.value);
    switch (field.kind) {
        case FieldKind::Plain:
            return;
        case FieldKind::Machine:
            json.key("machine_name");
            return nameOrNull(json, machineName(static_cast<std::uint16_t>(value)));
        case FieldKind::Subsystem:
            json.key("subsystem_name");
            return nameOrNull(json, subsystemName(static_cast<std::uint16_t>(value)));
        case FieldKind::FileCharacteristics:
            json.key(key + "_names");
            return nameList(json, fileCharacteristicNames(static_cast<std::uint16_t>(value)));
        case FieldKind::DllCharacteristics:
            json.key(key + "_names");
            return nameList(json, dllCharacteristicNames(static_cast<std::uint16_t>(value)));
        case FieldKind::Timestamp: {
            const StampKind kind = stampKind(value, reproducible);
            json.key(key + "_utc");
            if (kind == StampKind::Date) {
                json.utf8(utcDate(value));
            } else {
                json.null();
            }
            json.key(key + "_kind");
            return json.utf8(kind == StampKind::Date   ? "date"
                             : kind == StampKind::Hash ? "hash"
                                                       : "unset");
        }
    }
}

// The fields as members of the object being written; the words of an array field make
// one array.
void fields(DumpWriter& json, const std::vector<Field>& list, bool reproducible = false) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Field& field = list[i];
        const std::string key = fieldKey(field);
        if (field.arrayIndex < 0) {
            exactNumber(json, key, field.value);
            decoded(json, key, field, reproducible);
            continue;
        }
        json.key(key);
        json.beginArray();
        json.number(field.value);
        while (i + 1 < list.size() && list[i + 1].name == field.name &&
               list[i + 1].arrayIndex > 0) {
            json.number(list[++i].value);
        }
        json.endArray();
    }
}

void fieldsObject(DumpWriter& json, const std::vector<Field>& list, bool reproducible = false) {
    json.beginObject();
    fields(json, list, reproducible);
    json.endObject();
}

void resourceEntries(DumpWriter& json, const std::vector<ResourceEntryDump>& entries) {
    json.beginArray();
    for (const ResourceEntryDump& entry : entries) {
        json.beginObject();
        if (entry.named) {
            json.key("name");
            json.bytes(entry.name);
        } else {
            json.member("id", entry.id);
        }
        if (entry.leaf) {
            json.member("offset_to_data", entry.offsetToData);
            json.member("size", entry.size);
            json.member("code_page", entry.codePage);
            json.key("sha256");
            if (entry.sha256) {
                json.utf8(*entry.sha256);
            } else {
                json.null();
            }
        } else {
            json.key("entries");
            resourceEntries(json, entry.entries);
        }
        json.endObject();
    }
    json.endArray();
}

void sections(DumpWriter& json, const std::vector<SectionRow>& rows) {
    json.beginArray();
    for (const SectionRow& row : rows) {
        const auto& h = row.header;
        json.beginObject();
        json.key("name");
        json.bytes(row.name);
        json.member("virtual_size", h.VirtualSize);
        json.member("virtual_address", h.VirtualAddress);
        json.member("size_of_raw_data", h.SizeOfRawData);
        json.member("pointer_to_raw_data", h.PointerToRawData);
        json.member("pointer_to_relocations", h.PointerToRelocations);
        json.member("pointer_to_linenumbers", h.PointerToLinenumbers);
        json.member("number_of_relocations", h.NumberOfRelocations);
        json.member("number_of_linenumbers", h.NumberOfLinenumbers);
        json.member("characteristics", h.Characteristics);
        json.key("characteristics_names");
        nameList(json, sectionCharacteristicNames(h.Characteristics));
        json.key("long_name");
        if (row.longName) {
            json.bytes(*row.longName);
        } else {
            json.null();
        }
        json.key("entropy");
        if (row.entropy) {
            json.real(*row.entropy);
        } else {
            json.null();
        }
        json.endObject();
    }
    json.endArray();
}

void importedFunction(DumpWriter& json, const ImportedFunctionRow& f);

void imports(DumpWriter& json, const std::vector<ImportedModuleRow>& modules) {
    json.beginArray();
    for (const ImportedModuleRow& module : modules) {
        json.beginObject();
        json.key("name");
        json.bytes(module.name);
        fields(json, module.descriptor);
        json.key("functions");
        json.beginArray();
        for (const ImportedFunctionRow& f : module.functions) {
            json.beginObject();
            importedFunction(json, f);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
}

void exports(DumpWriter& json, const ExportsDump& exports, bool reproducible) {
    json.beginObject();
    json.key("name");
    json.bytes(exports.name);
    json.member("base", exports.base);
    for (const Field& field : exports.fields) {
        if (field.name == "Base") continue;
        json.member(fieldKey(field), field.value);
        decoded(json, fieldKey(field), field, reproducible);
    }
    json.key("functions");
    json.beginArray();
    for (const ExportedFunctionRow& f : exports.functions) {
        json.beginObject();
        // The ordinal a loader looks the function up by, as the text shows it, and the
        // function's position in the export address table.
        json.member("ordinal", std::uint64_t{exports.base} + f.ordinal);
        json.member("index", f.ordinal);
        json.member("rva", f.rva);
        json.key("name");
        if (f.name.empty()) {
            json.null();
        } else {
            json.bytes(f.name);
        }
        json.key("forwarder");
        if (f.forwarder) {
            json.bytes(*f.forwarder);
        } else {
            json.null();
        }
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void relocations(DumpWriter& json, const std::vector<RelocationBlockRow>& blocks, bool full) {
    json.beginArray();
    for (const RelocationBlockRow& b : blocks) {
        json.beginObject();
        json.member("virtual_address", b.virtualAddress);
        json.member("size_of_block", b.sizeOfBlock);
        json.key("entries");
        if (full) {
            json.beginArray();
            for (const std::uint16_t entry : b.entries) json.number(entry);
            json.endArray();
        } else {
            json.number(b.entries.size());
        }
        json.endObject();
    }
    json.endArray();
}

// The parts beyond the specified directories.

// One imported function as the import and delay-load import lists show it.
void importedFunction(DumpWriter& json, const ImportedFunctionRow& f) {
    json.key("name");
    if (f.byOrdinal) {
        json.null();
        json.key("hint");
        json.null();
        json.member("ordinal", f.ordinal);
    } else {
        json.bytes(f.name);
        json.member("hint", f.hint);
        json.key("ordinal");
        json.null();
    }
    exactNumber(json, "thunk", f.thunk);
    json.key("iat_rva");
    if (f.iatRva) {
        json.number(*f.iatRva);
    } else {
        json.null();
    }
}

void delayImports(DumpWriter& json, const std::vector<DelayImportRow>& modules) {
    json.beginArray();
    for (const DelayImportRow& module : modules) {
        json.beginObject();
        json.key("name");
        json.bytes(module.name);
        fields(json, module.descriptor);
        json.key("functions");
        json.beginArray();
        for (std::size_t i = 0; i < module.functions.size(); ++i) {
            json.beginObject();
            importedFunction(json, module.functions[i]);
            exactNumber(json, "slot", module.slots[i]);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
}

void exceptions(DumpWriter& json, const ExceptionsDump& table) {
    json.beginObject();
    json.member("entry_size", table.entrySize);
    json.key("functions");
    json.beginArray();
    for (const Kesto::RuntimeFunction& f : table.functions) {
        json.beginObject();
        json.member("begin_address", f.BeginAddress);
        json.member("end_address", f.EndAddress);
        json.member("unwind_info_address", f.UnwindInfoAddress);
        if (table.entrySize == 8) json.member("flag", f.flag);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void certificates(DumpWriter& json, const std::vector<CertificateRow>& rows) {
    json.beginArray();
    for (const CertificateRow& row : rows) {
        json.beginObject();
        json.member("offset", row.offset);
        json.member("length", row.length);
        json.member("revision", row.revision);
        json.member("type", row.type);
        json.member("size", row.size);
        json.key("signer");
        if (!row.signer) {
            json.null();
        } else {
            const CertificateRow::Signer& signer = *row.signer;
            json.beginObject();
            for (const auto& [name, value] :
                 {std::pair<std::string_view, const std::string&>{"subject", signer.subject},
                  {"issuer", signer.issuer},
                  {"serial", signer.serial},
                  {"digest_algorithm", signer.digestAlgorithm},
                  {"image_digest_algorithm", signer.imageDigestAlgorithm},
                  {"image_digest", signer.imageDigest},
                  {"computed_digest", signer.computedDigest}}) {
                json.key(name);
                json.bytes(value);
            }
            json.key("digest_matches");
            json.boolean(signer.imageDigest == signer.computedDigest);
            json.endObject();
        }
        json.endObject();
    }
    json.endArray();
}

void richHeader(DumpWriter& json, const RichHeaderDump& rich) {
    json.beginObject();
    json.member("offset", rich.offset);
    json.member("key", rich.key);
    json.member("checksum", rich.checksum);
    json.key("checksum_matches");
    json.boolean(rich.key == rich.checksum);
    json.key("entries");
    json.beginArray();
    for (const Kesto::RichEntry& entry : rich.entries) {
        json.beginObject();
        json.member("product_id", entry.productId);
        json.member("build", entry.build);
        json.member("count", entry.count);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void codeView(DumpWriter& json, const std::vector<CodeViewRow>& rows) {
    json.beginArray();
    for (const CodeViewRow& row : rows) {
        json.beginObject();
        json.member("debug_entry", row.debugEntry);
        json.key("signature");
        json.utf8(row.signature);
        json.key("guid");
        json.utf8(row.guid);
        json.member("age", row.age);
        json.key("pdb_path");
        json.bytes(row.pdbPath);
        json.endObject();
    }
    json.endArray();
}

void versionInfo(DumpWriter& json, const VersionInfoDump& info) {
    json.beginObject();
    json.key("file_version");
    if (info.fixed.empty()) {
        json.null();
    } else {
        json.utf8(info.fileVersion);
    }
    json.key("product_version");
    if (info.fixed.empty()) {
        json.null();
    } else {
        json.utf8(info.productVersion);
    }
    json.key("fixed");
    if (info.fixed.empty()) {
        json.null();
    } else {
        fieldsObject(json, info.fixed);
    }
    json.key("string_tables");
    json.beginArray();
    for (const VersionInfoDump::StringTable& table : info.stringTables) {
        json.beginObject();
        json.key("key");
        json.utf8(table.key);
        json.key("strings");
        json.beginObject();
        for (const auto& [key, value] : table.strings) {
            json.key(key);
            json.utf8(value);
        }
        json.endObject();
        json.endObject();
    }
    json.endArray();
    json.key("translations");
    json.beginArray();
    for (const std::uint32_t entry : info.translations) json.number(entry);
    json.endArray();
    json.endObject();
}

// The content of a part that was read, or null when the file does not have it.
void part(DumpWriter& json, const FileDump& dump, Part which, const DumpOptions& options) {
    switch (which) {
        case Part::Dos:
            return fieldsObject(json, dump.dos);
        case Part::FileHeader:
            return fieldsObject(json, dump.fileHeader, dump.reproducible);
        case Part::OptionalHeader:
            return fieldsObject(json, dump.optionalHeader);
        case Part::DataDirectories:
            json.beginArray();
            for (std::size_t i = 0; i < dump.dataDirectories.size(); ++i) {
                const auto& entry = dump.dataDirectories[i];
                json.beginObject();
                json.key("name");
                json.utf8(directoryKey(i));
                json.member("rva", entry.VirtualAddress);
                json.member("size", entry.Size);
                json.endObject();
            }
            return json.endArray();
        case Part::Sections:
            return sections(json, dump.sections);
        case Part::Imports:
            return dump.imports ? imports(json, *dump.imports) : json.null();
        case Part::Exports:
            return dump.exports ? exports(json, *dump.exports, dump.reproducible) : json.null();
        case Part::BoundImports:
            if (!dump.boundImports) return json.null();
            json.beginArray();
            for (const BoundImportRow& row : *dump.boundImports) {
                json.beginObject();
                fields(json, row.fields);
                json.key("module_name");
                json.bytes(row.moduleName);
                json.endObject();
            }
            return json.endArray();
        case Part::Iat:
            if (!dump.iat) return json.null();
            json.beginArray();
            for (const std::uint32_t address : *dump.iat) json.number(address);
            return json.endArray();
        case Part::Resources:
            return dump.resources ? resourceEntries(json, *dump.resources) : json.null();
        case Part::Relocations:
            return dump.relocations ? relocations(json, *dump.relocations, options.fullRelocations)
                                    : json.null();
        case Part::Debug:
            if (!dump.debug) return json.null();
            json.beginArray();
            for (const auto& entry : *dump.debug) fieldsObject(json, entry, dump.reproducible);
            return json.endArray();
        case Part::Tls:
            return dump.tls ? fieldsObject(json, *dump.tls) : json.null();
        case Part::Clr:
            return dump.clr ? fieldsObject(json, *dump.clr) : json.null();
        case Part::DelayImports:
            return dump.delayImports ? delayImports(json, *dump.delayImports) : json.null();
        case Part::LoadConfig:
            return dump.loadConfig ? fieldsObject(json, *dump.loadConfig) : json.null();
        case Part::Exceptions:
            return dump.exceptions ? exceptions(json, *dump.exceptions) : json.null();
        case Part::Certificates:
            return dump.certificates ? certificates(json, *dump.certificates) : json.null();
        case Part::RichHeader:
            return dump.richHeader ? richHeader(json, *dump.richHeader) : json.null();
        case Part::Checksum:
            if (!dump.checksum) return json.null();
            json.beginObject();
            json.member("stored", dump.checksum->stored);
            json.member("computed", dump.checksum->computed);
            json.key("matches");
            json.boolean(dump.checksum->stored == dump.checksum->computed);
            return json.endObject();
        case Part::VersionInfo:
            return dump.versionInfo ? versionInfo(json, *dump.versionInfo) : json.null();
        case Part::Manifest:
            if (!dump.manifest) return json.null();
            // Manifests are UTF-8 XML; other bytes are kept as the names of a file are.
            return isUtf8(*dump.manifest) ? json.utf8(*dump.manifest) : json.bytes(*dump.manifest);
        case Part::Overlay:
            if (!dump.overlay) return json.null();
            json.beginObject();
            json.member("offset", dump.overlay->offset);
            json.member("size", dump.overlay->size);
            return json.endObject();
        case Part::CodeView:
            return dump.codeView ? codeView(json, *dump.codeView) : json.null();
    }
}

void errorObject(DumpWriter& json, const ComponentError& error) {
    json.beginObject();
    json.key("class");
    json.utf8(error.className);
    json.key("unit");
    if (error.unit) {
        json.number(static_cast<std::uint64_t>(*error.unit));
    } else {
        json.null();
    }
    json.key("location");
    if (error.location) {
        json.number(static_cast<std::uint64_t>(*error.location));
    } else {
        json.null();
    }
    json.key("message");
    json.bytes(error.message);
    json.endObject();
}

}  // namespace

void writeDump(DumpWriter& json, const FileDump& dump, const DumpOptions& options) {
    json.beginObject();
    // A path is the user's own text, UTF-8 on any current system; only a path that is
    // not UTF-8 is taken byte for byte like the names inside a file.
    json.key("file");
    if (isUtf8(dump.file)) {
        json.utf8(dump.file);
    } else {
        json.bytes(dump.file);
    }
    json.key("bits");
    if (dump.inputError) {
        json.null();
    } else {
        json.number(static_cast<std::uint64_t>(dump.bits));
    }
    for (const PartName& name : partNames()) {
        if (!options.wants(name.part)) continue;
        json.key(name.key);
        if (dump.lost(name.part)) {
            json.null();
        } else {
            part(json, dump, name.part, options);
        }
    }
    // Every error is reported, also one of a part left out of the output (the headers
    // are always read). An input that is no image has one error, "input".
    json.key("errors");
    json.beginObject();
    if (dump.inputError) {
        json.key("input");
        errorObject(json, *dump.inputError);
    }
    for (const ComponentError& error : dump.errors) {
        json.key(error.component);
        errorObject(json, error);
    }
    json.endObject();
    json.endObject();
}

void appendJson(std::string& out, const FileDump& dump, const DumpOptions& options) {
    JsonWriter json(out);
    writeDump(json, dump, options);
    out += '\n';
}

}  // namespace Kesto::Report
