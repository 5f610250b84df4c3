"""Compares the load configuration record and the exception table of `kesto dump --json`
with what llvm-readobj (--coff-load-config, --unwind) prints for the same files.

usage: check_readobj.py KESTO LLVM_READOBJ FILE...

Load configuration: every field llvm-readobj prints, by its name. Exception table: for
AMD64 each RuntimeFunction's start, end and unwind info addresses; for ARM64 each
function's address, its length and, for an .xdata record, the record's address (the
packed forms have none). llvm-readobj prints virtual addresses; kesto's RVAs are
compared with the image base added. Prints the counts and every mismatch; exits 1 when
there is one.
"""

import json
import re
import subprocess
import sys

from check_format_parts import summary
from check_dump import check, compared, files_with, mismatches, snake

# llvm-readobj's shorter names of two fields.
LOAD_CONFIG_NAMES = {"GuardCFCheckFunction": "guard_cfcheck_function_pointer",
                     "GuardCFCheckDispatch": "guard_cfdispatch_function_pointer"}


def block(output, title):
    """The lines of the top-level block `title [ ... ]` of llvm-readobj's output."""
    match = re.search(r"^" + title + r" \[\n(.*?)^\]", output, re.S | re.M)
    return match.group(1).splitlines() if match else None


def compare_load_config(path, dump, output):
    lines = block(output, "LoadConfig")
    mine = dump["load_config"]
    if lines is None or mine is None:
        check(path, "load_config", "present", mine is not None, lines is not None)
        return
    files_with["load_config"] += 1
    for line in lines:
        name, _, value = line.strip().partition(": ")
        key = LOAD_CONFIG_NAMES.get(name, snake(name))
        # A time stamp comes as a date with the number in parentheses.
        number = re.search(r"\((0x[0-9A-Fa-f]+)\)$", value)
        check(path, "load_config", key, mine.get(key), int(number.group(1) if number else value, 0))


def runtime_functions(lines):
    """Each top-level RuntimeFunction block as a dict of its first value per name."""
    functions, current = [], None
    for line in lines:
        if line == "  RuntimeFunction {":
            current = {}
            functions.append(current)
        elif current is not None:
            name, _, value = line.strip().partition(": ")
            found = re.search(r"\((0x[0-9A-Fa-f]+)\)$", value) or re.match(r"(0x[0-9A-Fa-f]+|\d+)$", value)
            if found and name not in current:
                current[name] = int(found.group(1), 0)
    return functions


def compare_exceptions(path, dump, output):
    # llvm-readobj prints an empty block, or one that says so, for a machine without a
    # table form (i386).
    lines = block(output, "UnwindInformation")
    if lines is not None and not any(line == "  RuntimeFunction {" for line in lines):
        lines = None
    mine = dump["exceptions"]
    if lines is None or mine is None:
        check(path, "exceptions", "present", mine is not None, lines is not None)
        return
    files_with["exceptions"] += 1
    base = dump["optional_header"]["image_base"]
    theirs = runtime_functions(lines)
    # llvm-readobj leaves out the all-zero entries that pad some tables.
    functions = [f for f in mine["functions"] if f["begin_address"] or f["unwind_info_address"]]
    check(path, "exceptions", "entries", len(functions), len(theirs))
    for i, (f, t) in enumerate(zip(functions, theirs)):
        if mine["entry_size"] == 12:
            check(path, "exceptions", f"[{i}]",
                  (base + f["begin_address"], base + f["end_address"], base + f["unwind_info_address"]),
                  (t.get("StartAddress"), t.get("EndAddress"), t.get("UnwindInfoAddress")))
        else:
            length = f["end_address"] - f["begin_address"] if f["end_address"] else None
            record = base + f["unwind_info_address"] if f["flag"] == 0 else None
            check(path, "exceptions", f"[{i}]", (base + f["begin_address"], length, record),
                  (t.get("Function"), t.get("FunctionLength"), t.get("ExceptionRecord")))


def main():
    kesto, readobj, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    run = subprocess.run([kesto, "dump", "--json", "--only", "optional_header,load_config,exceptions",
                          *paths], capture_output=True, text=True)
    dumps = {}
    for line in run.stdout.splitlines():
        dump = json.loads(line)
        dumps[dump["file"]] = dump
    for path in paths:
        dump = dumps.get(path)
        if dump is None:
            continue
        result = subprocess.run([readobj, "--coff-load-config", "--unwind", path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            # llvm-readobj aborts on some real files; there is nothing to compare with.
            print(f"note: llvm-readobj failed on {path} (status {result.returncode}); left out")
            continue
        output = result.stdout
        files_with["files"] += 1
        compare_load_config(path, dump, output)
        compare_exceptions(path, dump, output)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
