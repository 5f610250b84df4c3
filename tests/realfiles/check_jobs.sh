#!/usr/bin/env bash
# `kesto dump` and `kesto extract` with -j write byte for byte what -j 1 writes, over
# Wine's PE files (both widths) and a few names that are no PE image or are missing.
#
# usage: check_jobs.sh KESTO WORK_DIR
# Exits 77 (skipped) when Wine's PE files are not installed.
set -euo pipefail

kesto=$(realpath "$1")
work=$(realpath -m "$2")
source "$(dirname "$(realpath "$0")")/edit_common.sh"
files=()
# A sample of each folder (sampleOfFolder): the check runs every input 15 times.
for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(find "$dir" -maxdepth 1 -type f -print0 | sort -z | sampleOfFolder)
done
if [ ${#files[@]} -eq 0 ]; then
    echo "skipped: Wine's PE files not found (Debian packages libwine, libwine:i386)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
printf 'not a PE image\n' >"$work/text.exe"
# The same base names from both widths' folders, an input that is no image, one missing.
inputs=("${files[@]:0:40}" "$work/text.exe" "$work/missing.dll" "${files[@]:40}")
echo "${#inputs[@]} inputs"

failures=0
compare() {  # what, file written with -j 1, file written with -j N
    if ! cmp -s "$2" "$3"; then
        echo "DIFFERENT $1"
        failures=$((failures + 1))
    fi
}
for mode in "--json" "--only=imports,exports,resources" ""; do
    "$kesto" dump $mode -j 1 "${inputs[@]}" >"$work/dump-1" 2>"$work/dump-1.err" || true
    for jobs in 2 4 8; do
        "$kesto" dump $mode -j "$jobs" "${inputs[@]}" >"$work/dump-$jobs" 2>"$work/dump-$jobs.err" || true
        compare "dump $mode -j $jobs" "$work/dump-1" "$work/dump-$jobs"
        compare "dump $mode -j $jobs (standard error)" "$work/dump-1.err" "$work/dump-$jobs.err"
    done
    echo "dump $mode: $(wc -c <"$work/dump-1") bytes compared for -j 2, 4, 8"
done
(cd "$work" && "$kesto" extract -o one -j 1 --type all "${inputs[@]}" >list-1 2>err-1 || true)
for jobs in 4 8; do
    (cd "$work" && "$kesto" extract -o many -j "$jobs" --type all "${inputs[@]}" >"list-$jobs" \
        2>"err-$jobs" || true)
    compare "extract -j $jobs (paths)" "$work/list-1" <(sed 's|^many/|one/|' "$work/list-$jobs")
    compare "extract -j $jobs (standard error)" "$work/err-1" "$work/err-$jobs"
    if ! diff -r -q "$work/one" "$work/many" >/dev/null; then
        echo "DIFFERENT extract -j $jobs (files)"
        failures=$((failures + 1))
    fi
    rm -rf "$work/many"
done
echo "extract: $(wc -l <"$work/list-1") files compared for -j 4, 8"
echo "$failures differences"
[ "$failures" -eq 0 ]
