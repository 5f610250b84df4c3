#!/usr/bin/env bash
# Builds PE32 and PE32+ DLLs and programs with mingw-w64 that import and export by name
# and by ordinal, prints their imports, exports and import address tables through Kesto
# (the printer given as $1) and through python3-pefile, and compares the two texts.
# Exits 77 (skipped) when the compilers or pefile are missing.
#
#   usage: check_imports_exports.sh PRINTER
set -euo pipefail

printer=$1
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/fixtures

skip() {
    echo "SKIP: $*"
    exit 77
}

for arch in i686 x86_64; do
    for tool in gcc g++ dlltool; do
        command -v "$arch-w64-mingw32-$tool" >/dev/null || skip "$arch-w64-mingw32-$tool not installed"
    done
done
python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pefile' 2>/dev/null; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || skip "no python3 with pefile (python3-pefile)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
for arch in i686 x86_64; do
    cc=$arch-w64-mingw32-gcc
    cxx=$arch-w64-mingw32-g++
    # Named, NONAME, data and forwarded exports from a .def file.
    "$cc" -shared -o "$work/exporter-$arch.dll" "$fixtures/exporter.c" "$fixtures/exporter.def"
    # An import library from the same .def makes the program import the NONAME
    # functions by ordinal and the others by name.
    "$arch-w64-mingw32-dlltool" -d "$fixtures/exporter.def" -l "$work/libexporter-$arch.a"
    "$cc" -o "$work/importer-$arch.exe" "$fixtures/importer.c" -L"$work" -lexporter-"$arch"
    "$cxx" -O1 -static-libgcc -static-libstdc++ -o "$work/many_imports-$arch.exe" \
        "$fixtures/many_imports.cpp"
    files+=("$work/exporter-$arch.dll" "$work/importer-$arch.exe" "$work/many_imports-$arch.exe")
done

"$printer" "${files[@]}" >"$work/kesto.txt"
"$python" "$here/pefile_imports_exports.py" "${files[@]}" >"$work/pefile.txt"

if ! diff -u "$work/pefile.txt" "$work/kesto.txt"; then
    echo "FAIL: Kesto and pefile disagree (- pefile, + Kesto)"
    exit 1
fi

count() { grep -cE "$1" "$work/kesto.txt" || true; }
echo "matched $(count '^file ') files:" \
    "$(count '^import ') import modules," \
    "$(count '^  [0-9a-f]{8} name ') imports by name," \
    "$(count '^  [0-9a-f]{8} ordinal ') imports by ordinal," \
    "$(count '^  [0-9]+ [0-9a-f]{8} [^-]') named exports," \
    "$(count '^  [0-9]+ [0-9a-f]{8} -$') exports by ordinal only," \
    "$(count '^iat ') import address table entries"
