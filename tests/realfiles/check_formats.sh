#!/usr/bin/env bash
# Checks the resource formats on real files against outside tools:
#
#   check_formats.sh TOOL INPUTS
#
# TOOL is check_formats_tool, INPUTS check_icons_inputs (it writes the .ico files). Exits
# 77 (skipped) when the MinGW-w64 cross compilers and windres are missing; the checks of
# each other outside tool are skipped, with a note, when that tool is missing.
#
#   1. Every version resource of the MinGW-w64 builds below (PE32 and PE32+, string
#      tables in two languages, VarFileInfo first in one, empty values) and of Wine's
#      programs and DLLs, when installed, is parsed and built again into the same bytes.
#   2. In a copy of each build, the version strings, the version numbers, a string, the
#      manifest and the first icon group are set (TOOL edit). Then
#      - exiftool reports the new version strings and numbers;
#      - wrestool -x -t 14 writes for the group an .ico file equal, byte for byte, to the
#        .ico the images came from (then the zeros wrestool adds to every such file),
#        and icotool -l lists the same images for both;
#      - python3-pefile parses the copy without warnings, and reads the new string 42;
#      - the same edit of the build gives the same bytes, and so does editing the edited
#        copy once more;
#      - under Wine (PE32+; PE32 too when Wine runs 32-bit programs), the edited program
#        prints what the original prints and exits with its status, and resource_query.c
#        reads the new strings, versions and string 42 through the Windows API, and
#        loads the new icon group's images (blue.ico's 16-pixel bitmap and 48-pixel PNG).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 TOOL INPUTS" >&2
    exit 2
fi
tool=$(realpath "$1")
inputs=$(realpath "$2")

missing=()
for program in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-windres \
    x86_64-w64-mingw32-windres cmp; do
    command -v "$program" >/dev/null || missing+=("$program")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian package mingw-w64)"
    exit 77
fi
# A Python with pefile (Debian's, which may not be the first python3 on the path).
source "$(dirname "$(realpath "$0")")/edit_common.sh"
findPefilePython

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$inputs" "$work"

cat >program.c <<'EOF2'
#include <stdio.h>
int main(void) { puts("hello from a resource check"); return 3; }
EOF2

# The PLACEHOLDER resource makes the room that the edited directory grows into.
head -c 20000 /dev/zero >placeholder.bin
cat >resources.rc <<'EOF2'
LANGUAGE 0x09, 0x01
1 ICON "green.ico"
2 ICON "red.ico"
PLACEHOLDER RCDATA "placeholder.bin"
STRINGTABLE
BEGIN
    1 "Hello"
END
1 VERSIONINFO
FILEVERSION 1, 2, 3, 4
PRODUCTVERSION 1, 2, 0, 0
FILEFLAGSMASK 0x3f
FILEOS 0x40004
FILETYPE 0x1
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "CompanyName", "Original Co"
            VALUE "FileDescription", "Resource check"
            VALUE "Comments", ""
            VALUE "OddLength", "abc"
        END
        BLOCK "040704E4"
        BEGIN
            VALUE "CompanyName", "Original GmbH"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200, 0x407, 1252
    END
END
EOF2

# VarFileInfo first.
cat >unusual.rc <<'EOF2'
LANGUAGE 0x07, 0x01
PLACEHOLDER RCDATA "placeholder.bin"
1 ICON "blue.ico"
1 VERSIONINFO
FILEVERSION 5, 0, 0, 1
BEGIN
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x407, 1200
    END
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040704B0"
        BEGIN
            VALUE "ProductName", "Ungewöhnlich"
        END
    END
END
EOF2

built=()
for arch in i686 x86_64; do
    for rc in resources unusual; do
        "$arch-w64-mingw32-windres" -c 65001 "$rc.rc" -O coff -o "$rc-$arch.o"
        "$arch-w64-mingw32-gcc" -o "$rc-$arch.exe" program.c "$rc-$arch.o"
        built+=("$rc-$arch.exe")
    done
done

