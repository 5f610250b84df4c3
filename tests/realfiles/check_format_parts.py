"""Compares the parts of `kesto dump --json` beyond the specified directories with what
python3-pefile reads from the same files.

usage: check_format_parts.py KESTO FILE...

Field by field: the delay-load imports (descriptor, module name, each function's name,
hint, ordinal and address table slot), the load configuration record (every field pefile
decodes), the AMD64 exception table (begin, end, unwind info), the Rich header (key,
checksum and entries), the overlay's offset, the CodeView records (signature, GUID or
signature, age, PDB path), the export forwarders and each section's entropy. Prints the
number of files and fields compared per part and every mismatch; exits 1 when there is
one.
"""

import json
import subprocess
import sys

import pefile

# The comparison steps and counters of the headers' and directories' check.
from check_dump import check, compared, files_with, mismatches, snake, text

BATCH = 200
PARTS = ("sections,exports,delay_imports,load_config,exceptions,rich_header,checksum,overlay,"
         "version_info,manifest,codeview")


# pefile's names for the descriptor fields, by kesto's key.
DELAY_DESCRIPTOR = {"attributes": "grAttrs", "dll_name_rva": "szName",
                    "module_handle_rva": "phmod", "import_address_table_rva": "pIAT",
                    "import_name_table_rva": "pINT", "bound_import_address_table_rva": "pBoundIAT",
                    "unload_information_table_rva": "pUnloadIAT", "time_date_stamp": "dwTimeStamp"}


