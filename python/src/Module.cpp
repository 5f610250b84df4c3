// The extension module behind the Python package kesto. Every read runs with the
// interpreter's lock released; the parts of a file come as the objects of the JSON that
// `kesto dump --json` prints, written by the dump's own schema code, so that Python and
// the tool share one schema.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <kesto/FileEdit.h>
#include <kesto/IconFile.h>
#include <kesto/ImageWriter.h>
#include <kesto/Kesto.h>
#include <kesto/ResourceEdit.h>
#include <kesto/report/DumpCollect.h>
#include <kesto/report/DumpJson.h>
#include <kesto/report/DumpModel.h>

namespace py = pybind11;
namespace Report = Kesto::Report;

namespace {

// The bytes that parse() was given, read by the library where they are.
struct Image {
    Kesto::ImageBytes bytes;
};

// What a read takes: a path (bytes, from os.fsencode), or the Image of parse().
using Source = std::variant<std::string, std::shared_ptr<Image>>;

// A new PeFile for `source`, of any machine; null when it is no PE32 or PE32+ image.
std::unique_ptr<Kesto::PeFile> openPeFile(const Source& source) {
    if (const auto* image = std::get_if<std::shared_ptr<Image>>(&source)) {
        return Kesto::createPeFileOfAnyMachine((*image)->bytes);
    }
    return Kesto::createPeFileOfAnyMachine(std::get<std::string>(source));
}

// The options for a dump of the parts named by `keys` (every part when empty).
Report::DumpOptions optionsFor(const std::vector<std::string>& keys, bool fullRelocations) {
    Report::DumpOptions options;
    if (!keys.empty()) {
        options.parts.reset();
        for (const std::string& key : keys) {
            const std::optional<Report::Part> part = Report::partByKey(key);
            if (!part) throw py::value_error("no part named '" + key + "'");
            options.parts.set(static_cast<std::size_t>(*part));
        }
    }
    options.fullRelocations = fullRelocations;
    return options;
}

// The dump of `path`, read with the interpreter's lock released; nothing when the file
// is no PE32 or PE32+ image that the library reads (or cannot be opened). `name`
// replaces the path in the "file" key.
std::optional<Report::FileDump> collect(const Source& source, const Report::DumpOptions& options,
                                        const std::optional<std::string>& name) {
    py::gil_scoped_release release;
    const std::unique_ptr<Kesto::PeFile> file = openPeFile(source);
    if (!file) return std::nullopt;
    Report::FileDump dump = Report::collectDump(*file, options);
    if (name) dump.file = *name;
    return dump;
}

// The dump's JSON line for `path` as bytes, or None when it is no image (see collect).
py::object dumpJson(const Source& source, const std::vector<std::string>& keys,
                    bool fullRelocations, const std::optional<std::string>& name) {
    const Report::DumpOptions options = optionsFor(keys, fullRelocations);
    const std::optional<Report::FileDump> dump = collect(source, options, name);
    if (!dump) return py::none();
    std::string out;
    {
        py::gil_scoped_release release;
        Report::appendJson(out, *dump, options);
    }
    return py::bytes(out);
}

// Builds the objects that json.loads gives for the JSON text of the same calls: dicts
// (or instances of `objectType`, a dict subclass, as with object_hook), lists, str, int,
// float, bool and None. Strings decode as json.loads decodes its bytes: "bytes" as
// Latin-1, "utf8" as UTF-8 with surrogates passed through. Call with the lock held.
class PyObjectWriter final : public Report::DumpWriter {
  public:
    explicit PyObjectWriter(py::handle objectType) : m_objectType(objectType) {}

    // The one top-level value written.
    py::object result() { return std::move(m_result); }

