#!/usr/bin/env bash
# Compares `kesto dump --json` with what python3-pefile reads, over PE32 and PE32+
# programs and DLLs built here with mingw-w64, the mingw-w64 runtime DLLs, and the PE
# files that Debian packages put on this machine when they are installed (wine's DLLs
# from libwine and libwine:i386, mono's assemblies), plus any PE files named on the
# command line. check_dump.py says what is compared.
#
# usage: check_dump.sh KESTO WORK_DIR [PE_FILE...]
# Exits 77 (skipped) when mingw-w64 or python3-pefile is not installed.
set -euo pipefail

python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pefile' 2>/dev/null; then
        python=$candidate
        break
    fi
done
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc i686-w64-mingw32-dlltool \
    x86_64-w64-mingw32-dlltool; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool not found (Debian package mingw-w64)"
        exit 77
    fi
done
if [ -z "$python" ]; then
    echo "skipped: python3 with pefile not found (Debian package python3-pefile)"
    exit 77
fi

kesto=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(realpath -m "$2")
shift 2
files=()
for file in "$@"; do
    files+=("$(realpath "$file")")
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A DLL exporting by name and by ordinal only, and a program that imports from it both
# ways; with relocations, a CodeView build-id debug entry, a TLS callback and a
# __thread variable.
cat >lib.c <<'C'
__declspec(dllexport) int named(int x) { return x + 1; }
int hidden(int x) { return x * 2; }
C
cat >lib.def <<'C'
LIBRARY lib.dll
EXPORTS
    named @3
    hidden @7 NONAME
C
cat >prog.c <<'C'
#include <windows.h>
static void NTAPI on_tls(PVOID module, DWORD reason, PVOID reserved) {
    (void)module; (void)reason; (void)reserved;
}
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK tls_callback = on_tls;
__thread int counter = 5;
int named(int x);
int hidden(int x);
int main(int argc, char** argv) {
    (void)argv;
    counter += argc;
    return named(counter) + hidden(argc) + (int)GetTickCount();
}
C
for target in i686 x86_64; do
    mkdir "$target"
    "$target-w64-mingw32-gcc" -O1 -shared -Wl,--build-id -o "$target/lib.dll" lib.c lib.def
    "$target-w64-mingw32-dlltool" -d lib.def -l "$target/liblib.a"
    "$target-w64-mingw32-gcc" -g -O1 -Wl,--build-id -Wl,--dynamicbase -o "$target/prog.exe" \
        prog.c -L"$target" -llib
    files+=("$work/$target/lib.dll" "$work/$target/prog.exe")
done

source "$here/edit_common.sh"
# Every file of a folder that matches one of the patterns (or a sample of them, with
# SAMPLE first: sampleOfFolder); symbolic links followed (mono's assemblies are links
# into its global cache).
add_files() {
    local filter=cat
    if [ "$1" = SAMPLE ]; then
        filter=sampleOfFolder
        shift
    fi
    local dir=$1
    shift
    [ -d "$dir" ] || return 0
    local expression=() pattern
    for pattern in "$@"; do
        [ ${#expression[@]} -gt 0 ] && expression+=(-o)
        expression+=(-iname "$pattern")
    done
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(find -L "$dir" -type f \( "${expression[@]}" \) -print0 | sort -z | "$filter")
}
for dir in /usr/lib/gcc/i686-w64-mingw32 /usr/lib/gcc/x86_64-w64-mingw32 \
    /usr/i686-w64-mingw32/lib /usr/x86_64-w64-mingw32/lib /usr/lib/mono/4.5; do
    add_files "$dir" '*.dll' '*.exe'
done
# Everything wine puts in its Windows folders is a PE file, whatever its extension.
add_files SAMPLE /usr/lib/i386-linux-gnu/wine/i386-windows '*'
add_files SAMPLE /usr/lib/x86_64-linux-gnu/wine/x86_64-windows '*'

"$python" "$here/check_dump.py" "$kesto" "${files[@]}"
