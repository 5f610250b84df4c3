#!/usr/bin/env bash
# Builds a PE32 and a PE32+ program with the MinGW-w64 toolchain whose resources hold
# icons, string tables, a named type, a named resource and two languages, and checks
# Kesto's resource directory on them against independent readers:
#
#   check_resource_roundtrip.sh TOOL
#
# TOOL is the check_resource_roundtrip_tool program. Exits 77 (skipped) when the cross
# compilers, windres, icoutils' wrestool or python3-pefile are missing.
#
# For each built file:
#   1. what Kesto reads (type, resource, language, size, code page, CRC-32 of the data,
#      in stored order) equals what python3-pefile reads;
#   2. the directory rebuilt at its own RVA, written to a file and read back, equals the
#      original tree element for element, and rebuilds to the same bytes (TOOL roundtrip);
#   3. in a copy of the file, icon 1 gets other bytes of the same size and the rebuilt
#      directory is written over the old one (TOOL replace). Then wrestool lists the same
#      resources for both files and extracts from the copy the new image for icon 1 and
#      every other resource unchanged; pefile reads the same list but for icon 1's CRC
#      and extracts the new image; and the two files differ only inside the range the
#      directory was written to.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 TOOL" >&2
    exit 2
fi
tool=$(realpath "$1")

missing=()
for program in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-windres \
    x86_64-w64-mingw32-windres wrestool cmp; do
    command -v "$program" >/dev/null || missing+=("$program")
done
# A Python with pefile (Debian's, which may not be the first python3 on the path).
source "$(dirname "$(realpath "$0")")/edit_common.sh"
findPefilePython
[ -n "$python" ] || missing+=("python3-pefile")
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages mingw-w64, icoutils, python3-pefile)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Icon files of 32-bit bitmap images (square of one colour on a transparent ground), and
# one bare image of the same size as red.ico's 16x16 image, in another colour.
"$python" - <<'EOF'
import struct

def image(size, bgra):
    margin = size // 8
    pixels = b"".join(
        bgra if margin <= x < size - margin and margin <= y < size - margin else b"\0\0\0\0"
        for y in range(size) for x in range(size))
    mask_row = (size + 31) // 32 * 4
    mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask

def ico(path, images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    open(path, "wb").write(out)

red, blue, green = b"\0\0\xff\xff", b"\xff\0\0\xff", b"\0\xff\0\xff"
ico("red.ico", [(16, image(16, red)), (32, image(32, red))])
ico("blue.ico", [(16, image(16, blue))])
open("green16.bin", "wb").write(image(16, green))
open("odd.bin", "wb").write(b"seven b")
EOF

cat >resources.rc <<'EOF'
LANGUAGE 0x09, 0x01
1 ICON "red.ico"
MAINICON ICON "blue.ico"
STRINGTABLE
BEGIN
    1 "Hello"
    2 "World"
    17 "Seventeen"
END
NAMEDRES RCDATA { "named resource\0" }
5 MYTYPE { "custom type data" }
7 MYTYPE "odd.bin"
1 VERSIONINFO
FILEVERSION 1, 2, 3, 4
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "FileDescription", "Resource round trip"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
LANGUAGE 0x07, 0x01
STRINGTABLE
BEGIN
    1 "Hallo"
END
5 MYTYPE { "deutsch" }
EOF
echo 'int main(void) { return 0; }' >main.c

# Kesto's list format, from pefile.
cat >pefile_list.py <<'EOF'
import sys, zlib, pefile

pe = pefile.PE(sys.argv[1])
def key(entry):
    return '"%s"' % entry.name if entry.name is not None else str(entry.id)
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for r in t.directory.entries:
        for l in r.directory.entries:
            d = l.data.struct
            data = pe.get_data(d.OffsetToData, d.Size)
            print(key(t), key(r), key(l), d.Size, d.CodePage, "%08x" % zlib.crc32(data))
EOF
cat >pefile_extract.py <<'EOF'
import sys, pefile

pe = pefile.PE(sys.argv[1])
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if t.id == int(sys.argv[2]):
        for r in t.directory.entries:
            if r.id == int(sys.argv[3]):
                d = r.directory.entries[0].data.struct
                sys.stdout.buffer.write(pe.get_data(d.OffsetToData, d.Size))
EOF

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

# wrestool's list without the offsets, which the rebuilt layout changes.
wrestool_list() { wrestool -l "$1" | sed -e 's/offset=0x[0-9a-f]* //'; }

# Every resource wrestool lists, extracted raw, has its listed size and is equal in
# both files, but for icon 1. wrestool lists names in single quotes; it matches them
# without.
same_resources_but_icon_1() {
    local line args size count=0
    while read -r line; do
        args=$(echo "$line" | sed -e 's/ *\[.*//' -e "s/'//g")
        size=$(echo "$line" | sed -e 's/.* size=\([0-9]*\)\]$/\1/')
        case "$args" in --type=3\ --name=1\ *) continue ;; esac
        # shellcheck disable=SC2086
        wrestool -x --raw $args "$1" >extracted-original
        # shellcheck disable=SC2086
        wrestool -x --raw $args "$2" >extracted-copy
        if [ "$(stat -c %s extracted-original)" != "$size" ] ||
            ! cmp -s extracted-original extracted-copy; then
            echo "  differs: $args"
            return 1
        fi
        count=$((count + 1))
    done < <(wrestool -l "$1")
    echo "  $count resources compared"
    [ "$count" -gt 0 ]
}