    void beginObject() override {
        open(m_objectType.is_none() ? steal(PyDict_New())
                                    : steal(PyObject_CallNoArgs(m_objectType.ptr())),
             true);
    }
    void endObject() override { close(); }
    void beginArray() override { open(steal(PyList_New(0)), false); }
    void endArray() override { close(); }
    void key(std::string_view name) override {
        auto found = m_keys.find(name);
        if (found == m_keys.end()) {
            found = m_keys.emplace(std::string(name), decode(name, false)).first;
        }
        m_key = found->second;
    }
    void number(std::uint64_t value) override { add(steal(PyLong_FromUnsignedLongLong(value))); }
    void null() override { add(py::none()); }
    // The JSON text of a whole number has no point ("0"), and json.loads reads it as an
    // int: so does this.
    void real(double value) override {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        const bool whole = std::find_if(digits, end, [](char c) {
                               return c == '.' || c == 'e' || c == 'n' || c == 'i';
                           }) == end;
        add(whole ? steal(PyLong_FromString(std::string(digits, end).c_str(), nullptr, 10))
                  : steal(PyFloat_FromDouble(value)));
    }
    void boolean(bool value) override { add(py::bool_(value)); }
    void bytes(std::string_view text) override { add(decode(text, true)); }
    void utf8(std::string_view text) override { add(decode(text, false)); }

