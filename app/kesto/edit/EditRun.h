// A kesto edit run: read one PE file, change its resources as the options say, and
// write the result atomically over the file or to another one.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ExtractTree.h"

namespace Kesto::Tool::Edit {

// A resource named on the command line: its type and its name, each an id or a name,
// with the words the user gave, for messages.
struct ResourceTarget {
    Extract::EntryKey type;
    Extract::EntryKey name;
};

struct SetResourceOption {
    ResourceTarget target;
    std::string file;  // the new bytes
};

struct EditOptions {
    std::string input;
    std::string output;  // empty: the input is changed in place

    std::optional<std::string> iconFile;
    std::vector<std::pair<std::string, std::string>> versionStrings;  // key, value (UTF-8)
    std::optional<std::string> fileVersion;     // X[.Y[.Z[.W]]], checked by the run
    std::optional<std::string> productVersion;  // the same
    std::optional<std::string> manifestFile;
    std::optional<std::string> executionLevel;  // asInvoker, highestAvailable, requireAdministrator
    std::vector<std::pair<std::uint16_t, std::string>> resourceStrings;  // id, value (UTF-8)
    std::vector<SetResourceOption> setResources;
    std::vector<ResourceTarget> deleteResources;
    // The language of what is added; absent: the language the file's resources use,
    // else 1033. Also limits --set-resource and --delete-resource to that language.
    std::optional<std::uint16_t> language;
    bool stripSignature = false;
    bool dryRun = false;

    // True when some option changes the file.
    bool changesSomething() const;
};

// Applies the changes in a fixed order: deletions, --set-resource, the icon, the
// version resource, the manifest, the string table entries, then writes. With
// `dryRun`, prints to `out` what would change and writes nothing. Every error is one
// line on `err` ("kesto edit: FILE: ...") and status 1, with no file changed or
// created; success is status 0.
int runEdit(const EditOptions& options, std::ostream& out, std::ostream& err);

}  // namespace Kesto::Tool::Edit
