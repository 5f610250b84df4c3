// The edits of `kesto edit` for the npm package: an image's bytes and the changes, as
// the package's JavaScript hands them over (every file an option names read already),
// made through Kesto::edit in the tool's order; the new image's bytes come back. The
// JavaScript side writes the file.
#include "Bindings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The plan as the package's JavaScript writes it (editPlan in index.js): a sequence
// of fields, each its length in bytes, a ':' and its UTF-8 text; every operation is a
// name field followed by its arguments. The files an option names follow the text, one
// after the other, each argument giving its length. The whole plan crosses into the
// module as one block, instead of a property read for every value.
class PlanReader {
  public:
    PlanReader(std::string_view text, std::string_view files) : m_text(text), m_files(files) {}

    bool done() const { return m_text.empty(); }

    std::string_view field() {
        std::size_t length = 0;
        std::size_t i = 0;
        for (; i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9'; ++i) {
            length = length * 10 + static_cast<std::size_t>(m_text[i] - '0');
            if (length > m_text.size()) bad();  // also keeps the product from wrapping
        }
        if (i == 0 || i >= m_text.size() || m_text[i] != ':' || length > m_text.size() - i - 1)
            bad();
        const std::string_view value = m_text.substr(i + 1, length);
        m_text.remove_prefix(i + 1 + length);
        return value;
    }

    std::string text() { return std::string(field()); }

    std::uint32_t number(std::uint32_t limit) { return numberOf(field(), limit); }

    // A type or name: "#" and an id, or "=" and a name.
    ResourceName resourceName() {
        const std::string_view value = field();
        if (value.starts_with('#')) return ResourceName::fromId(numberOf(value.substr(1), 0xFFFF));
        if (!value.starts_with('=')) bad();
        return ResourceName::fromName(std::string(value.substr(1)));
    }

    ByteVector file() {
        const std::uint32_t length = number(0xFFFFFFFFu);
        if (length > m_files.size()) bad();
        const auto* data = reinterpret_cast<const std::uint8_t*>(m_files.data());
        ByteVector bytes(data, data + length);
        m_files.remove_prefix(length);
        return bytes;
    }

  private:
    [[noreturn]] static void bad() { throw std::invalid_argument("the edit plan is malformed"); }

    static std::uint32_t numberOf(std::string_view digits, std::uint32_t limit) {
        if (digits.empty()) bad();
        std::uint64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') bad();
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > limit) bad();
        }
        return static_cast<std::uint32_t>(value);
    }

    std::string_view m_text;
    std::string_view m_files;
};

// The changes of a plan, in the order the kesto tool makes them.
struct Changes {
    std::optional<std::uint16_t> language;
    std::vector<std::pair<ResourceName, ResourceName>> deletions;
    struct Resource {
        ResourceName type;
        ResourceName name;
        ByteVector data;
    };
    std::vector<Resource> resources;
    std::optional<ByteVector> icon;
    VersionChanges version;
    std::optional<std::string> manifest;
    std::optional<std::string> executionLevel;
    std::vector<std::pair<std::uint16_t, std::string>> strings;
    bool stripSignature = false;
};

Changes changesOf(std::string_view text, std::string_view files) {
    Changes changes;
    PlanReader plan(text, files);
    while (!plan.done()) {
        const std::string_view operation = plan.field();
        if (operation == "language") {
            changes.language = static_cast<std::uint16_t>(plan.number(0xFFFF));
        } else if (operation == "deleteResource") {
            ResourceName type = plan.resourceName();
            changes.deletions.emplace_back(std::move(type), plan.resourceName());
        } else if (operation == "setResource") {
            ResourceName type = plan.resourceName();
            ResourceName name = plan.resourceName();
            changes.resources.push_back({std::move(type), std::move(name), plan.file()});
        } else if (operation == "icon") {
            changes.icon = plan.file();
        } else if (operation == "fileVersion") {
            changes.version.fileVersion = plan.text();
        } else if (operation == "productVersion") {
            changes.version.productVersion = plan.text();
        } else if (operation == "versionString") {
            std::string key = plan.text();
            changes.version.strings.emplace_back(std::move(key), plan.text());
        } else if (operation == "manifest") {
            const ByteVector bytes = plan.file();
            changes.manifest = std::string(bytes.begin(), bytes.end());
        } else if (operation == "executionLevel") {
            changes.executionLevel = plan.text();
        } else if (operation == "resourceString") {
            const auto id = static_cast<std::uint16_t>(plan.number(0xFFFF));
            changes.strings.emplace_back(id, plan.text());
        } else if (operation == "stripSignature") {
            changes.stripSignature = true;
        } else {
            throw std::invalid_argument("the edit plan is malformed");
        }
    }
    return changes;
}

