#!/usr/bin/env python3
"""Prints the imports, exports and import address table of PE files through pefile, in
the text form of print_imports_exports.cpp, as the independent side of the comparison."""
import os
import struct
import sys

import pefile


def text(value):
    return value.decode("latin-1") if value is not None else "-"


def dump(path):
    pe = pefile.PE(path)
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    print("file %s %s" % (os.path.basename(path), "pe32+" if wide else "pe32"))
    base = pe.OPTIONAL_HEADER.ImageBase
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        print("import %s" % text(entry.dll))
        for imp in entry.imports:
            slot = imp.address - base
            if imp.import_by_ordinal:
                print("  %08x ordinal %d" % (slot, imp.ordinal))
            else:
                print("  %08x name %d %s" % (slot, imp.hint, text(imp.name)))
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is not None:
        print("export %s base %d" % (text(exports.name), exports.struct.Base))
        for symbol in sorted(exports.symbols, key=lambda s: s.ordinal):
            if symbol.address:
                print("  %d %08x %s" % (symbol.ordinal, symbol.address, text(symbol.name)))
    iat = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IAT"]]
    if iat.VirtualAddress and iat.Size:
        data = pe.get_data(iat.VirtualAddress, iat.Size)
        for index, (value,) in enumerate(struct.iter_unpack("<I", data[: len(data) // 4 * 4])):
            print("iat %d %08x" % (index, value))


for name in sys.argv[1:]:
    dump(name)
