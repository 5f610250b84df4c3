// kesto edit: set the icon, version information, manifest and any resource of a PE file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <tuple>

#include "Commands.h"
#include "EditRun.h"
#include "ExtractFormats.h"

namespace Kesto::Tool {
namespace {

// TYPE as kesto extract takes it: a number, a type word, or name:TEXT. A bare text that
// is no type word is refused here, where extract would take it as a type name: in an
// edit a misspelt word would otherwise add a type nobody reads.
std::optional<Extract::EntryKey> parseEditType(const std::string& text) {
    const std::optional<Extract::TypeChoice> choice = Extract::parseTypeChoice(text);
    // An edit addresses one type, so the choice that stands for all types is refused along with
    // text that does not parse.
    if (!choice || choice->all) return std::nullopt;
    // The parser returns a named key both for name:TEXT and for a bare word it does not know. The
    // prefix tells them apart: name:ICONS passes, while the misspelt word icno is refused.
    if (choice->key.named && text.rfind("name:", 0) != 0) return std::nullopt;
    return choice->key;
}

// NAME: a number (decimal, or hexadecimal after 0x), name:TEXT, or any other text as
// the name itself.
std::optional<Extract::EntryKey> parseEditName(const std::string& text) {
    if (text.rfind("name:", 0) == 0) {
        // Five characters are the prefix alone, which would give a resource with an empty name.
        if (text.size() == 5) return std::nullopt;
        // Because the prefix is tested before the number, name:16 gives the text 16, while 16 or
        // 0x10 on its own gives the id 16.
        return Extract::EntryKey{true, 0, text.substr(5)};
    }
    if (Extract::looksNumeric(text)) {
        const std::optional<std::uint32_t> id = Extract::parseId(text);
        // Text that looks like a number but does not parse as an id is refused, not taken as a
        // name. Such a name has to be written with name: in front.
        if (!id) return std::nullopt;
        return Extract::EntryKey{false, *id, {}};
    }
    if (text.empty()) return std::nullopt;
    return Extract::EntryKey{true, 0, text};
}

// Resource names are stored as 16-bit units that the library holds as 8-bit text, so a
// name is taken only when it is printable ASCII.
bool isPlainName(const Extract::EntryKey& key) {
    // An id has no text to check.
    if (!key.named) return true;
    for (const char c : key.name) {
        // This refuses bytes from 0x80 up whether char is signed or not: 0xE9 is -23 as a signed
        // char and fails the first test, and 233 as an unsigned one and fails the second.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Like the other check functions here, it returns an empty string for a good value and the message
// otherwise, which is the convention of CLI11 validators.
std::string checkType(const std::string& text) {
    return parseEditType(text) ? std::string()
                               : "not a resource type: " + text +
                                     " (a number, a type word such as icon, version, rcdata, "
                                     "manifest, or name:TEXT)";
}

// Parsing comes first and the character test second, so that a name that parses but holds other
// characters gets the message that says why.
std::string checkName(const std::string& text) {
    const std::optional<Extract::EntryKey> key = parseEditName(text);
    if (!key) return "not a resource name: " + text;
    if (!isPlainName(*key)) return "not a resource name: " + text + " (printable ASCII only)";
    return {};
}

std::string checkStringId(const std::string& text) {
    const std::optional<std::uint32_t> id =
        Extract::looksNumeric(text) ? Extract::parseId(text) : std::nullopt;
    // The bound makes the later cast to 16 bits lossless; without it 65536 would silently become
    // string 0.
    return id && *id <= 0xFFFF ? std::string() : "not a string id (0 to 65535): " + text;
}

// Runs as the validator of --language while the command line is parsed, so the returned action can
// convert the text again without testing it. The bound keeps its cast to 16 bits lossless.
std::string checkLanguage(const std::string& text) {
    const std::optional<std::uint32_t> id = Extract::parseLanguage(text);
    return id && *id <= 0xFFFF ? std::string() : "not a language id (0 to 65535): " + text;
}

// Both results are dereferenced untested. The texts must have passed checkType and checkName,
// which the command's callback sees to before the returned action is run.
Edit::ResourceTarget toTarget(const std::string& type, const std::string& name) {
    return {*parseEditType(type), *parseEditName(name)};
}

}  // namespace

// Declares the subcommand and returns the action that carries it out. The order is fixed:
// register, parse the command line, which fills the variables below and runs the checks, then call
// the action for the exit status.
std::function<int()> registerEdit(CLI::App& app) {
    auto* command = app.add_subcommand("edit", "Change the resources of a PE file");
    command->footer(
        "The file is changed in place unless -o is given; the new file replaces the old one\n"
        "in one step, so an error or an interruption leaves it as it was. Changes are made\n"
        "in this order: --delete-resource, --set-resource, --set-icon, the version options,\n"
        "the manifest options, --set-resource-string. TYPE is a number, a type word (icon,\n"
        "group_icon, version, rcdata, manifest, string, ...) or name:TEXT; NAME a number or\n"
        "a name (name:TEXT for a name that looks like a number).\n"
        "\n"
        "Exit status:\n"
        "  0  the file was changed (or, with --dry-run, would be)\n"
        "  1  the file is missing, no PE image, damaged, signed without --strip-signature,\n"
        "     has no room for the change, or an input (.ico, version number) is bad; the\n"
        "     file is left as it was\n"
        "  2  usage error\n");

    // CLI11 keeps references to these variables and writes to them during parsing, after this
    // function has returned. Shared ownership, copied into both lambdas, keeps them alive until
    // the action has run.
    auto options = std::make_shared<Edit::EditOptions>();
    // Options of several values are first collected as plain text, one pair or tuple for each use,
    // and are converted in the action after the checks.
    auto versionStrings = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    auto resourceStrings = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    auto setResources =
        std::make_shared<std::vector<std::tuple<std::string, std::string, std::string>>>();
    auto deleteResources = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    auto languageText = std::make_shared<std::string>();
    auto iconFile = std::make_shared<std::string>();
    auto fileVersion = std::make_shared<std::string>();
    auto productVersion = std::make_shared<std::string>();
    auto manifestFile = std::make_shared<std::string>();
    auto executionLevel = std::make_shared<std::string>();

    command->add_option("FILE", options->input, "The PE file to change")->required();
    command->add_option("-o,--output", options->output, "Write the result here instead")
        ->type_name("OUT");
    command->add_option("--set-icon", *iconFile, "Replace the first icon group (or add group 1)")
        ->type_name("ICO");
    // Each use takes two arguments, and TakeAll keeps the pairs of repeated uses: two uses with a
    // key and a value each leave two entries in the vector.
    command
        ->add_option("--set-version-string", *versionStrings,
                     "Set a string in every string table of the version resource (repeatable)")
        ->type_name("KEY VALUE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--set-file-version", *fileVersion,
                     "The fixed file version and the FileVersion string")
        ->type_name("X[.Y[.Z[.W]]]");
    command
        ->add_option("--set-product-version", *productVersion,
                     "The fixed product version and the ProductVersion string")
        ->type_name("X[.Y[.Z[.W]]]");
    command->add_option("--application-manifest", *manifestFile, "Set the manifest to this file")
        ->type_name("FILE");
    // The comparison is exact, so asinvoker is refused as a usage error before a file is opened.
    command
        ->add_option("--set-requested-execution-level", *executionLevel,
                     "Set requestedExecutionLevel in the manifest")
        ->type_name("LEVEL")
        ->check(CLI::IsMember({"asInvoker", "highestAvailable", "requireAdministrator"}));
    command
        ->add_option("--set-resource-string", *resourceStrings,
                     "Set string ID of the string tables (repeatable)")
        ->type_name("ID VALUE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--set-resource", *setResources,
                     "Set a resource to the bytes of FILE, adding it when missing (repeatable)")
        ->type_name("TYPE NAME FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--delete-resource", *deleteResources,
                     "Delete a resource with all its languages (repeatable)")
        ->type_name("TYPE NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        ->add_option("--language", *languageText,
                     "Language of new resources (default: the one the file uses, else 1033);\n"
                     "--set-resource and --delete-resource then touch this language only")
        ->type_name("LANG")
        ->check(CLI::Validator(checkLanguage, ""));
    command->add_flag("--strip-signature", options->stripSignature,
                      "Remove the signature, which the change would break");
    command->add_flag("--dry-run", options->dryRun, "Print what would change and write nothing");

    // The values of the options of several values are checked once they are all there,
    // so that the message names the value at fault.
    command->callback([=] {
        // The callback runs inside CLI11's parsing, and ValidationError is one of its parse
        // errors, so a bad value here comes out in the same way as a wrong option.
        for (const auto& [id, value] : *resourceStrings) {
            const std::string problem = checkStringId(id);
            if (!problem.empty()) throw CLI::ValidationError("--set-resource-string", problem);
        }
        for (const auto& [type, name, file] : *setResources) {
            // Both checks are run before the loop starts; when type and name are both bad, the
            // type is the one reported.
            for (const std::string& problem : {checkType(type), checkName(name)}) {
                if (!problem.empty()) throw CLI::ValidationError("--set-resource", problem);
            }
        }
        for (const auto& [type, name] : *deleteResources) {
            for (const std::string& problem : {checkType(type), checkName(name)}) {
                if (!problem.empty()) throw CLI::ValidationError("--delete-resource", problem);
            }
        }
    });

    // To be called once, after a successful parse: the loops below append to the shared options,
    // so a second call would add the same changes again.
    return [=] {
        // An empty text stands for an option that was not given, so an option given with an empty
        // value is treated as absent.
        const auto optional = [](const std::string& text) {
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        };
        options->iconFile = optional(*iconFile);
        options->fileVersion = optional(*fileVersion);
        options->productVersion = optional(*productVersion);
        options->manifestFile = optional(*manifestFile);
        options->executionLevel = optional(*executionLevel);
        options->versionStrings = *versionStrings;
        for (const auto& [id, value] : *resourceStrings) {
            // The dereference and the cast rely on checkStringId having accepted this text in the
            // callback.
            options->resourceStrings.emplace_back(static_cast<std::uint16_t>(*Extract::parseId(id)),
                                                  value);
        }
        for (const auto& [type, name, file] : *setResources) {
            options->setResources.push_back({toTarget(type, name), file});
        }
        for (const auto& [type, name] : *deleteResources) {
            options->deleteResources.push_back(toTarget(type, name));
        }
        // Without --language the field stays unset, which leaves the choice of language to the
        // edit.
        if (!languageText->empty()) {
            options->language = static_cast<std::uint16_t>(*Extract::parseLanguage(*languageText));
        }
        // Options such as -o, --language and --dry-run do not count as a change by themselves.
        // This is found out before the input is opened, and it ends with the usage status, not
        // with the status of a failed edit.
        if (!options->changesSomething()) {
            std::cerr << "kesto edit: nothing to change: give at least one of --set-icon, "
                         "--set-version-string, --set-file-version, --set-product-version,\n"
                         "--application-manifest, --set-requested-execution-level, "
                         "--set-resource-string, --set-resource, --delete-resource,\n"
                         "--strip-signature\n";
            return kExitUsage;
        }
        return Edit::runEdit(*options, std::cout, std::cerr);
    };
}

}  // namespace Kesto::Tool
