#!/usr/bin/env bash
# Checks kesto extract against real PE files: programs and DLLs built with MinGW-w64's
# windres (PE32 and PE32+; bitmap and PNG icons, cursors, named groups, two languages, a
# group naming an icon the file lacks) and, when Wine is installed, every Wine DLL and
# program that has icon or cursor groups. Further directories of PE files may be given.
#
#   check_extract.sh KESTO INPUTS [DIR...]
#
# KESTO is the kesto binary, INPUTS the check_extract_inputs program that writes the .ico,
# .cur and bare image files the resource script names. Exits 77 (skipped) when the cross
# compilers, windres, wrestool or icotool are missing.
#
# For every icon group (type 14) and cursor group (type 12) in every language that
# icoutils' wrestool lists, the file kesto wrote must:
#   - exist under the name <file>_group_icon_<name>_<language>.ico (.cur for cursors);
#   - open with icotool -l without complaint (icotool's remarks on pixels-per-metre fields
#     inside the stored images are the images' own and are let through), listing one image
#     per group entry whose image the file has, in group order, of the group's width and
#     height (icons), or with the hotspot of the cursor resource (cursors);
#   - hold a directory whose entries are contiguous and end exactly at the end of the file,
#     and, at each entry's offset and size, the bytes of the type-3 resource (icons) or of
#     the type-1 resource after its 4-byte hotspot (cursors), in the group's language when
#     the image has it, else in its first stored language.
# Then each file is compared with what wrestool -x -t 14 (or -t 12) writes for the same
# group and language, and every kind of difference is counted and shown once. Those
# differences are reported, not failed: they are wrestool's (see the README).
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 KESTO INPUTS [DIR...]" >&2
    exit 2
fi
kesto=$(realpath "$1")
inputs=$(realpath "$2")
shift 2

missing=()
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-windres \
    x86_64-w64-mingw32-windres wrestool icotool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages mingw-w64 and icoutils)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/bin" "$work/kesto"
"$inputs" "$work/src"

cat >"$work/src/icons.rc" <<'RC'
LANGUAGE 0x09, 0x01
1 ICON "green.ico"
MAINICON ICON "blue.ico"
7 ICON "red.ico"
2 CURSOR "arrow.cur"
HAND CURSOR "hand.cur"
50 3 "gold16.bin"
40000 3 "blue32.bin"
60 14 "group.bin"
70 14 "broken.bin"
LANGUAGE 0x07, 0x01
7 ICON "gold.ico"
50 3 "red16.bin"
60 14 "group.bin"
2 CURSOR "hand.cur"
RC
echo 'int main(void) { return 0; }' >"$work/src/main.c"
echo '__declspec(dllexport) int answer(void) { return 42; }' >"$work/src/lib.c"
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

