#!/usr/bin/env bash
# Writes changed resource trees into real programs and checks that they still run and
# parse:
#
#   check_image_writer.sh TOOL
#
# TOOL is the check_image_writer_tool program. Exits 77 (skipped) when the MinGW-w64
# cross compilers, windres or python3-pefile are missing; the runs under Wine and the
# installer are skipped, each with a message, when wine or makensis are missing (PE32
# programs need Wine's 32-bit loader, Debian's wine32).
#
# Inputs: MinGW-w64 console programs (they print a line and return 7) with icon and
# version information, unstripped (a COFF symbol table behind the sections) and with an
# appended payload and a checksum; stripped and without relocations (the resources are
# then the last section); without resources; as PE32. Wine's own .exe and .dll files
# (.rsrc followed by .reloc), an NSIS installer, and a program signed with osslsigncode
# (refused, then edited with the signature stripped).
#
# Each is edited three ways: the tree written back as read, a 64-byte resource added, a
# 300000-byte resource added. After each edit:
#   1. pefile parses the file without a warning it did not give for the original, and
#      verify_checksum() holds when a checksum is set;
#   2. every resource but the added one is there with the same bytes, the added one holds
#      its bytes, the overlay is intact at the new end and the symbol table pointer leads
#      to the same bytes;
#   3. a program runs under Wine with the original's output and exit status; a DLL loads
#      (LoadLibraryW) and its new resource is found (FindResourceW); the installer
#      installs silently.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 TOOL" >&2
    exit 2
fi
tool=$(realpath "$1")

missing=()
for program in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres \
    i686-w64-mingw32-windres; do
    command -v "$program" >/dev/null || missing+=("$program")
done
# A Python with pefile (Debian's, which may not be the first python3 on the path).
source "$(dirname "$(realpath "$0")")/edit_common.sh"
findPefilePython
[ -n "$python" ] || missing+=("python3-pefile")
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages mingw-w64, python3-pefile)"
    exit 77
fi

work=$(mktemp -d)
# The prefix's wineserver goes on writing into it for a moment after the last program.
trap 'command -v wineserver >/dev/null && wineserver -w 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

wine=""
if command -v wine >/dev/null; then
    wine=wine
    export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1 || true
else
    echo "note: wine missing, nothing is run"
fi

status=0
check() {  # description, command...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        status=1
    fi
}

is_pe32() { "$python" -c 'import sys, pefile; sys.exit(pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.Magic != 0x10b)' "$1"; }

# --- inputs -------------------------------------------------------------------------
"$python" - <<'EOF'
import struct
size = 32
pixels = b"".join(b"\0\0\xff\xff" for _ in range(size * size))
mask = b"\0" * (4 * size)
header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + pixels + mask
open("icon.ico", "wb").write(struct.pack("<HHH", 0, 1, 1) +
                             struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22) + image)
open("payload.bin", "wb").write(bytes((i * 131 + 17) % 251 for i in range(100000)))
EOF
cat >resources.rc <<'EOF'
1 ICON "icon.ico"
1 VERSIONINFO
FILEVERSION 1, 2, 3, 4
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "FileDescription", "Image writer check"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
EOF
cat >console.c <<'EOF'
#include <stdio.h>
int main(int argc, char **argv) {
    printf("kesto console check with %d arguments\n", argc - 1);
    return 7;
}
EOF
cat >loader.c <<'EOF'
#include <windows.h>
#include <stdio.h>
int wmain(int argc, wchar_t **argv) {
    HMODULE module = LoadLibraryExW(argv[1], NULL, 0);
    if (!module) { printf("cannot load: %lu\n", GetLastError()); return 1; }
    HRSRC found = FindResourceW(module, L"KESTO", MAKEINTRESOURCEW(10));
    if (found) printf("loaded, KESTO holds %lu bytes\n", SizeofResource(module, found));
    else printf("loaded, no KESTO\n");
    return 0;
}
EOF
# A payload behind the sections and a checksum, as installers and signed-then-stripped
# builds have.
add_overlay_and_checksum() {
    cat payload.bin >>"$1"
    "$python" - "$1" <<'EOF'
import sys, pefile
pe = pefile.PE(sys.argv[1])
pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
pe.write(sys.argv[1])
EOF
}
inputs=()
for arch in x86_64 i686; do
    "$arch-w64-mingw32-windres" resources.rc -O coff -o "res-$arch.o"
    "$arch-w64-mingw32-gcc" -o "console-$arch.exe" console.c "res-$arch.o"
    add_overlay_and_checksum "console-$arch.exe"
    inputs+=("console-$arch.exe")
