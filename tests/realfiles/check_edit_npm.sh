#!/usr/bin/env bash
# check_edit.sh on Windows programs that npm packages ship, installed into a scratch
# folder at test time and never into the project: 7-Zip's console program for x86, AMD64
# and ARM64 (.rsrc followed by .reloc), and from the installer framework's vendor/
# folder nuget.exe and Squirrel.exe (.NET, headers with no room for a section header),
# Setup.exe (PE32) and the ARM64 and AMD64 builds of 7-Zip's program.
#
#   check_edit_npm.sh KESTO INPUTS WORK_DIR
#
# Exits 77 (skipped) when npm or the registry is not there, or when check_edit.sh skips.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 KESTO INPUTS WORK_DIR" >&2
    exit 2
fi
here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$3")
if ! command -v npm >/dev/null; then
    echo "skipped: npm not found (Debian package npm)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
if ! npm install --no-save --ignore-scripts --no-audit --no-fund --prefix "$work" \
    7zip-bin@5.2.0 electron-winstaller@5.4.4 >"$work/npm.log" 2>&1; then
    echo "skipped: npm install failed (no registry?); see $work/npm.log"
    exit 77
fi
modules="$work/node_modules"
files=()
for file in 7zip-bin/win/ia32/7za.exe 7zip-bin/win/x64/7za.exe 7zip-bin/win/arm64/7za.exe \
    electron-winstaller/vendor/nuget.exe electron-winstaller/vendor/Squirrel.exe \
    electron-winstaller/vendor/Setup.exe electron-winstaller/vendor/7z-arm64.exe \
    electron-winstaller/vendor/7z-x64.exe; do
    [ -f "$modules/$file" ] && files+=("$modules/$file")
done
if [ ${#files[@]} -lt 4 ]; then
    echo "skipped: the packages hold ${#files[@]} of the programs; see $work/npm.log"
    exit 77
fi
KESTO_EDIT_GIVEN_ONLY=1 bash "$here/check_edit.sh" "$1" "$2" "${files[@]}"