corpus=("$work"/bin/*)
dirs=("$@")
for wine in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows \
    /usr/lib/wine/x86_64-windows /usr/lib/wine/i386-windows; do
    [ -d "$wine" ] && dirs+=("$wine")
done
declare -A seen_dirs=()
for dir in "${dirs[@]}"; do
    # /usr/lib/wine may be a link to the multiarch directory: read each one once.
    real=$(realpath "$dir")
    [ -z "${seen_dirs[$real]:-}" ] || continue
    seen_dirs[$real]=1
    for file in "$real"/*.dll "$real"/*.exe; do
        [ -f "$file" ] || continue
        # grep reads to the end: with -q it would stop early and fail wrestool's pipe.
        wrestool -l "$file" 2>/dev/null | grep -E '^--type=(12|14) ' >/dev/null && corpus+=("$file")
    done
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What makes a name part safe in kesto's file names.
safe() { printf '%s' "$1" | tr -c 'A-Za-z0-9._+-' '_' | cut -c1-"$2"; }
# The first $3 bytes of a file as decimal numbers into the array named $2.
read_bytes() { read -r -d '' -a "$2" < <(od -An -v -tu1 -N "$3" "$1"; printf '\0') || true; }
# The number of images a group or icon file states: the 16-bit value at byte 4.
stated_count() { od -An -tu2 -j4 -N2 "$1" | tr -d ' '; }

# Width and height that an image's own header states (PNG, or a bitmap info header whose
# height counts both masks), from byte $2 of the file $1.
image_header_size() {
    local h
    read -r -a h < <(od -An -v -tu1 -j "$2" -N 24 "$1" | tr -s ' \n' '  ')
    if [ "${h[1]:-}" = 80 ] && [ "${h[2]:-}" = 78 ] && [ "${h[3]:-}" = 71 ]; then
        echo "$(((h[16] << 24) + (h[17] << 16) + (h[18] << 8) + h[19]))x$(((h[20] << 24) + (h[21] << 16) + (h[22] << 8) + h[23]))"
    elif [ "${h[0]:-}" = 40 ]; then
        echo "$((h[4] + 256 * h[5]))x$(((h[8] + 256 * h[9]) / 2))"
    fi
}

# Sets `found` to the file that wrestool -x -o DIR wrote for a resource, or to nothing: its
# names are FILE_TYPE_NAME_LANGUAGE, without the language for 1033 (English, US) only.
find_wrestool_file() { # DIR FILE TYPE NAME LANGUAGE EXTENSION
    local with="$1/$2_$3_$4_$5$6" without="$1/$2_$3_$4$6"
    found=
    if [ "$5" = 1033 ] && [ -f "$without" ]; then
        found=$without
    elif [ -f "$with" ]; then
        found=$with
    fi
}
# Sets `found` to a file holding a resource as stored: wrestool's bulk extraction or, when
# the resource is not there, the resource extracted on its own into TARGET.
find_raw_resource() { # TYPE NAME LANGUAGE TARGET
    find_wrestool_file "$work/wr/raw" "$base" "$1" "$2" "$3" ""
    if [ -z "$found" ]; then
        wrestool -x --raw -t "$1" -n "$2" -L "$3" "$bin" >"$4"
        found=$4
    fi
}

declare -A differences=() example=()
note_difference() {
    differences[$1]=$((${differences[$1]:-0} + 1))
    [ -n "${example[$1]:-}" ] || example[$1]=$2
}

groups_checked=0
images_checked=0
files_read=0
for bin in "${corpus[@]}"; do
    files_read=$((files_read + 1))
    base=$(basename "$bin")
    out="$work/kesto/$files_read"
    if ! "$kesto" extract -o "$out" "$bin" >"$work/written.txt" 2>"$work/err.txt"; then
        fail "$bin: kesto extract failed: $(cat "$work/err.txt")"
        continue
    fi
    listing=$(wrestool -l "$bin")
    # Everything wrestool will be asked for, extracted once per file.
    rm -rf "$work/wr"
    mkdir -p "$work/wr/raw" "$work/wr/x"
    for type in 1 3 12 14; do
        wrestool -x --raw -t "$type" -o "$work/wr/raw" "$bin" 2>/dev/null || true
    done
    for type in 12 14; do wrestool -x -t "$type" -o "$work/wr/x" "$bin" 2>/dev/null || true; done
    # Every resource of the listing as "TYPE NAME LANGUAGE", in stored order.
    resources=$(sed -n "s/^--type=\\([0-9]*\\) --name=\\('\\?\\)\\([^' ]*\\)\\2 --language=\\([0-9]*\\) .*/\\1 \\3 \\4/p" \
        <<<"$listing")
    declare -A languages=()
    while read -r type name language; do
        languages["$type $name"]+="$language "
    done <<<"$resources"

    listed=0
    while read -r -u 3 type name language; do
        [ "$type" = 14 ] || [ "$type" = 12 ] || continue
        listed=$((listed + 1))
        groups_checked=$((groups_checked + 1))
        if [ "$type" = 14 ]; then
            kind=icon image_type=3 skip=0 word=group_icon ext=ico
        else
            kind=cursor image_type=1 skip=4 word=group_cursor ext=cur
        fi
        what="$base $word $name language $language"
        ours="$out/$(safe "$base" 80)_${word}_$(safe "$name" 64)_$language.$ext"
        if [ ! -f "$ours" ]; then
            fail "$what: $ours not written"
            continue
        fi

        # The group's entries whose images the file has, with the language kesto takes.
        find_raw_resource "$type" "$name" "$language" "$work/group.bin"
        group=$found
        count=$(stated_count "$group")
        read_bytes "$group" g $((6 + 14 * count))
        present=()
        for ((j = 0; j < count; j++)); do
            at=$((6 + 14 * j))
            id=$((g[at + 12] + 256 * g[at + 13]))
            stored=${languages["$image_type $id"]:-}
            [ -n "$stored" ] || continue
            image_language=${stored%% *}
            [[ " $stored" == *" $language "* ]] && image_language=$language
            present+=("$j $id $image_language")
        done

        # icotool lists the same images.
        if ! icotool -l "$ours" >"$work/icotool.txt" 2>"$work/icotool.err"; then
            fail "$what: icotool -l fails: $(cat "$work/icotool.err")"
            continue
        fi
        if grep -v 'pels_per_meter field in bitmap should be zero' "$work/icotool.err" | grep -q .; then
            fail "$what: icotool -l complains: $(cat "$work/icotool.err")"
        fi
        mapfile -t listed_images <"$work/icotool.txt"
        if [ ${#listed_images[@]} -ne ${#present[@]} ]; then
            fail "$what: icotool lists ${#listed_images[@]} images, the group has ${#present[@]}"
            continue
        fi

        file_size=$(stat -c %s "$ours")
        n=$(stated_count "$ours")
        read_bytes "$ours" o $((6 + 16 * n))
        next=$((6 + 16 * n))
        for ((k = 0; k < n; k++)); do
            read -r j id image_language <<<"${present[k]}"
            at=$((6 + 14 * j))
            e=$((6 + 16 * k))
            size=$((o[e + 8] + 256 * o[e + 9] + 65536 * o[e + 10] + 16777216 * o[e + 11]))
            offset=$((o[e + 12] + 256 * o[e + 13] + 65536 * o[e + 14] + 16777216 * o[e + 15]))
            [ "$offset" -eq "$next" ] || fail "$what: image $((k + 1)) at $offset, expected $next"
            next=$((offset + size))
            line=${listed_images[k]}
            if [ "$kind" = icon ]; then
                width=${g[at]} height=${g[at + 1]}
                [ "$width" -eq 0 ] && width=256
                [ "$height" -eq 0 ] && height=256
            fi
            find_raw_resource "$image_type" "$id" "$image_language" "$work/image.bin"
            image=$found
            if [ "$kind" = icon ] && [[ "$line" != *"--width=$width --height=$height "* ]]; then
                # icotool reads the size from the image; some files' groups disagree with it.
                own=$(image_header_size "$image" 0)
                if [[ -n "$own" && "$line" == *"--width=${own%x*} --height=${own#*x} "* ]]; then
                    note_difference "a group entry's size is not its image's (the file's own)" \
                        "$what: the group says ${width}x$height, the image is $own"
                else
                    fail "$what: image $((k + 1)) is '$line', the group says ${width}x$height"
                fi
            fi
            if [ "$kind" = cursor ]; then
                read -r hx hy < <(od -An -tu2 -N4 "$image")
                [[ "$line" == *"--hotspot-x=$hx --hotspot-y=$hy"* ]] ||
                    fail "$what: image $((k + 1)) is '$line', the cursor resource's hotspot is $hx,$hy"
            fi
            if [ $(($(stat -c %s "$image") - skip)) -ne "$size" ] ||
                ! cmp -s -i "$offset:$skip" -n "$size" "$ours" "$image"; then
                fail "$what: image $((k + 1)) differs from $kind $id, language $image_language"
            fi
            images_checked=$((images_checked + 1))
        done
        [ "$next" -eq "$file_size" ] ||
            fail "$what: the images end at $next, the file at $file_size"

        # What wrestool writes for the same group.
        find_wrestool_file "$work/wr/x" "$base" "$type" "$name" "$language" ".$ext"
        theirs=$found
        if [ -z "$theirs" ]; then
            theirs=$work/theirs
            wrestool -x -t "$type" -n "$name" -L "$language" "$bin" >"$theirs" 2>"$work/theirs.err" || true
        fi
        if [ ! -s "$theirs" ]; then
            reason=$(sed "s|^wrestool: $bin: ||" "$work/theirs.err" | head -n 1)
            note_difference "wrestool writes no $ext file: ${reason//[0-9]/N}" "$what"
            continue
        fi
        their_size=$(stat -c %s "$theirs")
        if cmp -s "$ours" "$theirs"; then
            note_difference "identical" "$what"
            continue
        fi
        fields=()
        tn=$(stated_count "$theirs")
        read_bytes "$theirs" t $((6 + 16 * tn))
        if [ "$tn" -ne "$n" ]; then
            fields+=("image count $tn, kesto's $n")
        else
            names=(width height colours reserved planes/hotspot-x planes/hotspot-x \
                bits/hotspot-y bits/hotspot-y size size size size offset offset offset offset)
            declare -A seen=()
            for ((k = 0; k < n; k++)); do
                for ((b = 0; b < 16; b++)); do
                    x=$((6 + 16 * k + b))
                    if [ "${o[x]}" != "${t[x]}" ] && [ -z "${seen[${names[b]}]:-}" ]; then
                        seen[${names[b]}]=1
                        fields+=("entry ${names[b]}")
                    fi
                done
            done
            unset seen
            directory=$((6 + 16 * n))
            if ! cmp -s -i "$directory:$directory" -n $((file_size - directory)) "$ours" "$theirs"; then
                fields+=("image bytes")
            fi
            [ "$their_size" -gt "$file_size" ] &&
                fields+=("$((their_size - file_size)) bytes after the last image")
            [ "$their_size" -lt "$file_size" ] && fields+=("shorter by $((file_size - their_size)) bytes")
        fi
        joined=$(IFS=';'; echo "${fields[*]}")
        note_difference "$ext: ${joined//;/, }" "$what"
    done 3<<<"$resources"
    unset languages

    written=$(grep -c . "$work/written.txt" || true)
    [ "$written" -eq "$listed" ] || fail "$base: kesto wrote $written files, wrestool lists $listed groups"
done

echo "read $files_read files: $groups_checked groups and $images_checked images checked"
echo "compared with wrestool -x:"
for difference in "${!differences[@]}"; do
    printf '  %5d  %s  (e.g. %s)\n' "${differences[$difference]}" "$difference" "${example[$difference]}"
done
if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "every group file opens, lists its group's images and holds their bytes"
