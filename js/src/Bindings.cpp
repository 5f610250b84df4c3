// The WebAssembly module of the npm package kesto: the library's report and edits for
// JavaScript. It converts values and nothing more; what a field means, what an edit
// changes and the sentence of an error are the library's. The package's JavaScript
// reads and writes the files (atomically, beside the target): this side sees bytes only.
#include "Bindings.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kesto/ErrorText.h>
#include <kesto/Exceptions.h>
#include <kesto/buffer/ImageBytes.h>
#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>
#include <kesto/report/DumpModel.h>
#include <kesto/report/DumpNames.h>

namespace Kesto::Js {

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

// The block the JavaScript side writes the next dump's input into, straight into the
// module's memory (dumpBuffer), left uninitialised: every byte is written over before
// the dump reads it, and the dump reads it in place.
struct PendingInput {
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};
PendingInput& pendingInput() {
    static PendingInput pending;
    return pending;
}

// Where in the module's memory the next dump's `size` bytes of input go (the
// JavaScript side writes them there); 0 when the memory cannot hold them.
std::uintptr_t dumpBuffer(std::size_t size) {
    PendingInput& pending = pendingInput();
    pending = PendingInput();
    try {
        // One byte at least, so that an empty input has an address too.
        pending.bytes.reset(new std::uint8_t[std::max<std::size_t>(size, 1)]);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    pending.size = size;
    return reinterpret_cast<std::uintptr_t>(pending.bytes.get());
}

// The line `kesto dump --json` prints for the pending input, shown as `shown`.
val dumpJson(const std::string& shown, const val& keys, bool fullRelocations) {
    return guarded([&] {
        const PendingInput input = std::exchange(pendingInput(), PendingInput());
        if (!input.bytes) throw std::invalid_argument("no input to dump");
        const Report::DumpOptions options = dumpOptions(keys, fullRelocations);
        const Report::FileDump dump = Report::collectBytes(
            ImageBytes(input.bytes, input.bytes.get(), input.size), shown, options);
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

// The names of the library's exception classes, for the package's Error subclasses: one
// a line, the class of code N on line N. One string, not an array of objects: the
// package loads a millisecond sooner.
std::string exceptionClasses() {
    std::string names;
    for (std::int32_t code = 1;; ++code) {
        const std::string_view name = exceptionClassName(code);
        if (name == exceptionClassName(0)) break;
        if (code > 1) names += '\n';
        names += name;
    }
    return names;
}

}  // namespace

EMSCRIPTEN_BINDINGS(kesto) {
    emscripten::function("exceptionClasses", &exceptionClasses);
    emscripten::function("dumpJson", &dumpJson);
    emscripten::function("resourceTypeOfWord", &resourceTypeOfWord);
}

}  // namespace Kesto::Js

// Where the next dump's `size` bytes of input go in the module's memory, as the
// module's own export (`_kesto_dumpBuffer`); 0 when the memory cannot hold them.
extern "C" EMSCRIPTEN_KEEPALIVE std::uintptr_t kesto_dumpBuffer(std::size_t size) {
    return Kesto::Js::dumpBuffer(size);
}
