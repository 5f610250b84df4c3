"""Compares `kesto dump --json` with what python3-pefile reads from the same files.

usage: check_dump.py KESTO FILE...

Runs kesto once over all the files (in batches, in one process each), parses each
file with pefile, and compares, field by field: the file header, the optional header,
the 16 data directory entries, the sections, the imports (modules, descriptors and
each function's name, hint, ordinal and thunk), the exports (fixed fields, module name,
and each function with an address), the bound imports, the import address table
(against the raw 32-bit words pefile reads there), the resource tree (ids, names, sizes,
code pages and the SHA-256 of each resource's data), the base relocation blocks
(address, size and entry count), the debug entries, the TLS record and the CLR header
(against the 72 bytes pefile reads at its address). Prints the number of files and of
fields compared per part, and every mismatch; exits 1 when there is one.
"""

import hashlib
import json
import struct
import subprocess
import sys
from collections import Counter

import pefile

BATCH = 200

compared = Counter()
files_with = Counter()
mismatches = []


def check(path, part, what, kesto, reference):
    compared[part] += 1
    if kesto != reference:
        mismatches.append(f"{path}: {part}: {what}: kesto {kesto!r}, pefile {reference!r}")


def text(data):
    """pefile's bytes as kesto writes them: each byte as the code point of its value."""
    return None if data is None else data.decode("latin-1")


def snake(name):
    out = ""
    for i, c in enumerate(name):
        if c.isupper() and i > 0 and (name[i - 1].islower() or name[i - 1].isdigit()):
            out += "_"
        out += c.lower()
    return out


def compare_struct(path, part, kesto, structure, names, prefix=""):
    """Each name is a published field name, or a pair of it and pefile's own name."""
    for name in names:
        ours, theirs = name if isinstance(name, tuple) else (name, name)
        check(path, part, prefix + ours, kesto[snake(ours)], getattr(structure, theirs))


FILE_HEADER = ["Machine", "NumberOfSections", "TimeDateStamp", "PointerToSymbolTable",
               "NumberOfSymbols", "SizeOfOptionalHeader", "Characteristics"]
OPTIONAL_HEADER = ["Magic", "MajorLinkerVersion", "MinorLinkerVersion", "SizeOfCode",
                   "SizeOfInitializedData", "SizeOfUninitializedData", "AddressOfEntryPoint",
                   "BaseOfCode", "ImageBase", "SectionAlignment", "FileAlignment",
                   "MajorOperatingSystemVersion", "MinorOperatingSystemVersion",
                   "MajorImageVersion", "MinorImageVersion", "MajorSubsystemVersion",
                   "MinorSubsystemVersion", ("Win32VersionValue", "Reserved1"), "SizeOfImage", "SizeOfHeaders",
                   "CheckSum", "Subsystem", "DllCharacteristics", "SizeOfStackReserve",
                   "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit", "LoaderFlags",
                   "NumberOfRvaAndSizes"]
DESCRIPTOR = ["OriginalFirstThunk", "TimeDateStamp", "ForwarderChain", "FirstThunk"]
EXPORT_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Base",
                 "NumberOfFunctions", "NumberOfNames", "AddressOfFunctions", "AddressOfNames",
                 "AddressOfNameOrdinals"]
DEBUG_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Type",
                "SizeOfData", "AddressOfRawData", "PointerToRawData"]
TLS_FIELDS = ["StartAddressOfRawData", "EndAddressOfRawData", "AddressOfIndex",
              "AddressOfCallBacks", "SizeOfZeroFill", "Characteristics"]
CLR_FIELDS = ["cb", "major_runtime_version", "minor_runtime_version", "meta_data_rva",
              "meta_data_size", "flags", "entry_point_token", "resources_rva", "resources_size",
              "strong_name_signature_rva", "strong_name_signature_size",
              "code_manager_table_rva", "code_manager_table_size", "vtable_fixups_rva",
              "vtable_fixups_size", "export_address_table_jumps_rva",
              "export_address_table_jumps_size", "managed_native_header_rva",
              "managed_native_header_size"]


def compare_headers(path, dump, pe):
    check(path, "bits", "bits", dump["bits"], 64 if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 32)
    compare_struct(path, "file_header", dump["file_header"], pe.FILE_HEADER, FILE_HEADER)
    names = OPTIONAL_HEADER + (["BaseOfData"] if dump["bits"] == 32 else [])
    compare_struct(path, "optional_header", dump["optional_header"], pe.OPTIONAL_HEADER, names)
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    for i, entry in enumerate(dump["data_directories"]):
        # pefile lists NumberOfRvaAndSizes entries; kesto always reads 16.
        reference = (directories[i].VirtualAddress, directories[i].Size) if i < len(directories) else (0, 0)
        check(path, "data_directories", f"[{i}]", (entry["rva"], entry["size"]), reference)
    check(path, "sections", "count", len(dump["sections"]), len(pe.sections))
    for i, (mine, theirs) in enumerate(zip(dump["sections"], pe.sections)):
        check(path, "sections", f"[{i}].name", mine["name"], text(theirs.Name.split(b"\0")[0]))
        check(path, "sections", f"[{i}].virtual_size", mine["virtual_size"], theirs.Misc_VirtualSize)
        compare_struct(path, "sections", mine, theirs,
                       ["VirtualAddress", "SizeOfRawData", "PointerToRawData",
                        "PointerToRelocations", "PointerToLinenumbers", "NumberOfRelocations",
                        "NumberOfLinenumbers", "Characteristics"], f"[{i}].")


