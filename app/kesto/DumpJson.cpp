// JSON rendering of a dump. Keys are the published PE/COFF field names in snake case;
// every number is an integer.
#include "DumpJson.h"

namespace kesto {
namespace {

// Adds each field under its key; the words of an array field make one array.
void addFields(Json& object, const std::vector<Field>& fields) {
    // Words of an array field are appended in the order they come, and arrayIndex is not used as a
    // position: the list has to hold them in index order, and fieldKey has to give the same key
    // for each of them. The first append turns the fresh null value into an array. A plain field
    // assigns, so a later field with the same key replaces the earlier value.
    for (const Field& field : fields) {
        const std::string key = fieldKey(field);
        if (field.arrayIndex >= 0) {
            object[key].push_back(field.value);
        } else {
            object[key] = field.value;
        }
    }
}

// Starting from an explicit object makes an empty field list come out as {} and not as null, which
// stands for a part the file does not have.
Json fieldsObject(const std::vector<Field>& fields) {
    Json object = Json::object();
    addFields(object, fields);
    return object;
}

// Calls itself for each entry that is not a leaf, so the JSON nests as deep as the collected tree.
// An entry has either "name" or "id", and either the data fields or "entries"; a reader tells the
// kinds apart by which keys are there. A table without entries gives [].
Json resourceEntries(const std::vector<ResourceEntryDump>& entries) {
    Json list = Json::array();
    for (const ResourceEntryDump& entry : entries) {
        Json object = Json::object();
        if (entry.named) {
            object["name"] = latin1ToUtf8(entry.name);
        } else {
            object["id"] = entry.id;
        }
        if (entry.leaf) {
            object["offset_to_data"] = entry.offsetToData;
            object["size"] = entry.size;
            object["code_page"] = entry.codePage;
            // The key is kept with null when no hash was collected, so every leaf has the same
            // four keys.
            object["sha256"] = entry.sha256 ? Json(*entry.sha256) : Json(nullptr);
        } else {
            object["entries"] = resourceEntries(entry.entries);
        }
        list.push_back(std::move(object));
    }
    return list;
}

// The keys are written out here instead of coming from fieldKey, because a row holds the header as
// a struct and not as a field list. A braced list in which each element is a pair starting with a
// string becomes an object, which is why every column is a pair.
Json sections(const std::vector<SectionRow>& rows) {
    Json list = Json::array();
    for (const SectionRow& row : rows) {
        const auto& h = row.header;
        list.push_back({{"name", latin1ToUtf8(row.name)},
                        {"virtual_size", h.VirtualSize},
                        {"virtual_address", h.VirtualAddress},
                        {"size_of_raw_data", h.SizeOfRawData},
                        {"pointer_to_raw_data", h.PointerToRawData},
                        {"pointer_to_relocations", h.PointerToRelocations},
                        {"pointer_to_linenumbers", h.PointerToLinenumbers},
                        {"number_of_relocations", h.NumberOfRelocations},
                        {"number_of_linenumbers", h.NumberOfLinenumbers},
                        {"characteristics", h.Characteristics}});
    }
    return list;
}

// The descriptor's fields are laid beside the name in the module's own object, not nested under a
// key of their own.
Json imports(const std::vector<ImportedModuleRow>& modules) {
    Json list = Json::array();
    for (const ImportedModuleRow& module : modules) {
        // The double braces matter: a list holding one pair makes an object with one key, while a
        // single pair of braces would make an array of two strings.
        Json object = {{"name", latin1ToUtf8(module.name)}};
        addFields(object, module.descriptor);
        Json functions = Json::array();
        for (const ImportedFunctionRow& f : module.functions) {
            // Both forms carry the same four keys, with null for what does not apply. A null
            // "ordinal" marks an import by name, a null "name" one by ordinal, so a script need
            // not test for missing keys.
            if (f.byOrdinal) {
                functions.push_back({{"name", nullptr},
                                     {"hint", nullptr},
                                     {"ordinal", f.ordinal},
                                     {"thunk", f.thunk}});
            } else {
                functions.push_back({{"name", latin1ToUtf8(f.name)},
                                     {"hint", f.hint},
                                     {"ordinal", nullptr},
                                     {"thunk", f.thunk}});
            }
        }
        object["functions"] = std::move(functions);
        list.push_back(std::move(object));
    }
    return list;
}

Json exports(const ExportsDump& exports) {
    Json object = {{"name", latin1ToUtf8(exports.name)}, {"base", exports.base}};
    addFields(object, exports.fields);
    Json functions = Json::array();
    for (const ExportedFunctionRow& f : exports.functions) {
        // An empty name stands for a function exported by ordinal only and is written as null, so
        // it cannot be mistaken for a name of no characters.
        functions.push_back(
            {{"ordinal", f.ordinal},
             {"rva", f.rva},
             {"name", f.name.empty() ? Json(nullptr) : Json(latin1ToUtf8(f.name))}});
    }
    object["functions"] = std::move(functions);
    return object;
}

// The type of "entries" depends on the option: a block with 12 entries gives the number 12, or
// with full an array of 12 elements. A script has to know which form it asked for.
Json relocations(const std::vector<RelocationBlockRow>& blocks, bool full) {
    Json list = Json::array();
    for (const RelocationBlockRow& b : blocks) {
        list.push_back({{"virtual_address", b.virtualAddress},
                        {"size_of_block", b.sizeOfBlock},
                        {"entries", full ? Json(b.entries) : Json(b.entries.size())}});
    }
    return list;
}

// The content of a part that was read, or null when the file does not have it.
Json partJson(const FileDump& dump, Part part, const DumpOptions& options) {
    // There is no default label, so compilers that check enum switches can point out a new Part
    // that has no case here. The header parts, the directories and the sections always give an
    // object or an array; the others are optional in the dump and give null when absent.
    switch (part) {
        case Part::Dos:
            return fieldsObject(dump.dos);
        case Part::FileHeader:
            return fieldsObject(dump.fileHeader);
        case Part::OptionalHeader:
            return fieldsObject(dump.optionalHeader);
        case Part::DataDirectories: {
            Json list = Json::array();
            // Entries of zero are written too, because an element's position in the list is its
            // directory index.
            for (const auto& entry : dump.dataDirectories) {
                list.push_back({{"rva", entry.VirtualAddress}, {"size", entry.Size}});
            }
            return list;
        }
        case Part::Sections:
            return sections(dump.sections);
        case Part::Imports:
            return dump.imports ? imports(*dump.imports) : Json(nullptr);
        case Part::Exports:
            return dump.exports ? exports(*dump.exports) : Json(nullptr);
        case Part::BoundImports: {
            if (!dump.boundImports) return nullptr;
            Json list = Json::array();
            for (const BoundImportRow& row : *dump.boundImports) {
                Json object = fieldsObject(row.fields);
                object["module_name"] = latin1ToUtf8(row.moduleName);
                list.push_back(std::move(object));
            }
            return list;
        }
        case Part::Iat:
            return dump.iat ? Json(*dump.iat) : Json(nullptr);
        case Part::Resources:
            return dump.resources ? resourceEntries(*dump.resources) : Json(nullptr);
        case Part::Relocations:
            return dump.relocations ? relocations(*dump.relocations, options.fullRelocations)
                                    : Json(nullptr);
        case Part::Debug: {
            if (!dump.debug) return nullptr;
            Json list = Json::array();
            for (const auto& entry : *dump.debug) list.push_back(fieldsObject(entry));
            return list;
        }
        case Part::Tls:
            return dump.tls ? fieldsObject(*dump.tls) : Json(nullptr);
        case Part::Clr:
            return dump.clr ? fieldsObject(*dump.clr) : Json(nullptr);
    }
    // Reached only by a value that is none of the enumerators above.
    return nullptr;
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool isUtf8(const std::string& text) {
    // Decodes one character per round and checks the code point as well as the byte pattern. The
    // bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9, which is in range for two bytes. Empty text
    // passes.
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
            // A continuation byte (0x80 to 0xBF) where a character should start, or a lead of 0xF8
            // and above.
            return false;
        }
        // Guards the reads of the loop below against a sequence cut off by the end of the text.
        // The subtraction cannot wrap, since i is below the size here.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        // Indexed by the sequence length, which is 2 to 4 at this point; the first two elements
        // only fill the places before it. C0 80 decodes to 0, below 0x80, and is refused as
        // overlong; ED A0 80 decodes to 0xD800, a surrogate.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

// Takes each byte as the code point of the same number, so any bytes become valid UTF-8 and no two
// inputs give the same text. Names in a PE file have no declared encoding, and the JSON needs
// valid UTF-8. The byte E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the test below and be
        // copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (u >> 6));
            text += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return text;
}

// Builds the record in a fixed order of steps: the file, its parts as partNames lists them, then
// the errors. A dump that failed as a whole takes the same path, so its record has the same outer
// keys.
Json toJson(const FileDump& dump, const DumpOptions& options) {
    // A path is the user's own text, UTF-8 on any current system; only a path that is not
    // UTF-8 is taken byte for byte like the names inside a file.
    Json object = {{"file", isUtf8(dump.file) ? dump.file : latin1ToUtf8(dump.file)},
                   {"bits", dump.bits}};
    // A part whose component has an error is null even when the dump holds some of its content.
    // Null alone therefore does not tell an absent part from a failed one; "errors" does.
    for (const PartName& name : partNames()) {
        if (!options.wants(name.part)) continue;
        object[std::string(name.key)] = dump.errorOf(componentOf(name.part)) != nullptr
                                            ? Json(nullptr)
                                            : partJson(dump, name.part, options);
    }
    // Every error is reported, also one of a part left out of the output (the headers
    // are always read).
    Json errors = Json::object();
    // Keyed by component, so a second error of the same component would replace the first. The
    // sentence of the error is not written: scripts get the class and the two numbers. With no
    // errors the object is {}, and the key is still there.
    for (const ComponentError& error : dump.errors) {
        errors[error.component] = {
            {"class", error.className},
            {"unit", error.unit ? Json(*error.unit) : Json(nullptr)},
            {"location", error.location ? Json(*error.location) : Json(nullptr)}};
    }
    object["errors"] = std::move(errors);
    return object;
}

// Without an indent argument the record is written on a single line, and line breaks inside
// strings are escaped, so the newline added here is the only one and separates the records. It
// appends, leaving what the caller already has in the string.
void appendJson(std::string& out, const FileDump& dump, const DumpOptions& options) {
    out += toJson(dump, options).dump();
    out += '\n';
}

}  // namespace kesto