failures=0
check() {  # DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

# 1. Version resources rebuilt byte for byte.
check "version resources of the MinGW-w64 builds" "$tool" versions "${built[@]}"
wine_files=()
for dir in /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine /usr/lib/wine; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do wine_files+=("$file"); done \
        < <(find "$dir" -path '*-windows/*' -type f -print0)
done
if [ ${#wine_files[@]} -gt 0 ]; then
    check "version resources of Wine's files" "$tool" versions "${wine_files[@]}"
else
    echo "note: Wine's files are not installed; their version resources are not checked"
fi

# 2. Edited copies against the outside tools.
have() { command -v "$1" >/dev/null; }
for exe in "${built[@]}"; do
    edited="edited-$exe"
    "$tool" edit "$exe" "$edited" blue.ico >/dev/null
    "$tool" edit "$edited" "twice-$exe" blue.ico >/dev/null
    "$tool" edit "$exe" "again-$exe" blue.ico >/dev/null
    check "$exe: the same edit gives the same bytes" cmp -s "$edited" "again-$exe"
    check "$exe: editing the edited copy again changes nothing" cmp -s "$edited" "twice-$exe"

    if have exiftool; then
        exiftool -s -s -s -charset UTF8 -CompanyName -FileDescription -ProductName \
            -BuildNote -FileVersionNumber -ProductVersionNumber "$edited" >exif.txt
        printf '%s\n' "Kesto Test Ltd" "Edited by Kesto" "Kesto Über €" "added key" \
            "9.8.7.6" "9.8.7.6" >exif.expected
        check "$exe: exiftool reads the new version strings" diff exif.expected exif.txt
    fi
    if have wrestool && have icotool; then
        group=$(wrestool -l -t 14 "$edited" | head -n 1 | sed -n 's/.*--name=\([^ ]*\).*/\1/p')
        group=${group//\'/}
        wrestool -x -t 14 -n "$group" "$edited" >group.ico
        # wrestool runs on past the last image by the group's size (6 + 14 x 2 bytes),
        # zeros; the bytes before are the .ico file.
        size=$(stat -c %s blue.ico)
        check "$exe: the group written as .ico equals blue.ico" \
            cmp -s -n "$size" group.ico blue.ico
        check "$exe: wrestool's .ico is as long as it writes them" \
            test "$(stat -c %s group.ico)" -eq $((size + 6 + 14 * 2))
        icotool -l group.ico >listed.txt
        icotool -l blue.ico >expected.txt
        check "$exe: icotool lists blue.ico's images" diff <(sed 's/^[^ ]* //' expected.txt) \
            <(sed 's/^[^ ]* //' listed.txt)
    fi
    if [ -n "$python" ]; then
        check "$exe: pefile parses it without warnings and reads string 42" "$python" - \
            "$edited" <<'EOF2'
import sys, pefile
pe = pefile.PE(sys.argv[1])
warnings = pe.get_warnings()
if warnings:
    print("\n".join(warnings))
    sys.exit(1)
strings = {}
for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if entry.id == pefile.RESOURCE_TYPE["RT_STRING"]:
        for block in entry.directory.entries:
            strings.update(getattr(block.directory, "strings", {}))
if strings.get(42) != "Forty-two":
    print("string 42:", strings.get(42))
    sys.exit(1)
EOF2
    fi
done
# 3. Under Wine: the edited programs run as before, and the Windows API reads the changes.
wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null; then
        wine=$candidate
        break
    fi
done
if [ -n "$wine" ]; then
    export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
    src=$(dirname "$(realpath "$0")")
    printf '%s\n' "9.8.7.6 9.8.7.6" "Kesto Test Ltd" "Edited by Kesto" "Kesto Über €" \
        "added key" "Forty-two" "icon 16: 16x16 #1565c0" "icon 48: 48x48 #1565c0" \
        >query.expected
    for arch in x86_64 i686; do
        "$arch-w64-mingw32-gcc" -municode -O1 -o "query-$arch.exe" "$src/resource_query.c" \
            -lversion -lgdi32 -luser32
        # Without arguments the query exits 2; a Wine that cannot run the program
        # reports something else (without Debian's wine32, 0 for a PE32 program).
        probe=0
        "$wine" "query-$arch.exe" >/dev/null 2>&1 </dev/null || probe=$?
        if [ "$probe" -ne 2 ]; then
            echo "note: Wine runs no $arch programs here (Debian's wine32 for PE32); not run"
            continue
        fi
        for exe in "resources-$arch.exe:040904b0" "resources-$arch.exe:040704e4" \
            "unusual-$arch.exe:040704b0"; do
            table=${exe#*:}
            exe=${exe%%:*}
            status=0
            "$wine" "$exe" >original.out 2>/dev/null </dev/null || status=$?
            edited_status=0
            "$wine" "edited-$exe" >edited.out 2>/dev/null </dev/null || edited_status=$?
            check "$exe: the original runs under Wine" \
                grep -qx $'hello from a resource check\r\\?' original.out
            check "$exe: the edited program prints what the original prints" \
                cmp -s original.out edited.out
            check "$exe: the edited program exits with the original's status ($status)" \
                test "$status" -eq "$edited_status"
            "$wine" "query-$arch.exe" "edited-$exe" "$table" CompanyName FileDescription \
                ProductName BuildNote 2>/dev/null </dev/null | tr -d '\r' >query.txt || true
            check "$exe: the Windows API reads the new resources ($table)" \
                diff query.expected query.txt
        done
    done
else
    echo "note: Wine is missing; the edited programs are not run"
fi

have exiftool || echo "note: exiftool is missing; the version strings are not checked with it"
have wrestool && have icotool || echo "note: icoutils is missing; the icon group is not checked"
[ -n "$python" ] || echo "note: python3-pefile is missing; the edited files are not parsed with it"

if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
