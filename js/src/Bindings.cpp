// The WebAssembly module of the npm package kesto: the library's report and edits for
// JavaScript. It converts values and nothing more; what a field means, what an edit
// changes and the sentence of an error are the library's. The package's JavaScript
// reads and writes the files (atomically, beside the target): this side sees bytes only.
#include "Bindings.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <kesto/ErrorText.h>
#include <kesto/Exceptions.h>
#include <kesto/PeFile.h>
#include <kesto/buffer/ImageBytes.h>
#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>
#include <kesto/report/DumpModel.h>
#include <kesto/report/DumpNames.h>

namespace Kesto::Js {

std::vector<std::uint8_t> bytesOf(const val& array) {
    std::vector<std::uint8_t> bytes(array["length"].as<std::size_t>());
    val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<void>("set", array);
    return bytes;
}

MemoryFile::MemoryFile(const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(kPath, "wb");
    if (file == nullptr) throw std::bad_alloc();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::remove(kPath);
        throw std::bad_alloc();
    }
}

MemoryFile::~MemoryFile() { std::remove(kPath); }

val errorOf(const std::exception_ptr& error) {
    val out = val::object();
    try {
        std::rethrow_exception(error);
    } catch (const Exceptions::KestoException& e) {
        out.set("className", std::string(exceptionClassName(e.getErrorCode())));
        out.set("code", e.getErrorCode());
        out.set("unit", e.getUnitNumber());
        out.set("location", e.getLocationNumber());
        out.set("message", std::string(errorText(e)));
    } catch (const std::invalid_argument& e) {
        out.set("className", std::string("TypeError"));
        out.set("message", std::string(e.what()));
    } catch (const std::bad_alloc&) {
        out.set("className", std::string("RangeError"));
        out.set("message", std::string("out of memory"));
    } catch (const std::exception& e) {
        out.set("className", std::string("Error"));
        out.set("message", std::string(e.what()));
    }
    return out;
}

namespace {
// The options of a dump of the parts named by `keys` (an array of the JSON's part keys;
// every part when empty).
Report::DumpOptions dumpOptions(const val& keys, bool fullRelocations) {
    Report::DumpOptions options;
    const auto count = keys["length"].as<std::size_t>();
    if (count > 0) {
        options.parts.reset();
        options.partsNamed = true;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string key = keys[i].as<std::string>();
            const std::optional<Report::Part> part = Report::partByKey(key);
            if (!part) throw std::invalid_argument("no part named '" + key + "'");
            options.parts.set(static_cast<std::size_t>(*part));
        }
    }
    options.fullRelocations = fullRelocations;
    return options;
}

// The line `kesto dump --json` prints for these bytes, the file shown as `shown`.
val dumpJson(const val& bytes, const std::string& shown, const val& keys, bool fullRelocations) {
    return guarded([&] {
        const Report::DumpOptions options = dumpOptions(keys, fullRelocations);
        std::vector<std::uint8_t> input = bytesOf(bytes);
        const std::unique_ptr<PeFile> file =
            createPeFileOfAnyMachine(ImageBytes(std::move(input)), shown);
        Report::FileDump dump;
        if (file) {
            dump = Report::collectDump(*file, options);
        } else {
            // No image: the reason is found from the bytes as a file.
            const MemoryFile scratch(bytesOf(bytes));
            dump = Report::collectInput(scratch.path(), shown, options);
        }
        std::string out;
        Report::appendJson(out, dump, options);
        return val(out);
    });
}

// The id of a resource type word in any case ("icon", "RCDATA"), or -1: the words are
// the library's, those of kesto extract and kesto edit.
std::int32_t resourceTypeOfWord(const std::string& word) {
    const std::optional<std::uint32_t> id = Report::resourceTypeOfWord(word);
    return id ? static_cast<std::int32_t>(*id) : -1;
}

// The library's exception classes, [{code, name}], for the package's Error subclasses.
val exceptionClasses() {
    val classes = val::array();
    for (std::int32_t code = 1;; ++code) {
        const std::string_view name = exceptionClassName(code);
        if (name == exceptionClassName(0)) break;
        val entry = val::object();
        entry.set("code", code);
        entry.set("name", std::string(name));
        classes.call<void>("push", entry);
    }
    return classes;
}

}  // namespace

EMSCRIPTEN_BINDINGS(kesto) {
    emscripten::function("exceptionClasses", &exceptionClasses);
    emscripten::function("dumpJson", &dumpJson);
    emscripten::function("resourceTypeOfWord", &resourceTypeOfWord);
}

}  // namespace Kesto::Js
