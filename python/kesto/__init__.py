"""Read PE32 and PE32+ files (Windows programs and DLLs) with the Kesto library.

    import kesto
    pe = kesto.open("tool.exe")
    pe.file_header.machine            # 0x14c
    [m.name for m in pe.imports]       # ['KERNEL32.dll', ...]
    for type_, name, language, data in pe.resources.walk():
        ...
    record = pe.to_dict()              # what `kesto dump --json tool.exe` prints

Each part is read from the file the first time it is asked for, with the interpreter's
lock released, so threads reading different files run in parallel. Field names are
those of the JSON schema of `kesto dump --json`: the published PE/COFF names in snake
case. A part whose read fails raises a KestoError subclass named after the library's
exception class (InvalidFormat, InvalidOffset, ...), with .code, .unit and .location;
the other parts still read.
"""

import builtins as _builtins
import errno as _errno
import os as _os
import tempfile as _tempfile
from typing import Any, Dict, Iterator, NamedTuple, Optional, Union

from . import _kesto

__all__ = [
    "open",
    "parse",
    "PeFile",
    "Record",
    "Resources",
    "ResourceItem",
    "KestoError",
    "CannotOpenFile",
    "InvalidFormat",
    "InvalidName",
    "EntryAlreadyExists",
    "InsufficientSpace",
    "InvalidFileAlignment",
    "InvalidSectionAlignment",
    "InvalidOffset",
    "OperationFailed",
    "ResourceTypeDoesNotExist",
    "NotPeFile",
    "PART_KEYS",
]

#: The keys of the parts of a dump, in the order `to_dict()` has them.
PART_KEYS = tuple(key for key, _ in _kesto.parts())
# Key -> the component under which the dump reports its read's error.
_COMPONENTS = dict(_kesto.parts())
# Each part is an attribute of the same name as its key, but for the DOS header.
_ATTRIBUTE_NAMES = {"dos": "dos_header"}


class KestoError(Exception):
    """A read of the library failed.

    code: the error code of the library's exception class (InvalidFormat is 2);
    unit: the component that threw (10 the resource directory, 7 the PE header, ...);
    location: the throw site within it; component: the part whose read threw ("dos",
    "pe_header", "imports", ...); path: the file.
    """

    code: Optional[int] = None

    def __init__(self, component=None, unit=None, location=None, path=None):
        self.component = component
        self.unit = unit
        self.location = location
        self.path = path
        text = "%s: %s read failed" % (path, component) if component else str(path)
        if unit is not None:
            text += " (%s, unit %d, location %d)" % (type(self).__name__, unit, location)
        super().__init__(text)


def _error_class(name: str, code: int, doc: str):
    cls = type(name, (KestoError,), {"code": code, "__doc__": doc})
    cls.__module__ = __name__
    return cls


CannotOpenFile = _error_class("CannotOpenFile", 1, "The file could not be opened.")
InvalidFormat = _error_class("InvalidFormat", 2, "Bytes that do not have the format's form.")
InvalidName = _error_class("InvalidName", 3, "No resource with that name or id.")
EntryAlreadyExists = _error_class("EntryAlreadyExists", 4, "The entry is there already.")
InsufficientSpace = _error_class("InsufficientSpace", 5, "Not enough room in the file.")
InvalidFileAlignment = _error_class("InvalidFileAlignment", 6, "A bad file alignment.")
InvalidSectionAlignment = _error_class("InvalidSectionAlignment", 7, "A bad section alignment.")
InvalidOffset = _error_class("InvalidOffset", 8, "An address or offset outside the file.")
OperationFailed = _error_class("OperationFailed", 9, "The operation failed.")
ResourceTypeDoesNotExist = _error_class("ResourceTypeDoesNotExist", 10, "No such resource type.")