def compare_imports(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_IMPORT", None)
    mine = dump["imports"]
    if mine is None:
        check(path, "imports", "present", False, theirs is not None)
        return
    # pefile has no import entry for a table that holds only its all-zero descriptor.
    theirs = theirs or []
    files_with["imports"] += 1
    check(path, "imports", "modules", len(mine), len(theirs))
    for module, entry in zip(mine, theirs):
        where = f"{module['name']}"
        check(path, "imports", where + ".name", module["name"], text(entry.dll))
        check(path, "imports", where + ".name_rva", module["name_rva"], entry.struct.Name)
        compare_struct(path, "imports", module, entry.struct, DESCRIPTOR, where + ".")
        check(path, "imports", where + ".functions", len(module["functions"]), len(entry.imports))
        for f, imp in zip(module["functions"], entry.imports):
            thunk = imp.struct_table.AddressOfData
            check(path, "imports", where + ".thunk", f["thunk"], thunk)
            if imp.import_by_ordinal:
                check(path, "imports", where + ".ordinal", (f["name"], f["hint"], f["ordinal"]),
                      (None, None, imp.ordinal))
            else:
                check(path, "imports", where + "." + text(imp.name or b""),
                      (f["name"], f["hint"], f["ordinal"]), (text(imp.name), imp.hint, None))


def compare_exports(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    mine = dump["exports"]
    if mine is None or theirs is None:
        check(path, "exports", "present", mine is not None, theirs is not None)
        return
    files_with["exports"] += 1
    check(path, "exports", "name", mine["name"], text(theirs.name))
    check(path, "exports", "name_rva", mine["name_rva"], theirs.struct.Name)
    compare_struct(path, "exports", mine, theirs.struct, EXPORT_FIELDS)
    # pefile lists only the functions with an address, by biased ordinal; kesto's
    # "ordinal" is that one, "index" the position in the export address table.
    kesto = {f["ordinal"]: (f["rva"], f["name"])
             for f in mine["functions"] if f["rva"] != 0}
    for f in mine["functions"]:
        check(path, "exports", "index", f["ordinal"] - mine["base"], f["index"])
    reference = {s.ordinal: (s.address, text(s.name)) for s in theirs.symbols}
    check(path, "exports", "ordinals", sorted(kesto), sorted(reference))
    for ordinal in sorted(set(kesto) & set(reference)):
        check(path, "exports", f"@{ordinal}", kesto[ordinal], reference[ordinal])


def compare_bound_imports(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", None)
    mine = dump["bound_imports"]
    if mine is None or theirs is None:
        check(path, "bound_imports", "present", mine is not None, theirs is not None)
        return
    files_with["bound_imports"] += 1
    # kesto keeps forwarder references in the same list, behind their descriptor.
    flat = []
    for entry in theirs:
        flat.append((entry.struct.TimeDateStamp, entry.struct.OffsetModuleName,
                     entry.struct.NumberOfModuleForwarderRefs, text(entry.name)))
        for ref in entry.entries:
            flat.append((ref.struct.TimeDateStamp, ref.struct.OffsetModuleName,
                         ref.struct.Reserved, text(ref.name)))
    check(path, "bound_imports", "entries",
          [(e["time_date_stamp"], e["offset_module_name"], e["number_of_module_forwarder_refs"],
            e["module_name"]) for e in mine], flat)


def compare_iat(path, dump, pe):
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[12] if len(pe.OPTIONAL_HEADER.DATA_DIRECTORY) > 12 else None
    mine = dump["iat"]
    if entry is None or entry.VirtualAddress == 0 or entry.Size == 0:
        check(path, "iat", "present", mine is not None, False)
        return
    files_with["iat"] += 1
    data = pe.get_data(entry.VirtualAddress, entry.Size)
    words = list(struct.unpack_from(f"<{len(data) // 4}I", data))
    check(path, "iat", "count", len(mine), len(words))
    for i, (a, b) in enumerate(zip(mine, words)):
        check(path, "iat", f"[{i}]", a, b)


def resource_tree(pe, entries):
    out = []
    for entry in entries:
        if entry.name is not None:
            name = str(entry.name)
            # kesto holds the low 8 bits of each UTF-16 unit; compare names it can hold.
            key = ("name", name) if all(ord(c) < 256 for c in name) else ("name", None)
        else:
            key = ("id", entry.id)
        if hasattr(entry, "directory"):
            out.append((key, resource_tree(pe, entry.directory.entries)))
        else:
            d = entry.data.struct
            data = pe.get_data(d.OffsetToData, d.Size)
            digest = hashlib.sha256(data).hexdigest() if len(data) == d.Size else None
            out.append((key, (d.OffsetToData, d.Size, d.CodePage, digest)))
    return out


def kesto_tree(entries):
    out = []
    for entry in entries:
        key = ("name", entry["name"]) if "name" in entry else ("id", entry["id"])
        if "entries" in entry:
            out.append((key, kesto_tree(entry["entries"])))
        else:
            out.append((key, (entry["offset_to_data"], entry["size"], entry["code_page"],
                              entry["sha256"])))
    return out


def count_leaves(tree):
    return sum(count_leaves(v) if isinstance(v, list) else 1 for _, v in tree)


def compare_trees(path, where, mine, theirs):
    check(path, "resources", where + " entries", len(mine), len(theirs))
    for (mk, mv), (tk, tv) in zip(mine, theirs):
        label = f"{where}/{mk[1]}"
        if tk[1] is not None:
            check(path, "resources", label + " key", mk, tk)
        if isinstance(mv, list) and isinstance(tv, list):
            compare_trees(path, label, mv, tv)
        else:
            check(path, "resources", label, mv, tv)


def compare_resources(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    mine = dump["resources"]
    if mine is None or theirs is None:
        check(path, "resources", "present", mine is not None, theirs is not None)
        return
    files_with["resources"] += 1
    compare_trees(path, "", kesto_tree(mine), resource_tree(pe, theirs.entries))


def compare_relocations(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None)
    mine = dump["relocations"]
    if mine is None or theirs is None:
        check(path, "relocations", "present", mine is not None, theirs is not None)
        return
    files_with["relocations"] += 1
    check(path, "relocations", "blocks", len(mine), len(theirs))
    for i, (block, reference) in enumerate(zip(mine, theirs)):
        check(path, "relocations", f"[{i}]",
              (block["virtual_address"], block["size_of_block"], block["entries"]),
              (reference.struct.VirtualAddress, reference.struct.SizeOfBlock, len(reference.entries)))


def compare_debug(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_DEBUG", None)
    mine = dump["debug"]
    if mine is None or theirs is None:
        check(path, "debug", "present", mine is not None, theirs is not None)
        return
    files_with["debug"] += 1
    check(path, "debug", "entries", len(mine), len(theirs))
    for i, (entry, reference) in enumerate(zip(mine, theirs)):
        compare_struct(path, "debug", entry, reference.struct, DEBUG_FIELDS, f"[{i}].")


def compare_tls(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    mine = dump["tls"]
    if mine is None or theirs is None:
        check(path, "tls", "present", mine is not None, theirs is not None)
        return
    files_with["tls"] += 1
    compare_struct(path, "tls", mine, theirs.struct, TLS_FIELDS)


def compare_clr(path, dump, pe):
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    entry = directories[14] if len(directories) > 14 else None
    mine = dump["clr"]
    if entry is None or entry.VirtualAddress == 0 or entry.Size == 0:
        check(path, "clr", "present", mine is not None, False)
        return
    files_with["clr"] += 1
    # pefile does not decode the CLR header; it reads its bytes at the address.
    values = struct.unpack("<IHH16I", pe.get_data(entry.VirtualAddress, 72))
    for name, value in zip(CLR_FIELDS, values):
        check(path, "clr", name, mine[name], value)


def main():
    kesto, paths = sys.argv[1], sys.argv[2:]
    dumps = {}
    for start in range(0, len(paths), BATCH):
        batch = paths[start:start + BATCH]
        run = subprocess.run([kesto, "dump", "--json", *batch], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"kesto dump failed ({run.returncode}): {run.stderr}")
        for line in run.stdout.splitlines():
            dump = json.loads(line)
            dumps[dump["file"]] = dump
    for path in paths:
        dump = dumps.get(path)
        if dump is None:
            mismatches.append(f"{path}: no dump")
            continue
        if dump["errors"]:
            mismatches.append(f"{path}: errors {dump['errors']}")
        # pefile stops at 8192 exports by default; some runtime DLLs have more.
        pe = pefile.PE(path, max_symbol_exports=1 << 20)
        compare_headers(path, dump, pe)
        for compare in (compare_imports, compare_exports, compare_bound_imports, compare_iat,
                        compare_resources, compare_relocations, compare_debug, compare_tls,
                        compare_clr):
            compare(path, dump, pe)
        pe.close()

    pe32 = sum(1 for d in dumps.values() if d["bits"] == 32)
    print(f"{len(paths)} files ({pe32} PE32, {len(paths) - pe32} PE32+)")
    for part in ["bits", "file_header", "optional_header", "data_directories", "sections"]:
        print(f"  {part}: {compared[part]} fields compared")
    for part in ["imports", "exports", "bound_imports", "iat", "resources", "relocations",
                 "debug", "tls", "clr"]:
        print(f"  {part}: {files_with[part]} files have it, {compared[part]} fields compared")
    print(f"{sum(compared.values())} fields compared, {len(mismatches)} mismatches")
    for line in mismatches[:50]:
        print("MISMATCH " + line)
    sys.exit(1 if mismatches else 0)


if __name__ == "__main__":
    main()
