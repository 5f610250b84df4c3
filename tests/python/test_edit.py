# Changes through the kesto package: resources, icons and version strings set in memory
# and written into a copy of the image, which then reads back with the changes.
import os
import pathlib
import stat
import struct
import subprocess

import pytest

import kesto
from conftest import SAMPLES, cli_dump, kesto_tool, with_directory


def icon_file(image: bytes, width: int) -> bytes:
    """A one-image .ico file around the bytes of an icon resource."""
    return (struct.pack("<HHH", 0, 1, 1)
            + struct.pack("<BBBBHHII", width, width, 0, 0, 1, 32, len(image), 22) + image)


def items(pe):
    return {(i.type, i.name, i.language): i.data for i in pe.resources.walk()}


def test_changes_are_written_into_a_copy_that_reads_back(tmp_path):
    source = SAMPLES / "icons32.exe"
    original = source.read_bytes()
    pe = kesto.open(source)
    before = items(pe)
    icon = before[(3, 2, 1033)]  # the 32x32 image
    pe.set_icon(icon_file(icon, 32), group="APP")
    pe.set_version_string("FileDescription", "Der Zähler")
    pe.set_resource(24, 1, b"<assembly/>")
    pe.set_resource("PNG", "LOGO", bytearray(b"\x89PNG"), language=1031)
    assert pe.remove_resource(6, 1)
    assert not pe.remove_resource(6, 99)
    out = tmp_path / "changed.exe"
    pe.save(out)
    assert source.read_bytes() == original

    changed = kesto.open(out)
    after = items(changed)
    assert after[(24, 1, 1033)] == b"<assembly/>"
    assert after[("PNG", "LOGO", 1031)] == b"\x89PNG"
    assert (6, 1, 1033) not in after
    group = after[(14, "APP", 1033)]
    assert struct.unpack_from("<HHH", group) == (0, 1, 1)
    new_icon_id = struct.unpack_from("<H", group, 6 + 12)[0]
    assert after[(3, new_icon_id, 1033)] == icon
    tables = changed.version_info.string_tables
    assert tables[0].strings.FileDescription == "Der Zähler"
    assert cli_dump([out])[str(out)]["errors"] == {}
    assert changed.to_dict() == cli_dump([out])[str(out)]


def test_a_refused_change_raises_and_changes_nothing(tmp_path):
    pe = kesto.open(SAMPLES / "icons64.dll")
    with pytest.raises(kesto.InvalidFormat) as raised:
        pe.set_icon(b"not an icon file")
    assert (raised.value.code, raised.value.unit, raised.value.component) == (2, 23, "icon")
    pe.save(tmp_path / "same.dll")
    assert items(kesto.open(tmp_path / "same.dll")) == items(pe)


def test_save_may_replace_the_file_itself(tmp_path):
    path = tmp_path / "tool.dll"
    path.write_bytes((SAMPLES / "icons64.dll").read_bytes())
    pe = kesto.open(path)
    pe.set_resource(10, 7, b"data", language=0)
    pe.save(path)
    assert items(kesto.open(path))[(10, 7, 0)] == b"data"
    # Bytes given to parse() have no file to save over.
    parsed = kesto.parse(path.read_bytes())
    parsed.set_resource(10, 8, b"more", language=0)
    with pytest.raises(ValueError):
        parsed.save()
    parsed.save(tmp_path / "parsed.dll")
    assert items(kesto.open(tmp_path / "parsed.dll"))[(10, 8, 0)] == b"more"


# The same edits through Python and through `kesto edit`: each row gives the tool's
# options and the calls that mean the same, made in the tool's order (deletions,
# resources, the icon, the version, the manifest, the string tables).
ICON = SAMPLES / "icons64.dll"
WINE_NOTEPAD = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe")
MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<assemblyIdentity type="win32" name="Kesto.Same" version="1.0.0.0"/></assembly>\n')


class Refused(Exception):
    """A change the file does not allow (a deletion of what is not there)."""


def removed(done: bool) -> None:
    if not done:
        raise Refused()


