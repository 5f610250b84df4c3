# Shared fixtures of the Python package's tests: where the kesto tool and the generated
# sample files are, and the tool's JSON for a list of files.
import json
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = SOURCE_DIR / "samples"
# Images of both widths with every directory, written by the fuzz corpus generator.
FULL_IMAGES = {32: SOURCE_DIR / "fuzz/corpus/pe_file/pe32", 64: SOURCE_DIR / "fuzz/corpus/pe_file/pe32plus"}


def kesto_tool() -> str:
    tool = os.environ.get("KESTO_TOOL")
    if not tool:
        pytest.skip("KESTO_TOOL names no kesto binary (CTest sets it)")
    return tool


def cli_dump(paths):
    """The objects `kesto dump --json` prints for `paths`, by their "file"."""
    result = subprocess.run([kesto_tool(), "dump", "--json", *map(str, paths)],
                            stdout=subprocess.PIPE, check=False)
    return {record["file"]: record for record in map(json.loads, result.stdout.splitlines())}


def same_json(record, expected) -> bool:
    """Equal as JSON documents, value types and key order included: == alone takes
    0 for 0.0 and ignores the order of keys."""
    return json.dumps(record) == json.dumps(expected)


def pe_offsets(data: bytes):
    """(offset of the file header, offset of the data directories) of an image."""
    lfanew = int.from_bytes(data[60:64], "little")
    optional = lfanew + 24
    magic = int.from_bytes(data[optional:optional + 2], "little")
    return lfanew + 4, optional + (96 if magic == 0x10B else 112)


def with_directory(data: bytes, index: int, rva: int, size: int) -> bytes:
    """The image with data directory entry `index` changed."""
    _, directories = pe_offsets(data)
    changed = bytearray(data)
    changed[directories + 8 * index:directories + 8 * index + 8] = (
        rva.to_bytes(4, "little") + size.to_bytes(4, "little"))
    return bytes(changed)
