#!/usr/bin/env bash
# Checks the parts of `kesto dump` beyond the specified directories against independent
# readers, over PE32 and PE32+ programs built here with mingw-w64 (and copies of them
# signed with a throw-away certificate), wine's PE files when wine is installed, and the
# Windows programs shipped in a few npm packages when npm can fetch them into a scratch
# folder: python3-pefile for delay-load imports, load configuration, exception table,
# Rich header, overlay, CodeView, export forwarders and section entropy
# (check_format_parts.py), llvm-readobj for the load configuration and the exception
# table (check_readobj.py), osslsigncode for the signers and image digests
# (check_signatures.py, when the tool is built with its signature part).
#
# usage: check_format_parts.sh KESTO WORK_DIR
# Exits 77 (skipped) when mingw-w64 or python3-pefile is not installed; a check whose
# tool is missing is left out and said so.
set -euo pipefail

python=/usr/bin/python3
if ! "$python" -c 'import pefile' 2>/dev/null; then
    echo "skipped: python3 with pefile not found (Debian package python3-pefile)"
    exit 77
fi
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool not found (Debian package mingw-w64)"
        exit 77
    fi
done

kesto=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"
cd "$work"

files=()
# A DLL with exports and a program with a CodeView record and an exception table.
cat >lib.c <<'C'
__declspec(dllexport) int named(int x) { return x + 1; }
C
cat >prog.c <<'C'
#include <windows.h>
__declspec(dllimport) int named(int x);
int main(int argc, char** argv) { (void)argv; return named(argc) + (int)GetTickCount(); }
C
for target in i686 x86_64; do
    mkdir "$target"
    "$target-w64-mingw32-gcc" -O1 -shared -Wl,--build-id -o "$target/lib.dll" lib.c
    "$target-w64-mingw32-gcc" -g -O1 -Wl,--build-id -o "$target/prog.exe" prog.c "$target/lib.dll"
    files+=("$work/$target/lib.dll" "$work/$target/prog.exe")
done

# Signed copies, with a self-signed certificate made for this run.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
        -subj "/C=DE/O=Kesto test/CN=Kesto test signer" >/dev/null 2>&1
    for target in i686 x86_64; do
        for hash in sha1 sha256; do
            osslsigncode sign -certs cert.pem -key key.pem -h "$hash" -n "kesto test" \
                -in "$target/prog.exe" -out "$target/prog-$hash.exe" >/dev/null
            files+=("$work/$target/prog-$hash.exe")
        done
    done
fi

# Windows programs shipped in npm packages, many of them signed and some for ARM64.
if command -v npm >/dev/null &&
    timeout 300 npm install --prefix "$work/npm" --no-save --ignore-scripts --no-audit \
        --no-fund 7zip-bin app-builder-bin electron-winstaller >/dev/null 2>&1; then
    while IFS= read -r -d '' file; do files+=("$file"); done < <(
        find "$work/npm/node_modules" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 |
            sort -z)
else
    echo "note: the npm packages could not be installed; their programs are left out"
fi

# Everything wine puts in its Windows folders is a PE file, whatever its extension. Three
# readers compare every field, so a folder gives a sample (sampleOfFolder).
source "$here/edit_common.sh"
for dir in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows \
    /usr/lib/x86_64-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows \
    /usr/lib/wine/x86_64-windows; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do files+=("$file"); done < <(
        find "$dir" -type f -print0 | sort -z | sampleOfFolder)
done

# The three readers' checks run at once, each into its own log, shown in this order.
checks=()
runCheck() {  # NAME COMMAND...
    local name=$1
    shift
    checks+=("$name")
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
}
pids=()
runCheck pefile "$python" "$here/check_format_parts.py" "$kesto" "${files[@]}"
if command -v llvm-readobj >/dev/null; then
    runCheck llvm-readobj "$python" "$here/check_readobj.py" "$kesto" \
        "$(command -v llvm-readobj)" "${files[@]}"
else
    echo "note: llvm-readobj not found (Debian package llvm); its check is left out"
fi
if command -v osslsigncode >/dev/null && "$kesto" dump --help 2>&1 | grep -q . &&
    "$kesto" dump --json --only certificates "$work/x86_64/prog-sha256.exe" 2>/dev/null |
    grep -q '"signer":{'; then
    runCheck osslsigncode "$python" "$here/check_signatures.py" "$kesto" \
        "$(command -v osslsigncode)" "${files[@]}"
else
    echo "note: osslsigncode or the tool's signature part is missing; the signers are not checked"
fi
status=0
for i in "${!checks[@]}"; do
    wait "${pids[$i]}" || status=1
    echo "== ${checks[$i]}"
    cat "$work/${checks[$i]}.log"
done
exit $status