# Offsets (from 0) of differing bytes all lie in [start, start + size).
differs_only_within() {
    local original=$1 copy=$2 start=$3 size=$4
    [ "$(stat -c %s "$original")" = "$(stat -c %s "$copy")" ] || return 1
    # cmp exits 1 when the files differ, which is expected here.
    { cmp -l "$original" "$copy" || true; } | awk -v start="$start" -v end="$((start + size))" \
        '{ offset = $1 - 1; if (offset < start || offset >= end) bad = 1 } END { exit bad }'
}

for arch in i686 x86_64; do
    echo "== $arch"
    "$arch-w64-mingw32-windres" resources.rc -O coff -o "res-$arch.o"
    "$arch-w64-mingw32-gcc" -o "prog-$arch.exe" main.c "res-$arch.o"
    exe="prog-$arch.exe"

    "$tool" list "$exe" >"kesto-$arch.txt"
    "$python" pefile_list.py "$exe" >"pefile-$arch.txt"
    check "$arch: Kesto reads what pefile reads ($(wc -l <"kesto-$arch.txt") language entries)" \
        diff "pefile-$arch.txt" "kesto-$arch.txt"
    check "$arch: named type, named resource and two languages are there" \
        grep -q '^"MYTYPE" 5 1031 ' "kesto-$arch.txt"

    check "$arch: rebuilt at its own RVA and read back, the tree is equal" \
        "$tool" roundtrip "$exe" "$work"

    copy="copy-$arch.exe"
    cp "$exe" "$copy"
    if written=$("$tool" replace "$copy" 3 1 green16.bin); then
        echo "ok: $arch: $written"
    else
        echo "FAILED: $arch: replacing icon 1"
        status=1
        continue
    fi
    read -r _ size _ _ offset <<<"$written"

    check "$arch: wrestool lists the same resources" \
        cmp -s <(wrestool_list "$exe") <(wrestool_list "$copy")
    check "$arch: wrestool extracts the new image for icon 1" \
        cmp -s <(wrestool -x --raw --type=3 --name=1 "$copy") green16.bin
    check "$arch: wrestool extracts every other resource unchanged" \
        same_resources_but_icon_1 "$exe" "$copy"
    new_crc=$("$python" -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' green16.bin)
    check "$arch: pefile reads the same list, with icon 1's new CRC" \
        cmp -s <(awk -v crc="$new_crc" '$1 == "3" && $2 == "1" { $6 = crc } { print }' "pefile-$arch.txt") \
        <("$python" pefile_list.py "$copy")
    check "$arch: pefile extracts the new image for icon 1" \
        cmp -s <("$python" pefile_extract.py "$copy" 3 1) green16.bin
    check "$arch: the files differ only within the $size bytes written at $offset" \
        differs_only_within "$exe" "$copy" "$offset" "$size"
done
exit $status
