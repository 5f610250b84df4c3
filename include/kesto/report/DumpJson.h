// The JSON form of a dump: one object per file, with the schema the README describes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kesto/report/DumpModel.h>

namespace Kesto::Report {

// Where the schema's values go, one call per value in document order: the JSON text of
// `kesto dump --json`, or (in the Python module) the objects that parsing that text
// gives. The schema is written once, in writeDump, for every sink.
class DumpWriter {
  public:
    virtual ~DumpWriter() = default;

    virtual void beginObject() = 0;
    virtual void endObject() = 0;
    virtual void beginArray() = 0;
    virtual void endArray() = 0;
    // The key of the next value; ASCII names of this tool.
    virtual void key(std::string_view name) = 0;
    virtual void number(std::uint64_t value) = 0;
    virtual void null() = 0;
    virtual void real(double value) = 0;
    virtual void boolean(bool value) = 0;
    // Bytes from a file: each byte is the code point of its value (Latin-1), so every
    // byte string is valid text and comes back byte for byte. The resource reader keeps
    // the low 8 bits of each UTF-16 unit, which is exactly this.
    virtual void bytes(std::string_view text) = 0;
    // Text that is UTF-8 already.
    virtual void utf8(std::string_view text) = 0;

    template <typename Value>
    void member(std::string_view name, const Value& value) {
        key(name);
        number(value);
    }
};

// Writes the object of one file: "file" (the path as given), "bits", one key for each
// part that `options` asks for (null when the file does not have it or its read failed)
// and "errors".
void writeDump(DumpWriter& writer, const FileDump& dump, const DumpOptions& options);

// Appends the object of one file to `out` as JSON, on one line ended by a newline.
void appendJson(std::string& out, const FileDump& dump, const DumpOptions& options);

}  // namespace Kesto::Report
