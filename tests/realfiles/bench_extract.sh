#!/usr/bin/env bash
# Times kesto extract against icoutils' wrestool over one folder of PE files with
# hyperfine: icon groups and cursor groups together (wrestool needs a run for each), then
# each type alone. Every run writes into an emptied scratch directory. Build kesto with
# the release preset first; the figures are for reading, nothing is asserted.
#
#   bench_extract.sh KESTO [DIR]     (DIR: Wine's 64-bit DLLs by default)
set -euo pipefail

kesto=$(realpath "$1")
dir=${2:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}
for tool in wrestool hyperfine; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool (Debian packages icoutils and hyperfine)"
        exit 77
    }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=$(find "$dir" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) | sort | tr '\n' ' ')
echo "$(wc -w <<<"$files") files, $(du -sh "$dir" | cut -f1), in $dir"

prepare="rm -rf $out/k $out/w && mkdir -p $out/k $out/w"
hyperfine --warmup 2 --runs 10 --prepare "$prepare" \
    -n "kesto extract (groups of types 14 and 12)" "$kesto extract -o $out/k $files" \
    -n "wrestool -x -t 14, then -t 12" \
    "wrestool -x -t 14 -o $out/w $files; wrestool -x -t 12 -o $out/w $files"
hyperfine --warmup 2 --runs 10 --prepare "$prepare" \
    -n "kesto extract --type 14" "$kesto extract --type 14 -o $out/k $files" \
    -n "wrestool -x -t 14" "wrestool -x -t 14 -o $out/w $files" \
    -n "kesto extract --type 12" "$kesto extract --type 12 -o $out/k $files" \
    -n "wrestool -x -t 12" "wrestool -x -t 12 -o $out/w $files"
