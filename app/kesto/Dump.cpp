// kesto dump: everything the library reads, as text or JSON.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>

#include "Commands.h"
#include "DumpText.h"
#include "Parallel.h"
#include "StandardInput.h"

namespace kesto {
using namespace Kesto::Report;

namespace {

struct DumpArguments {
    bool json = false;
    std::vector<std::string> only;
    std::string relocations = "count";
    unsigned jobs = 0;  // 0: one per core
    std::vector<std::string> files;
};

// What one input gives: its output, the lines for standard error, and whether it failed.
struct Outcome {
    std::string out;
    std::string err;
    bool failed = false;
};

std::string errorLine(const std::string& file, const std::string& message) {
    return "kesto dump: " + printable(file) + ": " + message + "\n";
}

Outcome dumpInput(const std::string& path, const std::string& shown, const DumpOptions& options,
                  bool json) {
    Outcome outcome;
    const FileDump dump = collectInput(path, shown, options);
    if (dump.inputError) {
        outcome.failed = true;
        outcome.err = errorLine(shown, dump.inputError->message);
        // In JSON every input has its record, so that a script sees each one.
        if (json) appendJson(outcome.out, dump, options);
        return outcome;
    }
    if (json) {
        appendJson(outcome.out, dump, options);
    } else {
        appendText(outcome.out, dump, options);
    }
    // Without its headers nothing of the file could really be read: the dump shows
    // what there is, and the file counts as failed.
    for (const char* component : {"dos", "pe_header"}) {
        if (const ComponentError* error = dump.errorOf(component)) {
            outcome.err += errorLine(shown, error->message);
            outcome.failed = true;
        }
    }
    return outcome;
}

int run(const DumpArguments& arguments) {
    DumpOptions options;
    if (!arguments.only.empty()) {
        options.parts.reset();
        options.partsNamed = true;
        for (const std::string& key : arguments.only) {
            options.parts.set(static_cast<std::size_t>(*partByKey(key)));
        }
    }
    options.fullRelocations = arguments.relocations == "full";

    StandardInputFile standardInput;
    // Standard input is copied before the threads start: it is read once, in order.
    std::string stdinError;
    std::optional<std::string> stdinPath;
    for (const std::string& file : arguments.files) {
        if (file == "-") {
            stdinPath = standardInput.path(stdinError);
            break;
        }
    }

    int status = kExitOk;
    const unsigned jobs = arguments.jobs == 0 ? defaultJobs() : arguments.jobs;
    // A result is the input's text, far smaller than the input: many may wait. With 4
    // per thread, Wine's 648 DLLs took 40% longer on 15 threads than with 16, the other
    // threads idle while shell32.dll was read.
    forEachInOrder(
        arguments.files.size(), jobs, 16,
        [&](std::size_t i) {
            const std::string& file = arguments.files[i];
            if (file != "-") return dumpInput(file, file, options, arguments.json);
            if (stdinPath) return dumpInput(*stdinPath, file, options, arguments.json);
            FileDump dump;
            dump.file = file;
            dump.inputError = ComponentError{"input", "CannotOpenFile", {}, {}, stdinError, {}};
            Outcome outcome{{}, errorLine(file, stdinError), true};
            if (arguments.json) appendJson(outcome.out, dump, options);
            return outcome;
        },
        [&](std::size_t, Outcome outcome) {
            std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
            if (!outcome.err.empty()) {
                // What went before on standard output stays before the message on a terminal.
                std::fflush(stdout);
                std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
            }
            if (outcome.failed) status = kExitSomeInputFailed;
        });
    std::fflush(stdout);
    return status;
}

}  // namespace

std::function<int()> registerDump(CLI::App& app) {
    auto arguments = std::make_shared<DumpArguments>();
    CLI::App* dump = app.add_subcommand(
        "dump", "Print the headers and directories of PE files, as text or JSON");
    dump->footer(
        "Each file is read through every read operation of the library. A directory whose\n"
        "read fails is shown with its error (class, unit, location and a sentence) and the\n"
        "dump goes on. With --json every input gets its object, also one that is no PE image.\n"
        "\n"
        "Exit status:\n"
        "  0  every file was dumped\n"
        "  1  some file is missing, is no PE image or has headers that could not be read\n"
        "  2  usage error");
    dump->add_flag("--json", arguments->json,
                   "One JSON object per file and line instead of text tables");
    std::vector<std::string> keys;
    for (const PartName& name : partNames()) keys.emplace_back(name.key);
    std::string partList;
    for (const std::string& key : keys) partList += (partList.empty() ? "" : ",") + key;
    dump->add_option("--only", arguments->only,
                     "Show only these parts, separated by commas (the JSON keys): " + partList +
                         ". Resources and the IAT are shown in full only when named here")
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
    dump->add_option("-j,--jobs", arguments->jobs,
                     "Read N files at once (default: one per core); the output is the same")
        ->type_name("N")
        ->check(CLI::Range(0u, 1024u).description(""));
    dump->add_option("FILE", arguments->files, "PE files to dump; - reads standard input")
        ->required()
        ->type_name("FILE");
    return [arguments] { return run(*arguments); };
}

}  // namespace kesto
