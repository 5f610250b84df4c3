// kesto dump: everything the library reads, as text or JSON.
#include <CLI/CLI.hpp>

#include "Commands.h"

namespace kesto {

std::function<int()> registerDump(CLI::App& app) {
    app.add_subcommand("dump", "Print the headers and directories of PE files");
    return [] { return kExitOk; };
}

}  // namespace kesto
