#!/usr/bin/env python3
"""Checks that every line of `kesto dump` text is at most 120 columns wide, but where a
name from the file longer than a table's name cell (32 columns) stands in it and the
line would fit without it: an import's or export's name ending its row, a module's
name on a line of its own, a manifest line. The names are the strings of the file's
`kesto dump --json` record, shown as the text shows them.

usage: check_text_width.py KESTO [FILE...]   (prints the lines that break the rule)
Without files, Wine's notepad.exe and a sample of Wine's PE programs and DLLs of both
widths, KESTO_REALFILES_PER_FOLDER of each folder (default 100, 0 for all of them), as
the other real-file checks take them; exits 77 (skipped) when there are none.
"""
import glob
import json
import os
import subprocess
import sys

WINE_FOLDERS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
                "/usr/lib/i386-linux-gnu/wine/i386-windows"]

COLUMNS = 120
NAME_CELL = 32


def printable(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            out.append("\\x%02x" % (code & 0xFF))
    return "".join(out)


def names(value, into):
    if isinstance(value, str):
        for line in value.split("\n"):
            line = printable(line.rstrip("\r"))
            if len(line) > NAME_CELL:
                into.add(line)
    elif isinstance(value, list):
        for item in value:
            names(item, into)
    elif isinstance(value, dict):
        for item in value.values():
            names(item, into)


def is_pe(path):
    try:
        with open(path, "rb") as file:
            return os.path.isfile(path) and file.read(2) == b"MZ"
    except OSError:
        return False


def wine_sample(keep):
    """`keep` PE files of each folder, spread over its sorted list, and notepad.exe."""
    files = []
    for folder in WINE_FOLDERS:
        names = sorted(name for name in glob.glob(folder + "/*") if is_pe(name))
        step = len(names) / keep if keep and len(names) > keep else 1
        taken = [names[int(i * step)] for i in range(min(len(names), keep or len(names)))]
        notepad = os.path.join(folder, "notepad.exe")
        if notepad in names and notepad not in taken:
            taken.append(notepad)
        files += taken
    return files


def main():
    kesto, files = sys.argv[1], sys.argv[2:]
    if not files:
        files = wine_sample(int(os.environ.get("KESTO_REALFILES_PER_FOLDER", "100")))
        if not files:
            print("skipped: no Wine PE files (Debian package wine64)")
            return 77
    bad = 0
    lines = 0
    for path in files:
        text = subprocess.run([kesto, "dump", path], capture_output=True, text=True,
                              errors="replace").stdout
        wide = [line for line in text.split("\n") if len(line) > COLUMNS]
        lines += text.count("\n")
        if not wide:
            continue
        record = subprocess.run([kesto, "dump", "--json", path], capture_output=True,
                                text=True).stdout
        long_names = set()
        names(json.loads(record), long_names)
        for line in wide:
            if not any(name in line and len(line) - len(name) <= COLUMNS for name in long_names):
                bad += 1
                if bad <= 20:
                    print(f"{path}: {len(line)} columns: {line}")
    print(f"{len(files)} files, {lines} lines, {bad} wider than {COLUMNS} columns without a long name")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
