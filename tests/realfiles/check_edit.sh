#!/usr/bin/env bash
# Checks kesto edit on real PE files: MinGW-w64 builds (PE32 and PE32+) of a console
# program without resources and of a program with an icon and version information, and
# a Wine program and DLL (their .rsrc is followed by other sections, and they carry a
# COFF symbol table and a checksum). Each kind of edit is made on each file:
#
#   version    --set-version-string (ASCII and non-ASCII values), --set-file-version,
#              --set-product-version
#   icon       --set-icon
#   manifest   --application-manifest, --set-requested-execution-level
#   resources  --set-resource, --set-resource-string, then --delete-resource on the result
#   all        everything above at once
#   large      --set-resource with 100 KB, which no resource section here has room for
#
# and the edited file is checked:
#   - a second edit of the input with the same options gives the same bytes, and the same
#     edit of the edited file changes nothing;
#   - python3-pefile parses it without warnings (the share of zero bytes included);
#     verify_checksum() holds when a checksum is set;
#   - the console programs (PE32+, and PE32 when Wine's 32-bit loader works; the Go
#     programs, which also check the payload appended to them; the .NET assemblies under
#     mono) still run with the same output and exit status; the ARM64 ones are parsed
#     only;
#   - edit_checker.exe, built with MinGW-w64 and run under Wine, reads the new version
#     strings and fixed versions through GetFileVersionInfoW / VerQueryValueW and loads the
#     new icon through LoadImageW at the size of the .ico's first image;
#   - exiftool reports the new version strings, and at most one section is named .rsrc
#     (exiftool reads the first so named);
#   - wrestool -x -t 14 gives a group that icotool -l lists with the .ico's images, whose
#     bytes are the .ico's images byte for byte;
#   - wrestool finds the new manifest, data and string table resources as set, and no
#     longer finds a deleted one.
#
#   check_edit.sh KESTO INPUTS [MORE...]
#
# MORE are further PE files to edit and check the same way (the Windows programs that
# npm packages ship, say); they are not run.
#
# KESTO is the kesto binary, INPUTS the check_icons_inputs program that writes the .ico
# files. Exits 77 (skipped) when the cross compilers, windres, Wine, icoutils, exiftool
# or python3-pefile are missing.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 KESTO INPUTS [MORE...]" >&2
    exit 2
fi
kesto=$(realpath "$1")
inputs=$(realpath "$2")
shift 2
here=$(dirname "$(realpath "$0")")

missing=()
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-windres \
    x86_64-w64-mingw32-windres wrestool icotool exiftool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
source "$here/edit_common.sh"
findPefilePython
findWine
[ -n "$wine" ] || missing+=(wine)
[ -n "$python" ] || missing+=(python3-pefile)
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages mingw-w64, wine, icoutils," \
        "libimage-exiftool-perl, python3-pefile)"
    exit 77
fi

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wineserver goes on writing into it for a moment after the last program.
trap '"$wineserver" -w 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/out"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
"$here/make_edit_inputs.sh" "$inputs" "$work"
for more in "$@"; do
    cp "$more" "$work/in/more-$(basename "$(dirname "$more")")-$(basename "$more")"
done
command -v go >/dev/null || echo "note: Go is not installed (Debian package golang-go); no Go programs"
command -v mcs >/dev/null || echo "note: mcs is not installed (Debian package mono-mcs); no .NET assemblies"
mono=$(command -v mono || true)
description='Edited by kesto: grüße, ñ, 東京'

