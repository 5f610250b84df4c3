// kesto dump: everything the library reads, as text or JSON.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "DumpCollect.h"
#include "DumpJson.h"
#include "DumpText.h"

namespace kesto {
namespace {

struct DumpArguments {
    bool json = false;
    std::vector<std::string> only;
    std::string relocations = "count";
    std::vector<std::string> files;
};

void writeOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void reportError(const std::string& file, const std::string& message) {
    // What went before on standard output stays before the message on a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "kesto dump: %s: %s\n", file.c_str(), message.c_str());
}

// Why createPeFile found no PE file at `path`.
std::string whyNotPe(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "is a directory";
    if (!std::ifstream(path, std::ios::binary)) return "cannot be opened";
    return "not a PE32 image for i386 or a PE32+ image for AMD64 or Itanium";
}

std::string describe(const ComponentError& error) {
    std::string text = error.className;
    if (error.unit) text += ", unit " + std::to_string(*error.unit);
    if (error.location) text += ", location " + std::to_string(*error.location);
    return text;
}

int run(const DumpArguments& arguments) {
    DumpOptions options;
    if (!arguments.only.empty()) {
        options.parts.reset();
        for (const std::string& key : arguments.only) {
            options.parts.set(static_cast<std::size_t>(*partByKey(key)));
        }
    }
    options.fullRelocations = arguments.relocations == "full";

    int status = kExitOk;
    std::string out;
    for (const std::string& path : arguments.files) {
        const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFile(path);
        if (!file) {
            reportError(path, whyNotPe(path));
            status = kExitSomeInputFailed;
            continue;
        }
        const FileDump dump = collectDump(*file, options);
        out.clear();
        if (arguments.json) {
            appendJson(out, dump, options);
        } else {
            appendText(out, dump, options);
        }
        writeOut(out);
        // Without its headers nothing of the file could really be read: the dump shows
        // what there is, and the file counts as failed.
        for (const char* component : {"dos", "pe_header"}) {
            if (const ComponentError* error = dump.errorOf(component)) {
                reportError(path, std::string("the ") + (component[0] == 'd' ? "DOS" : "PE") +
                                      " header could not be read: " + describe(*error));
                status = kExitSomeInputFailed;
            }
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

std::function<int()> registerDump(CLI::App& app) {
    auto arguments = std::make_shared<DumpArguments>();
    CLI::App* dump = app.add_subcommand(
        "dump", "Print the headers and directories of PE files, as text or JSON");
    dump->footer(
        "Each file is read through every read operation of the library. A directory whose "
        "read fails is shown with its error (class, unit, location) and the dump goes on.\n"
        "Exit status: 0 when every file was dumped, 1 when some file is not a PE file, "
        "could not be opened or has headers that could not be read, 2 for a usage error.");
    dump->add_flag("--json", arguments->json,
                   "One JSON object per file and line instead of text tables");
    std::vector<std::string> keys;
    for (const PartName& name : partNames()) keys.emplace_back(name.key);
    std::string partList;
    for (const std::string& key : keys) partList += (partList.empty() ? "" : ",") + key;
    dump->add_option("--only", arguments->only,
                     "Show only these parts, separated by commas (the JSON keys): " + partList)
        ->delimiter(',')
        // One list per occurrence, so that the file names after it are not taken as parts.
        ->allow_extra_args(false)
        ->check(CLI::IsMember(keys).description(""))
        ->type_name("PARTS");
    dump->add_option("--relocations", arguments->relocations,
                     "count: entries per relocation block; full: every entry")
        ->check(CLI::IsMember({"count", "full"}).description(""))
        ->type_name("count|full")
        ->capture_default_str();
    dump->add_option("files", arguments->files, "PE files to dump")->required()->type_name("FILE");
    return [arguments] { return run(*arguments); };
}

}  // namespace kesto
