#!/usr/bin/env bash
# Builds PE32 and PE32+ programs and DLLs with icon resources using the MinGW-w64
# toolchain, runs quarvel on each, and checks what it prints and writes against what
# icoutils' wrestool reads from the same files.
#
#   check_icons.sh QUARVEL INPUTS [THREADED]
#
# QUARVEL is the quarvel binary, INPUTS the check_icons_inputs program that writes the
# .ico files and bare images the resource script names, THREADED the tests' build of
# quarvel that takes its thread count from QUARVEL_TEST_THREADS. Exits 77 (skipped) when
# the cross compilers, windres or wrestool are missing.
#
# What is checked, for each built file:
#   - standard output, line for line: the banner, "<icons> icons found in <groups> icon
#     groups.", and per group and entry the "Reading ..." and "Writing ..." lines, then an
#     empty line. Groups are taken in stored order, which is the order wrestool lists them.
#   - icons/ holds exactly one file per icon id that the groups name;
#   - each file is 00 00 01 00 01 00, the group entry's first 12 bytes, 16 00 00 00, then
#     the icon's bytes exactly as wrestool extracts them.
# Where a group or an icon is stored in several languages, quarvel takes the first one
# stored; wrestool lists languages in stored order, so the first listed is the expected
# one. Each resource is extracted by id and language to standard output
# (wrestool -x --raw -t 3 -n ID -L LANGUAGE) rather than through wrestool's -o file
# names, which leave out the language for 1033 only and add it for every other one.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 QUARVEL INPUTS [THREADED]" >&2
    exit 2
fi
quarvel=$(realpath "$1")
inputs=$(realpath "$2")
threaded=${3:+$(realpath "$3")}

missing=()
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-windres \
    x86_64-w64-mingw32-windres wrestool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages mingw-w64 and icoutils)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/bin" "$work/run" "$work/run/icons"
"$inputs" "$work/src"

# Group 7 and icon 50 are stored in English (US) and German; German (1031) sorts first.
# Icon 40000 checks that ids are printed unsigned.
cat >"$work/src/icons.rc" <<'EOF'
LANGUAGE 0x09, 0x01
1 ICON "green.ico"
MAINICON ICON "blue.ico"
7 ICON "red.ico"
50 3 "gold16.bin"
40000 3 "blue32.bin"
60 14 "group.bin"
LANGUAGE 0x07, 0x01
7 ICON "gold.ico"
50 3 "red16.bin"

LANGUAGE 0x09, 0x01
1 VERSIONINFO
FILEVERSION 1, 2, 3, 4
PRODUCTVERSION 1, 2, 3, 4
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "FileDescription", "Icon test program"
            VALUE "FileVersion", "1.2.3.4"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
EOF
cat >"$work/src/main.c" <<'EOF'
int main(void) { return 0; }
EOF
cat >"$work/src/lib.c" <<'EOF'
__declspec(dllexport) int answer(void) { return 42; }
EOF

(
    cd "$work/src"
    for arch in i686 x86_64; do
        bits=32
        [ "$arch" = x86_64 ] && bits=64
        "$arch-w64-mingw32-windres" icons.rc -O coff -o "icons$bits.o"
        "$arch-w64-mingw32-gcc" -o "$work/bin/prog$bits.exe" main.c "icons$bits.o"
        "$arch-w64-mingw32-gcc" -shared -o "$work/bin/lib$bits.dll" lib.c "icons$bits.o"
    done
)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The bytes of a file as space-separated decimal numbers.
bytes_of() { od -An -v -tu1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }

