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

namespace Kesto::Tool {
namespace {

// A terminal gets a progress bar, a file or pipe a line per input.
bool standardErrorIsTerminal() {
#ifdef _WIN32
    // Standard error is tested because the progress goes there: with standard output redirected to
    // a file, the bar still shows as long as standard error is a terminal.
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

// Only declares the options; the work happens in the returned function, which must be called after
// the command line is parsed, since it reads what the parse stored. It should run once, because it
// appends to the type list.
std::function<int()> registerExtract(CLI::App& app) {
    auto* command = app.add_subcommand("extract", "Write the resources of PE files out as files");
    command->footer(
        "Without --type, icon groups become .ico files and cursor groups .cur files, one per\n"
        "group and language; with --raw and no --type, icon and cursor images are written too.\n"
        "Files are named <input>_<type>_<id or name>_<language>.<ext>; an input whose base\n"
        "name another input had is named with its folders (two+tool.exe). The path of each\n"
        "file written goes to standard output, progress and a summary to standard error.\n"
        "\n"
        "Exit status:\n"
        "  0  every input was read and every file written\n"
        "  1  some input could not be read (missing, no PE image, damaged headers or\n"
        "     resource directory) or some file not written\n"
        "  2  usage error\n");

    // CLI11 keeps references to the variables bound below and fills them after this function has
    // returned, so they live on the heap. The returned function shares their ownership and must be
    // kept until parsing is over.
    auto options = std::make_shared<Extract::ExtractOptions>();
    auto typeTexts = std::make_shared<std::vector<std::string>>();
    auto languageText = std::make_shared<std::string>();

    command
        ->add_option("-o,--output", options->outputDir,
                     "Directory the files go to, made when missing (default: the current one)")
        ->type_name("DIR");
    // Repeated uses and comma lists collect into one vector: "--type icon,PNG --type 16" gives
    // three texts.
    command
        ->add_option("--type", *typeTexts,
                     "Type to write, one per use or a comma list: a number, a word (icon,\n"
                     "group_icon, cursor, group_cursor, bitmap, manifest, version, string, ...),\n"
                     "all, or a type name as stored in capitals (PNG); name:TEXT for any other")
        ->type_name("TYPE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',')
        // One value or list per use, so that the file names after it stay file names.
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                // An empty string accepts the value, any other text is the error shown. "PNG"
                // passes, while "4294967296" is refused because it does not fit 32 bits.
                return Extract::parseTypeChoice(text)
                           ? std::string()
                           : "not a resource type: " + text + " (a stored type name with small " +
                                 "letters is written name:" + text + ")";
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
                return Extract::parseLanguage(text) ? std::string() : "not a language id: " + text;
            },
            ""));
    // The inner optional keeps "not given" apart from an explicit 0, which the range accepts.
    auto jobs = std::make_shared<std::optional<unsigned>>();
    command
        ->add_option("-j,--jobs", *jobs,
                     "Read N files at once (default: one per core, or 1 while a progress bar is\n"
                     "shown on a terminal); what is written and printed is the same")
        ->type_name("N")
        ->check(CLI::Range(0u, 1024u).description(""));
    command->add_option("FILE", options->inputs, "PE files to read")->required()->type_name("FILE");

    return [options, typeTexts, languageText, jobs] {
        // The dereference relies on the option's validator, which has already run the same parse
        // on each text.
        for (const std::string& text : *typeTexts) {
            options->types.push_back(*Extract::parseTypeChoice(text));
        }
        // Empty text means the option was not given, since parseLanguage refuses an empty value;
        // "0x409" becomes 1033.
        if (!languageText->empty()) options->language = Extract::parseLanguage(*languageText);
        // One test decides both the default thread count and the bar, so they agree. Without -j, a
        // terminal gives 1 and a pipe 0; an explicit "-j 8" holds in both cases.
        const bool terminal = standardErrorIsTerminal();
        // The bar names the input being read: it stays in step with one thread only.
        options->jobs = jobs->value_or(terminal ? 1u : 0u);
        return Extract::runExtract(*options, std::cout, std::cerr, terminal);
    };
}

}  // namespace Kesto::Tool