  private:
    struct Level {
        py::object container;
        bool isObject;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    // Takes a new reference; a null one means Python raised (out of memory).
    static py::object steal(PyObject* object) {
        if (object == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(object);
    }
    static py::object decode(std::string_view text, bool latin1) {
        const auto size = static_cast<Py_ssize_t>(text.size());
        return steal(latin1 ? PyUnicode_DecodeLatin1(text.data(), size, nullptr)
                            : PyUnicode_DecodeUTF8(text.data(), size, "surrogatepass"));
    }

    void add(const py::object& value) {
        if (m_levels.empty()) {
            m_result = value;
            return;
        }
        Level& level = m_levels.back();
        const int failed = level.isObject
                               ? PyDict_SetItem(level.container.ptr(), m_key.ptr(), value.ptr())
                               : PyList_Append(level.container.ptr(), value.ptr());
        if (failed != 0) throw py::error_already_set();
    }
    void open(py::object container, bool isObject) {
        add(container);
        m_levels.push_back({std::move(container), isObject});
    }
    void close() { m_levels.pop_back(); }

    py::handle m_objectType;
    std::vector<Level> m_levels;
    py::object m_key;
    py::object m_result;
    // The str of each key met, made once per dump as json.loads does.
    std::unordered_map<std::string, py::object, KeyHash, std::equal_to<>> m_keys;
};

// The object that json.loads gives for the dump's JSON line of `path` (objects made by
// `object_type` when it is not None), or None when it is no image (see collect).
py::object dumpObject(const Source& source, const std::vector<std::string>& keys,
                      bool fullRelocations, const std::optional<std::string>& name,
                      py::handle objectType) {
    const Report::DumpOptions options = optionsFor(keys, fullRelocations);
    const std::optional<Report::FileDump> dump = collect(source, options, name);
    if (!dump) return py::none();
    PyObjectWriter writer(objectType);
    // The objects form a tree, never a cycle: the collector's passes over them while
    // they are made (one per few hundred containers) would find nothing to free.
    const bool collecting = PyGC_Disable() != 0;
    try {
        Report::writeDump(writer, *dump, options);
    } catch (...) {
        if (collecting) PyGC_Enable();
        throw;
    }
    if (collecting) PyGC_Enable();
    return writer.result();
}

// The line `kesto dump --json` prints for `path`, whatever the input: for one that is no
// image (or cannot be opened) the record with its path and its error.
py::bytes dumpRecord(const std::string& path) {
    const Report::DumpOptions options = optionsFor({}, false);
    std::string out;
    {
        py::gil_scoped_release release;
        Report::appendJson(out, Report::collectInput(path, path, options), options);
    }
    return py::bytes(out);
}

// One level of a resource's path: an id, or a name (its bytes as stored).
struct ResourceKey {
    bool named = false;
    std::uint32_t id = 0;
    std::string name;
};

struct ResourceItem {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    Kesto::ByteVector data;
};

struct ReadError {
    std::string component;
    std::int32_t code = 0;
    std::int32_t unit = 0;
    std::int32_t location = 0;
};

ResourceKey keyOf(const Kesto::ResourceEntry& entry) {
    return {entry.hasName(), entry.getName(), entry.getNameText()};
}

// The node an entry leads to, or null when it leads to a leaf or nowhere.
const Kesto::ResourceNode* nodeOf(const Kesto::ResourceEntry& entry) {
    const Kesto::ResourceElement* element = entry.getElement();
    return element != nullptr && !element->isLeaf()
               ? static_cast<const Kesto::ResourceNode*>(element)
               : nullptr;
}

// Every data entry of the usual three levels (type, resource, language), in stored
// order. Entries of a damaged tree that do not have that shape are passed over.
std::vector<ResourceItem> resourceItems(const Kesto::ResourceNode& root) {
    std::vector<ResourceItem> items;
    for (std::uint32_t t = 0; t < root.getNumberOfChildren(); ++t) {
        const Kesto::ResourceNode* resources = nodeOf(root.getEntry(t));
        if (resources == nullptr) continue;
        for (std::uint32_t r = 0; r < resources->getNumberOfChildren(); ++r) {
            const Kesto::ResourceNode* languages = nodeOf(resources->getEntry(r));
            if (languages == nullptr) continue;
            for (std::uint32_t l = 0; l < languages->getNumberOfChildren(); ++l) {
                const Kesto::ResourceElement* leaf = languages->getChild(l);
                if (leaf == nullptr || !leaf->isLeaf()) continue;
                items.push_back({keyOf(root.getEntry(t)), keyOf(resources->getEntry(r)),
                                 keyOf(languages->getEntry(l)),
                                 static_cast<const Kesto::ResourceLeaf*>(leaf)->getData()});
            }
        }
    }
    return items;
}

// Runs one read; a library exception becomes `error` (for `component`) and false.
template <typename Read>
bool tryRead(const char* component, std::optional<ReadError>& error, Read&& read) {
    try {
        read();
        return true;
    } catch (const Kesto::Exceptions::KestoException& e) {
        error = ReadError{component, e.getErrorCode(), e.getUnitNumber(), e.getLocationNumber()};
        return false;
    }
}

py::object pythonKey(const ResourceKey& key) {
    if (!key.named) return py::int_(key.id);
    // Latin-1, as the JSON gives names: each byte is the code point of its value.
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeLatin1(key.name.data(), static_cast<Py_ssize_t>(key.name.size()), nullptr));
}

// (items, error): items a list of (type, name, language, data) tuples; error None or
// (component, class, code, unit, location) of the read that threw. None when the file
// is no PE file the library reads.
py::object readResources(const Source& source) {
    std::vector<ResourceItem> items;
    std::optional<ReadError> error;
    bool isPe = false;
    {
        py::gil_scoped_release release;
        const std::unique_ptr<Kesto::PeFile> file = openPeFile(source);
        if (file) {
            isPe = true;
            if (tryRead("dos", error, [&] { file->readDosHeader(); }) &&
                tryRead("pe_header", error, [&] { file->readPeHeader(); }) &&
                tryRead("resources", error, [&] { file->readResourceDirectory(); })) {
                items = resourceItems(*file->getResourceDirectory().getRoot());
            }
        }
    }
    if (!isPe) return py::none();
    py::list list;
    for (const ResourceItem& item : items) {
        list.append(py::make_tuple(
            pythonKey(item.type), pythonKey(item.name), pythonKey(item.language),
            py::bytes(reinterpret_cast<const char*>(item.data.data()), item.data.size())));
    }
    py::object errorTuple = py::none();
    if (error) {
        errorTuple =
            py::make_tuple(error->component, std::string(Kesto::exceptionClassName(error->code)),
                           error->code, error->unit, error->location);
    }
    return py::make_tuple(list, errorTuple);
}

int detect(const Source& source) {
    py::gil_scoped_release release;
    if (const auto* image = std::get_if<std::shared_ptr<Image>>(&source)) {
        return Kesto::detectImageWidth((*image)->bytes);
    }
    return Kesto::detectImageWidth(std::get<std::string>(source));
}

// (key, error component) of each part of the dump, in order: a part whose read throws
// is reported under its component ("pe_header" for the four header parts).
std::vector<std::pair<std::string, std::string>> parts() {
    std::vector<std::pair<std::string, std::string>> list;
    for (const Report::PartName& name : Report::partNames()) {
        list.emplace_back(name.key, Report::componentOf(name.part));
    }
    return list;
}

// Builds the Python exception for a library one (kesto._error_for, set by the package).
py::object errorFactory;

[[noreturn]] void raiseLibraryError(const Kesto::Exceptions::KestoException& e,
                                    const char* component) {
    const py::object error = errorFactory(std::string(Kesto::exceptionClassName(e.getErrorCode())),
                                          component, e.getUnitNumber(), e.getLocationNumber());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// A resource type, name or id from Python: an int is an id, a str a name (one byte per
// character, as the reader gives names).
Kesto::ResourceName resourceName(const py::object& key) {
    if (py::isinstance<py::int_>(key))
        return Kesto::ResourceName::fromId(key.cast<std::uint32_t>());
    const std::string text = key.attr("encode")("latin-1").cast<std::string>();
    if (text.empty()) throw py::value_error("a resource name is not empty");
    return Kesto::ResourceName::fromName(text);
}

Kesto::ByteVector bytesOf(const py::buffer& data) {
    const py::buffer_info info = data.request();
    const auto* first = static_cast<const std::uint8_t*>(info.ptr);
    return Kesto::ByteVector(first, first + info.size * info.itemsize);
}

// A file that cannot be read or replaced, as the OSError of its error number (so
// FileNotFoundError, PermissionError, ...).
[[noreturn]] void raiseFileError(const Kesto::FileError& e, const std::string& path) {
    const py::object osError = py::module_::import("builtins").attr("OSError");
    const py::object error = e.systemError() != 0
                                 ? osError(e.systemError(), e.text(), py::str(path))
                                 : osError(path + ": " + e.text());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// The resources of one file, changed in memory through the library's FileEdit, with
// the meaning `kesto edit` gives each change: the tree is read once, every change goes
// to it, and save() writes the image with it, replacing the target atomically.
class Editor {
  public:
    explicit Editor(const Source& source) {
        const auto* given = std::get_if<std::shared_ptr<Image>>(&source);
        const std::string path = given ? std::string("<bytes>") : std::get<std::string>(source);
        m_path = path;
        try {
            py::gil_scoped_release release;
            if (given) {
                // parse()'s bytes: the tree read from them, the image made from a copy.
                m_bytes = *given;
                m_bytesEdit = std::make_unique<Kesto::ImageEdit>(
                    Kesto::ImageEdit::ofImage(m_bytes->bytes, path));
            } else {
                m_edit = std::make_unique<Kesto::FileEdit>(Kesto::FileEdit::open(path));
            }
        } catch (const Kesto::FileError& e) {
            raiseFileError(e, path);
        } catch (const Kesto::Exceptions::KestoException& e) {
            if (e.getUnitNumber() == Kesto::Units::FileEdit &&
                e.getLocationNumber() == Kesto::kLocationFileNotPeImage) {
                throw py::value_error("not a PE32 or PE32+ image that can be read");
            }
            raiseLibraryError(e, "resources");
        }
    }

    void setResource(const py::object& type, const py::object& name, const py::buffer& data,
                     std::optional<std::uint16_t> language) {
        const Kesto::ResourceName typeName = resourceName(type);
        const Kesto::ResourceName resource = resourceName(name);
        const Kesto::ByteVector bytes = bytesOf(data);
        guard("resources", [&] { edit().setResource(typeName, resource, bytes, language); });
    }

    bool removeResource(const py::object& type, const py::object& name,
                        std::optional<std::uint16_t> language) {
        const Kesto::ResourceName typeName = resourceName(type);
        const Kesto::ResourceName resource = resourceName(name);
        bool removed = false;
        guard("resources", [&] { removed = edit().removeResource(typeName, resource, language); });
        return removed;
    }

    void setIcon(const py::buffer& ico, const py::object& group,
                 std::optional<std::uint16_t> language) {
        const Kesto::ByteVector bytes = bytesOf(ico);
        std::optional<Kesto::ResourceName> groupName;
        if (!group.is_none()) groupName = resourceName(group);
        guard("icon", [&] { edit().setIcon(Kesto::readIconFile(bytes), language, groupName); });
    }

    void setVersion(const std::optional<std::string>& fileVersion,
                    const std::optional<std::string>& productVersion,
                    const std::vector<std::pair<std::string, std::string>>& strings,
                    std::optional<std::uint16_t> language) {
        guard("version_info", [&] {
            edit().setVersion({fileVersion, productVersion, strings}, language);
        });
    }

    void setManifest(const std::string& text, std::optional<std::uint16_t> language) {
        guard("manifest", [&] { edit().setManifest(text, language); });
    }

    void setExecutionLevel(const std::string& level, std::optional<std::uint16_t> language) {
        guard("manifest", [&] { edit().setExecutionLevel(level, language); });
    }

    void setString(std::uint16_t id, const std::string& value,
                   std::optional<std::uint16_t> language) {
        guard("string_table", [&] { edit().setString(id, value, language); });
    }

    // Writes the changed file to `target` atomically, as kesto edit does: an existing
    // target keeps its permissions, a new one gets the input's.
    void save(const std::string& target, bool stripSignature) {
        edit().stripSignature(stripSignature);
        guard(
            "image",
            [&] {
                py::gil_scoped_release release;
                if (m_edit) {
                    m_edit->save(target);
                    return;
                }
                // A new file gets what the memory file that parse() once used had:
                // every permission, less the umask.
                const Kesto::ImageWriteResult result =
                    m_bytesEdit->apply(m_bytes->bytes.view().copy(0, m_bytes->bytes.size()));
                Kesto::replaceFile(target, result.image, std::filesystem::perms::all);
            },
            target);
    }

  private:
    // Runs a change; a library exception becomes the package's (the lock held again),
    // a file's failure the OSError of `path`.
    template <typename Change>
    void guard(const char* component, Change&& change,
               const std::optional<std::string>& path = std::nullopt) const {
        try {
            change();
        } catch (const Kesto::FileError& e) {
            raiseFileError(e, path.value_or(m_path));
        } catch (const Kesto::Exceptions::KestoException& e) {
            raiseLibraryError(e, component);
        }
    }

    Kesto::ImageEdit& edit() { return m_edit ? *m_edit : *m_bytesEdit; }

    std::string m_path;
    std::unique_ptr<Kesto::FileEdit> m_edit;        // a file's
    std::shared_ptr<Image> m_bytes;                 // or parse()'s bytes
    std::unique_ptr<Kesto::ImageEdit> m_bytesEdit;  // and their edit
};

}  // namespace

PYBIND11_MODULE(_kesto, module) {
    module.doc() = "Kesto's reads, for the kesto package (use kesto, not this module).";
    py::class_<Image, std::shared_ptr<Image>>(module, "Image")
        .def(py::init([](const py::buffer& data) {
                 return std::make_shared<Image>(Image{Kesto::ImageBytes(bytesOf(data))});
             }),
             py::arg("data"), "A copy of the bytes of an image, read where they are.");
    module.def("dump_json", &dumpJson, py::arg("path"), py::arg("parts"),
               py::arg("full_relocations"), py::arg("name"),
               "The JSON line of `kesto dump --json` for the file as bytes, or None.");
    module.def("dump_object", &dumpObject, py::arg("path"), py::arg("parts"),
               py::arg("full_relocations"), py::arg("name"), py::arg("object_type"),
               "json.loads of dump_json (objects made by object_type when not None), or None.");
    module.def("dump_record", &dumpRecord, py::arg("path"),
               "The JSON line of `kesto dump --json` for any input, as bytes.");
    module.def("read_resources", &readResources, py::arg("path"),
               "(items, error) of the resource directory, or None for no PE file.");
    module.def("detect", &detect, py::arg("path"), "32, 64, or 0 for no PE file it reads.");
    module.def(
        "set_error_factory", [](py::object factory) { errorFactory = std::move(factory); },
        "The callable that makes the package's exception for a library one.");
    py::class_<Editor>(module, "Editor", "The resources of one file, changed in memory.")
        .def(py::init<const Source&>(), py::arg("path"))
        .def("set_resource", &Editor::setResource, py::arg("type"), py::arg("name"),
             py::arg("data"), py::arg("language"))
        .def("remove_resource", &Editor::removeResource, py::arg("type"), py::arg("name"),
             py::arg("language"))
        .def("set_icon", &Editor::setIcon, py::arg("ico"), py::arg("group"), py::arg("language"))
        .def("set_version", &Editor::setVersion, py::arg("file_version"),
             py::arg("product_version"), py::arg("strings"), py::arg("language"))
        .def("set_manifest", &Editor::setManifest, py::arg("text"), py::arg("language"))
        .def("set_execution_level", &Editor::setExecutionLevel, py::arg("level"),
             py::arg("language"))
        .def("set_string", &Editor::setString, py::arg("id"), py::arg("value"), py::arg("language"))
        .def("save", &Editor::save, py::arg("path"), py::arg("strip_signature"));
    module.def("parts", &parts, "(key, error component) of the dump's parts, in order.");
}