EDITS = {
    "delete_then_icon": (
        ["--delete-resource", "version", "1", "--set-icon", "{ico}"],
        lambda pe, f: (removed(pe.remove_resource(16, 1)), pe.set_icon(f["ico"]))),
    "icon": (["--set-icon", "{ico}"], lambda pe, f: pe.set_icon(f["ico"])),
    "version_strings": (
        ["--set-version-string", "CompanyName", "Acme", "--set-version-string",
         "FileDescription", "Der Zähler"],
        lambda pe, f: (pe.set_version_string("CompanyName", "Acme"),
                       pe.set_version_string("FileDescription", "Der Zähler"))),
    "versions_then_string": (
        ["--set-file-version", "2.3.4.5", "--set-product-version", "6.7",
         "--set-version-string", "FileVersion", "two-three"],
        lambda pe, f: (pe.set_file_version("2.3.4.5"), pe.set_product_version("6.7"),
                       pe.set_version_string("FileVersion", "two-three"))),
    "manifest_and_level": (
        ["--application-manifest", "{manifest}", "--set-requested-execution-level",
         "highestAvailable"],
        lambda pe, f: (pe.set_manifest(MANIFEST), pe.set_execution_level("highestAvailable"))),
    "level_alone": (["--set-requested-execution-level", "requireAdministrator"],
                    lambda pe, f: pe.set_execution_level("requireAdministrator")),
    "resources_and_strings": (
        ["--set-resource", "rcdata", "KESTO", "{data}", "--set-resource", "10", "7", "{data}",
         "--set-resource-string", "101", "Grüße"],
        lambda pe, f: (pe.set_resource(10, "KESTO", f["data_bytes"]),
                       pe.set_resource(10, 7, f["data_bytes"]),
                       pe.set_resource_string(101, "Grüße"))),
    "german": (
        ["--language", "1031", "--set-resource", "rcdata", "7", "{data}", "--set-icon", "{ico}",
         "--set-version-string", "CompanyName", "Firma", "--set-resource-string", "3", "drei"],
        lambda pe, f: (pe.set_resource(10, 7, f["data_bytes"], language=1031),
                       pe.set_icon(f["ico"], language=1031),
                       pe.set_version_string("CompanyName", "Firma", language=1031),
                       pe.set_resource_string(3, "drei", language=1031))),
}


def edit_inputs(tmp_path):
    """The files the edits take, and the inputs: the samples, a signed copy of one (for
    the signature policy) and Wine's notepad.exe where it is installed."""
    files = {"ico": tmp_path / "app.ico", "manifest": tmp_path / "app.manifest",
             "data": tmp_path / "data.bin", "data_bytes": b"data for the edit\0\1\2"}
    icon = items(kesto.open(ICON))
    files["ico"].write_bytes(icon_file(next(v for (t, _, _), v in icon.items() if t == 3), 16))
    files["manifest"].write_bytes(MANIFEST)
    files["data"].write_bytes(files["data_bytes"])
    inputs = [SAMPLES / "icons32.exe", SAMPLES / "icons64.dll", SAMPLES / "noicons.dll"]
    if WINE_NOTEPAD.exists():
        inputs.append(WINE_NOTEPAD)
    return files, inputs


def tool_edit(source, out, options, files):
    """The bytes `kesto edit` writes, or None when it refuses the edit."""
    arguments = [word.format(**{k: str(v) for k, v in files.items()}) for word in options]
    result = subprocess.run([kesto_tool(), "edit", str(source), "-o", str(out), *arguments],
                            stderr=subprocess.PIPE, check=False)
    if result.returncode == 1 and b"to delete" in result.stderr:
        return None
    assert result.returncode == 0, result.stderr.decode()
    return out.read_bytes()


def python_edit(source, out, calls, files, **save):
    """The bytes the same calls save, or None when a deletion finds nothing."""
    pe = kesto.open(source)
    try:
        calls(pe, files)
    except Refused:
        return None
    pe.save(out, **save)
    return out.read_bytes()


def test_python_and_the_tool_give_the_same_bytes_for_the_same_edits(tmp_path):
    files, inputs = edit_inputs(tmp_path)
    names = list(EDITS)
    for source in inputs:
        for index, name in enumerate(names):
            options, calls = EDITS[name]
            where = "%s, %s" % (source.name, name)
            by_tool = tool_edit(source, tmp_path / "tool.exe", options, files)
            by_python = python_edit(source, tmp_path / "python.exe", calls, files)
            assert by_python == by_tool, where
            if by_tool is None:
                continue
            assert by_tool != source.read_bytes(), where
            # Both ways: the next edit made by the other front end on each one's output.
            next_options, next_calls = EDITS[names[(index + 1) % len(names)]]
            python_then_tool = tool_edit(tmp_path / "python.exe", tmp_path / "pt.exe",
                                         next_options, files)
            tool_then_python = python_edit(tmp_path / "tool.exe", tmp_path / "tp.exe",
                                           next_calls, files)
            assert python_then_tool == tool_then_python, where + ", then the next"


