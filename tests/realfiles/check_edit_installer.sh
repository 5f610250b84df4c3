#!/usr/bin/env bash
# Checks that kesto edit keeps an installer working: an NSIS installer (a PE32 program
# whose payload is the overlay behind its sections) built with makensis gets a new icon,
# version strings and file version, and then still installs its files silently under
# Wine, byte for byte. The edited installer also parses in python3-pefile without
# warnings, keeps its overlay intact at the new end, and shows the new strings to
# exiftool when it is installed.
#
# The installer's own integrity check is off (CRCCheck off): it covers the whole file,
# the program's headers and resources included, so any edit fails it.
#
#   check_edit_installer.sh KESTO INPUTS
#
# KESTO is the kesto binary, INPUTS the check_icons_inputs program that writes the .ico
# files. Exits 77 (skipped) when makensis, Wine's 32-bit loader (Debian's wine32), or
# python3-pefile is missing.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 KESTO INPUTS" >&2
    exit 2
fi
kesto=$(realpath "$1")
inputs=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/edit_common.sh"

findPefilePython
findWine
missing=()
command -v makensis >/dev/null || missing+=(makensis)
[ -n "$wine" ] || missing+=(wine)
[ -n "$python" ] || missing+=(python3-pefile)
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]} (Debian packages nsis, wine, python3-pefile)"
    exit 77
fi

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wineserver goes on writing into it for a moment after the last program.
trap '"$wineserver" -w 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The payload: incompressible bytes, a text file and a file in a subfolder.
mkdir -p payload/sub src
"$python" - <<'EOF'
import random
rng = random.Random(14)
open("payload/big.bin", "wb").write(bytes(rng.getrandbits(8) for _ in range(1 << 20)))
open("payload/readme.txt", "wb").write(b"installed by the kesto edit check\r\n")
open("payload/sub/nested.dat", "wb").write(bytes(range(256)) * 20)
EOF
payloadFiles=(big.bin readme.txt sub/nested.dat)
"$inputs" src >/dev/null

cat >installer.nsi <<'EOF'
Name "Kesto check"
OutFile "installer.exe"
CRCCheck off
RequestExecutionLevel user
InstallDir "$TEMP\kesto-check"
VIProductVersion "1.0.0.0"
VIAddVersionKey "ProductName" "Kesto check"
VIAddVersionKey "CompanyName" "Original Company"
VIAddVersionKey "FileDescription" "Original installer"
VIAddVersionKey "FileVersion" "1.0.0.0"
Section
    SetOutPath "$INSTDIR"
    File "payload\big.bin"
    File "payload\readme.txt"
    SetOutPath "$INSTDIR\sub"
    File "payload\sub\nested.dat"
SectionEnd
EOF
makensis -V1 installer.nsi

# Installs INSTALLER silently into C:\FOLDER; true when every payload file is there with
# its bytes. A failing installer exits at once under /S; the timeout is for a hang.
installs() {
    local installer=$1 folder=$2 file
    timeout 300 "$wine" "$installer" /S "/D=C:\\$folder" >/dev/null 2>&1 || true
    for file in "${payloadFiles[@]}"; do
        cmp -s "payload/$file" "$WINEPREFIX/drive_c/$folder/$file" || return 1
    done
}

# The original shows that this Wine runs PE32 programs.
if ! installs installer.exe original; then
    echo "skipped: Wine does not run the PE32 installer (Debian package wine32 missing?)"
    exit 77
fi

if ! "$kesto" edit installer.exe -o edited.exe --set-icon src/blue.ico \
    --set-version-string CompanyName Kesto_Test_Company \
    --set-version-string FileDescription "Edited installer" --set-file-version 2.3.4.5 \
    2>err; then
    echo "FAIL: kesto edit failed: $(cat err)"
    exit 1
fi

installs edited.exe edited || fail "the edited installer does not install its files"

problems=$(pefileProblems edited.exe)
[ -z "$problems" ] || fail "pefile: $problems"
zeros=$(zeroBytesWarning edited.exe)
[ -z "$zeros" ] || fail "pefile: $zeros"

# The payload behind the sections is the same bytes at the new end.
"$python" - installer.exe edited.exe <<'EOF' || fail "the overlay is not intact at the new end"
import sys, pefile
def overlay(path):
    pe = pefile.PE(path, fast_load=True)
    end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData)
    return pe.__data__[end:]
before, after = overlay(sys.argv[1]), overlay(sys.argv[2])
sys.exit(0 if len(before) > (1 << 20) and before == after else 1)
EOF

if command -v exiftool >/dev/null; then
    exif=$(exiftool -s -s -s -CompanyName -FileDescription -FileVersion edited.exe)
    [ "$exif" = "$(printf 'Kesto_Test_Company\nEdited installer\n2.3.4.5')" ] ||
        fail "exiftool reports: $(tr '\n' '|' <<<"$exif")"
else
    echo "note: exiftool missing, the version strings are not read back"
fi

echo "the edited installer checked, $failures failures"
[ $failures = 0 ]
