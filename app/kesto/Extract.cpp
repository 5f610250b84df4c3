// kesto extract: icon groups, cursors and any resource written out as files.
#include <CLI/CLI.hpp>

#include "Commands.h"

namespace kesto {

std::function<int()> registerExtract(CLI::App& app) {
    app.add_subcommand("extract", "Write the resources of PE files out as files");
    return [] { return kExitOk; };
}

}  // namespace kesto
