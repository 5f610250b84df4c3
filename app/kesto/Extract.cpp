// kesto extract: icon groups, cursors and any resource written out as files.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "Commands.h"
#include "ExtractRun.h"

namespace kesto {
namespace {

// A terminal gets a progress bar, a file or pipe a line per input.
bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

// Adds the subcommand to `app` and returns the action that runs it. CLI11 writes the parsed values
// through references into the shared objects below, and the returned function holds those objects,
// so keep it until parsing is done and call it only afterwards.
std::function<int()> registerExtract(CLI::App& app) {
    auto* command = app.add_subcommand("extract", "Write the resources of PE files out as files");
    command->footer(
        "Without --type, icon groups become .ico files and cursor groups .cur files, one per\n"
        "group and language; with --raw and no --type, icon and cursor images are written too.\n"
        "Files are named <input>_<type>_<id or name>_<language>.<ext>; the path of each file\n"
        "written goes to standard output, progress and a summary to standard error.\n");

    auto options = std::make_shared<extract::ExtractOptions>();
    // Types and language are kept as text while parsing and turned into options only when the
    // action runs.
    auto typeTexts = std::make_shared<std::vector<std::string>>();
    auto languageText = std::make_shared<std::string>();

    command
        ->add_option("-o,--output", options->outputDir,
                     "Directory the files go to, made when missing (default: the current one)")
        ->type_name("DIR");
    command
        ->add_option("--type", *typeTexts,
                     "Type to write, repeatable: a number, a word (icon, group_icon, cursor,\n"
                     "group_cursor, bitmap, manifest, version, string, ...), all, or a type\n"
                     "name as stored (name:TEXT for a name that looks like a number or a word)")
        ->type_name("TYPE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11 takes an empty string from a validator as acceptance and shows any other
                // string as the error.
                return extract::parseTypeChoice(text) ? std::string()
                                                      : "not a resource type: " + text;
            },
            ""));
    command->add_flag("--raw", options->raw,
                      "Write every resource exactly as stored: no .ico, .cur or .bmp assembly");
    command
        ->add_option("--language", *languageText,
                     "Only resources of this language id (decimal, or hexadecimal after 0x)")
        ->type_name("LANG")
        ->check(CLI::Validator(
            [](std::string& text) {
                return extract::parseLanguage(text) ? std::string() : "not a language id: " + text;
            },
            ""));
    command->add_option("FILE", options->inputs, "PE files to read")->required();

    // Call this once per parse: the types are appended to the shared options, not assigned.
    return [options, typeTexts, languageText] {
        for (const std::string& text : *typeTexts) {
            // The result is dereferenced without a test because the validator on --type has
            // already refused each text that parses to nothing.
            options->types.push_back(*extract::parseTypeChoice(text));
        }
        // Text left empty means --language was not given, and the language in the options keeps
        // its default.
        if (!languageText->empty()) options->language = extract::parseLanguage(*languageText);
        // The terminal test looks at standard error, where progress goes, so piping the list of
        // written paths elsewhere does not turn the bar off.
        return extract::runExtract(*options, std::cout, std::cerr, standardErrorIsTerminal());
    };
}

}  // namespace kesto