// Makes the changes in the order the kesto tool makes them: deletions, set resources,
// the icon, the version resource, the manifest, the execution level, the strings of the
// string tables.
void makeChanges(ImageEdit& edit, const Changes& changes) {
    const std::optional<std::uint16_t> language = changes.language;
    for (const auto& [type, name] : changes.deletions) {
        if (!edit.removeResource(type, name, language)) throw NothingToDelete();
    }
    for (const Changes::Resource& resource : changes.resources) {
        edit.setResource(resource.type, resource.name, resource.data, language);
    }
    if (changes.icon) edit.setIcon(readIconFile(*changes.icon), language);
    const VersionChanges& version = changes.version;
    if (version.fileVersion || version.productVersion || !version.strings.empty()) {
        edit.setVersion(version, language);
    }
    if (changes.manifest) edit.setManifest(*changes.manifest, language);
    if (changes.executionLevel) edit.setExecutionLevel(*changes.executionLevel, language);
    for (const auto& [id, value] : changes.strings) edit.setString(id, value, language);
    edit.stripSignature(changes.stripSignature);
}

constexpr std::size_t kRoomGuess = 0x10000;

// The bytes the next edit reads, which the JavaScript side writes straight into the
// module's memory (imageBuffer, planBuffer), and the image the last edit made, held
// until the JavaScript side has copied or written it (releaseImage): every byte crosses
// once, and no property of a JavaScript object is read one by one.
ByteVector& pendingImage() {
    static ByteVector bytes;
    return bytes;
}
ByteVector& pendingPlan() {
    static ByteVector bytes;
    return bytes;
}
ByteVector& lastImage() {
    static ByteVector image;
    return image;
}

// Where in the module's memory the `size` bytes of the next edit's image go.
std::uintptr_t imageBuffer(std::size_t size) {
    pendingImage().resize(size);
    return reinterpret_cast<std::uintptr_t>(pendingImage().data());
}

// Where its plan goes: the plan's text, then the files the plan names.
std::uintptr_t planBuffer(std::size_t size) {
    pendingPlan().resize(size);
    return reinterpret_cast<std::uintptr_t>(pendingPlan().data());
}

// The pending image with the pending plan's changes (its text the first `textLength`
// bytes), as a view of the module's memory that stays valid until releaseImage or the
// next call into the module.
val editImage(std::size_t textLength) {
    return guarded([&] {
        lastImage() = ByteVector();
        // The tree is read from the caller's bytes; the new image is made in a copy with
        // room for the new tree, as FileEdit does with a file.
        const auto input = std::make_shared<const ByteVector>(std::move(pendingImage()));
        const ByteVector plan = std::move(pendingPlan());
        pendingImage() = ByteVector();
        pendingPlan() = ByteVector();
        if (textLength > plan.size()) throw std::invalid_argument("the edit plan is malformed");
        const std::string_view bytes(reinterpret_cast<const char*>(plan.data()), plan.size());
        const Changes changes = changesOf(bytes.substr(0, textLength), bytes.substr(textLength));
        ImageEdit edit = ImageEdit::ofImage(ImageBytes(input), "<bytes>");
        makeChanges(edit, changes);
        // Room for what the plan adds and for the tree's new place, guessed rather than
        // measured (roomNeeded builds the tree once more): should it be short, the writer
        // grows the image once.
        ByteVector image;
        image.reserve(input->size() + plan.size() + kRoomGuess);
        // From pointers: from a vector's iterators, this libc++ copies byte by byte.
        image.assign(input->data(), input->data() + input->size());
        lastImage() = edit.apply(std::move(image)).image;
        return val(emscripten::typed_memory_view(lastImage().size(), lastImage().data()));
    });
}

void releaseImage() { lastImage() = ByteVector(); }

}  // namespace

EMSCRIPTEN_BINDINGS(kesto_edit) {
    emscripten::function("imageBuffer", &imageBuffer);
    emscripten::function("planBuffer", &planBuffer);
    emscripten::function("editImage", &editImage);
    emscripten::function("releaseImage", &releaseImage);
}

}  // namespace Kesto::Js