class NotPeFile(KestoError, ValueError):
    """The file is no PE32 image for i386 and no PE32+ image for AMD64 or Itanium."""

    def __init__(self, path):
        super().__init__(path=path)
        self.args = ("%s: not a PE32 image for i386 or a PE32+ image for AMD64 or Itanium" % path,)


_ERROR_CLASSES = {
    cls.__name__: cls
    for cls in (
        CannotOpenFile,
        InvalidFormat,
        InvalidName,
        EntryAlreadyExists,
        InsufficientSpace,
        InvalidFileAlignment,
        InvalidSectionAlignment,
        InvalidOffset,
        OperationFailed,
        ResourceTypeDoesNotExist,
    )
}


def _error(class_name: str, component: str, unit, location, path) -> Exception:
    if class_name == "OutOfMemory":
        return MemoryError("%s: %s read ran out of memory" % (path, component))
    cls = _ERROR_CLASSES.get(class_name, KestoError)
    return cls(component, unit, location, path)


def _error_for(class_name: str, component: str, unit, location) -> Exception:
    """The exception of a library failure raised by a change (called by _kesto)."""
    return _error(class_name, component, unit, location, None)


_kesto.set_error_factory(_error_for)


class Record(dict):
    """A JSON object of the dump: a dict whose keys can also be read as attributes."""

    __slots__ = ()

    def __getattr__(self, key):
        try:
            return self[key]
        except KeyError:
            raise AttributeError(key) from None

    def __dir__(self):
        return list(self.keys()) + dir(dict)


class ResourceItem(NamedTuple):
    """One resource in one language: ids are ints, names str (one char per byte)."""

    type: Union[int, str]
    name: Union[int, str]
    language: Union[int, str]
    data: bytes


class Resources(list):
    """The resource tree: a list of the type entries (as in the JSON), and walk()."""

    def __init__(self, entries, pe_file):
        super().__init__(entries)
        self._pe_file = pe_file

    def walk(self) -> Iterator[ResourceItem]:
        """Yields (type, name, language, data) for each resource in each language."""
        return self._pe_file._walk_resources()


class _Part:
    """A part of the file, read on first use and kept."""

    def __init__(self, key):
        self.key = key
        self.__doc__ = "The %r part of `kesto dump --json`, read on first use." % key

    def __get__(self, pe_file, owner=None):
        if pe_file is None:
            return self
        return pe_file._part(self.key)

    def __set__(self, pe_file, value):
        raise AttributeError("the parts of a PeFile are read from the file")


