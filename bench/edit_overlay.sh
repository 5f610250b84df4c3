#!/usr/bin/env bash
# Times `kesto edit` of a 100 MB program (a small program with a 100 MB overlay, as
# installers are) against `cp` of it followed by `sync` of the copy, side by side with
# hyperfine, and prints the edit's peak memory. The edit sets version strings and the
# icon, so that the resources move to a new section and the overlay moves behind it;
# the program has a checksum, recomputed over the whole new file.
#
#   bench/edit_overlay.sh       build the tool optimised (build/edit-overlay), make the
#                               program, measure
#
# Fails when the edit takes more than 1.2 times cp + sync, or holds 20 MB or more.
# Environment: BENCH_MEGABYTES (default 100), BENCH_RUNS (default 10), BENCH_SCRATCH
# (default build/bench-scratch/edit-overlay), BASELINE (another kesto, e.g. an older
# build, timed and measured beside this one). Needs hyperfine and GNU time
# (apt-get install hyperfine time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${BENCH_SCRATCH:-$root/build/bench-scratch/edit-overlay}
megabytes=${BENCH_MEGABYTES:-100}
runs=${BENCH_RUNS:-10}
for need in hyperfine /usr/bin/time; do
    command -v "$need" >/dev/null || {
        echo "missing $need: apt-get install -y hyperfine time" >&2
        exit 1
    }
done
build="$root/build/edit-overlay"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target kesto_tool quarvel >/dev/null
kesto="$build/app/kesto/kesto"

mkdir -p "$scratch/icons"
program="$scratch/program-$megabytes.exe"
if [ ! -f "$program" ]; then
    cp "$root/samples/icons32.exe" "$program.part"
    head -c "$((megabytes * 1000 * 1000))" /dev/urandom >>"$program.part"
    mv "$program.part" "$program"
fi
(cd "$scratch" && "$build/app/quarvel/quarvel" -f "$root/samples/icons32.exe" >/dev/null)
icon=$(ls "$scratch"/icons/*.ico | head -n 1)
edit=(edit "$program" -o "$scratch/edited.exe" --set-version-string CompanyName Example
    --set-version-string FileDescription "Edited program" --set-file-version 2.3.4.5
    --set-icon "$icon")
"$kesto" "${edit[@]}"
quoted=$(printf "'%s' " "${edit[@]}")

# Over an existing output, as an edit in place replaces the program (the old file's
# blocks are freed by cp's truncation and by the edit's rename), and into a fresh name.
copy="cp '$program' '$scratch/copied.exe' && sync '$scratch/copied.exe'"
fresh="rm -f '$scratch/copied.exe' '$scratch/edited.exe'"
commands=(-n "cp + sync" --prepare true "$copy" -n "kesto edit" --prepare true "'$kesto' $quoted"
    -n "cp + sync, fresh" --prepare "$fresh" "$copy"
    -n "kesto edit, fresh" --prepare "$fresh" "'$kesto' $quoted")
if [ -n "${BASELINE:-}" ]; then
    commands+=(-n "baseline edit" --prepare true "'$BASELINE' $quoted")
fi
json="$scratch/edit_overlay.json"
hyperfine --warmup 2 --runs "$runs" --export-json "$json" "${commands[@]}"

peak() {  # the peak resident memory of a command, in MB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }'
}
memory=$(peak "$kesto" "${edit[@]}")
echo "peak memory: kesto edit $memory MB"
if [ -n "${BASELINE:-}" ]; then
    echo "peak memory: baseline edit $(peak "$BASELINE" "${edit[@]}") MB"
fi
python3 - "$json" "$memory" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
copy, edit = results["cp + sync"]["median"], results["kesto edit"]["median"]
line = "median: cp + sync %.1f ms, kesto edit %.1f ms, ratio %.2f" % (copy * 1e3, edit * 1e3, edit / copy)
freshCopy, freshEdit = results["cp + sync, fresh"]["median"], results["kesto edit, fresh"]["median"]
line += "; fresh: cp + sync %.1f ms, kesto edit %.1f ms, ratio %.2f" % (
    freshCopy * 1e3, freshEdit * 1e3, freshEdit / freshCopy)
if "baseline edit" in results:
    base = results["baseline edit"]["median"]
    line += "; baseline edit %.1f ms, ratio %.2f" % (base * 1e3, base / copy)
print(line)
sys.exit(0 if edit <= 1.2 * copy and float(sys.argv[2]) < 20 else 1)
PY
