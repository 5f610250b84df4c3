// The order of a thread's exit in the static mingw-w64 runtime (GCC's emulated TLS with
// the posix thread model): the destructors of its thread_local objects must run before
// their storage is freed.
//
// Both are work that winpthreads does at a thread's exit, one pthread key destructor
// each, in the order the keys were made: emulated TLS frees the thread's storage in its
// key's destructor, and libstdc++ runs the thread_local destructors in its own. Emulated
// TLS makes its key at the first use of any thread_local, which comes before the first
// destructor is registered, so left alone every thread_local object was destroyed in
// freed memory. Registering a destructor (that does nothing) before any thread_local is
// used makes libstdc++'s key first. Elsewhere this unit is empty.
#if defined(__MINGW32__) && !defined(__clang__)

#include <cxxabi.h>

namespace {

void nothing(void*) {}

}  // namespace

// Before the program's own constructors, and kept in every program that links the
// library by the linker option lib/CMakeLists.txt adds for it.
extern "C" __attribute__((constructor(101))) void kesto_thread_exit_destructors_first() {
    __cxxabiv1::__cxa_thread_atexit(nothing, nullptr, nullptr);
}

#endif