def compare_delay_imports(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", None) or []
    mine = dump["delay_imports"] or []
    if not mine and not theirs:
        return
    files_with["delay_imports"] += 1
    check(path, "delay_imports", "modules", len(mine), len(theirs))
    image_base = pe.OPTIONAL_HEADER.ImageBase
    width = 8 if dump["bits"] == 64 else 4
    for module, entry in zip(mine, theirs):
        where = module["name"]
        check(path, "delay_imports", where + ".name", module["name"], text(entry.dll))
        # pefile rewrites the addresses of the old VA form into RVAs; compare those as stored.
        if module["attributes"] & 1:
            for key, theirs_name in DELAY_DESCRIPTOR.items():
                check(path, "delay_imports", f"{where}.{key}", module[key],
                      getattr(entry.struct, theirs_name))
        check(path, "delay_imports", where + ".functions", len(module["functions"]),
              len(entry.imports))
        rva_form = module["attributes"] & 1
        for i, (f, imp) in enumerate(zip(module["functions"], entry.imports)):
            slot = f["slot"] + (image_base if rva_form else 0)
            if imp.import_by_ordinal:
                check(path, "delay_imports", f"{where}[{i}]", (f["ordinal"], slot),
                      (imp.ordinal, imp.address))
            else:
                check(path, "delay_imports", f"{where}[{i}]", (f["name"], f["hint"], slot),
                      (text(imp.name), imp.hint, imp.address))


def compare_load_config(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    mine = dump["load_config"]
    if mine is None or theirs is None:
        check(path, "load_config", "present", mine is not None, theirs is not None)
        return
    files_with["load_config"] += 1
    names = list(dict.fromkeys(name for name in theirs.struct.__keys__ for name in name))
    # This pefile's PE32 form lacks a comma between GuardRFVerifyStackPointerFunctionPointer
    # and HotPatchTableOffset: it reads them as one field, and every later field 4 bytes
    # early. Only the fields before that are pefile's true reading.
    broken = [i for i, name in enumerate(names) if name.endswith("FunctionPointerI")]
    if broken:
        names = names[:broken[0]]
    for name in names:
        # pefile's older name of DependentLoadFlags.
        key = "dependent_load_flags" if name == "Reserved1" else snake(name)
        check(path, "load_config", key, mine.get(key), getattr(theirs.struct, name))
    # kesto may decode fields that this pefile does not know; it must not decode fewer.
    check(path, "load_config", "field count", len(mine) >= len(names), True)


def compare_exceptions(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", None)
    mine = dump["exceptions"]
    if theirs is None:
        # pefile decodes only the AMD64 and Itanium form.
        return
    if mine is None:
        check(path, "exceptions", "present", False, True)
        return
    files_with["exceptions"] += 1
    # pefile stops at the first all-zero entry; kesto lists every whole entry.
    functions = mine["functions"]
    check(path, "exceptions", "entries", len(functions[:len(theirs)]), len(theirs))
    for i, (f, rf) in enumerate(zip(functions, theirs)):
        s = rf.struct
        check(path, "exceptions", f"[{i}]",
              (f["begin_address"], f["end_address"], f["unwind_info_address"]),
              (s.BeginAddress, s.EndAddress, s.UnwindData))


def compare_rich_header(path, dump, pe):
    theirs = pe.RICH_HEADER
    mine = dump["rich_header"]
    if mine is None or theirs is None:
        check(path, "rich_header", "present", mine is not None, theirs is not None)
        return
    files_with["rich_header"] += 1
    check(path, "rich_header", "key", mine["key"], theirs.checksum)
    # pefile does not compute the checksum; the key is the one the linker computed.
    check(path, "rich_header", "checksum", mine["checksum"], theirs.checksum)
    values = theirs.values
    reference = [(values[i] >> 16, values[i] & 0xFFFF, values[i + 1])
                 for i in range(0, len(values) - 1, 2)]
    check(path, "rich_header", "entries",
          [(e["product_id"], e["build"], e["count"]) for e in mine["entries"]], reference)


def compare_overlay(path, dump, pe):
    mine = dump["overlay"]
    check(path, "overlay", "offset", mine["offset"] if mine else None,
          overlay_reference(pe))
    files_with["overlay"] += mine is not None


def overlay_reference(pe):
    """pefile's overlay start, less what kesto leaves out on purpose: pefile also ends
    the image at the end of a data directory that lies past every section's raw data."""
    start = pe.get_overlay_data_start_offset()
    if start is None:
        return None
    ends = [s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData]
    headers = pe.OPTIONAL_HEADER.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader
    if start > max(ends + [headers]):
        return start
    return max(ends) if ends else start


def compare_codeview(path, dump, pe):
    entries = [e for e in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []) if e.struct.Type == 2]
    mine = dump["codeview"] or []
    theirs = [e.entry for e in entries if getattr(e, "entry", None) is not None]
    if not mine and not theirs:
        return
    files_with["codeview"] += 1
    check(path, "codeview", "records", len(mine), len(theirs))
    for record, entry in zip(mine, theirs):
        if entry.CvSignature == b"RSDS":
            guid = "{%08X-%04X-%04X-%02X%02X-%s}" % (
                entry.Signature_Data1, entry.Signature_Data2, entry.Signature_Data3,
                entry.Signature_Data4, entry.Signature_Data5, entry.Signature_Data6.hex().upper())
        else:
            guid = "%08X" % entry.Signature
        check(path, "codeview", "record",
              (record["signature"], record["guid"], record["age"], record["pdb_path"]),
              (text(entry.CvSignature), guid, entry.Age,
               text(entry.PdbFileName.split(b"\0")[0])))


def compare_forwarders(path, dump, pe):
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    mine = dump["exports"]
    if mine is None or theirs is None:
        return
    # "ordinal" is the loader's ordinal (base + index), the one pefile lists.
    kesto = {f["ordinal"]: f["forwarder"] for f in mine["functions"]
             if f["forwarder"] is not None}
    reference = {s.ordinal: text(s.forwarder) for s in theirs.symbols if s.forwarder}
    if kesto or reference:
        files_with["export_forwarders"] += 1
    check(path, "export_forwarders", "forwarders", kesto, reference)


def compare_checksum(path, dump, pe):
    mine = dump["checksum"]
    files_with["checksum"] += 1
    check(path, "checksum", "stored, computed", (mine["stored"], mine["computed"]),
          (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))


def first_resource(pe, type_id):
    """The bytes of the first language of the first resource of a type, or None."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries if hasattr(
            pe, "DIRECTORY_ENTRY_RESOURCE") else []:
        if entry.id == type_id and hasattr(entry, "directory"):
            for name in entry.directory.entries:
                for language in getattr(name, "directory", None).entries if hasattr(
                        name, "directory") else []:
                    d = language.data.struct
                    return pe.get_data(d.OffsetToData, d.Size)
            return None
    return None


def compare_version_info(path, dump, pe):
    mine = dump["version_info"]
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if mine is None and not fixed:
        return
    if mine is None or not fixed:
        check(path, "version_info", "present", mine is not None, bool(fixed))
        return
    files_with["version_info"] += 1
    f = fixed[0]
    if mine["fixed"] is not None:
        check(path, "version_info", "fixed",
              [mine["fixed"][k] for k in ("file_version_ms", "file_version_ls",
                                          "product_version_ms", "product_version_ls",
                                          "file_flags", "file_os", "file_type")],
              [f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS,
               f.FileFlags, f.FileOS, f.FileType])
    theirs = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if getattr(info, "Key", b"") == b"StringFileInfo":
            for table in info.StringTable:
                theirs[table.LangID.decode()] = {k.decode("utf-8", "replace"): v.decode("utf-8", "replace")
                                                for k, v in table.entries.items()}
    ours = {t["key"]: t["strings"] for t in mine["string_tables"]}
    check(path, "version_info", "string tables", ours, theirs)


def compare_manifest(path, dump, pe):
    data = first_resource(pe, 24)
    mine = dump["manifest"]
    if mine is None and data is None:
        return
    files_with["manifest"] += 1
    check(path, "manifest", "text", mine, None if data is None else data.decode("utf-8", "replace"))


def compare_entropy(path, dump, pe):
    files_with["section_entropy"] += 1
    for i, (mine, section) in enumerate(zip(dump["sections"], pe.sections)):
        check(path, "section_entropy", f"[{i}]", round(mine["entropy"], 9),
              round(section.get_entropy(), 9))


def main():
    kesto, paths = sys.argv[1], sys.argv[2:]
    dumps = {}
    for start in range(0, len(paths), BATCH):
        batch = paths[start:start + BATCH]
        run = subprocess.run([kesto, "dump", "--json", "--only", PARTS, *batch],
                             capture_output=True, text=True)
        for line in run.stdout.splitlines():
            dump = json.loads(line)
            dumps[dump["file"]] = dump
    for path in paths:
        dump = dumps.get(path)
        if dump is None or dump.get("sections") is None:
            continue
        try:
            pe = pefile.PE(path, fast_load=False)
        except pefile.PEFormatError:
            continue
        files_with["files"] += 1
        for compare in (compare_delay_imports, compare_load_config, compare_exceptions,
                        compare_rich_header, compare_checksum, compare_version_info,
                        compare_manifest, compare_overlay, compare_codeview,
                        compare_forwarders, compare_entropy):
            compare(path, dump, pe)
        for component, error in dump["errors"].items():
            mismatches.append(f"{path}: {component}: kesto failed: {error}")
    return summary()


def summary():
    """Prints the counts and the mismatches; the exit status of the check."""
    for part in sorted(compared):
        print(f"{part}: {files_with[part]} files, {compared[part]} fields compared")
    print(f"{files_with['files']} files")
    for mismatch in mismatches[:200]:
        print("MISMATCH", mismatch)
    print(f"{len(mismatches)} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
