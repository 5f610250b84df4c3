// The JSON form of a dump: one object per file, with the schema the README describes.
#pragma once

#include <string>

#include "DumpModel.h"

namespace kesto {

// Appends the object of one file to `out`, on one line ended by a newline: "file" (the
// path as given), "bits", one key for each part that `options` asks for (null when the
// file does not have it or its read failed) and "errors".
void appendJson(std::string& out, const FileDump& dump, const DumpOptions& options);

}  // namespace kesto