class PeFile:
    """A PE32 or PE32+ file. Make one with kesto.open(path) or kesto.parse(data).

    Parts (read on first use): dos_header, file_header, optional_header,
    data_directories, sections, imports, exports, bound_imports, iat, resources,
    relocations, debug, tls, clr. Each is the value of its key in the JSON of
    `kesto dump --json` (dicts are Records, readable as attributes), None when the
    file does not list the directory; a part whose read failed raises its KestoError.
    """

    def __init__(self, path: Optional[str], name: Optional[str], full_relocations: bool,
                 image=None):
        self._path = path
        self._name = name if name is not None else path
        self._full_relocations = full_relocations
        # What the library reads: the bytes given to parse(), else the path (as bytes:
        # a file name need not be valid UTF-8).
        self._source = image if image is not None else _os.fsencode(path)
        self._closed = False
        self._editor = None
        self._parts: Dict[str, Any] = {}
        self._bits = _kesto.detect(self._source)
        if self._bits == 0:
            self.close()
            raise NotPeFile(self._name)

    @property
    def name(self) -> str:
        """The path as given to open(), or the name given to parse()."""
        return self._name

    @property
    def bits(self) -> int:
        """32 for PE32, 64 for PE32+."""
        return self._bits

    def close(self) -> None:
        """Ends reading: parts already read stay, others raise ValueError. Lets go of
        the bytes of parse()."""
        self._closed = True
        self._source = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<kesto.PeFile %r (PE%s)>" % (self._name, "32+" if self._bits == 64 else "32")

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("the file is closed")

    def _dump(self, keys) -> bytes:
        self._check_open()
        line = _kesto.dump_json(self._source, keys, self._full_relocations,
                                _os.fsencode(self._name))
        if line is None:
            raise NotPeFile(self._name)
        return line

    def _object(self, keys, object_type=None):
        """What json.loads(self._dump(keys), object_hook=object_type) gives, built
        without the text."""
        self._check_open()
        record = _kesto.dump_object(self._source, keys, self._full_relocations,
                                    _os.fsencode(self._name), object_type)
        if record is None:
            raise NotPeFile(self._name)
        return record

    def _store(self, record: dict) -> None:
        errors = record["errors"]
        for key in PART_KEYS:
            if key not in record:
                continue
            component = _COMPONENTS.get(key, key)
            failed = errors.get(component)
            # Without the headers no directory could be read: their error is its own.
            if failed is None and record[key] is None:
                failed = errors.get("pe_header") or errors.get("dos")
                component = "pe_header" if "pe_header" in errors else "dos"
            if failed is not None:
                self._parts[key] = _error(
                    failed["class"], component, failed["unit"], failed["location"], self._name
                )
            elif key == "resources" and record[key] is not None:
                self._parts[key] = Resources(record[key], self)
            else:
                self._parts[key] = record[key]

    def _part(self, key: str):
        if key not in self._parts:
            self._store(self._object([key], Record))
        value = self._parts[key]
        if isinstance(value, BaseException):
            raise value.with_traceback(None)  # kept: each access raises it afresh
        return value

    def read_all(self) -> "PeFile":
        """Reads every part now (one pass over the file) and returns the file."""
        self._store(self._object([], Record))
        return self

    def to_dict(self) -> Dict[str, Any]:
        """Exactly the object that `kesto dump --json` prints for the file.

        A part whose read failed is None and named in "errors"; nothing raises.
        """
        return self._object([])

    def to_json(self) -> bytes:
        """The line that `kesto dump --json` prints for the file, newline included."""
        return self._dump([])

    # Changes, with the meaning `kesto edit` gives them (the library's FileEdit does both).
    # The first one reads the file's resources into an editor; every change goes to that
    # tree, and save() writes the image with it. Parts read from this object stay those
    # of the original file: open the saved file to read the result. Languages: what
    # exists keeps its language(s); what is new takes `language`, else the language of
    # the file's first resource, else 1033.

    def _editing(self):
        self._check_open()
        if self._editor is None:
            self._editor = _kesto.Editor(self._source)
        return self._editor

    def set_resource(self, type: Union[int, str], name: Union[int, str], data,
                     language: Optional[int] = None) -> None:
        """Sets the bytes of a resource (ids are ints, names str), adding it when missing.
        An existing resource changes in each of its languages, or in `language` only."""
        self._editing().set_resource(type, name, data, language)

    def remove_resource(self, type: Union[int, str], name: Union[int, str],
                        language: Optional[int] = None) -> bool:
        """Removes a resource (every language, or one); False when there was none."""
        return self._editing().remove_resource(type, name, language)

    def set_icon(self, ico, group: Union[int, str, None] = None,
                 language: Optional[int] = None) -> None:
        """Replaces the file's first icon group (or `group`), in every language, by the
        images of an .ico file (bytes, or a path), adding group 1 to a file without
        one; the icons only the old group used go with it."""
        if isinstance(ico, (str, _os.PathLike)):
            with _builtins.open(ico, "rb") as handle:
                ico = handle.read()
        self._editing().set_icon(ico, group, language)

    def set_version_string(self, key: str, value: str, language: Optional[int] = None) -> None:
        """Sets a string of the version resource ("FileDescription", "CompanyName", ...)
        in every string table of every language, making a version resource (in
        `language`) when the file has none."""
        self._editing().set_version(None, None, [(key, value)], language)

    def set_file_version(self, version: str, language: Optional[int] = None) -> None:
        """Sets the fixed file version ("X[.Y[.Z[.W]]]", missing parts 0) and the
        FileVersion string (the text as given) of the version resource."""
        self._editing().set_version(version, None, [], language)

    def set_product_version(self, version: str, language: Optional[int] = None) -> None:
        """The same for the product version and the ProductVersion string."""
        self._editing().set_version(None, version, [], language)

    def set_manifest(self, text: Union[str, bytes], language: Optional[int] = None) -> None:
        """Sets the manifest (type 24): the existing one keeps its id, a new one is 1
        (2 in a DLL)."""
        if isinstance(text, str):
            text = text.encode("utf-8")
        self._editing().set_manifest(text, language)

    def set_execution_level(self, level: str, language: Optional[int] = None) -> None:
        """Sets requestedExecutionLevel ("asInvoker", "highestAvailable",
        "requireAdministrator") in the manifest, making one when there is none."""
        self._editing().set_execution_level(level, language)

    def set_resource_string(self, id: int, value: str, language: Optional[int] = None) -> None:
        """Sets string `id` (0 to 65535) of the string tables (block id // 16 + 1)."""
        self._editing().set_string(id, value, language)

    def save(self, path: Union[str, "_os.PathLike[str]", None] = None, *,
             strip_signature: bool = False) -> None:
        """Writes the file with the changes to `path`, or over the file itself when
        none is given, atomically: the new bytes go to a fresh file beside the target,
        reach the disk, and replace it. An existing target keeps its permissions, a new
        one gets those of the file opened. A signed file is refused
        (kesto.OperationFailed) unless strip_signature is set, which removes the
        signature."""
        if path is None and self._path is None:
            raise ValueError("a PeFile made by parse() has no file of its own: give a path")
        target = self._path if path is None else _os.fspath(path)
        self._editing().save(_os.fsencode(target), strip_signature)

    def _walk_resources(self) -> Iterator[ResourceItem]:
        self._check_open()
        result = _kesto.read_resources(self._source)
        if result is None:
            raise NotPeFile(self._name)
        items, failed = result
        if failed is not None:
            component, class_name, _code, unit, location = failed
            raise _error(class_name, component, unit, location, self._name)
        return (ResourceItem(*item) for item in items)