# Bytes [from, from + count) of a file as lowercase hex pairs separated by spaces.
hex_range() {
    od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

# Resource names of type $1 in the listing $2 (wrestool -l), in stored order, each with
# its first stored language: "NAME LANGUAGE" per line.
first_languages() {
    sed -n "s/^--type=$1 --name=\\('\\?\\)\\([^' ]*\\)\\1 --language=\\([0-9]*\\) .*/\\2 \\3/p" \
        <<<"$2" | awk '!seen[$1]++'
}

cd "$work/run"
for bin in "$work"/bin/*; do
    base=$(basename "$bin")
    listing=$(wrestool -l "$bin")

    icon_list=$(first_languages 3 "$listing")
    group_list=$(first_languages 14 "$listing")
    declare -A icon_language=()
    while read -r name language; do icon_language[$name]=$language; done <<<"$icon_list"
    icon_count=$(grep -c . <<<"$icon_list" || true)
    group_count=$(grep -c . <<<"$group_list" || true)
    if [ "$icon_count" -eq 0 ] || [ "$group_count" -eq 0 ]; then
        fail "$base: wrestool lists $icon_count icons and $group_count groups"
        continue
    fi

    expected="$work/expected.txt"
    {
        echo "Opening file: $bin"
        echo "$icon_count icons found in $group_count icon groups."
    } >"$expected"
    declare -A entry_header=()
    group_number=0
    while read -r group language; do
        group_number=$((group_number + 1))
        echo "Reading icon group $group_number." >>"$expected"
        wrestool -x --raw -t 14 -n "$group" -L "$language" "$bin" >"$work/group.bin"
        read -r -a g <<<"$(bytes_of "$work/group.bin")"
        count=$((g[4] + 256 * g[5]))
        for ((j = 0; j < count; j++)); do
            at=$((6 + 14 * j))
            id=$((g[at + 12] + 256 * g[at + 13]))
            name="icons/${base}_$id.ico"
            echo "Reading icon $((j + 1))." >>"$expected"
            echo "Writing icon $((j + 1)) to file $name." >>"$expected"
            entry_header[$id]=$(hex_range "$work/group.bin" "$at" 12)
        done
    done <<<"$group_list"
    echo >>"$expected"
    cp "$expected" "$work/expected-$base.txt"

    status=0
    "$quarvel" -f "$bin" >"$work/actual.txt" || status=$?
    [ "$status" -eq 0 ] || fail "$base: quarvel exited with $status"
    if ! diff -u "$expected" "$work/actual.txt"; then
        fail "$base: standard output differs (expected, then actual)"
    fi

    written=$(find icons -name "${base}_*.ico" | wc -l)
    if [ "$written" -ne ${#entry_header[@]} ]; then
        fail "$base: $written icon files written, ${#entry_header[@]} icon ids named by groups"
    fi
    for id in "${!entry_header[@]}"; do
        file="icons/${base}_$id.ico"
        if [ ! -f "$file" ]; then
            fail "$base: $file not written"
            continue
        fi
        [ "$(hex_range "$file" 0 6)" = "00 00 01 00 01 00" ] || fail "$file: header start"
        [ "$(hex_range "$file" 6 12)" = "${entry_header[$id]}" ] ||
            fail "$file: bytes 6 to 17 are not the group entry's"
        [ "$(hex_range "$file" 18 4)" = "16 00 00 00" ] || fail "$file: image offset"
        language=${icon_language[$id]:-}
        if [ -z "$language" ]; then
            fail "$base: groups name icon $id, which the file lacks"
            continue
        fi
        wrestool -x --raw -t 3 -n "$id" -L "$language" "$bin" >"$work/icon.bin"
        if ! tail -c +23 "$file" | cmp -s - "$work/icon.bin"; then
            fail "$file: image differs from wrestool's icon $id, language $language"
        fi
    done
    echo "checked $base: $icon_count icons, $group_count groups, ${#entry_header[@]} files"
    unset entry_header icon_language
done

# The whole folder at once, -d, on one thread and on several: the same lines as the
# files one by one, programs first, and the same icon files.
if [ -n "$threaded" ]; then
    cat "$work"/expected-*.exe.txt "$work"/expected-*.dll.txt >"$work/expected-all.txt"
    for threads in 1 4; do
        rm -rf "$work/run-$threads" && mkdir -p "$work/run-$threads/icons"
        (cd "$work/run-$threads" &&
            QUARVEL_TEST_THREADS=$threads "$threaded" -d "$work/bin" >"$work/actual-all.txt") ||
            fail "quarvel -d on $threads threads failed"
        if ! diff -u "$work/expected-all.txt" "$work/actual-all.txt"; then
            fail "quarvel -d on $threads threads: standard output differs (expected, then actual)"
        fi
        diff -r icons "$work/run-$threads/icons" >/dev/null ||
            fail "quarvel -d on $threads threads: icon files differ from those of -f"
    done
    echo "checked quarvel -d on 1 and 4 threads"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "all icons match wrestool"
