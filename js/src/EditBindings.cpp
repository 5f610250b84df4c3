// The edits of `kesto edit` for the npm package: an image's bytes and the changes, as
// the package's JavaScript hands them over (every file an option names read already),
// made through Kesto::edit in the tool's order; the new image's bytes come back. The
// JavaScript side writes the file.
#include "Bindings.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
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

    // The next file's bytes, where the plan holds them.
    std::span<const std::uint8_t> file() {
        const std::uint32_t length = number(0xFFFFFFFFu);
        if (length > m_files.size()) bad();
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(m_files.data()), length);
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

// The changes of a plan, in the order the kesto tool makes them; the icon file's bytes
// are the plan's.
struct Changes {
    std::optional<std::uint16_t> language;
    std::vector<std::pair<ResourceName, ResourceName>> deletions;
    struct Resource {
        ResourceName type;
        ResourceName name;
        ByteVector data;
    };
    std::vector<Resource> resources;
    std::optional<std::span<const std::uint8_t>> icon;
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
            const std::span<const std::uint8_t> data = plan.file();
            changes.resources.push_back({std::move(type), std::move(name),
                                         ByteVector(data.data(), data.data() + data.size())});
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
            const std::span<const std::uint8_t> bytes = plan.file();
            changes.manifest =
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

// Room behind the plan for what the edit adds, guessed rather than measured (roomNeeded
// builds the tree once more): should it be short, the edit takes a block of the size it
// needs.
constexpr std::size_t kRoomGuess = 0x10000;

// The block the JavaScript side writes the next edit's input into, straight into the
// module's memory (editBuffer): the image, then the plan's text and the files it names,
// then room for the image to grow, all left uninitialised since every byte is written
// over before it is read. The edit makes the new image in the same block, over the old
// one and the plan; it is held until the JavaScript side has copied or written it
// (releaseImage): every byte crosses once, and no property of a JavaScript object is
// read one by one.
struct PendingEdit {
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t imageSize = 0;
    std::size_t planSize = 0;
    std::size_t capacity = 0;
};
PendingEdit& pendingEdit() {
    static PendingEdit pending;
    return pending;
}
struct EditedImage {
    std::shared_ptr<std::uint8_t[]> block;
    std::size_t size = 0;
};
EditedImage& lastImage() {
    static EditedImage image;
    return image;
}

// Where in the module's memory the next edit's `imageSize` bytes of image and
// `planSize` bytes of plan go, one behind the other; 0 when the memory cannot hold them.
std::uintptr_t editBuffer(std::size_t imageSize, std::size_t planSize) {
    PendingEdit& pending = pendingEdit();
    pending = PendingEdit();
    if (planSize > SIZE_MAX - kRoomGuess || imageSize > SIZE_MAX - kRoomGuess - planSize) return 0;
    const std::size_t capacity = imageSize + planSize + kRoomGuess;
    try {
        pending.bytes.reset(new std::uint8_t[capacity]);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    pending.imageSize = imageSize;
    pending.planSize = planSize;
    pending.capacity = capacity;
    return reinterpret_cast<std::uintptr_t>(pending.bytes.get());
}

// Why the last edit failed, until editError reads it.
std::exception_ptr& lastError() {
    static std::exception_ptr error;
    return error;
}

// Makes the pending image with the pending plan's changes (its text the first
// `textLength` bytes). Gives the new image's size, or 0 when the edit failed (editError
// then says why); the image stays in the module's memory, at imageAddress, until
// releaseImage or the next edit. Plain numbers cross, so that an edit makes no
// JavaScript object.
std::size_t editImage(std::size_t textLength) {
    lastImage() = EditedImage();
    lastError() = nullptr;
    try {
        const PendingEdit pending = std::exchange(pendingEdit(), PendingEdit());
        if (!pending.bytes || textLength > pending.planSize) {
            throw std::invalid_argument("the edit plan is malformed");
        }
        // The tree is read from the caller's bytes, where its leaves refer.
        const std::uint8_t* image = pending.bytes.get();
        const std::string_view plan(reinterpret_cast<const char*>(image + pending.imageSize),
                                    pending.planSize);
        const Changes changes = changesOf(plan.substr(0, textLength), plan.substr(textLength));
        ImageEdit edit =
            ImageEdit::ofImage(ImageBytes(pending.bytes, image, pending.imageSize), "<bytes>");
        makeChanges(edit, changes);
        // The new image is made in the same block, over the old one and the plan (which
        // the changes have read by now); a failed write leaves the block as it was.
        EditedImage made{pending.bytes, 0};
        ImageBlockWrite written =
            edit.apply(std::span(pending.bytes.get(), pending.capacity), pending.imageSize);
        if (!written.written) {
            // Short of room: a block of the size the new image needs, with the old image
            // copied in (the leaves still refer to the first block, which is unchanged).
            const std::size_t capacity = std::max(written.size, pending.imageSize);
            made.block.reset(new std::uint8_t[capacity]);
            std::memcpy(made.block.get(), image, pending.imageSize);
            written = edit.apply(std::span(made.block.get(), capacity), pending.imageSize);
        }
        if (!written.written || written.size == 0) {
            throw std::logic_error("the edit made no image");
        }
        made.size = written.size;
        lastImage() = std::move(made);
        return lastImage().size;
    } catch (...) {
        lastImage() = EditedImage();
        lastError() = std::current_exception();
        return 0;
    }
}

std::uintptr_t imageAddress() { return reinterpret_cast<std::uintptr_t>(lastImage().block.get()); }

void releaseImage() { lastImage() = EditedImage(); }

// What made the last edit fail, as the JavaScript side throws it; undefined if none did.
val editError() {
    const std::exception_ptr error = std::exchange(lastError(), nullptr);
    return error ? errorOf(error) : val::undefined();
}

}  // namespace

EMSCRIPTEN_BINDINGS(kesto_edit) { emscripten::function("editError", &editError); }

}  // namespace Kesto::Js

// The calls of every edit, as the module's own exports (the JavaScript side calls
// `_kesto_editBuffer` and so on): plain numbers cross, without the conversions of a
// bound function. Sizes and addresses come back as 32-bit integers, which the
// JavaScript side takes as unsigned.
extern "C" {
EMSCRIPTEN_KEEPALIVE std::uintptr_t kesto_editBuffer(std::size_t imageSize, std::size_t planSize) {
    return Kesto::Js::editBuffer(imageSize, planSize);
}
EMSCRIPTEN_KEEPALIVE std::size_t kesto_editImage(std::size_t textLength) {
    return Kesto::Js::editImage(textLength);
}
EMSCRIPTEN_KEEPALIVE std::uintptr_t kesto_imageAddress() { return Kesto::Js::imageAddress(); }
EMSCRIPTEN_KEEPALIVE void kesto_releaseImage() { Kesto::Js::releaseImage(); }
}
