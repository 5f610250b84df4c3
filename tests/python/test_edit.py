# Changes through the kesto package: resources, icons and version strings set in memory
# and written into a copy of the image, which then reads back with the changes.
import struct

import pytest

import kesto
from conftest import SAMPLES, cli_dump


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