declare -A edits=(
    [version]="--set-version-string CompanyName Kesto_Test_Company --set-version-string FileDescription DESCRIPTION --set-file-version 2.3.4.5 --set-product-version 6.7.8"
    [icon]="--set-icon $work/src/blue.ico"
    [manifest]="--application-manifest $work/src/app.manifest --set-requested-execution-level highestAvailable"
    [resources]="--set-resource rcdata KESTO $work/src/data.bin --set-resource-string 101 Kesto_string"
    [large]="--set-resource rcdata LARGE $work/src/large.bin"
    [all]="--set-icon $work/src/blue.ico --set-version-string CompanyName Kesto_Test_Company --set-version-string FileDescription DESCRIPTION --set-file-version 2.3.4.5 --set-product-version 6.7.8 --application-manifest $work/src/app.manifest --set-requested-execution-level highestAvailable --set-resource rcdata KESTO $work/src/data.bin --set-resource-string 101 Kesto_string"
)

# The argument list of an edit; DESCRIPTION stands for the non-ASCII description, which
# the word splitting above cannot carry.
editArguments() {
    local word
    args=()
    for word in ${edits[$1]}; do
        if [ "$word" = DESCRIPTION ]; then args+=("$description"); else args+=("$word"); fi
    done
}

# The images of an .ico file, one hex line per image, in directory order.
icoImages() {
    "$python" - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
count = struct.unpack_from('<H', data, 4)[0]
for i in range(count):
    size, offset = struct.unpack_from('<II', data, 6 + 16 * i + 8)
    print(data[offset:offset + size].hex())
EOF
}

# How many sections are named .rsrc: exiftool reads the first of them, whatever the
# resource directory entry says.
rsrcSections() {
    "$python" - "$1" <<'EOF'
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
print(sum(1 for s in pe.sections if s.Name.rstrip(b'\0') == b'.rsrc'))
EOF
}

# Wine's 32-bit loader is there when a PE32 console program prints its line (Wine ends
# it with a carriage return).
wine32=0
if [ "$("$wine" "$work/in/hello32.exe" 2>/dev/null | tr -d '\r')" = "hello from a console program" ]; then
    wine32=1
else
    echo "note: Wine's 32-bit loader is not installed (Debian package wine32); PE32 programs are not run"
fi

# Runs a program of the inputs: .NET assemblies under mono, the others under Wine. What
# they print on standard error goes to $work/run-err, for the message of a failure.
runProgram() {
    case $(basename "$1") in
        dotnet-*) "$mono" "$1" 2>"$work/run-err" ;;
        *) "$wine" "$1" 2>"$work/run-err" ;;
    esac
}

