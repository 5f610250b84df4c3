// The JSON form of a dump: one object per file, with the schema the README describes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "DumpModel.h"

namespace kesto {

using Json = nlohmann::ordered_json;

// The object of one file: "file" (the path as given), "bits", one key for each part that `options`
// asks for (null when the file does not have it or its read failed) and "errors".
Json toJson(const FileDump& dump, const DumpOptions& options);

// Appends the object of one file to `out` on one line.
void appendJson(std::string& out, const FileDump& dump, const DumpOptions& options);

// Bytes read from a file as JSON text: each byte stands for the code point of the same
// value (Latin-1), so every byte string is valid and comes back byte for byte. The
// resource reader keeps the low 8 bits of each UTF-16 unit, which is exactly this.
std::string latin1ToUtf8(const std::string& bytes);

}  // namespace kesto