def test_the_signature_policy_is_the_tools(tmp_path):
    files, _ = edit_inputs(tmp_path)
    data = (SAMPLES / "icons32.exe").read_bytes()
    signed = tmp_path / "signed.exe"
    signed.write_bytes(with_directory(data + b"\xab" * 16, 4, len(data), 16))
    pe = kesto.open(signed)
    pe.set_version_string("Comments", "x")
    with pytest.raises(kesto.OperationFailed):
        pe.save(tmp_path / "refused.exe")
    assert not (tmp_path / "refused.exe").exists()
    by_tool = tool_edit(signed, tmp_path / "tool.exe",
                        ["--strip-signature", "--set-version-string", "Comments", "x"], files)
    by_python = python_edit(signed, tmp_path / "python.exe",
                            lambda pe, f: pe.set_version_string("Comments", "x"), files,
                            strip_signature=True)
    assert by_python == by_tool


@pytest.mark.skipif(not WINE_NOTEPAD.exists(), reason="Wine's notepad.exe is not installed")
def test_set_icon_replaces_the_first_group_and_its_icons(tmp_path):
    files, _ = edit_inputs(tmp_path)
    before = items(kesto.open(WINE_NOTEPAD))
    groups = [n for (t, n, _) in before if t == 14]
    pe = kesto.open(WINE_NOTEPAD)
    pe.set_icon(files["ico"])
    pe.save(tmp_path / "notepad.exe")
    after = items(kesto.open(tmp_path / "notepad.exe"))
    assert [n for (t, n, _) in after if t == 14] == groups
    # The old group's images went with it: one icon is left for the one image given.
    assert len([n for (t, n, _) in after if t == 3]) == 1
    assert (tmp_path / "notepad.exe").stat().st_size <= WINE_NOTEPAD.stat().st_size


def test_save_keeps_the_modes_as_the_tool_does(tmp_path):
    source = tmp_path / "tool.exe"
    source.write_bytes((SAMPLES / "icons64.dll").read_bytes())
    source.chmod(0o750)
    saved = os.umask(0o022)
    try:
        pe = kesto.open(source)
        pe.set_resource(10, 7, b"data")
        pe.save(tmp_path / "new.exe")  # a new file: the input's mode less the umask
        pe.save()                      # in place: the file keeps its own
        link = tmp_path / "link.exe"
        link.symlink_to("tool.exe")
        pe.save(link)                  # through a link: the file it leads to changes
    finally:
        os.umask(saved)
    assert stat.S_IMODE((tmp_path / "new.exe").stat().st_mode) == 0o750
    assert stat.S_IMODE(source.stat().st_mode) == 0o750
    assert link.is_symlink()
    assert items(kesto.open(source))[(10, 7, 1033)] == b"data"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.exe", "new.exe", "tool.exe"]
    with pytest.raises(FileNotFoundError):
        pe.save(tmp_path / "no" / "such" / "dir.exe")


@pytest.mark.parametrize("machine", [0xAA64, 0xA641, 0xA64E, 0x1234])
def test_images_of_any_machine_are_edited(tmp_path, machine):
    data = bytearray((SAMPLES / "icons64.dll").read_bytes())
    file_header = int.from_bytes(data[60:64], "little") + 4
    data[file_header:file_header + 2] = machine.to_bytes(2, "little")
    source = tmp_path / "other.dll"
    source.write_bytes(bytes(data))
    pe = kesto.open(source)
    pe.set_resource(10, "BIG", bytes(range(256)) * 64)
    out = tmp_path / "changed.dll"
    pe.save(out)
    changed = kesto.open(out)
    assert items(changed)[(10, "BIG", 1033)] == bytes(range(256)) * 64
    assert int.from_bytes(out.read_bytes()[file_header:file_header + 2], "little") == machine