expectedIcon=$(icoImages "$work/src/blue.ico")
checked=0
for input in "$work"/in/*; do
    name=$(basename "$input")
    runnable=0
    case $name in
        hello64*.exe | iconver64*.exe) runnable=1 ;;
        hello32*.exe | iconver32*.exe | go-386*.exe) runnable=$wine32 ;;
        go-amd64*.exe) runnable=1 ;;
        dotnet-*.exe) [ -n "$mono" ] && runnable=1 ;;
    esac
    if [ $runnable = 1 ]; then
        set +e
        expectedOut=$(runProgram "$input")
        expectedStatus=$?
        set -e
    fi
    for edit in version icon manifest resources all large; do
        out="$work/out/${name%.*}.$edit.${name##*.}"
        what="$name, $edit"
        editArguments "$edit"
        if ! "$kesto" edit "$input" -o "$out" "${args[@]}" 2>"$work/err"; then
            fail "$what: kesto edit failed: $(cat "$work/err")"
            continue
        fi
        checked=$((checked + 1))
        "$kesto" edit "$input" -o "$out.again" "${args[@]}"
        cmp -s "$out" "$out.again" || fail "$what: a second edit gives other bytes"
        "$kesto" edit "$out" -o "$out.twice" "${args[@]}"
        cmp -s "$out" "$out.twice" || fail "$what: editing the edited file changes it again"
        rm -f "$out.again" "$out.twice"

        problems=$(pefileProblems "$out")
        [ -z "$problems" ] || fail "$what: pefile: $problems"
        # pefile's warning about the share of zero bytes counts unless the input has it.
        zeros=$(zeroBytesWarning "$out")
        [ -z "$zeros" ] || [ -n "$(zeroBytesWarning "$input")" ] || fail "$what: pefile: $zeros"
        [ "$(rsrcSections "$out")" -le 1 ] || fail "$what: more than one section is named .rsrc"

        if [ $runnable = 1 ]; then
            set +e
            actualOut=$(runProgram "$out")
            actualStatus=$?
            set -e
            [ "$actualOut" = "$expectedOut" ] && [ $actualStatus = $expectedStatus ] ||
                fail "$what: runs with '$actualOut' ($actualStatus), not '$expectedOut' ($expectedStatus); its standard error: $(head -c 400 "$work/run-err")"
        fi

        checker=$(checkerView "$work" "$out" CompanyName FileDescription FileVersion ProductVersion)
        case $edit in version | all)
            for line in "fixed FileVersion 2.3.4.5" "fixed ProductVersion 6.7.8.0" \
                "CompanyName=Kesto_Test_Company" "FileDescription=$description" \
                "FileVersion=2.3.4.5" "ProductVersion=6.7.8"; do
                grep -qxF "$line" <<<"$checker" ||
                    fail "$what: VerQueryValueW: no '$line' in: $(tr '\n' '|' <<<"$checker")"
            done
            exif=$(exiftool -s -s -s -CompanyName -FileDescription -FileVersion -ProductVersion "$out")
            [ "$exif" = "$(printf 'Kesto_Test_Company\n%s\n2.3.4.5\n6.7.8' "$description")" ] ||
                fail "$what: exiftool reports: $(tr '\n' '|' <<<"$exif")"
            ;;
        esac
        case $edit in icon | all)
            grep -qxF "icon 16x16 rgb 1565c0" <<<"$checker" ||
                fail "$what: LoadImageW: $(tr '\n' '|' <<<"$checker")"
            wrestool -x -t 14 "$out" >"$work/group.ico" 2>/dev/null || true
            icotool -l "$work/group.ico" >"$work/list" 2>&1 || fail "$what: icotool -l fails"
            [ "$(grep -c -- '--icon' "$work/list")" = 2 ] || fail "$what: icotool -l: $(cat "$work/list")"
            [ "$(icoImages "$work/group.ico" | head -2)" = "$expectedIcon" ] ||
                fail "$what: the group's images are not the .ico's"
            ;;
        esac
        case $edit in manifest | all)
            wrestool -x --raw -t 24 "$out" 2>/dev/null | grep -q 'level="highestAvailable"' ||
                fail "$what: no manifest with the new level"
            wrestool -x --raw -t 24 "$out" 2>/dev/null | grep -q 'Kesto.EditCheck' ||
                fail "$what: the manifest is not the one given"
            ;;
        esac
        case $edit in large)
            cmp -s <(wrestool -x --raw -t 10 -n LARGE "$out" 2>/dev/null) "$work/src/large.bin" ||
                fail "$what: wrestool does not give the large resource"
            ;;
        esac
        case $edit in resources | all)
            cmp -s <(wrestool -x --raw -t 10 -n KESTO "$out" 2>/dev/null) "$work/src/data.bin" ||
                fail "$what: wrestool does not give the data resource"
            wrestool -x --raw -t 6 -n 7 "$out" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
                grep -q Kesto_string || fail "$what: wrestool does not give the string"
            "$kesto" edit "$out" -o "$out.deleted" --delete-resource rcdata KESTO
            [ -z "$(wrestool -x --raw -t 10 -n KESTO "$out.deleted" 2>/dev/null)" ] ||
                fail "$what: the deleted resource is still there"
            problems=$(pefileProblems "$out.deleted")
            [ -z "$problems" ] || fail "$what, deleted: pefile: $problems"
            ;;
        esac
    done
done

echo "$checked edits of $(ls "$work/in" | wc -l) files checked, $failures failures"
[ $failures = 0 ]
