// kesto: see and take apart PE files. `kesto dump` prints what the library reads;
// `kesto extract` writes resources out as files; `kesto edit` changes them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#include "Commands.h"

#ifndef KESTO_VERSION
#define KESTO_VERSION "0.1.0"
#endif

namespace {

int run(int argc, char** argv) {
    CLI::App app{"kesto: read, query, take apart and change PE32 and PE32+ files", "kesto"};
    app.set_version_flag("--version", "kesto " KESTO_VERSION);
    app.require_subcommand(1);
    const auto dump = Kesto::Tool::registerDump(app);
    const auto extract = Kesto::Tool::registerExtract(app);
    const auto edit = Kesto::Tool::registerEdit(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? Kesto::Tool::kExitOk : Kesto::Tool::kExitUsage;
    }
    if (app.got_subcommand("dump")) return dump();
    if (app.got_subcommand("extract")) return extract();
    if (app.got_subcommand("edit")) return edit();
    return Kesto::Tool::kExitUsage;
}

}  // namespace

// The commands report a failure to allocate per input and go on with the next; one that
// still escapes (while the arguments are read, or between inputs) ends the run with one
// line instead of an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("kesto: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kesto: %s\n", error.what());
    }
    return 1;
}
