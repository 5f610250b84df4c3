// What the WebAssembly module's bindings share: the calls' results, {value} or {error}.
#pragma once

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <exception>
#include <stdexcept>

namespace Kesto::Js {

using emscripten::val;

// A deletion of a resource that is not there (the edit's removeResource found nothing).
class NothingToDelete : public std::runtime_error {
  public:
    NothingToDelete() : std::runtime_error("no such resource to delete") {}
};

// What an exception says, for the JavaScript side to throw as its own Error: the
// library's classes with their numbers and sentence; anything else by its kind.
val errorOf(const std::exception_ptr& error);

// Runs `work`, giving {value} or {error}: an exception never crosses into JavaScript,
// where the frames it leaves would not be unwound.
template <typename Work>
val guarded(Work&& work) {
    val result = val::object();
    try {
        result.set("value", work());
    } catch (...) {
        result.set("error", errorOf(std::current_exception()));
    }
    return result;
}

}  // namespace Kesto::Js
