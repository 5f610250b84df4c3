// The edits of `kesto edit` for the npm package: an image's bytes and the changes, as
// the package's JavaScript hands them over (every file an option names read already),
// made through Kesto::edit in the tool's order; the new image's bytes come back. The
// JavaScript side writes the file.
#include "Bindings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kesto/FileEdit.h>
#include <kesto/IconFile.h>
#include <kesto/ImageEdit.h>
#include <kesto/PeFile.h>
#include <kesto/ResourceEdit.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto::Js {
namespace {

// A type or name of the plan: a number is an id, a string a name.
ResourceName resourceNameOf(const val& value) {
    if (value.isNumber()) return ResourceName::fromId(value.as<std::uint32_t>());
    return ResourceName::fromName(value.as<std::string>());
}

std::optional<std::string> optionalString(const val& plan, const char* key) {
    const val value = plan[key];
    if (value.isUndefined()) return std::nullopt;
    return value.as<std::string>();
}

// The [key, value] pairs of an array.
template <typename Key>
std::vector<std::pair<Key, std::string>> pairsOf(const val& array) {
    std::vector<std::pair<Key, std::string>> pairs;
    const auto count = array["length"].as<std::size_t>();
    for (std::size_t i = 0; i < count; ++i) {
        pairs.emplace_back(array[i][0].as<Key>(), array[i][1].as<std::string>());
    }
    return pairs;
}

// Makes the plan's changes in the order the kesto tool makes them: deletions, set
// resources, the icon, the version resource, the manifest, the execution level, the
// strings of the string tables.
void makeChanges(ImageEdit& edit, const val& plan) {
    std::optional<std::uint16_t> language;
    if (!plan["language"].isUndefined()) language = plan["language"].as<std::uint16_t>();

    const val deletions = plan["deleteResources"];
    for (std::size_t i = 0, n = deletions["length"].as<std::size_t>(); i < n; ++i) {
        if (!edit.removeResource(resourceNameOf(deletions[i]["type"]),
                                 resourceNameOf(deletions[i]["name"]), language)) {
            throw NothingToDelete();
        }
    }
    const val resources = plan["setResources"];
    for (std::size_t i = 0, n = resources["length"].as<std::size_t>(); i < n; ++i) {
        edit.setResource(resourceNameOf(resources[i]["type"]), resourceNameOf(resources[i]["name"]),
                         bytesOf(resources[i]["data"]), language);
    }
    if (!plan["icon"].isUndefined()) edit.setIcon(readIconFile(bytesOf(plan["icon"])), language);

    VersionChanges version{optionalString(plan, "fileVersion"),
                           optionalString(plan, "productVersion"),
                           pairsOf<std::string>(plan["versionStrings"])};
    if (version.fileVersion || version.productVersion || !version.strings.empty()) {
        edit.setVersion(version, language);
    }
    if (!plan["manifest"].isUndefined()) {
        const ByteVector manifest = bytesOf(plan["manifest"]);
        edit.setManifest(std::string(manifest.begin(), manifest.end()), language);
    }
    if (const std::optional<std::string> level = optionalString(plan, "executionLevel")) {
        edit.setExecutionLevel(*level, language);
    }
    for (const auto& [id, value] : pairsOf<std::uint16_t>(plan["resourceStrings"])) {
        edit.setString(id, value, language);
    }
    edit.stripSignature(plan["stripSignature"].as<bool>());
}

// The image the last edit made, held until the JavaScript side has copied or written it
// (releaseImage): it reads the bytes where they are, through a view of the module's
// memory, instead of a copy made here.
ByteVector& lastImage() {
    static ByteVector image;
    return image;
}

// The image of `bytes` with the plan's changes, as a view of the module's memory that
// stays valid until releaseImage or the next call into the module.
val editImage(const val& bytes, const val& plan) {
    return guarded([&] {
        lastImage() = ByteVector();
        // The tree is read from the caller's bytes; the new image is made in a copy with
        // room for the new tree, as FileEdit does with a file. The copies go from
        // pointers: from a vector's iterators, this libc++ copies byte by byte.
        const auto input = std::make_shared<const ByteVector>(bytesOf(bytes));
        ImageEdit edit = ImageEdit::ofImage(ImageBytes(input), "<bytes>");
        makeChanges(edit, plan);
        ByteVector image;
        image.reserve(input->size() + edit.roomNeeded());
        image.assign(input->data(), input->data() + input->size());
        lastImage() = edit.apply(std::move(image)).image;
        return val(emscripten::typed_memory_view(lastImage().size(), lastImage().data()));
    });
}

void releaseImage() { lastImage() = ByteVector(); }

}  // namespace

EMSCRIPTEN_BINDINGS(kesto_edit) {
    emscripten::function("editImage", &editImage);
    emscripten::function("releaseImage", &releaseImage);
}

}  // namespace Kesto::Js