for _key in PART_KEYS:
    setattr(PeFile, _ATTRIBUTE_NAMES.get(_key, _key), _Part(_key))


def open(path: Union[str, _os.PathLike], *, full_relocations: bool = False) -> PeFile:
    """Opens the PE32 or PE32+ file at `path`; its parts are read on first use.

    full_relocations: every base relocation entry instead of a count per block.
    Raises FileNotFoundError, IsADirectoryError or PermissionError when the file
    cannot be read, and kesto.NotPeFile when it is no PE32 image for i386 and no PE32+
    image for AMD64 or Itanium. The file is opened again for each part that is read.
    """
    path = _os.fspath(path)
    if not _os.path.exists(path):
        raise FileNotFoundError(_errno.ENOENT, "No such file", path)
    if _os.path.isdir(path):
        raise IsADirectoryError(_errno.EISDIR, "Is a directory", path)
    if _kesto.detect(_os.fsencode(path)) == 0:
        with _builtins.open(path, "rb"):  # PermissionError when it cannot be opened
            pass
    return PeFile(path, None, full_relocations)


def parse(data, name: str = "<bytes>", *, full_relocations: bool = False) -> PeFile:
    """A PeFile over `data` (bytes, bytearray, memoryview or any buffer).

    The library reads a copy of the bytes, which the PeFile holds until it is closed
    or collected. `name` is what to_dict() gives as "file". Raises kesto.NotPeFile
    when the bytes are no PE32 or PE32+ image the library reads.
    """
    return PeFile(None, name, full_relocations, image=_kesto.Image(memoryview(data).cast("B")))