done
x86_64-w64-mingw32-gcc -s -Wl,--disable-reloc-section -o console-norelocs.exe console.c res-x86_64.o
cat payload.bin >>console-norelocs.exe
x86_64-w64-mingw32-gcc -o console-nores.exe console.c
x86_64-w64-mingw32-gcc -municode -o loader.exe loader.c
inputs+=(console-norelocs.exe console-nores.exe)
for name in hostname.exe version.dll comctl32.dll; do
    for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows; do
        if [ -f "$dir/$name" ]; then
            # Another name, so that Wine loads this file and not its own copy.
            cp "$dir/$name" "wine-$name"
            inputs+=("wine-$name")
            break
        fi
    done
done

# Wine's 32-bit loader (Debian's wine32) is there when the PE32 program runs.
wine32=0
if [ -n "$wine" ] && [[ $("$wine" console-i686.exe 2>/dev/null || true) == "kesto console check"* ]]; then
    wine32=1
elif [ -n "$wine" ]; then
    echo "note: Wine's 32-bit loader (wine32) is missing; PE32 programs are not run"
fi
# Whether FILE can be run here.
runnable() {
    [ -n "$wine" ] || return 1
    is_pe32 "$1" && [ $wine32 = 0 ] && return 1
    return 0
}

# --- checks ---------------------------------------------------------------------------
cat >compare.py <<'EOF'
import re, sys, pefile

original, edited, added = sys.argv[1], sys.argv[2], int(sys.argv[3])

def resources(pe):
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for r in t.directory.entries:
            for l in r.directory.entries:
                d = l.data.struct
                key = (str(t.name) if t.name is not None else t.id,
                       str(r.name) if r.name is not None else r.id, l.id)
                found[key] = bytes(pe.get_data(d.OffsetToData, d.Size))
    return found

def raw_end(pe):
    return max([s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData] + [0])

a, b = pefile.PE(original), pefile.PE(edited)
problems = []
# A warning counts as the original's when it differs only in its figures (pefile warns
# about the share of zero bytes, which an edit changes a little).
def shape(warning):
    return re.sub(r"[0-9.]+", "#", warning)
new_warnings = [w for w in b.get_warnings() if shape(w) not in map(shape, a.get_warnings())]
if new_warnings:
    problems.append("pefile warns: %s" % new_warnings)
if b.OPTIONAL_HEADER.CheckSum != 0 and not b.verify_checksum():
    problems.append("checksum does not verify")
if a.OPTIONAL_HEADER.CheckSum != 0 and b.OPTIONAL_HEADER.CheckSum == 0:
    problems.append("checksum dropped")
ra, rb = resources(a), resources(b)
if added:
    rb_added = rb.pop((10, "KESTO", 1033), None)
    expected = bytes((i * 31 + 7) % 256 for i in range(added))
    if rb_added != expected:
        problems.append("the added resource is not there with its bytes")
    ra.pop((10, "KESTO", 1033), None)
if ra != rb:
    changed = [k for k in set(ra) | set(rb) if ra.get(k) != rb.get(k)]
    problems.append("resources differ: %s" % sorted(changed, key=str)[:5])
da, db = a.__data__, b.__data__
overlay = da[raw_end(a):]
if db[len(db) - len(overlay):] != overlay or len(db) - len(overlay) != raw_end(b):
    problems.append("the overlay is not intact at the new end")
sa, sb = a.FILE_HEADER.PointerToSymbolTable, b.FILE_HEADER.PointerToSymbolTable
if sa:
    count = 18 * a.FILE_HEADER.NumberOfSymbols + 4
    if da[sa:sa + count] != db[sb:sb + count]:
        problems.append("the symbol table pointer does not lead to the symbol table")
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
EOF

run_under_wine() {  # file -> output and exit status
    local file=$1 rc=0 out
    case "$file" in
    *.dll) out=$("$wine" loader.exe "$file" 2>/dev/null) || rc=$? ;;
    *) out=$("$wine" "$file" one two 2>/dev/null) || rc=$? ;;
    esac
    printf '%s status %s\n' "$(printf '%s' "$out" | tr -d '\r')" "$rc"
}


