#!/usr/bin/env bash
# Throughput of `python3 -m kesto.scan` on local clusters of 1, 2, 4 and 8 workers over a
# corpus of real and generated PE files, beside one `kesto dump --json` process over the
# same files. The real files are Wine's Windows folders (when installed); the generated
# ones come from the benchmarks' corpus generator. Each configuration runs once to warm
# the page cache and is then timed RUNS times; the median is printed.
#
# usage: bench/scan_scaling.sh [GENERATED_COUNT]     (default 3000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-3000}
runs=${RUNS:-3}

cmake --preset bench >/dev/null
cmake --build --preset bench --target kesto_python kesto_tool kesto_make_corpus >/dev/null
bin=build/bench
scratch=build/bench-scratch/scan
generated=$scratch/generated-$count
if [ ! -f "$generated/corpus.info" ]; then
    rm -rf "$generated"
    "$bin/bench/kesto_make_corpus" "$generated" "$count" >/dev/null
fi
inputs=("$generated")
for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows; do
    [ -d "$dir" ] && inputs+=("$dir")
done
mapfile -d '' files < <(find "${inputs[@]}" -type f ! -name corpus.info -print0 | sort -z)
bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
echo "${#files[@]} files, $((bytes / 1000000)) MB: ${inputs[*]}"
export PYTHONPATH=$PWD/$bin/python

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() {  # wall-clock seconds of a command
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
report() {  # name, median seconds
    printf '%-36s %8.2f s %10.0f files/s\n' "$1" "$2" "$(echo "${#files[@]} / $2" | bc -l)"
}

# Exit status 1: some generated files are, on purpose, no PE files.
tool() { "$bin/app/kesto/kesto" dump --json "${files[@]}" >"$scratch/tool.jsonl" 2>/dev/null || true; }
tool
report "kesto dump --json, 1 process" \
    "$(for _ in $(seq "$runs"); do seconds tool; done | median)"
# The scan prints its wall time and the part of it spent starting the local cluster; the
# table gives both, and the throughput of the rest (the scan itself).
printf '%-36s %8s %10s %10s %12s\n' "" "total" "set-up" "scan" "files/s"
for workers in 1 2 4 8; do
    summaries=()
    for _ in $(seq $((runs + 1))); do
        summary=$(/usr/bin/python3 -m kesto.scan "${files[@]}" -o "$scratch/scan.jsonl" \
            --workers "$workers" 2>&1 >/dev/null | grep '^kesto.scan:')
        summaries+=("$summary")
    done
    lines=$(wc -l <"$scratch/scan.jsonl")
    [ "$lines" -eq "${#files[@]}" ] || echo "warning: $lines lines for ${#files[@]} files"
    # "kesto.scan: N files in T s on W workers (S s of it to set up)"; the first run warms up.
    total=$(printf '%s\n' "${summaries[@]:1}" | awk '{print $5}' | median)
    setup=$(printf '%s\n' "${summaries[@]:1}" | awk '{sub(/\(/, "", $10); print $10}' | median)
    scan=$(echo "$total - $setup" | bc -l)
    printf '%-36s %6.2f s %8.2f s %8.2f s %12.0f\n' "kesto.scan --workers $workers" "$total" \
        "$setup" "$scan" "$(echo "${#files[@]} / $scan" | bc -l)"
done
