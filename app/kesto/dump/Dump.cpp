// kesto dump: everything the library reads, as text or JSON.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>

#include "Commands.h"
#include "DumpText.h"
#include "Parallel.h"
#include "StandardInput.h"

namespace Kesto::Tool {
using namespace Kesto::Report;

namespace {

struct DumpArguments {
    bool json = false;
    std::vector<std::string> only;
    std::string relocations = "count";
    unsigned jobs = 0;  // 0: one per core
    std::vector<std::string> files;
};

// What one input gives: its JSON or text, or for a text larger than kHeldText the dump
// whose text is written as it is made when its turn comes; the lines for standard error;
// and whether it failed.
struct Outcome {
    std::string out;
    std::optional<FileDump> text;
    std::string err;
    bool failed = false;
};

// Text up to this size is made on a worker's thread and handed on whole, as the JSON
// is; the text of a larger dump is made again where it is written, piece by piece, so
// that no more than this is held for any file.
constexpr std::size_t kHeldText = std::size_t{4} << 20;

struct TextTooLarge {};

std::string errorLine(const std::string& file, const std::string& message) {
    return "kesto dump: " + printable(file) + ": " + message + "\n";
}

Outcome dumpInput(const std::string& path, const std::string& shown, const DumpOptions& options,
                  bool json) {
    Outcome outcome;
    FileDump dump = collectInput(path, shown, options);
    if (dump.inputError) {
        outcome.failed = true;
        outcome.err = errorLine(shown, dump.inputError->message);
        // In JSON every input has its record, so that a script sees each one.
        if (json) appendJson(outcome.out, dump, options);
        return outcome;
    }
    // Without its headers nothing of the file could really be read: the dump shows
    // what there is, and the file counts as failed.
    for (const char* component : {"dos", "pe_header"}) {
        if (const ComponentError* error = dump.errorOf(component)) {
            outcome.err += errorLine(shown, error->message);
            outcome.failed = true;
        }
    }
    if (json) {
        appendJson(outcome.out, dump, options);
    } else {
        try {
            TextOut out([&](std::string_view piece) {
                if (outcome.out.size() + piece.size() > kHeldText) throw TextTooLarge{};
                outcome.out += piece;
            });
            writeText(out, dump, options);
            out.flush();
        } catch (const TextTooLarge&) {
            std::string().swap(outcome.out);
            outcome.text.emplace(std::move(dump));
        }
    }
    return outcome;
}

// dumpInput, with a failure to allocate memory told as the input's error: the run goes
// on with the next input.
Outcome dumpOrReport(const std::string& path, const std::string& shown, const DumpOptions& options,
                     bool json) {
    try {
        return dumpInput(path, shown, options, json);
    } catch (const std::bad_alloc&) {
        return Outcome{{}, std::nullopt, errorLine(shown, "out of memory"), true};
    }
}

// Writes the text of `dump` to standard output as it is made. Out of memory part way,
// the text stops where it got to and the input counts as failed.
void writeTextOut(Outcome& outcome, const DumpOptions& options) {
    TextOut out([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    try {
        writeText(out, *outcome.text, options);
    } catch (const std::bad_alloc&) {
        outcome.err += errorLine(outcome.text->file, "out of memory");
        outcome.failed = true;
    }
    out.flush();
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
    const unsigned jobs = arguments.jobs == 0 ? Tools::defaultJobs() : arguments.jobs;
    // A result is the input's text, far smaller than the input: many may wait. With 4
    // per thread, Wine's 648 DLLs took 40% longer on 15 threads than with 16, the other
    // threads idle while shell32.dll was read.
    Tools::forEachInOrder(
        arguments.files.size(), jobs, 16,
        // Of the files inside the window the larger first: a file takes time by its size.
        [&](std::size_t i) -> std::uint64_t {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(arguments.files[i], error);
            return error ? 0 : size;
        },
        [&](std::size_t i) {
            const std::string& file = arguments.files[i];
            if (file != "-") return dumpOrReport(file, file, options, arguments.json);
            if (stdinPath) return dumpOrReport(*stdinPath, file, options, arguments.json);
            FileDump dump;
            dump.file = file;
            dump.inputError = ComponentError{"input", "CannotOpenFile", {}, {}, stdinError, {}};
            Outcome outcome{{}, std::nullopt, errorLine(file, stdinError), true};
            if (arguments.json) appendJson(outcome.out, dump, options);
            return outcome;
        },
        [&](std::size_t, Outcome outcome) {
            std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
            if (outcome.text) writeTextOut(outcome, options);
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

}  // namespace Kesto::Tool