for input in "${inputs[@]}"; do
    for edit in "same" "add 64" "add 300000"; do
        out="edited-${edit// /-}-$input"
        # shellcheck disable=SC2086
        if ! layout=$("$tool" edit "$input" "$out" $edit); then
            echo "FAILED: $input, $edit: the edit"
            status=1
            continue
        fi
        added=0
        [ "$edit" = same ] || added=${edit#add }
        check "$input, $edit ($layout): pefile parses it, resources and overlay as they should be" \
            "$python" compare.py "$input" "$out" "$added"
        runnable "$out" || continue
        expected=$(run_under_wine "$input")
        case "$input" in *.dll) expected=${expected/no KESTO/KESTO holds $added bytes} ;; esac
        [ "$edit" = same ] && expected=${expected/KESTO holds 0 bytes/no KESTO}
        actual=$(run_under_wine "$out")
        check "$input, $edit: runs under Wine as before ($actual)" [ "$actual" = "$expected" ]
    done
done

# --- a signed program -------------------------------------------------------------------
# Signed with a throw-away certificate: the edit refuses it, and with the signature
# stripped the program has no certificate table and runs as before.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kesto check" \
        -keyout key.pem -out cert.pem >/dev/null 2>&1
    osslsigncode sign -certs cert.pem -key key.pem -in console-x86_64.exe \
        -out signed.exe >/dev/null
    check "signed: the edit is refused without stripping" \
        bash -c "! '$tool' edit signed.exe refused.exe add 64 2>/dev/null"
    if layout=$("$tool" edit signed.exe stripped.exe add 64 strip); then
        check "signed: stripped ($layout), no certificate table is left" \
            "$python" -c 'import sys, pefile
pe = pefile.PE(sys.argv[1])
d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
sys.exit(0 if d.VirtualAddress == 0 and d.Size == 0 and pe.verify_checksum() and not pe.get_warnings() else 1)' stripped.exe
        check "signed: the payload before the signature is intact at the new end" \
            "$python" -c 'import sys, pefile
a, b = pefile.PE(sys.argv[1]), pefile.PE(sys.argv[2])
d = a.OPTIONAL_HEADER.DATA_DIRECTORY[4]
end = max(s.PointerToRawData + s.SizeOfRawData for s in a.sections)
payload = a.__data__[end:d.VirtualAddress]
sys.exit(0 if b.__data__[len(b.__data__) - len(payload):] == payload and len(payload) >= 100000 else 1)' signed.exe stripped.exe
        if [ -n "$wine" ]; then
            expected=$(run_under_wine console-x86_64.exe)
            actual=$(run_under_wine stripped.exe)
            check "signed: stripped, runs under Wine as before" [ "$actual" = "$expected" ]
        fi
    else
        echo "FAILED: signed: the edit with the signature stripped"
        status=1
    fi
else
    echo "note: osslsigncode or openssl missing, no signed program is checked"
fi

# --- an installer with its payload ---------------------------------------------------
if command -v makensis >/dev/null; then
    cat >installer.nsi <<'EOF'
Name "Kesto check"
OutFile "installer.exe"
CRCCheck off
RequestExecutionLevel user
InstallDir "$TEMP\kesto-check"
Section
    SetOutPath "$INSTDIR"
    File "payload.bin"
SectionEnd
EOF
    makensis -V1 installer.nsi
    if "$tool" edit installer.exe installer-edited.exe add 300000 >/dev/null; then
        check "installer: pefile parses it, resources and overlay as they should be" \
            "$python" compare.py installer.exe installer-edited.exe 300000
    else
        echo "FAILED: installer: the edit"
        status=1
    fi
    if runnable installer-edited.exe; then
        "$wine" installer-edited.exe /S "/D=C:\\kesto-check" || true
        check "installer: installs its payload silently" \
            cmp -s payload.bin "$WINEPREFIX/drive_c/kesto-check/payload.bin"
    else
        echo "note: the installer is PE32; Wine's 32-bit loader (wine32) is needed to run it"
    fi
else
    echo "note: makensis missing, no installer is checked"
fi
exit $status
